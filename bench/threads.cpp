// threads: encode and decode speed of TOVRA at 1, 2, 4, 8, 12 and 14 threads
// and on every CPU this process may run on (as far as they go), beside the peers that thread:
// JPEG XL lossless at effort 1 through libjxl (its thread-pool runner with the
// same thread count) and WebP lossless at method 0 through libwebp
// (thread_level 1, which is all the threading its lossless coder has, so one
// row serves every thread count); and JPEG-LS through CharLS with its HP1
// colour transform (one thread) for the ratio. Every decoder decodes its own
// encoder's file and the result is compared with the input.
//
// Method: the process runs on the CPUs it is given (pin it: taskset -c 0-7).
// For every image each measurement runs once untimed, then all of them run
// in interleaved rounds (thread counts and codecs in turn), each sample
// repeated until it lasts --min-sample-ms; a figure is the median of its rounds.
// One-thread samples go round the CPUs, one CPU a sample (CpuRotation below).
//
// Usage: threads [--corpus DIR] [--reps N] [--min-sample-ms MS] [--tsv FILE]
//                [--only TEXT] [--no-generated] [--no-peers] [--memory] [--best]
// --memory: peak resident memory of 8-thread encode and decode of the two
// largest generated images, in memory and streamed from and to files, each
// measured in a child process of its own.
#include <charls/charls.h>
#include <dirent.h>
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "generated.hpp"
#include "machine.hpp"
#include "parallel/parallel_coder.hpp"
#include "peers.hpp"
#include "pnm.hpp"
#include "tovra/tovra.hpp"

namespace bench {
namespace {

struct Options {
    std::string corpus;
    std::string tsv;
    std::string only;
    int reps = 5;
    double min_sample_ms = 20;
    bool generated = true;
    bool peers = true;
    bool memory = false;
    bool best = false;  // the fastest round instead of the median
};

using Bytes = std::vector<uint8_t>;

// ---- Peers ---------------------------------------------------------------------

struct JxlRunner {
    void* runner;
    explicit JxlRunner(unsigned threads)
        : runner(JxlThreadParallelRunnerCreate(nullptr, threads)) {}
    ~JxlRunner() { JxlThreadParallelRunnerDestroy(runner); }
};

bool encode_jxl(const RawImage& image, unsigned threads, Bytes& out) {
    JxlRunner runner(threads);
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    bool ok =
        JxlEncoderSetParallelRunner(enc, JxlThreadParallelRunner, runner.runner) == JXL_ENC_SUCCESS;
    JxlBasicInfo basic;
    JxlEncoderInitBasicInfo(&basic);
    basic.xsize = image.width;
    basic.ysize = image.height;
    basic.bits_per_sample = 8;
    basic.num_color_channels = image.channels;
    basic.uses_original_profile = JXL_TRUE;
    ok = ok && JxlEncoderSetBasicInfo(enc, &basic) == JXL_ENC_SUCCESS;
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, image.channels == 1 ? JXL_TRUE : JXL_FALSE);
    ok = ok && JxlEncoderSetColorEncoding(enc, &colour) == JXL_ENC_SUCCESS;
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    ok = ok && JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS;
    ok = ok && JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 1) ==
                   JXL_ENC_SUCCESS;
    const JxlPixelFormat format{image.channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    ok = ok && JxlEncoderAddImageFrame(settings, &format, image.samples, image.bytes()) ==
                   JXL_ENC_SUCCESS;
    JxlEncoderCloseInput(enc);
    out.resize(image.bytes() / 2 + 4096);
    size_t used = 0;
    JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
    while (ok && status == JXL_ENC_NEED_MORE_OUTPUT) {
        uint8_t* next = out.data() + used;
        size_t avail = out.size() - used;
        status = JxlEncoderProcessOutput(enc, &next, &avail);
        used = size_t(next - out.data());
        if (status == JXL_ENC_NEED_MORE_OUTPUT) out.resize(out.size() * 2);
    }
    JxlEncoderDestroy(enc);
    out.resize(used);
    return ok && status == JXL_ENC_SUCCESS;
}

bool decode_jxl(const Bytes& file, unsigned threads, Bytes& out, uint32_t channels) {
    JxlRunner runner(threads);
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    bool ok = JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner.runner) ==
                  JXL_DEC_SUCCESS &&
              JxlDecoderSubscribeEvents(dec, JXL_DEC_FULL_IMAGE) == JXL_DEC_SUCCESS &&
              JxlDecoderSetInput(dec, file.data(), file.size()) == JXL_DEC_SUCCESS;
    JxlDecoderCloseInput(dec);
    const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    bool done = false;
    while (ok && !done) {
        const JxlDecoderStatus s = JxlDecoderProcessInput(dec);
        if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            ok = JxlDecoderImageOutBufferSize(dec, &format, &size) == JXL_DEC_SUCCESS;
            out.resize(size);
            ok = ok &&
                 JxlDecoderSetImageOutBuffer(dec, &format, out.data(), size) == JXL_DEC_SUCCESS;
        } else if (s == JXL_DEC_FULL_IMAGE || s == JXL_DEC_SUCCESS) {
            done = true;
        } else {
            ok = false;
        }
    }
    JxlDecoderDestroy(dec);
    return ok && done;
}

// libwebp codes RGB only: a gray image goes in as R = G = B (the copy is untimed).
bool encode_webp(const RawImage& image, const Bytes& rgb, Bytes& out) {
    WebPConfig config;
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 0)) return false;
    config.thread_level = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return false;
    picture.use_argb = 1;
    picture.width = int(image.width);
    picture.height = int(image.height);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    bool ok = WebPPictureImportRGB(&picture, rgb.data(), int(image.width) * 3) &&
              WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    if (ok) out.assign(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return ok;
}

bool decode_webp(const Bytes& file, Bytes& out, uint32_t width, uint32_t height) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return false;
    config.options.use_threads = 1;
    out.resize(size_t(width) * height * 3);
    config.output.colorspace = MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.data();
    config.output.u.RGBA.stride = int(width) * 3;
    config.output.u.RGBA.size = out.size();
    return WebPDecode(file.data(), file.size(), &config) == VP8_STATUS_OK;
}

bool encode_jpegls_hp1(const RawImage& image, Bytes& out) {
    try {
        charls::jpegls_encoder encoder;
        encoder.frame_info({image.width, image.height, 8, int32_t(image.channels)});
        if (image.channels == 3) {
            encoder.interleave_mode(charls::interleave_mode::sample);
            encoder.color_transformation(charls::color_transformation::hp1);
        }
        out.resize(encoder.estimated_destination_size());
        encoder.destination(out.data(), out.size());
        out.resize(encoder.encode(image.samples, image.bytes()));
        return true;
    } catch (const charls::jpegls_error&) {
        return false;
    }
}

bool decode_jpegls_any(const Bytes& file, Bytes& out) {
    try {
        charls::jpegls_decoder decoder(file.data(), file.size(), true);
        out.resize(decoder.destination_size());
        decoder.decode(out.data(), out.size());
        return true;
    } catch (const charls::jpegls_error&) {
        return false;
    }
}

// ---- Measurements ----------------------------------------------------------------

struct Measurement {
    std::string codec;  // tovra, jxl-e1, webp-m0, jpegls-hp1
    unsigned threads;
    bool encode;
    std::function<bool()> run;
    std::vector<double> seconds;
    size_t compressed = 0;
};

bool report_best = false;

// The median of the rounds, or with --best the fastest: on a machine others
// are using, a round is slowed by their work, never sped up.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return report_best ? v.front() : v[v.size() / 2];
}

// One sample: the run repeated until it lasts min_ms; seconds per run.
double sample(const std::function<bool()>& run, double min_ms, bool& ok) {
    int count = 0;
    const double start = monotonic_seconds();
    double elapsed = 0;
    do {
        ok = run() && ok;
        ++count;
        elapsed = monotonic_seconds() - start;
    } while (elapsed * 1000 < min_ms);
    return elapsed / count;
}

unsigned usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return unsigned(CPU_COUNT(&set));
}

// One-thread samples go round the CPUs the process may use, the next CPU
// for each sample: on a virtual machine the CPUs differ in speed from one
// moment to the next (the host's other load), and a run on many threads uses
// them all, so a one-thread figure from whichever CPU the scheduler chose
// would move every speed-up. A whole sample runs on its CPU (a move costs a
// cold cache, which a run of a small image would feel); the process's own
// affinity is put back after it, before any thread is started.
class CpuRotation {
  public:
    CpuRotation() {
        CPU_ZERO(&all_);
        if (sched_getaffinity(0, sizeof all_, &all_) != 0) return;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &all_)) cpus_.push_back(c);
    }
    double on_next_cpu(const std::function<double()>& measure) {
        if (cpus_.size() < 2) return measure();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpus_[next_++ % cpus_.size()], &one);
        sched_setaffinity(0, sizeof one, &one);
        const double result = measure();
        sched_setaffinity(0, sizeof all_, &all_);
        return result;
    }

  private:
    cpu_set_t all_;
    std::vector<int> cpus_;
    size_t next_ = 0;
};

CpuRotation cpu_rotation;

struct Image {
    std::string name;
    tovra::ImageInfo info;
    Bytes samples;
};

FILE* tsv_file = nullptr;

void bench_image(const Image& image, const Options& options, const std::vector<unsigned>& counts) {
    const RawImage raw{image.samples.data(), image.info.width, image.info.height,
                       image.info.channels};
    const double mb = double(raw.bytes()) / 1e6;
    Bytes tovra_file, jxl_files[16], webp_file, jls_file, rgb;
    std::vector<Measurement> ms;
    Bytes decoded;
    for (unsigned t : counts) {
        ms.push_back({"tovra",
                      t,
                      true,
                      [&, t] {
                          return tovra::encode_image(image.info, image.samples.data(),
                                                     image.samples.size(), tovra_file,
                                                     tovra::EncodeOptions{t}) == tovra::Status::ok;
                      },
                      {},
                      0});
        ms.push_back({"tovra",
                      t,
                      false,
                      [&, t] {
                          tovra::ImageInfo info;
                          return tovra::decode_image(tovra_file.data(), tovra_file.size(), info,
                                                     decoded,
                                                     tovra::DecodeOptions{t}) == tovra::Status::ok;
                      },
                      {},
                      0});
    }
    if (options.peers) {
        for (size_t i = 0; i < counts.size(); ++i) {
            const unsigned t = counts[i];
            ms.push_back(
                {"jxl-e1", t, true, [&, t, i] { return encode_jxl(raw, t, jxl_files[i]); }, {}, 0});
            ms.push_back({"jxl-e1",
                          t,
                          false,
                          [&, t, i] { return decode_jxl(jxl_files[i], t, decoded, raw.channels); },
                          {},
                          0});
        }
        rgb.resize(size_t(raw.width) * raw.height * 3);
        for (size_t p = 0; p < size_t(raw.width) * raw.height; ++p)
            for (int c = 0; c < 3; ++c)
                rgb[3 * p + c] = raw.channels == 3 ? raw.samples[3 * p + c] : raw.samples[p];
        // WebP holds sides of up to 16383 pixels.
        if (raw.width <= WEBP_MAX_DIMENSION && raw.height <= WEBP_MAX_DIMENSION) {
            ms.push_back(
                {"webp-m0", 0, true, [&] { return encode_webp(raw, rgb, webp_file); }, {}, 0});
            ms.push_back({"webp-m0",
                          0,
                          false,
                          [&] { return decode_webp(webp_file, decoded, raw.width, raw.height); },
                          {},
                          0});
        }
        ms.push_back(
            {"jpegls-hp1", 1, true, [&] { return encode_jpegls_hp1(raw, jls_file); }, {}, 0});
        ms.push_back(
            {"jpegls-hp1", 1, false, [&] { return decode_jpegls_any(jls_file, decoded); }, {}, 0});
    }
    // Warm-up, and the proof that every decoder gives the input back.
    for (Measurement& m : ms) {
        bool ok = m.run();
        if (!m.encode) {
            const Bytes& expect = m.codec == "webp-m0" ? rgb : image.samples;
            ok = ok && decoded == expect;
            if (!ok)
                std::fprintf(stderr, "%s: %s decode failed\n", image.name.c_str(), m.codec.c_str());
        }
    }
    for (int r = 0; r < options.reps; ++r)
        for (Measurement& m : ms) {
            bool ok = true;
            const auto measure = [&] { return sample(m.run, options.min_sample_ms, ok); };
            m.seconds.push_back(m.threads == 1 ? cpu_rotation.on_next_cpu(measure) : measure());
        }
    const auto size_of = [&](const Measurement& m) -> size_t {
        if (m.codec == "tovra") return tovra_file.size();
        if (m.codec == "webp-m0") return webp_file.size();
        if (m.codec == "jpegls-hp1") return jls_file.size();
        const size_t i =
            size_t(std::find(counts.begin(), counts.end(), m.threads) - counts.begin());
        return jxl_files[i].size();
    };
    std::printf("\n%s (%.2f MP, %s)\n", image.name.c_str(), double(raw.width) * raw.height / 1e6,
                raw.channels == 3 ? "colour" : "gray");
    std::printf("  %-11s %7s %6s | %9s %8s | %9s %8s\n", "codec", "threads", "ratio", "enc MB/s",
                "speed-up", "dec MB/s", "speed-up");
    std::map<std::string, double> one_thread[2];
    for (size_t i = 0; i + 1 < ms.size(); i += 2) {
        const Measurement& e = ms[i];
        const Measurement& d = ms[i + 1];
        const double es = median(e.seconds), ds = median(d.seconds);
        if (e.threads <= 1) {
            one_thread[0][e.codec] = es;
            one_thread[1][e.codec] = ds;
        }
        const double ratio = double(raw.bytes()) / double(size_of(e));
        const double eu = one_thread[0].count(e.codec) ? one_thread[0][e.codec] / es : 1;
        const double du = one_thread[1].count(e.codec) ? one_thread[1][e.codec] / ds : 1;
        std::printf("  %-11s %7u %6.3f | %9.1f %7.2fx | %9.1f %7.2fx\n", e.codec.c_str(), e.threads,
                    ratio, mb / es, eu, mb / ds, du);
        if (tsv_file)
            std::fprintf(tsv_file,
                         "%s\t%u\t%u\t%u\t%s\t%u\t%.4f\t%.9f\t%.1f\t%.3f\t%.9f\t%.1f\t%.3f\n",
                         image.name.c_str(), raw.width, raw.height, raw.channels, e.codec.c_str(),
                         e.threads, ratio, es, mb / es, eu, ds, mb / ds, du);
    }
    std::fflush(stdout);
}

// ---- Peak memory -----------------------------------------------------------------

// Samples of a photo-like image made row by row, never held whole.
class GeneratedSource final : public tovra::ByteSource {
  public:
    GeneratedSource(const Image& strip, uint32_t height)
        : strip_(strip), left_(size_t(strip.info.width) * strip.info.channels * height) {}
    tovra::Status read(uint8_t* dst, size_t n, size_t& got) override {
        got = std::min(n, left_);
        for (size_t i = 0; i < got; ++i)
            dst[i] = strip_.samples[(pos_ + i) % strip_.samples.size()];
        pos_ += got;
        left_ -= got;
        return tovra::Status::ok;
    }

  private:
    const Image& strip_;
    size_t left_;
    size_t pos_ = 0;
};

class FileSource final : public tovra::ByteSource {
  public:
    explicit FileSource(FILE* f) : f_(f) {}
    tovra::Status read(uint8_t* dst, size_t n, size_t& got) override {
        got = std::fread(dst, 1, n, f_);
        return std::ferror(f_) ? tovra::Status::input_read_failed : tovra::Status::ok;
    }

  private:
    FILE* f_;
};

class DiscardSink final : public tovra::ByteSink {
  public:
    explicit DiscardSink(FILE* f = nullptr) : f_(f) {}
    tovra::Status write(const uint8_t* src, size_t n) override {
        if (f_ && std::fwrite(src, 1, n, f_) != n) return tovra::Status::output_write_failed;
        return tovra::Status::ok;
    }

  private:
    FILE* f_;
};

// Peak resident kilobytes of `body` run in a child process.
long child_peak_kb(const std::function<bool()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

void bench_memory(unsigned threads) {
    std::printf("\npeak resident memory, %u threads (MB; raw image size beside)\n", threads);
    std::printf("  %-20s %9s %10s %10s %12s %12s %14s\n", "image", "raw MB", "enc memory",
                "dec memory", "enc streamed", "dec streamed", "stream limit");
    const std::pair<uint32_t, uint32_t> sizes[] = {{65535, 300}, {8192, 8192}};
    for (const auto& size : sizes) {
        // Plain names, not a structured binding: the lambdas below use them.
        const uint32_t w = size.first, h = size.second;
        // One strip of samples is made up front; taller images repeat it.
        GeneratedImage made = make_photo_like(w, std::min(h, 1000u), 3, 7);
        Image strip{made.name, made.info, std::move(made.samples)};
        const tovra::ImageInfo info{w, h, 3};
        char path[] = "/tmp/tovra-threads-XXXXXX";
        const int fd = mkstemp(path);
        FILE* file = fdopen(fd, "w+b");
        {
            GeneratedSource in(strip, h);
            DiscardSink out(file);
            if (tovra::encode_stream(info, in, out, tovra::EncodeOptions{threads}) !=
                tovra::Status::ok)
                std::fprintf(stderr, "encode of %ux%u failed\n", w, h);
            std::fflush(file);
        }
        const double raw_mb = double(w) * h * 3 / 1e6;
        const long enc = child_peak_kb([&] {
            Bytes samples(size_t(w) * h * 3);
            GeneratedSource in(strip, h);
            size_t got = 0;
            if (in.read(samples.data(), samples.size(), got) != tovra::Status::ok) return false;
            Bytes out;
            return tovra::encode_image(info, samples.data(), samples.size(), out,
                                       tovra::EncodeOptions{threads}) == tovra::Status::ok;
        });
        const long dec = child_peak_kb([&] {
            std::rewind(file);
            Bytes data;
            data.resize(size_t(std::ftell((std::fseek(file, 0, SEEK_END), file))));
            std::rewind(file);
            if (std::fread(data.data(), 1, data.size(), file) != data.size()) return false;
            Bytes samples;
            tovra::ImageInfo got;
            return tovra::decode_image(data.data(), data.size(), got, samples,
                                       tovra::DecodeOptions{threads}) == tovra::Status::ok;
        });
        const long enc_stream = child_peak_kb([&] {
            GeneratedSource in(strip, h);
            DiscardSink out;
            return tovra::encode_stream(info, in, out, tovra::EncodeOptions{threads}) ==
                   tovra::Status::ok;
        });
        const long dec_stream = child_peak_kb([&] {
            std::rewind(file);
            FileSource in(file);
            tovra::ImageInfo got;
            DiscardSink out;
            return tovra::read_stream_header(in, got) == tovra::Status::ok &&
                   tovra::decode_stream(in, got, out, tovra::DecodeOptions{threads}) ==
                       tovra::Status::ok;
        });
        std::fclose(file);
        unlink(path);
        const double strip_mb = double(w) * 3 * std::min(h, 300u) / 1e6;
        std::printf("  %-20s %9.1f %10.1f %10.1f %12.1f %12.1f %14.1f\n",
                    (std::to_string(w) + "x" + std::to_string(h)).c_str(), raw_mb,
                    double(enc) / 1024.0, double(dec) / 1024.0, double(enc_stream) / 1024.0,
                    double(dec_stream) / 1024.0, (threads + 2) * 3 * strip_mb + 32);
        std::fflush(stdout);
    }
}

std::vector<Image> corpus_photos(const std::string& dir) {
    std::vector<Image> images;
    for (const char* kind : {"photo", "gray"}) {
        const std::string sub = dir + "/" + kind;
        DIR* d = opendir(sub.c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            Image image;
            std::string error;
            image.name = n.substr(0, n.rfind('.'));
            if (read_pnm(sub + "/" + n, image.info, image.samples, error))
                images.push_back(std::move(image));
        }
    }
    return images;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--corpus")
            options.corpus = value();
        else if (a == "--reps")
            options.reps = std::atoi(value().c_str());
        else if (a == "--min-sample-ms")
            options.min_sample_ms = std::atof(value().c_str());
        else if (a == "--tsv")
            options.tsv = value();
        else if (a == "--only")
            options.only = value();
        else if (a == "--no-generated")
            options.generated = false;
        else if (a == "--no-peers")
            options.peers = false;
        else if (a == "--memory")
            options.memory = true;
        else if (a == "--best")
            options.best = true;
        else {
            std::fprintf(
                stderr,
                "usage: threads [--corpus DIR] [--reps N] [--min-sample-ms MS] "
                "[--tsv FILE] [--only TEXT] [--no-generated] [--no-peers] [--memory] [--best]\n");
            return 2;
        }
    }
    report_best = options.best;
    const unsigned cpus = usable_cpus();
    std::vector<unsigned> counts;
    for (unsigned t : {1u, 2u, 4u, 8u, 12u, 14u})
        if (t <= cpus) counts.push_back(t);
    if (counts.back() != cpus) counts.push_back(cpus);  // every core it may run on
    std::printf("cpu: %s\nvector features: %s\n%s\n", cpu_model().c_str(),
                vector_features().c_str(), kernel_level_line().c_str());
    std::printf("threads: %u CPUs usable; thread counts", cpus);
    for (unsigned t : counts) std::printf(" %u", t);
    std::printf(
        "; %d rounds, samples of at least %.0f ms; %s round; one-thread samples go "
        "round the CPUs\n",
        options.reps, options.min_sample_ms, options.best ? "fastest" : "median");
    if (!options.tsv.empty()) {
        tsv_file = std::fopen(options.tsv.c_str(), "w");
        if (tsv_file)
            std::fprintf(tsv_file,
                         "image\twidth\theight\tchannels\tcodec\tthreads\tratio\tenc_s\t"
                         "enc_mb_per_s\tenc_speedup\tdec_s\tdec_mb_per_s\tdec_speedup\n");
    }
    // First, while this process holds no image: a child's peak counts the
    // pages it shares with its parent.
    if (options.memory) bench_memory(std::min(8u, cpus));
    std::vector<Image> images;
    if (!options.corpus.empty()) images = corpus_photos(options.corpus);
    if (options.generated) {
        const std::pair<uint32_t, uint32_t> sizes[] = {
            {730, 548}, {1024, 1024}, {4096, 3072}, {65535, 300}, {8192, 8192}};
        for (auto [w, h] : sizes) {
            GeneratedImage g = make_photo_like(w, h, 3, w + h);
            images.push_back(Image{g.name, g.info, std::move(g.samples)});
        }
    }
    for (const Image& image : images)
        if (options.only.empty() || image.name.find(options.only) != std::string::npos)
            bench_image(image, options, counts);
    if (tsv_file) std::fclose(tsv_file);
    return 0;
}
