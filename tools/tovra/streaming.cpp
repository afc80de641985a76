#include "streaming.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "file_access.hpp"
#include "parallel/parallel_coder.hpp"
#include "picture.hpp"
#include "png_stream.hpp"
#include "terminal.hpp"

namespace tovra::cli {
namespace {

// Enough for every header but those with kilobytes of comments, which are read whole.
constexpr size_t HEADER_PROBE = 64 * 1024;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f && f != stdin) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A stdio stream as a byte source, counting what it hands out.
class FileSource final : public ByteSource {
  public:
    FileSource(std::FILE* file, uint64_t remaining) : file_(file), remaining_(remaining) {}
    Status read(uint8_t* dst, size_t n, size_t& got) override {
        got = std::fread(dst, 1, n, file_);
        consumed += got;
        if (remaining_ != UNKNOWN_REMAINING) remaining_ -= got;
        if (got < n && std::ferror(file_)) {
            error_number = errno;
            return Status::input_read_failed;
        }
        return Status::ok;
    }
    uint64_t remaining() const override { return remaining_; }
    uint64_t consumed = 0;
    int error_number = 0;

  private:
    std::FILE* file_;
    uint64_t remaining_;
};

// Counts the bytes that pass to the output.
class CountingSink final : public ByteSink {
  public:
    explicit CountingSink(ByteSink& out) : out_(out) {}
    Status write(const uint8_t* src, size_t n) override {
        bytes += n;
        return out_.write(src, n);
    }
    uint64_t bytes = 0;

  private:
    ByteSink& out_;
};

std::string read_failure(int error_number) {
    return std::string("read error: ") + std::strerror(error_number ? error_number : EIO);
}

// The image's source: raw samples behind a netpbm header, or PNG rows.
struct OpenedImage {
    ImageInfo info;
    std::unique_ptr<FileSource> raw;
    std::unique_ptr<PngRowSource> png;
    ByteSource* source() { return raw ? static_cast<ByteSource*>(raw.get()) : png.get(); }
};

bool open_image(std::FILE* file, uint64_t file_size, const ReadSettings& settings,
                OpenedImage& image) {
    std::vector<uint8_t> probe(HEADER_PROBE);
    const size_t got = std::fread(probe.data(), 1, probe.size(), file);
    size_t offset = 0;
    if (raw_netpbm_layout(probe.data(), got, image.info, offset)) {
        const uint64_t samples =
            uint64_t(image.info.width) * image.info.height * image.info.channels;
        // A short file, or one with more than white space after the raster,
        // is read whole, for the message that says what it holds.
        if (!streams_as_is(image.info, settings) ||
            !raster_ends_file(file, offset + samples, file_size) ||
            std::fseek(file, long(offset), SEEK_SET) != 0)
            return false;
        image.raw = std::make_unique<FileSource>(file, file_size - offset);
        return true;
    }
    if (detect_kind(probe.data(), got) != FileKind::png || std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    image.png = PngRowSource::open(file, settings, image.info);
    return image.png != nullptr;
}

}  // namespace

StreamOutcome encode_streaming(const std::string& input, const std::string& output,
                               const ReadSettings& read, unsigned threads) {
    StreamOutcome outcome;
    struct stat st;
    if (input == STANDARD_STREAM || stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return outcome;
    File file(std::fopen(input.c_str(), "rb"));
    OpenedImage image;
    if (!file || !open_image(file.get(), uint64_t(st.st_size), read, image)) return outcome;
    outcome.streamed = true;
    outcome.input_bytes = uint64_t(st.st_size);
    outcome.sample_bytes = uint64_t(image.info.width) * image.info.height * image.info.channels;

    OutputTarget target;
    outcome.error = target.open(output);
    if (!outcome.error.empty()) return outcome;
    CountingSink sink(target);
    EncodeOptions options;
    options.threads = threads;
    const Status status = encode_stream(image.info, *image.source(), sink, options);
    const std::string write_error = target.finish(status == Status::ok);
    if (status == Status::ok) {
        outcome.error = write_error;
    } else if (status == Status::input_read_failed) {
        outcome.error = image.png ? image.png->error() : read_failure(image.raw->error_number);
    } else {
        outcome.error = write_error.empty() ? library_message(status) : write_error;
    }
    if (image.png && outcome.error.empty()) {
        DroppedChunks dropped = image.png->dropped_chunks();
        outcome.warnings = std::move(dropped.warnings);
        outcome.listing = std::move(dropped.listing);
    }
    outcome.output_bytes = sink.bytes;
    return outcome;
}

StreamOutcome decode_streaming(const std::string& input, const std::string& output,
                               ImageFormat format, int png_level, unsigned threads) {
    StreamOutcome outcome;
    outcome.streamed = true;
    const bool standard = input == STANDARD_STREAM;
    File file(standard ? stdin : std::fopen(input.c_str(), "rb"));
    struct stat st;
    if (!file || fstat(fileno(file.get()), &st) != 0) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    if (S_ISDIR(st.st_mode)) return outcome.error = "is a directory", outcome;
    FileSource in(file.get(), S_ISREG(st.st_mode) ? uint64_t(st.st_size) : UNKNOWN_REMAINING);
    ImageInfo info;
    Status status = read_stream_header(in, info);
    if (status != Status::ok) {
        outcome.error = status == Status::input_read_failed ? read_failure(in.error_number)
                                                            : library_message(status);
        return outcome;
    }
    outcome.error = check_output_format(info, format);
    if (!outcome.error.empty()) return outcome;
    OutputTarget target;
    outcome.error = target.open(output);
    if (!outcome.error.empty()) return outcome;
    CountingSink sink(target);
    DecodeOptions options;
    options.threads = threads;
    std::unique_ptr<PngRowSink> png;
    if (format != ImageFormat::png) {
        const std::string header = format == ImageFormat::pam ? pam_header(info) : pnm_header(info);
        status = sink.write(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    } else {
        png = PngRowSink::open(info, png_level, threads, sink, outcome.error);
        if (!png) status = Status::output_write_failed;
    }
    if (status == Status::ok)
        status = decode_stream(in, info, png ? static_cast<ByteSink&>(*png) : sink, options);
    png.reset();  // the PNG's last bytes are written when its last row is
    const std::string write_error = target.finish(status == Status::ok);
    if (status == Status::input_read_failed) {
        outcome.error = read_failure(in.error_number);
    } else if (status != Status::ok && outcome.error.empty()) {
        outcome.error = write_error.empty() ? library_message(status) : write_error;
    } else if (status == Status::ok) {
        outcome.error = write_error;
    }
    outcome.input_bytes = in.consumed;
    outcome.output_bytes = sink.bytes;
    outcome.sample_bytes = uint64_t(info.width) * info.height * info.channels;
    return outcome;
}

}  // namespace tovra::cli
