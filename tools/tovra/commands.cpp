// Batches of files: outputs named and checked before any work, then the files
// shared among worker threads, each image coded on the threads left over.
#include "commands.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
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
    ImageFormat format = ImageFormat::png;  // decode: of the output
    std::string refusal;                    // set while planning: the file is not processed
    uint64_t input_bytes = 0;
    bool make_folder = false;  // the output's folder is created first (-d)
};

struct FileOutcome {
    bool ok = false;
    uint64_t input_bytes = 0, output_bytes = 0, sample_bytes = 0;
    double seconds = 0;
    std::vector<std::string> lines;  // shown once the files before it are done
};

std::string display_name(const std::string& path) {
    return path == STANDARD_STREAM ? "(standard input)" : path;
}

// Where the extension of the last name in `path` begins, or npos.
size_t extension_start(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool has_extension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    return has_extension ? dot : std::string::npos;
}

std::string replace_extension(const std::string& path, const std::string& extension) {
    return path.substr(0, extension_start(path)) + extension;
}

// The extension of `path` in lower case ("" for none).
std::string extension_of(const std::string& path) {
    const size_t dot = extension_start(path);
    std::string extension = dot == std::string::npos ? "" : path.substr(dot);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
    if (name.empty()) return folder;
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

// The extensions of the images encode reads, and the format each names.
struct ImageExtension {
    const char* extension;
    ImageFormat format;
};
const ImageExtension IMAGE_EXTENSIONS[] = {{".png", ImageFormat::png},
                                           {".pnm", ImageFormat::pnm},
                                           {".ppm", ImageFormat::pnm},
                                           {".pgm", ImageFormat::pnm},
                                           {".pam", ImageFormat::pam}};
const char TOVRA_EXTENSION[] = ".tvr";

const ImageExtension* image_extension(const std::string& extension) {
    for (const ImageExtension& e : IMAGE_EXTENSIONS)
        if (extension == e.extension) return &e;
    return nullptr;
}

// The files a folder walk takes: images to encode, .tvr files to decode.
bool walked_name(Job job, const std::string& name) {
    const std::string extension = extension_of(name);
    return job == Job::decode ? extension == TOVRA_EXTENSION
                              : image_extension(extension) != nullptr;
}

// The extension of a decoded image: PNG, PAM, or PNM by the number of channels.
std::string decoded_extension(const std::string& input, ImageFormat format) {
    if (format != ImageFormat::pnm) return format == ImageFormat::png ? ".png" : ".pam";
    // The whole header: a layout 2 one grows with the sides and the metadata.
    InputFile in;
    FileError error;
    ImageInfo info;
    if (open_input(in, input.c_str(), 0, error) == ToolStatus::ok) {
        InputSource source(in, error);
        if (read_stream_header(source, info) != Status::ok) info.channels = 0;
        close_input(in);
    }
    return info.channels == 1 ? ".pgm" : ".ppm";
}

std::string format_name(ImageFormat format) {
    return format == ImageFormat::png ? "PNG" : format == ImageFormat::pam ? "PAM" : "PNM";
}

// An input of the batch: a file named on the command line or found in a
// folder given with -r, with its path below that folder's parent (what -d
// mirrors), or the refusal of a folder.
struct Input {
    std::string path, below;
    std::string refusal;
};

// The last name of a folder as it is mirrored: none for "." or "/".
std::string mirrored_name(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string name = base_name(folder);
    return name == "." || name == ".." || name == "/" ? "" : name;
}

// The files of `folder` and its subfolders that the job takes, in name order.
// Symbolic links are not followed: a walk never loops or leaves the tree.
void walk_folder(Job job, const std::string& folder, const std::string& below,
                 std::vector<Input>& inputs) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        inputs.push_back(
            {folder, below, std::string("cannot read the folder: ") + std::strerror(errno)});
        return;
    }
    std::vector<std::string> names;
    for (dirent* e; (e = readdir(dir));)
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = joined(folder, name);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            walk_folder(job, path, joined(below, name), inputs);
        else if (S_ISREG(st.st_mode) && walked_name(job, name))
            inputs.push_back({path, joined(below, name), {}});
    }
}

std::vector<Input> expand_inputs(Job job, const BatchOptions& options) {
    std::vector<Input> inputs;
    for (const std::string& path : options.inputs) {
        struct stat st;
        const bool folder =
            path != STANDARD_STREAM && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (folder && options.recursive)
            walk_folder(job, path, mirrored_name(path), inputs);
        else if (folder)
            inputs.push_back({path, {}, "is a folder; -r codes the images in it and below it"});
        else
            inputs.push_back({path, base_name(path), {}});
    }
    return inputs;
}

// The two names an output can have: the short one, and the long one taken
// when inputs of the batch share the short one.
//   encode  NAME.EXT -> NAME.tvr, or NAME.EXT.tvr
//   decode  NAME.tvr -> NAME.png; NAME.EXT.tvr -> NAME.EXT in EXT's format
//           (with --format, NAME.F, or NAME.EXT.F)
struct OutputNames {
    std::string short_name, long_name;
    ImageFormat format = ImageFormat::png;
};

OutputNames output_names(Job job, const std::string& input, const std::string& placed,
                         const BatchOptions& options) {
    if (job == Job::encode)
        return {replace_extension(placed, TOVRA_EXTENSION), placed + TOVRA_EXTENSION};
    const bool tovra_named = extension_of(placed) == TOVRA_EXTENSION;
    const std::string stem = tovra_named ? placed.substr(0, extension_start(placed)) : placed;
    const ImageExtension* inner = image_extension(extension_of(stem));
    OutputNames names;
    names.format = inner && tovra_named && !options.format_given ? inner->format : options.format;
    std::string extension = decoded_extension(input, names.format);
    if (inner && names.format == ImageFormat::pnm && std::string(inner->extension) == ".pnm")
        extension = ".pnm";
    names.short_name =
        inner || !tovra_named ? replace_extension(stem, extension) : stem + extension;
    names.long_name = extension_of(stem) == extension ? stem : stem + extension;
    return names;
}

// Outputs named by the rule of output_names, checked against each other and
// the files there before any work, in input order, so that the same command
// line always refuses the same files.
std::vector<FileTask> plan(Job job, const BatchOptions& options) {
    const std::vector<Input> inputs = expand_inputs(job, options);
    std::vector<FileTask> tasks;
    std::vector<OutputNames> names;
    std::map<std::string, size_t> uses;  // of each name, short or long
    for (const Input& input : inputs) {
        FileTask task;
        task.input = input.path;
        task.refusal = input.refusal;
        task.format = options.format;
        OutputNames named;
        named.format = options.format;
        if (!options.output.empty()) {
            named.short_name = named.long_name = options.output;
        } else if (input.path == STANDARD_STREAM) {
            named.short_name = named.long_name = STANDARD_STREAM;
        } else {
            const bool elsewhere = !options.directory.empty();
            named = output_names(job, input.path,
                                 elsewhere ? joined(options.directory, input.below) : input.path,
                                 options);
            task.make_folder = elsewhere;
        }
        if (task.refusal.empty()) ++uses[named.short_name], ++uses[named.long_name];
        names.push_back(named);
        tasks.push_back(task);
    }
    std::map<std::string, std::string> claimed;  // output -> the input it is of
    for (size_t i = 0; i < tasks.size(); ++i) {
        FileTask& task = tasks[i];
        if (!task.refusal.empty()) continue;
        const OutputNames& named = names[i];
        // The long name only where it parts this input from the others.
        const bool shared = named.short_name != named.long_name && uses[named.short_name] > 1;
        task.output = shared && uses[named.long_name] == 1 ? named.long_name : named.short_name;
        task.format = named.format;
        const FileIdentity in = identify(task.input), out = identify(task.output);
        struct stat st;
        if (task.input != STANDARD_STREAM && stat(task.input.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            task.input_bytes = uint64_t(st.st_size);
        // A dangling symbolic link is a name in use as well.
        const bool taken = out.exists || lstat(task.output.c_str(), &st) == 0;
        const bool folder = stat(task.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        const auto earlier = claimed.find(task.output);
        if (task.output == STANDARD_STREAM) {
            if (isatty(1)) task.refusal = "not writing binary data to a terminal; use -o FILE";
        } else if (in == out && options.output.empty()) {
            task.refusal = job == Job::encode
                               ? "is already a TOVRA file"
                               : "is already a " + format_name(task.format) + " file";
        } else if (in == out) {
            task.refusal = task.output + " is the input itself; it is not replaced";
        } else if (folder) {
            task.refusal = task.output + " is a folder; -d " + task.output + " writes into it";
        } else if (earlier != claimed.end()) {
            task.refusal = task.output + " is also the output of " + earlier->second +
                           (options.directory.empty() || options.recursive
                                ? ""
                                : "; -d puts the outputs side by side, -r with their "
                                  "folders mirrors the folders under it");
        } else if (taken && !options.force) {
            task.refusal = exists_message(task.output);
        }
        claimed.emplace(task.output, display_name(task.input));
    }
    return tasks;
}

// The coding of one file; its lines are kept to be shown in input order.
struct Worker {
    const BatchOptions& options;
    std::vector<std::string>& lines;
    std::atomic<uint64_t>& bytes_coded;
    unsigned image_threads;

    void fail(const FileTask& task, const std::string& message) {
        lines.push_back("tovra: " + display_name(task.input) + ": " + message);
    }
    void warn(const FileTask& task, const std::string& message) {
        if (options.verbosity != Verbosity::quiet)
            lines.push_back("tovra: " + display_name(task.input) + ": warning: " + message);
    }

    StreamSettings settings() const {
        StreamSettings s;
        s.threads = image_threads;
        s.existing = options.force ? ExistingFile::replace : ExistingFile::keep;
        s.bytes_coded = &bytes_coded;
        s.verify = options.verify;
        s.layout = options.layout;
        s.max_pixels = options.max_pixels;
        s.canonical = options.canonical;
        s.read.drop_alpha = options.drop_alpha;
        s.read.keep_metadata = options.layout == 2;
        return s;
    }

    void list_dropped(const FileTask& task, const std::string& listing) {
        if (options.verbosity == Verbosity::verbose && !listing.empty())
            lines.push_back("tovra: " + display_name(task.input) + ": " + listing);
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

    // Raw samples and plain PNG are coded as they are read; the rest is read
    // whole, then coded (and verified) strip by strip from memory.
    bool encode(const FileTask& task, FileOutcome& outcome) {
        const StreamOutcome result = encode_streaming(task.input, task.output, settings());
        if (result.streamed) return streamed(task, result, outcome);
        Picture picture;
        if (!read_image(task, picture, outcome)) return false;
        const StreamOutcome coded =
            encode_picture(picture, outcome.input_bytes, task.output, settings());
        if (!coded.error.empty()) return fail(task, coded.error), false;
        for (const std::string& w : coded.warnings) warn(task, w);
        outcome.output_bytes = coded.output_bytes;
        return true;
    }

    bool read_image(const FileTask& task, Picture& picture, FileOutcome& outcome) {
        std::vector<uint8_t> input;
        const std::string error = read_whole(task.input, input);
        if (!error.empty()) return fail(task, error), false;
        outcome.input_bytes = input.size();
        ReadSettings settings = this->settings().read;
        const ReadReport report = read_picture(input.data(), input.size(), settings, picture);
        if (!report.error.empty()) return fail(task, report.error), false;
        for (const std::string& w : report.warnings) warn(task, w);
        list_dropped(task, report.listing);
        outcome.sample_bytes = picture.samples.size();
        return true;
    }

    bool decode(const FileTask& task, FileOutcome& outcome) {
        return streamed(
            task,
            decode_streaming(task.input, task.output, task.format, options.png_level, settings()),
            outcome);
    }
};

// Megabytes of input files a second: the unit of the progress line too.
std::string rate_text(uint64_t input_bytes, double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f MB/s",
                  seconds > 0 ? double(input_bytes) / 1e6 / seconds : 0.0);
    return text;
}

std::string sizes_text(uint64_t in, uint64_t out) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", in ? 100.0 * double(out) / double(in) : 0.0);
    return std::to_string(in) + " -> " + std::to_string(out) + " bytes (" + ratio + " %)";
}

// mkdir -p: the directory and its missing parents. Returns the failure's message, or "".
std::string make_directories(const std::string& path) {
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return "cannot create directory " + part + ": " + std::strerror(errno);
        if (end == std::string::npos) break;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path + " is not a directory";
    return {};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Removes an input whose output is complete (--rm); false after a failure.
bool remove_input(const FileTask& task, Worker& worker) {
    if (task.input == STANDARD_STREAM || std::remove(task.input.c_str()) == 0) return true;
    worker.fail(task, std::string("cannot remove it: ") + std::strerror(errno));
    return false;
}

// One file of the batch, with its -v line.
void run_task(Job job, const FileTask& task, Worker& worker, FileOutcome& outcome) {
    const auto began = std::chrono::steady_clock::now();
    if (!task.refusal.empty()) {
        worker.fail(task, task.refusal);
        return;
    }
    if (task.make_folder) {
        const std::string problem = make_directories(parent_of(task.output));
        if (!problem.empty()) return worker.fail(task, problem);
    }
    outcome.ok = job == Job::encode ? worker.encode(task, outcome) : worker.decode(task, outcome);
    outcome.seconds = seconds_since(began);
    if (outcome.ok && worker.options.verbosity == Verbosity::verbose)
        worker.lines.push_back("tovra: " + display_name(task.input) + " -> " + task.output + ": " +
                               sizes_text(outcome.input_bytes, outcome.output_bytes) + ", " +
                               rate_text(outcome.input_bytes, outcome.seconds));
    if (outcome.ok && worker.options.remove_inputs) outcome.ok = remove_input(task, worker);
}

// The lines of each file, shown in input order: a file's wait for the
// files before it to finish.
class OrderedLines {
  public:
    OrderedLines(Messages& messages, size_t files) : messages_(messages), done_(files, false) {}
    void done(size_t file, std::vector<FileOutcome>& outcomes) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_[file] = true;
        for (; next_ < done_.size() && done_[next_]; ++next_) {
            for (const std::string& line : outcomes[next_].lines) messages_.line(line);
            outcomes[next_].lines.clear();
        }
    }

  private:
    Messages& messages_;
    std::mutex mutex_;
    std::vector<bool> done_;
    size_t next_ = 0;
};

struct BatchShare {
    const BatchOptions& options;
    std::atomic<uint64_t>& bytes_coded;
    unsigned image_threads;
};

// The files shared among `workers` threads, the calling one included, in input order.
void run_tasks(Job job, const std::vector<FileTask>& tasks, unsigned workers,
               const BatchShare& share, Messages& messages, Progress& progress,
               std::vector<FileOutcome>& outcomes) {
    std::atomic<size_t> next{0};
    OrderedLines ordered(messages, tasks.size());
    auto work = [&] {
        for (size_t i = next++; i < tasks.size(); i = next++) {
            Worker worker{share.options, outcomes[i].lines, share.bytes_coded, share.image_threads};
            run_task(job, tasks[i], worker, outcomes[i]);
            progress.file_done(tasks[i].input_bytes);
            ordered.done(i, outcomes);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
}

void report_total(const std::vector<FileOutcome>& outcomes, double seconds, unsigned threads,
                  Messages& messages) {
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
                       rate_text(total.input_bytes, seconds) + " on " + std::to_string(threads) +
                       (threads == 1 ? " thread" : " threads");
    if (failed) line += "; " + std::to_string(failed) + " failed";
    messages.line(line);
}

int run_batch(Job job, const BatchOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    Messages messages;
    if (!options.directory.empty()) {
        const std::string problem = make_directories(options.directory);
        if (!problem.empty()) return messages.line("tovra: " + problem), 1;
    }
    const std::vector<FileTask> tasks = plan(job, options);
    std::vector<FileOutcome> outcomes(tasks.size());
    uint64_t total_bytes = 0;
    for (const FileTask& task : tasks) total_bytes += task.input_bytes;

    // Threads go to files first; each image gets the share left over.
    const unsigned threads = usable_threads(options.threads);
    const unsigned workers = std::max(1u, std::min<unsigned>(threads, unsigned(tasks.size())));
    {
        Progress progress(messages, options.progress && isatty(2) != 0, tasks.size(), total_bytes);
        const BatchShare share{options, progress.bytes_coded(), std::max(1u, threads / workers)};
        run_tasks(job, tasks, workers, share, messages, progress, outcomes);
    }
    if (options.verbosity == Verbosity::verbose)
        report_total(outcomes, seconds_since(start), threads, messages);
    for (const FileOutcome& o : outcomes)
        if (!o.ok) return 1;
    return 0;
}

// Writes all of `text` to standard output; false with errno set when it cannot.
bool write_standard_output(const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The facts of one file, or its failure's message. A file over the pixel
// limit is laid out from its size fields alone, with a warning.
std::string inspect(const std::string& name, const InfoOptions& options, FileFacts& facts,
                    Messages& messages) {
    std::vector<uint8_t> data;
    std::string error = read_whole(name, data);
    ImageInfo info;
    if (error.empty() && options.max_pixels &&
        read_info(data.data(), data.size(), info) == Status::ok &&
        uint64_t(info.width) * info.height > options.max_pixels) {
        error = inspect_layout(data.data(), data.size(), facts);
        if (error.empty() && options.canonical)
            return "is more than --max-pixels " + std::to_string(options.max_pixels) +
                   " pixels: --canonical needs its chunks decoded (--max-pixels 0 decodes them)";
        if (error.empty())
            messages.line("tovra: " + display_name(name) +
                          ": warning: " + std::to_string(info.width) + " x " +
                          std::to_string(info.height) + " pixels is more than --max-pixels " +
                          std::to_string(options.max_pixels) +
                          ": laid out from its size fields, its chunks not decoded "
                          "(--max-pixels 0 decodes them)");
        return error;
    }
    if (error.empty()) error = inspect_file(data.data(), data.size(), options.canonical, facts);
    if (!error.empty() && error.back() == '!') error.pop_back();
    return error;
}

}  // namespace

int run_encode(const BatchOptions& options) {
    return run_batch(Job::encode, options);
}
int run_decode(const BatchOptions& options) {
    return run_batch(Job::decode, options);
}

int run_info(const InfoOptions& options) {
    Messages messages;
    int status = 0;
    std::string documents;
    for (const std::string& name : options.files) {
        FileFacts facts;
        const std::string error = inspect(name, options, facts, messages);
        if (!error.empty()) {
            messages.line("tovra: " + display_name(name) + ": " + error);
            status = 1;
            if (options.json)
                documents += std::string(documents.empty() ? "" : ",\n") +
                             "{\"file\": " + json_string(name) +
                             ", \"error\": " + json_string(error) + "}";
            continue;
        }
        if (options.json) {
            documents += std::string(documents.empty() ? "" : ",\n") +
                         facts_json(name, facts, options.tiles);
        } else if (!write_standard_output(facts_text(display_name(name), facts, options.tiles))) {
            return messages.line(std::string("tovra: cannot write standard output: ") +
                                 std::strerror(errno)),
                   1;
        }
    }
    if (options.json && !write_standard_output("{\"files\": [\n" + documents + "\n]}\n"))
        return messages.line(std::string("tovra: cannot write standard output: ") +
                             std::strerror(errno)),
               1;
    return status;
}

}  // namespace tovra::cli
