// compare: encode and decode speed and compression ratio of TOVRA against
// peer lossless codecs (QOI, PNG at zlib level 1 and at the default level,
// JPEG-LS), with a memcpy of the samples as the floor and the encoder and
// decoder executables timed as whole processes, beside a QOI executable
// (qoi_tool) doing the same file-in, file-out work. Every decoder decodes the
// file its own encoder made.
//
// Method: the process is pinned to one CPU. For every image each encode and
// then each decode runs once untimed (a warm-up whose output is verified),
// then all of them run in interleaved rounds, encodes A B C ... then decodes
// A B C ..., and again, so that slow drifts of the machine hit all of them
// alike; each figure is the median of its rounds. Within a round a run
// repeats until the sample lasts at least --min-sample-ms, so that short runs
// are not lost in timer noise.
//
// Usage: compare [--corpus DIR] [--reps N] [--cpu N] [--min-sample-ms MS]
//                [--tsv FILE] [--work DIR] [--encoder PATH] [--decoder PATH]
//                [--qoi-tool PATH] [--only TEXT] [--no-generated] [--layout N]
// --layout 2 has the library write layout 2 files (the digests and the
// encoder executable, which write layout 1, are then not compared).
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "generated.hpp"
#include "machine.hpp"
#include "peers.hpp"
#include "pnm.hpp"
#include "report.hpp"
#include "results.hpp"
#include "sha256.hpp"
#include "tovra/tovra.hpp"

extern char** environ;

namespace bench {
namespace {

// ---- Options -------------------------------------------------------------------

struct Options {
    std::string corpus = TOVRA_REPO_DIR "/../shared/corpus";
    bool corpus_given = false;
    int reps = 7;
    int cpu = -1;
    double min_sample_seconds = 0.020;
    std::string tsv;
    std::string work;
    std::string encoder = TOVRA_ENCODER_PATH;
    std::string decoder = TOVRA_DECODER_PATH;
    std::string qoi_tool = TOVRA_QOI_TOOL_PATH;
    std::string only;
    bool generated = true;
    uint32_t layout = 1;
};

[[noreturn]] void usage_and_exit() {
    std::fprintf(stderr,
                 "usage: compare [--corpus DIR] [--reps N] [--cpu N] [--min-sample-ms MS]\n"
                 "               [--tsv FILE] [--work DIR] [--encoder PATH] [--decoder PATH]\n"
                 "               [--qoi-tool PATH] [--only TEXT] [--no-generated] [--layout N]\n");
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_and_exit();
            return argv[++i];
        };
        if (arg == "--corpus") {
            o.corpus = value();
            o.corpus_given = true;
        } else if (arg == "--reps") {
            o.reps = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--cpu") {
            o.cpu = std::atoi(value().c_str());
        } else if (arg == "--min-sample-ms") {
            o.min_sample_seconds = std::max(0.0, std::atof(value().c_str()) / 1000.0);
        } else if (arg == "--tsv") {
            o.tsv = value();
        } else if (arg == "--work") {
            o.work = value();
        } else if (arg == "--encoder") {
            o.encoder = value();
        } else if (arg == "--decoder") {
            o.decoder = value();
        } else if (arg == "--qoi-tool") {
            o.qoi_tool = value();
        } else if (arg == "--only") {
            o.only = value();
        } else if (arg == "--layout") {
            o.layout = uint32_t(std::stoul(value()));
        } else if (arg == "--no-generated") {
            o.generated = false;
        } else {
            usage_and_exit();
        }
    }
    return o;
}

// ---- Machine -------------------------------------------------------------------

// Pins the process (and every encoder and decoder process it starts) to one CPU: the one
// asked for, else the highest-numbered CPU it may run on, which on most
// machines takes fewer interrupts than CPU 0.
int pin_to_one_cpu(int wanted) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    int cpu = wanted;
    if (cpu < 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) cpu = c;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

// ---- Images ----------------------------------------------------------------------

struct BenchImage {
    std::string image_class;  // corpus folder, or "generated"
    std::string name;         // file name without extension
    std::string corpus_key;   // "photo/x.ppm" for the expected-digest list; empty if generated
    std::string path;         // PNM file the encoder executable reads
    tovra::ImageInfo info;
    std::vector<uint8_t> samples;

    RawImage raw() const { return {samples.data(), info.width, info.height, info.channels}; }
};

struct ImageSource {
    std::string image_class, name, corpus_key, path;
    size_t generated_index = 0;
    bool generated = false;
};

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> sorted_entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool has_pnm_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = name.substr(dot);
    return ext == ".ppm" || ext == ".pgm" || ext == ".pnm";
}

// The corpus classes in a fixed order (the usual three first, then any other
// folder), each folder's PNM files sorted by name.
std::vector<ImageSource> corpus_sources(const std::string& corpus) {
    std::vector<std::string> classes = {"photo", "gray", "synthetic"};
    for (const std::string& entry : sorted_entries(corpus))
        if (entry != "expected" && is_directory(corpus + "/" + entry) &&
            std::find(classes.begin(), classes.end(), entry) == classes.end())
            classes.push_back(entry);
    std::vector<ImageSource> sources;
    for (const std::string& c : classes)
        for (const std::string& file : sorted_entries(corpus + "/" + c))
            if (has_pnm_extension(file))
                sources.push_back({c, file.substr(0, file.rfind('.')), c + "/" + file,
                                   corpus + "/" + c + "/" + file, 0, false});
    return sources;
}

std::map<std::string, std::string> expected_digests(const std::string& corpus) {
    std::map<std::string, std::string> digests;
    std::ifstream in(corpus + "/expected/compressed-sha256.txt");
    std::string digest, key;
    while (in >> digest >> key) digests[key] = digest;
    return digests;
}

bool load_image(const ImageSource& source, const std::string& work_dir, BenchImage& image) {
    image.image_class = source.image_class;
    image.corpus_key = source.corpus_key;
    if (!source.generated) {
        image.name = source.name;
        image.path = source.path;
        std::string error;
        if (read_pnm(source.path, image.info, image.samples, error)) return true;
        std::printf("  skipped %s: %s\n", source.path.c_str(), error.c_str());
        return false;
    }
    GeneratedImage g = make_generated_image(source.generated_index);
    image.name = g.name;
    image.info = g.info;
    image.samples = std::move(g.samples);
    image.path = work_dir + "/" + image.name + (image.info.channels == 3 ? ".ppm" : ".pgm");
    if (write_pnm(image.path, image.info, image.samples.data())) return true;
    std::printf("  skipped %s: cannot write %s\n", image.name.c_str(), image.path.c_str());
    return false;
}

// ---- One encode or decode of each kind ------------------------------------------

struct RunContext {
    const Options* options;
    std::string encoder_output;  // where the encoder executable writes
    std::string decoder_input;   // the encoder executable's file of the current image
    std::string decoder_output;  // where the decoder executable writes
    std::string qoi_output;      // where qoi_tool writes its QOI file
    std::string qoi_input;       // qoi_tool's QOI file of the current image, for its decode
    std::string qoi_decoded;     // where qoi_tool writes the decoded PPM
};

// The copy's destination inside `buffer`: at the same offset within its 4 KiB
// page as the source. On this kind of CPU (AMD Zen 3, glibc's rep movsb) a
// destination 16 bytes past the source modulo 4096 makes memcpy 14x slower,
// and where the allocator puts two buffers would otherwise decide the floor.
uint8_t* copy_destination(std::vector<uint8_t>& buffer, const uint8_t* source) {
    const uintptr_t shift = (uintptr_t(source) - uintptr_t(buffer.data())) & 4095u;
    return buffer.data() + shift;
}

TimedRun copy_input(const BenchImage& image, std::vector<uint8_t>& out) {
    const size_t n = image.samples.size();
    out.resize(n + 4096);  // a no-op after the first run: pages already touched
    uint8_t* dst = copy_destination(out, image.samples.data());
    TimedRun r;
    const double start = monotonic_seconds();
    std::memcpy(dst, image.samples.data(), n);
    r.seconds = monotonic_seconds() - start;
    r.ok = true;
    r.bytes = n;
    return r;
}

bool copy_is_exact(std::vector<uint8_t>& out, const BenchImage& image) {
    return out.size() == image.samples.size() + 4096 &&
           std::memcmp(copy_destination(out, image.samples.data()), image.samples.data(),
                       image.samples.size()) == 0;
}

TimedRun encode_tovra(const BenchImage& image, uint32_t layout, std::vector<uint8_t>& out) {
    tovra::EncodeOptions options;
    options.layout = layout;
    TimedRun r;
    const double start = monotonic_seconds();
    const tovra::Status status =
        tovra::encode_image(image.info, image.samples.data(), image.samples.size(), out, options);
    r.seconds = monotonic_seconds() - start;
    r.ok = status == tovra::Status::ok;
    r.bytes = out.size();
    return r;
}

TimedRun decode_tovra(const std::vector<uint8_t>& file, DecodedImage& out) {
    tovra::ImageInfo info;
    TimedRun r;
    const double start = monotonic_seconds();
    const tovra::Status status = tovra::decode_image(file.data(), file.size(), info, out.samples);
    r.seconds = monotonic_seconds() - start;
    out.width = info.width;
    out.height = info.height;
    out.channels = info.channels;
    r.ok = status == tovra::Status::ok;
    r.bytes = out.samples.size();
    return r;
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

// The whole process: spawn, the program's own reading and writing, exit.
// posix_spawn (vfork-like in glibc) keeps the cost of copying this large
// process's page tables out of the figure.
TimedRun run_process(const std::string& program, const std::string& input,
                     const std::string& output) {
    TimedRun r;
    std::remove(output.c_str());  // a stale file must not pass for output
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(input.c_str()),
                    const_cast<char*>(output.c_str()), nullptr};
    pid_t pid = 0;
    int status = -1;
    const double start = monotonic_seconds();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    if (spawned == 0) waitpid(pid, &status, 0);
    r.seconds = monotonic_seconds() - start;
    posix_spawn_file_actions_destroy(&actions);
    r.ok = spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// One run of a compressing executable; its file is read back (untimed) for the check.
TimedRun run_tool_encode(const std::string& tool, const std::string& input,
                         const std::string& output, std::vector<uint8_t>& out) {
    TimedRun r = run_process(tool, input, output);
    if (!read_file(output, out)) out.clear();
    r.bytes = out.size();
    return r;
}

// One run of a decompressing executable; the PNM it wrote is read back (untimed).
TimedRun run_tool_decode(const std::string& tool, const std::string& input,
                         const std::string& output, DecodedImage& out) {
    TimedRun r = run_process(tool, input, output);
    tovra::ImageInfo info;
    std::string error;
    if (!read_pnm(output, info, out.samples, error)) {
        info = tovra::ImageInfo();
        out.samples.clear();
    }
    out.width = info.width;
    out.height = info.height;
    out.channels = info.channels;
    r.bytes = out.samples.size();
    return r;
}

TimedRun run_encoder_process(const BenchImage& image, const RunContext& ctx,
                             std::vector<uint8_t>& out) {
    return run_tool_encode(ctx.options->encoder, image.path, ctx.encoder_output, out);
}

TimedRun run_decoder_process(const RunContext& ctx, DecodedImage& out) {
    return run_tool_decode(ctx.options->decoder, ctx.decoder_input, ctx.decoder_output, out);
}

TimedRun run_qoi_tool_encode(const BenchImage& image, const RunContext& ctx,
                             std::vector<uint8_t>& out) {
    return run_tool_encode(ctx.options->qoi_tool, image.path, ctx.qoi_output, out);
}

TimedRun run_qoi_tool_decode(const RunContext& ctx, DecodedImage& out) {
    return run_tool_decode(ctx.options->qoi_tool, ctx.qoi_input, ctx.qoi_decoded, out);
}

TimedRun encode_once(int codec, const BenchImage& image, const RunContext& ctx,
                     std::vector<uint8_t>& out) {
    switch (codec) {
        case CODEC_MEMCPY:
            return copy_input(image, out);
        case CODEC_TOVRA:
            return encode_tovra(image, ctx.options->layout, out);
        case CODEC_TOVRA_EXE:
            return run_encoder_process(image, ctx, out);
        case CODEC_QOI:
            return encode_qoi(image.raw(), out);
        case CODEC_QOI_EXE:
            return run_qoi_tool_encode(image, ctx, out);
        case CODEC_PNG_FAST:
            return encode_png(image.raw(), 1, out);
        case CODEC_PNG_DEFAULT:
            return encode_png(image.raw(), PNG_DEFAULT_LEVEL, out);
        default:
            return encode_jpegls(image.raw(), out);
    }
}

// `file` is what the same codec's encode made; the executable reads its copy
// on disk (RunContext::decoder_input).
TimedRun decode_once(int codec, const BenchImage& image, const RunContext& ctx,
                     const std::vector<uint8_t>& file, DecodedImage& out) {
    switch (codec) {
        case CODEC_MEMCPY:
            return copy_input(image, out.samples);
        case CODEC_TOVRA:
            return decode_tovra(file, out);
        case CODEC_TOVRA_EXE:
            return run_decoder_process(ctx, out);
        case CODEC_QOI:
            return decode_qoi(file, out);
        case CODEC_QOI_EXE:
            return run_qoi_tool_decode(ctx, out);
        case CODEC_PNG_FAST:
        case CODEC_PNG_DEFAULT:
            return decode_png(file, out);
        default:
            return decode_jpegls(file, out);
    }
}

// One image's buffers, reused by every round: each codec's file (written by
// each of its encodes, read by each of its decodes; the encoders are
// deterministic, so every encode writes the same bytes) and what its decoder
// gave back.
struct ImageBuffers {
    std::vector<uint8_t> file[CODEC_COUNT];
    DecodedImage decoded[CODEC_COUNT];
};

TimedRun run_once(int direction, int codec, const BenchImage& image, const RunContext& ctx,
                  ImageBuffers& buffers) {
    return direction == ENCODE
               ? encode_once(codec, image, ctx, buffers.file[codec])
               : decode_once(codec, image, ctx, buffers.file[codec], buffers.decoded[codec]);
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// ---- Verification ---------------------------------------------------------------------

Check as_check(bool pass) {
    return pass ? CHECK_PASS : CHECK_FAIL;
}

// A decode passes when it gives the input back. A peer's encode passes when
// its own decoder does that, so its decode's check is also its encode's.
void verify_decodes(const BenchImage& image, ImageBuffers& buffers, ImageResult& result) {
    const RawImage raw = image.raw();
    CodecResult* encode = result.codec[ENCODE];
    CodecResult* decode = result.codec[DECODE];
    if (decode[CODEC_MEMCPY].available)
        decode[CODEC_MEMCPY].verified =
            as_check(copy_is_exact(buffers.decoded[CODEC_MEMCPY].samples, image));
    for (int k = CODEC_TOVRA; k < CODEC_COUNT; ++k) {
        if (!encode[k].available) continue;
        if (decode[k].available) {
            decode[k].verified = as_check(same_image(buffers.decoded[k], raw));
            if (decode[k].verified == CHECK_FAIL)
                decode[k].note = "the decoded image differs from the input";
        }
        const Check round_trip = decode[k].available ? decode[k].verified : CHECK_FAIL;
        if (k == CODEC_TOVRA) result.round_trip = round_trip;
        if (k >= CODEC_QOI) {
            encode[k].verified = round_trip;
            if (round_trip == CHECK_FAIL)
                encode[k].note = "its own decoder does not give the input back";
        }
    }
}

void verify_encodes(const BenchImage& image, ImageBuffers& buffers,
                    const std::map<std::string, std::string>& digests, uint32_t layout,
                    ImageResult& result) {
    CodecResult* c = result.codec[ENCODE];
    if (c[CODEC_MEMCPY].available)
        c[CODEC_MEMCPY].verified = as_check(copy_is_exact(buffers.file[CODEC_MEMCPY], image));
    if (!c[CODEC_TOVRA].available) return;
    const std::vector<uint8_t>& file = buffers.file[CODEC_TOVRA];
    const auto expected = digests.find(image.corpus_key);
    if (expected != digests.end() && layout == 1)
        result.digest = as_check(sha256_hex(file.data(), file.size()) == expected->second);
    c[CODEC_TOVRA].verified =
        result.digest == CHECK_FAIL || result.round_trip == CHECK_FAIL   ? CHECK_FAIL
        : result.digest == CHECK_PASS || result.round_trip == CHECK_PASS ? CHECK_PASS
                                                                         : CHECK_NONE;
    if (c[CODEC_TOVRA_EXE].available && layout == 1) {
        c[CODEC_TOVRA_EXE].verified = as_check(buffers.file[CODEC_TOVRA_EXE] == file);
        if (c[CODEC_TOVRA_EXE].verified == CHECK_FAIL)
            c[CODEC_TOVRA_EXE].note = buffers.file[CODEC_TOVRA_EXE].empty()
                                          ? "the encoder executable wrote no file"
                                          : "the executable's file differs from encode_image's";
    }
    CodecResult& qoi_exe = c[CODEC_QOI_EXE];
    if (qoi_exe.available && c[CODEC_QOI].available &&
        buffers.file[CODEC_QOI_EXE] != buffers.file[CODEC_QOI]) {
        qoi_exe.verified = CHECK_FAIL;
        qoi_exe.note = "qoi_tool's file differs from qoi_encode's";
    }
}

// ---- Measuring one image -----------------------------------------------------------------

bool codec_applies(int codec, const BenchImage& image) {
    return (codec != CODEC_QOI && codec != CODEC_QOI_EXE) || qoi_supports(image.raw());
}

// Warm-up: one untimed run, which also sets how many runs make one timed
// sample. A decode needs its encode's file, so it runs only where that
// encode worked.
void warm_up(int direction, const BenchImage& image, const RunContext& ctx, ImageBuffers& buffers,
             ImageResult& result) {
    for (int k = 0; k < CODEC_COUNT; ++k) {
        CodecResult& c = result.codec[direction][k];
        const CodecResult& encode = result.codec[ENCODE][k];
        if (!codec_applies(k, image)) {
            c.note = "n/a";
            continue;
        }
        if (direction == DECODE && !encode.available) {
            c.note = "no file to decode";
            continue;
        }
        const TimedRun first = run_once(direction, k, image, ctx, buffers);
        c.available = first.ok;
        c.bytes = direction == ENCODE ? first.bytes : encode.bytes;
        if (!first.ok) c.note = direction == ENCODE ? "encode failed" : "decode failed";
        const double wanted = ctx.options->min_sample_seconds / std::max(first.seconds, 1e-9);
        c.iterations = int(std::clamp(std::ceil(wanted), 1.0, 10000.0));
    }
}

void timed_rounds(const BenchImage& image, const RunContext& ctx, ImageBuffers& buffers,
                  ImageResult& result) {
    std::vector<double> samples[DIRECTION_COUNT][CODEC_COUNT];
    for (int round = 0; round < ctx.options->reps; ++round)
        for (int d = 0; d < DIRECTION_COUNT; ++d)
            for (int k = 0; k < CODEC_COUNT; ++k) {
                const CodecResult& c = result.codec[d][k];
                if (!c.available) continue;
                double seconds = 0;
                for (int i = 0; i < c.iterations; ++i)
                    seconds += run_once(d, k, image, ctx, buffers).seconds;
                samples[d][k].push_back(seconds / c.iterations);
            }
    for (int d = 0; d < DIRECTION_COUNT; ++d)
        for (int k = 0; k < CODEC_COUNT; ++k) {
            const std::vector<double>& v = samples[d][k];
            if (v.empty()) continue;
            CodecResult& c = result.codec[d][k];
            c.median = median_of(v);
            c.min = *std::min_element(v.begin(), v.end());
            c.max = *std::max_element(v.begin(), v.end());
        }
}

ImageResult measure_image(const BenchImage& image, const RunContext& ctx,
                          const std::map<std::string, std::string>& digests) {
    ImageResult result;
    result.image_class = image.image_class;
    result.name = image.name;
    result.info = image.info;
    result.raw_bytes = image.samples.size();
    ImageBuffers buffers;
    warm_up(ENCODE, image, ctx, buffers, result);
    // The decoder executable decodes the encoder executable's own file.
    if (result.codec[ENCODE][CODEC_TOVRA_EXE].available &&
        !write_file(ctx.decoder_input, buffers.file[CODEC_TOVRA_EXE])) {
        result.codec[ENCODE][CODEC_TOVRA_EXE].available = false;
        result.codec[ENCODE][CODEC_TOVRA_EXE].note = "cannot write " + ctx.decoder_input;
    }
    // qoi_tool decodes its own file too.
    if (result.codec[ENCODE][CODEC_QOI_EXE].available &&
        !write_file(ctx.qoi_input, buffers.file[CODEC_QOI_EXE])) {
        result.codec[ENCODE][CODEC_QOI_EXE].available = false;
        result.codec[ENCODE][CODEC_QOI_EXE].note = "cannot write " + ctx.qoi_input;
    }
    warm_up(DECODE, image, ctx, buffers, result);
    verify_decodes(image, buffers, result);
    verify_encodes(image, buffers, digests, ctx.options->layout, result);
    timed_rounds(image, ctx, buffers, result);
    return result;
}

// ---- Run
// ------------------------------------------------------------------------------------------

std::string make_work_dir(const Options& o) {
    if (!o.work.empty()) {
        mkdir(o.work.c_str(), 0755);
        return o.work;
    }
    // In memory where possible: the executables' file reads and writes then
    // measure the codec, not the disk.
    std::string tmpl =
        std::string(is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/tovra-bench.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string("/tmp");
}

std::vector<ImageSource> select_sources(const Options& o, bool corpus_present) {
    std::vector<ImageSource> sources;
    if (corpus_present) sources = corpus_sources(o.corpus);
    if (o.generated)
        for (size_t i = 0; i < generated_image_count(); ++i) {
            ImageSource s;
            s.image_class = "generated";
            s.generated = true;
            s.generated_index = i;
            sources.push_back(s);
        }
    if (o.only.empty()) return sources;
    // --only matches a corpus file name or a class before any image is made.
    std::vector<ImageSource> chosen;
    for (const ImageSource& s : sources)
        if (s.generated ? s.image_class.find(o.only) != std::string::npos || o.only == "generated"
                        : (s.corpus_key.find(o.only) != std::string::npos))
            chosen.push_back(s);
    return chosen;
}

void print_preamble(const Options& o, int cpu, bool corpus_present) {
    std::printf("TOVRA encode and decode benchmark\n");
    std::printf("cpu: %s; pinned to cpu %d\n", cpu_model().c_str(), cpu);
    std::printf("vector features: %s\n%s\n", vector_features().c_str(),
                kernel_level_line().c_str());
    std::printf("compiler: %s\n", __VERSION__);
    std::printf(
        "method: warm-up, then %d interleaved rounds per image (every encode, then every decode of "
        "the "
        "codec's own file); median; samples of >= %.0f ms\n",
        o.reps, o.min_sample_seconds * 1000);
    if (corpus_present)
        std::printf("corpus: %s\n", o.corpus.c_str());
    else
        std::printf("corpus: %s absent; generated images only\n", o.corpus.c_str());
    std::printf(
        "MB = 10^6 bytes of raw samples; sha: TOVRA's file against the expected digest; "
        "rt: decoded back by decode_image\n");
    std::fflush(stdout);
}

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    const int cpu = pin_to_one_cpu(options.cpu);
    const bool corpus_present = is_directory(options.corpus);
    if (options.corpus_given && !corpus_present) {
        std::fprintf(stderr, "compare: corpus %s not found\n", options.corpus.c_str());
        return 2;
    }
    print_preamble(options, cpu, corpus_present);

    const std::map<std::string, std::string> digests =
        corpus_present ? expected_digests(options.corpus) : std::map<std::string, std::string>{};
    RunContext ctx;
    ctx.options = &options;
    const std::string work = make_work_dir(options);
    ctx.encoder_output = work + "/encoder-output.tvr";
    ctx.decoder_input = work + "/decoder-input.tvr";
    ctx.decoder_output = work + "/decoder-output.pnm";
    ctx.qoi_output = work + "/qoi-output.qoi";
    ctx.qoi_input = work + "/qoi-input.qoi";
    ctx.qoi_decoded = work + "/qoi-decoded.ppm";

    const std::vector<ImageSource> sources = select_sources(options, corpus_present);
    std::vector<ImageResult> results;
    std::vector<std::string> classes;
    const double start = monotonic_seconds();
    for (size_t i = 0; i < sources.size(); ++i) {
        const ImageSource& source = sources[i];
        BenchImage image;
        if (!load_image(source, work, image)) continue;
        std::fprintf(stderr, "  [%zu/%zu] %s/%s\n", i + 1, sources.size(),
                     image.image_class.c_str(), image.name.c_str());
        results.push_back(measure_image(image, ctx, digests));
        if (source.generated) std::remove(image.path.c_str());
        if (classes.empty() || classes.back() != image.image_class)
            classes.push_back(image.image_class);
        const bool class_done =
            i + 1 == sources.size() || sources[i + 1].image_class != image.image_class;
        if (class_done) {
            print_class_table(image.image_class, class_set(results, image.image_class));
            std::fflush(stdout);
        }
    }
    for (const std::string* path : {&ctx.encoder_output, &ctx.decoder_input, &ctx.decoder_output,
                                    &ctx.qoi_output, &ctx.qoi_input, &ctx.qoi_decoded})
        std::remove(path->c_str());
    if (options.work.empty()) rmdir(work.c_str());

    if (results.empty()) {
        std::printf("no images\n");
        return 1;
    }
    print_summary(classes, results);
    std::printf("\nwall time of the run: %.0f s\n", monotonic_seconds() - start);
    if (!options.tsv.empty()) {
        if (!write_tsv(options.tsv, classes, results)) {
            std::fprintf(stderr, "compare: cannot write %s\n", options.tsv.c_str());
            return 1;
        }
        std::printf("results: %s\n", options.tsv.c_str());
    }
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    return bench::run(argc, argv);
}
