// Batches of files: outputs named and checked before any work, then the files
// shared among worker threads, each image coded on the threads left over.
#include "commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "file_access.hpp"
#include "inspect.hpp"
#include "picture.hpp"
#include "streaming.hpp"
#include "terminal.hpp"
#include "tovra/tovra.hpp"

namespace tovra::cli {
namespace {

enum class Job { encode, decode };

struct FileTask {
    std::string input, output;
    std::string refusal;  // set while planning: the file is not processed
    uint64_t input_bytes = 0;
};

struct FileOutcome {
    bool ok = false;
    uint64_t input_bytes = 0, output_bytes = 0, sample_bytes = 0;
    double seconds = 0;
};

std::string display_name(const std::string& path) {
    return path == STANDARD_STREAM ? "(standard input)" : path;
}

std::string replace_extension(const std::string& path, const std::string& extension) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool has_extension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    return (has_extension ? path.substr(0, dot) : path) + extension;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension of a decoded image: PNG, PAM, or PNM by the number of channels.
std::string decoded_extension(const std::string& input, ImageFormat format) {
    if (format != ImageFormat::pnm) return format == ImageFormat::png ? ".png" : ".pam";
    uint8_t header[17];
    FILE* f = std::fopen(input.c_str(), "rb");
    size_t n = f ? std::fread(header, 1, sizeof header, f) : 0;
    if (f) std::fclose(f);
    ImageInfo info;
    if (read_info(header, n, info) == Status::ok && info.channels == 1) return ".pgm";
    return ".ppm";
}

std::string output_for(Job job, const std::string& input, const BatchOptions& options) {
    if (!options.output.empty()) return options.output;
    if (input == STANDARD_STREAM) return STANDARD_STREAM;
    const std::string extension =
        job == Job::encode ? ".tvr" : decoded_extension(input, options.format);
    const std::string named = replace_extension(input, extension);
    if (options.directory.empty()) return named;
    const std::string& dir = options.directory;
    return dir + (dir.back() == '/' ? "" : "/") + base_name(named);
}

// Refusals that need no reading of the image, in input order, so that the
// same command line always refuses the same files.
std::vector<FileTask> plan(Job job, const BatchOptions& options) {
    std::vector<FileTask> tasks;
    std::set<std::string> claimed;
    for (const std::string& input : options.inputs) {
        FileTask task{input, output_for(job, input, options), {}, 0};
        const FileIdentity in = identify(input), out = identify(task.output);
        struct stat st;
        if (input != STANDARD_STREAM && stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            task.input_bytes = uint64_t(st.st_size);
        if (task.output == STANDARD_STREAM) {
            if (isatty(1)) task.refusal = "not writing binary data to a terminal; use -o FILE";
        } else if (in == out) {
            task.refusal = task.output + " is the input itself; it is not replaced";
        } else if (!claimed.insert(task.output).second) {
            task.refusal = task.output + " is also the output of an earlier input";
        } else if (out.exists && !options.force) {
            task.refusal = task.output + " exists; -f replaces it";
        }
        tasks.push_back(task);
    }
    return tasks;
}

struct Worker {
    const BatchOptions& options;
    Messages& messages;
    unsigned image_threads;

    void fail(const FileTask& task, const std::string& message) {
        messages.line("tovra: " + display_name(task.input) + ": " + message);
    }
    void warn(const FileTask& task, const std::string& message) {
        if (options.verbosity != Verbosity::quiet)
            messages.line("tovra: " + display_name(task.input) + ": warning: " + message);
    }

    void list_dropped(const FileTask& task, const std::string& listing) {
        if (options.verbosity == Verbosity::verbose && !listing.empty())
            messages.line("tovra: " + display_name(task.input) + ": " + listing);
    }

    // The outcome of a streamed file; false when it failed.
    bool streamed(const FileTask& task, const StreamOutcome& streamed, FileOutcome& outcome) {
        if (!streamed.error.empty()) return fail(task, streamed.error), false;
        for (const std::string& w : streamed.warnings) warn(task, w);
        list_dropped(task, streamed.listing);
        outcome.input_bytes = streamed.input_bytes;
        outcome.output_bytes = streamed.output_bytes;
        outcome.sample_bytes = streamed.sample_bytes;
        return true;
    }

    // Raw samples and plain PNG are coded as they are read; the rest, and
    // everything verified, is read whole.
    bool encode(const FileTask& task, FileOutcome& outcome) {
        if (!options.verify) {
            ReadSettings read;
            read.drop_alpha = options.drop_alpha;
            const StreamOutcome result =
                encode_streaming(task.input, task.output, read, image_threads);
            if (result.streamed) return streamed(task, result, outcome);
        }
        Picture picture;
        if (!read_image(task, picture, outcome)) return false;
        std::vector<uint8_t> file;
        EncodeOptions encode_options;
        encode_options.threads = image_threads;
        const Status status = encode_image(picture.info, picture.samples.data(),
                                           picture.samples.size(), file, encode_options);
        if (status != Status::ok) return fail(task, library_message(status)), false;
        if (options.verify && !verify(task, picture, file)) return false;
        const std::string error = write_whole(task.output, {{file.data(), file.size()}});
        if (!error.empty()) return fail(task, error), false;
        outcome.output_bytes = file.size();
        return true;
    }

    bool read_image(const FileTask& task, Picture& picture, FileOutcome& outcome) {
        std::vector<uint8_t> input;
        const std::string error = read_whole(task.input, input);
        if (!error.empty()) return fail(task, error), false;
        outcome.input_bytes = input.size();
        ReadSettings settings;
        settings.drop_alpha = options.drop_alpha;
        const ReadReport report = read_picture(input.data(), input.size(), settings, picture);
        if (!report.error.empty()) return fail(task, report.error), false;
        for (const std::string& w : report.warnings) warn(task, w);
        list_dropped(task, report.listing);
        outcome.sample_bytes = picture.samples.size();
        return true;
    }

    bool verify(const FileTask& task, const Picture& picture, const std::vector<uint8_t>& file) {
        ImageInfo info;
        std::vector<uint8_t> samples;
        DecodeOptions decode_options;
        decode_options.threads = image_threads;
        const Status status = decode_image(file.data(), file.size(), info, samples, decode_options);
        if (status != Status::ok)
            return fail(task, "verification failed: " + library_message(status)), false;
        if (info.width != picture.info.width || info.height != picture.info.height ||
            info.channels != picture.info.channels || samples != picture.samples)
            return fail(task, "verification failed: the decoded image differs; nothing written"),
                   false;
        return true;
    }

    bool decode(const FileTask& task, FileOutcome& outcome) {
        return streamed(task,
                        decode_streaming(task.input, task.output, options.format, options.png_level,
                                         image_threads),
                        outcome);
    }
};

std::string rate_text(uint64_t sample_bytes, double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f MB/s",
                  seconds > 0 ? double(sample_bytes) / 1e6 / seconds : 0.0);
    return text;
}

std::string sizes_text(uint64_t in, uint64_t out) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", in ? 100.0 * double(out) / double(in) : 0.0);
    return std::to_string(in) + " -> " + std::to_string(out) + " bytes (" + ratio + " %)";
}

unsigned hardware_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One file of the batch, with its -v line.
void run_task(Job job, const FileTask& task, Worker& worker, FileOutcome& outcome) {
    const auto began = std::chrono::steady_clock::now();
    if (!task.refusal.empty()) {
        worker.fail(task, task.refusal);
        return;
    }
    outcome.ok = job == Job::encode ? worker.encode(task, outcome) : worker.decode(task, outcome);
    outcome.seconds = seconds_since(began);
    if (outcome.ok && worker.options.verbosity == Verbosity::verbose)
        worker.messages.line("tovra: " + display_name(task.input) + " -> " + task.output + ": " +
                             sizes_text(outcome.input_bytes, outcome.output_bytes) + ", " +
                             rate_text(outcome.sample_bytes, outcome.seconds));
}

// The files shared among `workers` threads, the calling one included, in input order.
void run_tasks(Job job, const std::vector<FileTask>& tasks, unsigned workers, Worker& worker,
               Progress& progress, std::vector<FileOutcome>& outcomes) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < tasks.size(); i = next++) {
            run_task(job, tasks[i], worker, outcomes[i]);
            progress.file_done(tasks[i].input_bytes);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
}

void report_total(const std::vector<FileOutcome>& outcomes, double seconds, Messages& messages) {
    FileOutcome total;
    size_t failed = 0;
    for (const FileOutcome& o : outcomes) {
        failed += !o.ok;
        total.input_bytes += o.input_bytes;
        total.output_bytes += o.output_bytes;
        total.sample_bytes += o.sample_bytes;
    }
    const size_t done = outcomes.size() - failed;
    std::string line = "tovra: " + std::to_string(done) + (done == 1 ? " file: " : " files: ") +
                       sizes_text(total.input_bytes, total.output_bytes) + ", " +
                       rate_text(total.sample_bytes, seconds);
    if (failed) line += "; " + std::to_string(failed) + " failed";
    messages.line(line);
}

int run_batch(Job job, const BatchOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    Messages messages;
    const std::vector<FileTask> tasks = plan(job, options);
    std::vector<FileOutcome> outcomes(tasks.size());
    uint64_t total_bytes = 0;
    for (const FileTask& task : tasks) total_bytes += task.input_bytes;

    // Threads go to files first; each image gets the share left over.
    const unsigned threads = options.threads ? options.threads : hardware_threads();
    const unsigned workers = std::max(1u, std::min<unsigned>(threads, unsigned(tasks.size())));
    Worker worker{options, messages, std::max(1u, threads / workers)};
    {
        Progress progress(messages, options.verbosity != Verbosity::quiet && isatty(2) != 0,
                          tasks.size(), total_bytes);
        run_tasks(job, tasks, workers, worker, progress, outcomes);
    }
    if (options.verbosity == Verbosity::verbose)
        report_total(outcomes, seconds_since(start), messages);
    for (const FileOutcome& o : outcomes)
        if (!o.ok) return 1;
    return 0;
}

}  // namespace

int run_encode(const BatchOptions& options) {
    return run_batch(Job::encode, options);
}
int run_decode(const BatchOptions& options) {
    return run_batch(Job::decode, options);
}

int run_info(const std::vector<std::string>& files, bool json) {
    Messages messages;
    int status = 0;
    std::string documents;
    for (const std::string& name : files) {
        std::vector<uint8_t> data;
        std::string error = read_whole(name, data);
        FileFacts facts;
        if (error.empty()) error = inspect_file(data.data(), data.size(), facts);
        if (!error.empty() && error.back() == '!') error.pop_back();
        if (!error.empty()) {
            messages.line("tovra: " + display_name(name) + ": " + error);
            status = 1;
            if (json)
                documents += std::string(documents.empty() ? "" : ",\n") +
                             "{\"file\": " + json_string(name) +
                             ", \"error\": " + json_string(error) + "}";
            continue;
        }
        if (json) {
            documents += std::string(documents.empty() ? "" : ",\n") + facts_json(name, facts);
        } else {
            const std::string text = facts_text(display_name(name), facts);
            std::fwrite(text.data(), 1, text.size(), stdout);
        }
    }
    if (json) std::printf("{\"files\": [\n%s\n]}\n", documents.c_str());
    return std::fflush(stdout) == 0 ? status : 1;
}

}  // namespace tovra::cli
