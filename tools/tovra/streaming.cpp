/*
 * Codes and decodes images through chains of byte sources and sinks, each link adding one task:
 * counting progress or output, swapping bytes, or verifying. encode_streaming opens a file and
 * encode_picture takes samples already in memory; both hand over to encode_into, which runs the
 * encoder and, if asked, a second thread that decodes the output as it appears. decode_streaming
 * goes the other way, from a file or standard input to PNM, PAM or PNG. Both directions close the
 * output with target.finish() only once coding is over, and report failures as text in a
 * StreamOutcome.
 */
#include "streaming.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "file_access.hpp"
#include "picture.hpp"
#include "png_stream.hpp"
#include "terminal.hpp"

namespace tovra::cli {
namespace {

// Enough for every header but those with kilobytes of comments, which are read whole.
constexpr size_t HEADER_PROBE = 64 * 1024;
// The rows of the strips the coder reads and writes at a time (tovra/tovra.hpp).
constexpr uint32_t STRIP_ROWS = 200;

struct FileCloser {
    void operator()(std::FILE* f) const {
        // Standard input belongs to the process, so a File may hold it but leaves it open.
        if (f && f != stdin) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A stdio stream as a byte source, counting what it hands out.
class FileSource final : public ByteSource {
  public:
    FileSource(std::FILE* file, uint64_t remaining, std::atomic<uint64_t>* counter = nullptr)
        : file_(file), remaining_(remaining), counter_(counter) {}
    ~FileSource() {
        if (counter_) *counter_ -= consumed;  // the caller counts the whole file when done
    }
    Status read(uint8_t* dst, size_t n, size_t& got) override {
        got = std::fread(dst, 1, n, file_);
        consumed += got;
        if (counter_) *counter_ += got;
        // UNKNOWN_REMAINING is a marker and not a size, so it is not counted down.
        if (remaining_ != UNKNOWN_REMAINING) remaining_ -= got;
        // A short count without the error flag is the end of the file and returns ok. On an error
        // errno is saved at once, before another call can change it.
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
    std::atomic<uint64_t>* counter_;
};

// Counts the bytes that pass to the output.
class CountingSink final : public ByteSink {
  public:
    explicit CountingSink(ByteSink& out) : out_(out) {}
    Status write(const uint8_t* src, size_t n) override {
        // Counted before the write, so the total is what was handed over, a refused piece
        // included.
        bytes += n;
        return out_.write(src, n);
    }
    uint64_t bytes = 0;

  private:
    ByteSink& out_;
};

// Hands out the samples of `source` and reports the input file's bytes they
// stand for as they go, so that the progress line moves within a file.
// Deep samples as netpbm stores them: each 16-bit word most significant byte
// first, whatever the machine's order.
class BigEndianSink final : public ByteSink {
  public:
    explicit BigEndianSink(ByteSink& out) : out_(out) {}
    Status write(const uint8_t* src, size_t n) override {
        if (!header_written_) {  // the PNM or PAM header goes first, as it is
            header_written_ = true;
            return out_.write(src, n);
        }
        uint8_t words[4096];
        for (size_t done = 0; done < n;) {
            // The buffer's size is even, so a cut never falls inside a sample; n must be even too,
            // since the loop below fills whole pairs of bytes only.
            const size_t part = std::min(sizeof words, n - done);
            for (size_t i = 0; i + 1 < part; i += 2) {
                uint16_t v;
                std::memcpy(&v, src + done + i, 2);
                words[i] = uint8_t(v >> 8);
                words[i + 1] = uint8_t(v);
            }
            const Status s = out_.write(words, part);
            if (s != Status::ok) return s;
            done += part;
        }
        return Status::ok;
    }

  private:
    ByteSink& out_;
    bool header_written_ = false;
};

// Scales the samples handed out to the size of the input file: if 1000 file bytes stand for 4000
// sample bytes, a first read of 1000 reports 250. Without a counter the reads just pass through.
class ProgressSource final : public ByteSource {
  public:
    ProgressSource(ByteSource& source, uint64_t sample_bytes, uint64_t file_bytes,
                   std::atomic<uint64_t>* counter)
        : source_(source), samples_(sample_bytes), file_bytes_(file_bytes), counter_(counter) {}
    Status read(uint8_t* dst, size_t n, size_t& got) override {
        const Status status = source_.read(dst, n, got);
        handed_ += got;
        if (counter_ && samples_) {
            // The product is taken in double because it could overflow 64 bits. The counter gets
            // the difference of two running totals, so the rounding of single reads does not add
            // up.
            const uint64_t now = uint64_t(double(file_bytes_) * double(handed_) / double(samples_));
            *counter_ += now - reported_;
            reported_ = now;
        }
        return status;
    }
    uint64_t remaining() const override { return source_.remaining(); }
    // The file's bytes reported so far.
    uint64_t reported() const { return reported_; }

  private:
    ByteSource& source_;
    uint64_t samples_, file_bytes_;
    std::atomic<uint64_t>* counter_;
    uint64_t handed_ = 0, reported_ = 0;
};

// Bytes in order, in a ring that grows only when it is full.
class ByteRing {
  public:
    size_t size() const { return used_; }
    void push(const uint8_t* src, size_t n) {
        // Growing first leaves at least n free bytes, so the pieces below cannot run over unread
        // ones. With n = 0 on an empty ring the loop is skipped, and with it the modulo by zero.
        if (ring_.size() - used_ < n) grow(used_ + n);
        for (size_t done = 0; done < n;) {
            // With a ring of 10, head_ 8 and 4 bytes used, the tail is (8 + 4) % 10 = 2.
            const size_t tail = (head_ + used_) % ring_.size();
            const size_t piece = std::min(n - done, ring_.size() - tail);
            std::memcpy(ring_.data() + tail, src + done, piece);
            used_ += piece, done += piece;
        }
    }
    // Up to n bytes; returns how many.
    size_t pop(uint8_t* dst, size_t n) {
        size_t done = 0;
        while (done < n && used_ > 0) {
            // A piece stops at the ring's end and the next goes on from its start: with head_ 8 in
            // a ring of 10, popping 4 bytes takes 2, moves head_ to 0 and takes 2 more.
            const size_t piece = std::min({n - done, used_, ring_.size() - head_});
            std::memcpy(dst + done, ring_.data() + head_, piece);
            head_ = (head_ + piece) % ring_.size();
            used_ -= piece, done += piece;
        }
        return done;
    }
    void clear() {
        // The swap gives the memory back, which the vector's own clear() would not.
        std::vector<uint8_t>().swap(ring_);
        head_ = used_ = 0;
    }

  private:
    void grow(size_t least) {
        // A quarter is added to spare the next pushes a copy: a need of 100 bytes makes a ring of
        // 125. The bytes are laid out in reading order from index 0, hence the head_ of 0.
        std::vector<uint8_t> bigger(least + least / 4);
        for (size_t i = 0; i < used_; ++i) bigger[i] = ring_[(head_ + i) % ring_.size()];
        ring_.swap(bigger);
        head_ = 0;
    }
    std::vector<uint8_t> ring_;
    size_t head_ = 0, used_ = 0;
};

// --verify as the file is written: the samples the encoder reads and the
// bytes it writes are handed to a second thread, which decodes the file strip
// by strip and compares each strip with the samples. The encoder waits while
// more than `sample_limit` bytes of samples are not compared yet, unless the
// decoder itself waits for compressed bytes (so that neither waits for the
// other): memory stays within the strips in flight on both sides.
class StripVerifier {
  public:
    StripVerifier(const ImageInfo& info, unsigned threads) : threads_(threads) {
        const uint64_t strip = uint64_t(info.width) * info.channels * STRIP_ROWS;
        // For 1000 RGB pixels a row, a strip is 1000 x 3 x 200 = 600,000 bytes, and with 4 threads
        // the limit is 6 strips, 3,600,000 bytes. It is set before the thread starts.
        sample_limit_ = size_t((uint64_t(threads) + 2) * strip);
        decoder_ = std::thread(&StripVerifier::run, this);
    }
    ~StripVerifier() { finish(); }

    // The source the encoder reads, and the sink it writes.
    ByteSource& samples(ByteSource& source) { return recorder_.wrap(source, *this); }
    ByteSink& output(ByteSink& sink) { return tee_.wrap(sink, *this); }

    // After the encoder is done: "" when the file decoded to the same samples.
    std::string finish() {
        // Joining once makes a second call, such as the destructor's, harmless. The decoder thread
        // writes verdict_ without the lock, so it may be read only after the join.
        if (decoder_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Releases a decoder that waits for bytes or samples that will not come; it then
                // takes what is left and ends.
                encoder_done_ = true;
            }
            changed_.notify_all();
            decoder_.join();
        }
        return verdict_;
    }

  private:
    class Recorder final : public ByteSource {
      public:
        ByteSource& wrap(ByteSource& source, StripVerifier& owner) {
            source_ = &source, owner_ = &owner;
            return *this;
        }
        Status read(uint8_t* dst, size_t n, size_t& got) override {
            const Status status = source_->read(dst, n, got);
            // The samples are recorded before the encoder gets them back, so they are in the ring
            // before any bytes coded from them. This call may block, which is how the encoder is
            // held back.
            owner_->push_samples(dst, got);
            return status;
        }
        uint64_t remaining() const override { return source_->remaining(); }

      private:
        ByteSource* source_ = nullptr;
        StripVerifier* owner_ = nullptr;
    };
    class Tee final : public ByteSink {
      public:
        ByteSink& wrap(ByteSink& sink, StripVerifier& owner) {
            sink_ = &sink, owner_ = &owner;
            return *this;
        }
        Status write(const uint8_t* src, size_t n) override {
            // The decoder gets the bytes passed to the sink, not bytes read back from the output
            // file.
            owner_->push_compressed(src, n);
            return sink_->write(src, n);
        }

      private:
        ByteSink* sink_ = nullptr;
        StripVerifier* owner_ = nullptr;
    };
    // The decoder's input: the bytes the encoder wrote.
    class CompressedSource final : public ByteSource {
      public:
        explicit CompressedSource(StripVerifier& owner) : owner_(owner) {}
        Status read(uint8_t* dst, size_t n, size_t& got) override {
            // A short count means the encoder has finished, so a cut-off stream looks to the
            // decoder like the end of a file.
            got = owner_.pop_compressed(dst, n);
            return Status::ok;
        }

      private:
        StripVerifier& owner_;
    };
    // The decoder's output, compared with the samples read, in order.
    class Comparer final : public ByteSink {
      public:
        explicit Comparer(StripVerifier& owner) : owner_(owner) {}
        Status write(const uint8_t* src, size_t n) override {
            if (scratch_.size() < n) scratch_.resize(n);
            // Fewer samples than decoded bytes also count as a difference.
            if (owner_.pop_samples(scratch_.data(), n) != n ||
                std::memcmp(scratch_.data(), src, n) != 0)
                differs = true;
            // The failure status serves to stop the decoder; run() looks at differs first, so this
            // is not reported as a write error.
            return differs ? Status::output_write_failed : Status::ok;
        }
        bool differs = false;

      private:
        StripVerifier& owner_;
        std::vector<uint8_t> scratch_;
    };

    void push_samples(const uint8_t* src, size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The limit is tested before the push, so the ring can exceed it by one read. A starved
        // decoder lifts the limit: the encoder may need more rows before it can write the bytes
        // the decoder waits for, and both would wait forever.
        changed_.wait(lock, [&] {
            return decoder_done_ || decoder_starved_ || samples_.size() <= sample_limit_;
        });
        // Once the decoder has ended nobody pops, so samples are dropped and the encoder runs on
        // to its end.
        if (!decoder_done_) samples_.push(src, n);
        changed_.notify_all();
    }
    void push_compressed(const uint8_t* src, size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!decoder_done_) compressed_.push(src, n);
        changed_.notify_all();
    }
    // Collects the full n bytes across several waits; only the encoder's end makes it return
    // fewer.
    size_t pop_compressed(uint8_t* dst, size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        size_t done = 0;
        while (done < n) {
            done += compressed_.pop(dst + done, n - done);
            if (done == n || encoder_done_) break;
            // Set under the lock and announced before waiting, so that an encoder held at the
            // sample limit wakes and goes on.
            decoder_starved_ = true;
            changed_.notify_all();
            // When the encoder's end is what wakes it, the loop pops once more before it breaks,
            // so the last bytes are not lost.
            changed_.wait(lock, [&] { return compressed_.size() > 0 || encoder_done_; });
            decoder_starved_ = false;
        }
        return done;
    }
    size_t pop_samples(uint8_t* dst, size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits for all n samples at once; after the encoder's end it gives what is left, perhaps
        // nothing.
        changed_.wait(lock, [&] { return samples_.size() >= n || encoder_done_; });
        const size_t got = samples_.pop(dst, n);
        changed_.notify_all();
        return got;
    }

    // The decoder thread's whole life: header, strips, verdict, then the release of the encoder.
    void run() {
        CompressedSource in(*this);
        Comparer comparer(*this);
        ImageInfo info;
        DecodeOptions options;
        options.threads = threads_;
        Status status = read_stream_header(in, info);
        if (status == Status::ok) status = decode_stream(in, info, comparer, options);
        uint8_t extra = 0;
        // After a clean decode one more sample is asked for, which waits for the encoder's end if
        // none is there. Getting one means the decoded image was shorter than the samples. It must
        // come before the lock below, as pop_samples takes the same mutex.
        if (comparer.differs || (status == Status::ok && pop_samples(&extra, 1) != 0))
            verdict_ = "verification failed: the decoded image differs; nothing written";
        else if (status != Status::ok)
            verdict_ = "verification failed: " + library_message(status);
        std::lock_guard<std::mutex> lock(mutex_);
        decoder_done_ = true;  // an early end keeps nothing more of what the encoder sends
        samples_.clear();
        compressed_.clear();
        changed_.notify_all();
    }

    unsigned threads_;
    size_t sample_limit_ = 0;
    // Guards both rings and the three flags.
    std::mutex mutex_;
    // Encoder and decoder wait here for different conditions, so every change wakes all waiters
    // and each tests its own.
    std::condition_variable changed_;
    ByteRing samples_, compressed_;
    bool encoder_done_ = false, decoder_done_ = false, decoder_starved_ = false;
    Recorder recorder_;
    Tee tee_;
    std::string verdict_;
    std::thread decoder_;
};

// A number of 0 would give the text for success, so EIO stands in for it.
std::string read_failure(int error_number) {
    return std::string("read error: ") + std::strerror(error_number ? error_number : EIO);
}

// The image's source: raw samples behind a netpbm header, or PNG rows.
struct OpenedImage {
    ImageInfo info;
    std::unique_ptr<FileSource> raw;
    std::unique_ptr<PngRowSource> png;
    // After a successful open_image one of the two is set; the source stays owned by this object.
    ByteSource* source() { return raw ? static_cast<ByteSource*>(raw.get()) : png.get(); }
};

// False means the image cannot be streamed. The file position may then have moved and info may be
// partly filled, so neither is to be used.
bool open_image(std::FILE* file, uint64_t file_size, const ReadSettings& settings, unsigned threads,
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
        // Built without a counter, because encode_into reports the progress through its
        // ProgressSource; counting here too would double it.
        image.raw = std::make_unique<FileSource>(file, file_size - offset);
        return true;
    }
    // The probe has moved the position, and PngRowSource must start at the signature.
    if (detect_kind(probe.data(), got) != FileKind::png || std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    image.png = PngRowSource::open(file, settings, threads, image.info);
    return image.png != nullptr;
}

// Codes the samples of `source` into `output`, verified if asked; the
// outcome's input and sample bytes are set by the caller.
void encode_into(const ImageInfo& info, const Metadata& metadata, ByteSource& source,
                 const std::string& output, const StreamSettings& settings, StreamOutcome& outcome,
                 const std::function<std::string()>& read_error) {
    // outcome.sample_bytes and input_bytes must be set by now, as the progress is scaled by them.
    ProgressSource counted(source, outcome.sample_bytes, outcome.input_bytes, settings.bytes_coded);
    OutputTarget target;
    outcome.error = target.open(output, settings.existing);
    if (!outcome.error.empty()) return;
    CountingSink sink(target);
    std::unique_ptr<StripVerifier> verifier;
    if (settings.verify) verifier = std::make_unique<StripVerifier>(info, settings.threads);
    EncodeOptions options;
    options.threads = settings.threads;
    options.layout = settings.layout;
    options.metadata = metadata;
    // The encoder reads through the recorder, then the progress count, then the source; it writes
    // through the tee, then the byte count, then the target. Without a verifier the recorder and
    // the tee are left out.
    Status status =
        encode_stream(info, verifier ? verifier->samples(counted) : counted,
                      verifier ? verifier->output(sink) : static_cast<ByteSink&>(sink), options);
    // The verdict must be in before target.finish(), which is told whether the output is good.
    const std::string verdict = verifier ? verifier->finish() : "";
    const bool verified = status == Status::ok && verdict.empty();
    const std::string write_error = target.finish(verified);
    // The encoder's own failure goes before the verdict, since a decoder given a cut-off stream
    // fails merely as a consequence. For other failures than reading, the target's message is
    // preferred to the library's.
    if (status == Status::ok) {
        outcome.error = verdict.empty() ? write_error : verdict;
    } else if (status == Status::input_read_failed) {
        outcome.error = read_error();
    } else {
        outcome.error = write_error.empty() ? library_message(status) : write_error;
    }
    outcome.output_bytes = sink.bytes;
    if (settings.bytes_coded)
        *settings.bytes_coded -= counted.reported();  // the caller counts the file
    if (outcome.error.empty() && settings.layout == 1 && info.bits_per_sample > 8)
        outcome.warnings.push_back("layout 1 holds 8-bit samples only; these " +
                                   std::to_string(info.bits_per_sample) +
                                   "-bit samples are written in layout 2");
}

}  // namespace

// The text starts with its verb, so the subject has to be put before it.
std::string pixel_limit_message(const ImageInfo& info, uint64_t max_pixels) {
    return "is " + std::to_string(info.width) + " x " + std::to_string(info.height) +
           " pixels, more than --max-pixels " + std::to_string(max_pixels) +
           " allows (0: no limit)";
}

// Returns before streamed is set, and without an error, when the input does not suit this path;
// the caller then has to take another.
StreamOutcome encode_streaming(const std::string& input, const std::string& output,
                               const StreamSettings& settings) {
    StreamOutcome outcome;
    struct stat st;
    // The path needs a known size and a file it can seek in, hence regular files only.
    if (input == STANDARD_STREAM || stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return outcome;
    // Declared before image, and so closed after it: the sources inside use this FILE without
    // owning it.
    File file(std::fopen(input.c_str(), "rb"));
    OpenedImage image;
    if (!file ||
        !open_image(file.get(), uint64_t(st.st_size), settings.read, settings.threads, image))
        return outcome;
    outcome.streamed = true;
    outcome.input_bytes = uint64_t(st.st_size);
    outcome.sample_bytes = uint64_t(image.info.width) * image.info.height * image.info.channels;
    const Metadata metadata = image.png ? image.png->metadata().view() : Metadata();
    encode_into(image.info, metadata, *image.source(), output, settings, outcome, [&] {
        return image.png ? image.png->error() : read_failure(image.raw->error_number);
    });
    // The dropped chunks are known only after the last row, so they are asked for only after a
    // success. They go in front of the warnings encode_into added.
    if (image.png && outcome.error.empty()) {
        DroppedChunks dropped = image.png->dropped_chunks();
        outcome.warnings.insert(outcome.warnings.begin(), dropped.warnings.begin(),
                                dropped.warnings.end());
        outcome.listing = std::move(dropped.listing);
    }
    return outcome;
}

// For a picture already read whole. input_bytes is the size of the file it came from and is used
// for progress and the outcome, not for reading.
StreamOutcome encode_picture(const Picture& picture, uint64_t input_bytes,
                             const std::string& output, const StreamSettings& settings) {
    StreamOutcome outcome;
    outcome.streamed = true;
    outcome.input_bytes = input_bytes;
    outcome.sample_bytes = picture.samples.size();
    MemorySource source(picture.samples.data(), picture.samples.size());
    encode_into(picture.info, picture.metadata.view(), source, output, settings, outcome,
                [] { return read_failure(EIO); });
    return outcome;
}

// There is no other path to fall back on here, so streamed is set at once and each failure is
// final.
StreamOutcome decode_streaming(const std::string& input, const std::string& output,
                               ImageFormat format, int png_level, const StreamSettings& settings) {
    StreamOutcome outcome;
    outcome.streamed = true;
    const bool standard = input == STANDARD_STREAM;
    File file(standard ? stdin : std::fopen(input.c_str(), "rb"));
    struct stat st;
    // fstat looks at the open file itself and so serves standard input as well. If fopen failed it
    // is skipped, and errno still holds the reason from fopen.
    if (!file || fstat(fileno(file.get()), &st) != 0) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    // On Linux fopen can open a directory for reading and only the reads fail, so it is caught
    // here with a clearer message.
    if (S_ISDIR(st.st_mode)) return outcome.error = "is a directory", outcome;
    FileSource in(file.get(), S_ISREG(st.st_mode) ? uint64_t(st.st_size) : UNKNOWN_REMAINING,
                  settings.bytes_coded);
    ImageInfo info;
    std::vector<uint8_t> header_bytes;
    Metadata metadata;
    Status status = read_stream_header(in, info, header_bytes);
    if (status == Status::ok)
        status = read_metadata(header_bytes.data(), header_bytes.size(), metadata);
    if (status != Status::ok) {
        outcome.error = status == Status::input_read_failed ? read_failure(in.error_number)
                                                            : library_message(status);
        return outcome;
    }
    // This and the format check come before the target is opened, so a refused image leaves the
    // output alone. The product is 64-bit: 70,000 x 70,000 is 4,900,000,000, too much for 32 bits.
    if (settings.max_pixels && uint64_t(info.width) * info.height > settings.max_pixels)
        return outcome.error = pixel_limit_message(info, settings.max_pixels), outcome;
    outcome.error = check_output_format(info, format);
    if (!outcome.error.empty()) return outcome;
    const bool deep = info.bits_per_sample > 8;
    OutputTarget target;
    outcome.error = target.open(output, settings.existing);
    if (!outcome.error.empty()) return outcome;
    CountingSink counted(target);
    BigEndianSink words(counted);
    // Deep PNM and PAM samples need their bytes swapped; for PNG the samples go on in the
    // machine's order.
    ByteSink& sink = deep && format != ImageFormat::png ? static_cast<ByteSink&>(words) : counted;
    DecodeOptions options;
    options.threads = settings.threads;
    options.max_pixels = settings.max_pixels;
    options.canonical = settings.canonical;
    std::unique_ptr<PngRowSink> png;
    if (format != ImageFormat::png) {
        const std::string header = format == ImageFormat::pam ? pam_header(info) : pnm_header(info);
        // The header must go in a single write, because BigEndianSink leaves only its first write
        // unswapped.
        status = sink.write(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    } else {
        png = PngRowSink::open(info, metadata, png_level, settings.threads, sink, outcome.error);
        // Makes the decoding below be skipped while the target is still finished, as failed.
        if (!png) status = Status::output_write_failed;
    }
    if (status == Status::ok)
        status = decode_stream(in, info, png ? static_cast<ByteSink&>(*png) : sink, options);
    png.reset();  // the PNG's last bytes are written when its last row is
    const std::string write_error = target.finish(status == Status::ok);
    // A message already set by PngRowSink::open is kept; otherwise the target's reason goes before
    // the library's general one. After a success an error can still come from finishing the
    // target.
    if (status == Status::input_read_failed) {
        outcome.error = read_failure(in.error_number);
    } else if (status != Status::ok && outcome.error.empty()) {
        outcome.error = write_error.empty() ? library_message(status) : write_error;
    } else if (status == Status::ok) {
        outcome.error = write_error;
    }
    if (status == Status::ok && format != ImageFormat::png && has_blocks(metadata))
        outcome.warnings.push_back(std::string(format == ImageFormat::pam ? "PAM" : "PNM") +
                                   " holds the pixels only, not its " + block_names(metadata) +
                                   " (PNG keeps them)");
    // The bytes really read, since the size of a pipe is not known beforehand.
    outcome.input_bytes = in.consumed;
    outcome.output_bytes = counted.bytes;
    // Deep samples take two bytes each: 100 x 50 RGB pixels of 16 bits give 30,000.
    outcome.sample_bytes = uint64_t(info.width) * info.height * info.channels * (deep ? 2 : 1);
    return outcome;
}

}  // namespace tovra::cli
