#include "tovra_plugin.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace tovra_plugin {
namespace {

using tovra::Status;

// The decoder keeps about (threads + 2) strips of this many rows in flight.
constexpr uint64_t strip_rows = 200;
constexpr uint64_t strips_budget = uint64_t(128) << 20;

unsigned threads_for(const tovra::ImageInfo& info) {
    const uint64_t sample_bytes = info.bits_per_sample > 8 ? 2 : 1;
    const uint64_t strip_bytes = strip_rows * info.width * info.channels * sample_bytes;
    const uint64_t strips = strips_budget / std::max<uint64_t>(strip_bytes, 1);
    const uint64_t affordable = strips > 3 ? strips - 2 : 1;
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    return unsigned(std::min<uint64_t>(affordable, hardware));
}

// Shrinks the image to width x height as its rows come: the rows are added
// into a sum per sample column; when the last image row of a picture row has
// come, the columns are summed over each picture pixel's span and divided.
class Reducer {
  public:
    Reducer(const tovra::ImageInfo& image, uint32_t width, uint32_t height)
        : image_(image),
          width_(width),
          height_(height),
          columns_(size_t(image.width) * image.channels),
          picture_row_(size_t(width) * image.channels) {}

    // `count` rows back to back.
    Status add(const uint8_t* rows, size_t count, tovra_plugin_row_func put_row, void* context) {
        while (count > 0) {
            const uint64_t band_end = span_end(next_picture_row_, image_.height, height_);
            const size_t take = size_t(std::min<uint64_t>(count, band_end - next_image_row_));
            accumulate(rows, take);
            rows += take * columns_.size(), count -= take;
            next_image_row_ += uint32_t(take);
            if (next_image_row_ < band_end) break;
            emit(next_image_row_ - band_start_);
            band_start_ = next_image_row_;
            std::fill(columns_.begin(), columns_.end(), 0u);
            const int status = put_row(context, next_picture_row_++, picture_row_.data());
            if (status != TOVRA_OK) return Status(status);
        }
        return Status::ok;
    }

  private:
    // Adds the rows into the column sums a block of columns at a time, first
    // into 16-bit sums of up to 257 rows each, so that the sums being added
    // to stay in the first-level cache.
    void accumulate(const uint8_t* rows, size_t count) {
        constexpr size_t block = 2048, rows_in_16_bits = 257;
        uint16_t partial[block];
        const size_t row_bytes = columns_.size();
        for (size_t start = 0; start < row_bytes; start += block) {
            const size_t n = std::min(block, row_bytes - start);
            for (size_t first = 0; first < count; first += rows_in_16_bits) {
                std::fill_n(partial, n, uint16_t(0));
                const size_t end = std::min(count, first + rows_in_16_bits);
                for (size_t r = first; r < end; ++r) {
                    const uint8_t* row = rows + r * row_bytes + start;
                    for (size_t i = 0; i < n; ++i) partial[i] = uint16_t(partial[i] + row[i]);
                }
                for (size_t i = 0; i < n; ++i) columns_[start + i] += partial[i];
            }
        }
    }

    // Where picture pixel i's span ends when n image pixels shrink to m.
    static uint64_t span_end(uint64_t i, uint64_t n, uint64_t m) { return (i + 1) * n / m; }

    void emit(uint64_t rows) {
        const uint32_t channels = image_.channels;
        for (uint32_t x = 0; x < width_; ++x) {
            const uint64_t begin = x == 0 ? 0 : span_end(x - 1, image_.width, width_);
            const uint64_t end = span_end(x, image_.width, width_);
            const uint64_t count = (end - begin) * rows;
            for (uint32_t c = 0; c < channels; ++c) {
                uint64_t sum = 0;
                for (uint64_t i = begin; i < end; ++i) sum += columns_[i * channels + c];
                picture_row_[size_t(x) * channels + c] = uint8_t((sum + count / 2) / count);
            }
        }
    }

    const tovra::ImageInfo image_;
    const uint32_t width_, height_;
    // 255 x 65535 rows at most: a 32-bit sum never overflows.
    std::vector<uint32_t> columns_;
    std::vector<uint8_t> picture_row_;
    uint32_t next_image_row_ = 0, band_start_ = 0, next_picture_row_ = 0;
};

// Cuts the decoded samples into rows, in whatever pieces they come, and
// hands each to the host (or to the reducer on its way there).
class RowSink final : public tovra::ByteSink {
  public:
    RowSink(const tovra::ImageInfo& image, uint32_t width, uint32_t height, size_t sample_bytes,
            tovra_plugin_row_func put_row, void* context)
        : row_(size_t(image.width) * image.channels * sample_bytes),
          put_row_(put_row),
          context_(context) {
        if (width != image.width || height != image.height)
            reducer_.emplace_back(image, width, height);
    }

    Status write(const uint8_t* src, size_t n) override {
        while (n > 0) {
            if (filled_ == 0 && n >= row_.size()) {  // whole rows where they lie
                const size_t rows = n / row_.size();
                const Status status = take(src, rows);
                if (status != Status::ok) return status;
                src += rows * row_.size(), n -= rows * row_.size();
                continue;
            }
            const size_t part = std::min(n, row_.size() - filled_);
            std::memcpy(row_.data() + filled_, src, part);
            filled_ += part, src += part, n -= part;
            if (filled_ < row_.size()) continue;
            filled_ = 0;
            const Status status = take(row_.data(), 1);
            if (status != Status::ok) return status;
        }
        return Status::ok;
    }

  private:
    Status take(const uint8_t* rows, size_t count) {
        if (!reducer_.empty()) return reducer_.front().add(rows, count, put_row_, context_);
        for (size_t i = 0; i < count; ++i) {
            const int status = put_row_(context_, next_row_++, rows + i * row_.size());
            if (status != TOVRA_OK) return Status(status);
        }
        return Status::ok;
    }

    std::vector<uint8_t> row_;  // a row that arrives in pieces
    size_t filled_ = 0;
    uint32_t next_row_ = 0;
    std::vector<Reducer> reducer_;  // empty at the image's own size
    tovra_plugin_row_func put_row_;
    void* context_;
};

// Deep samples (two bytes each, the machine's order) as the 8-bit samples the
// hosts show: v x 255 / maxval, rounded, handed on to the row sink. The
// mapping is a table of every 16-bit value, made once per image: a division
// per sample cost more than the decode itself.
class EightBitSink final : public tovra::ByteSink {
  public:
    EightBitSink(const tovra::ImageInfo& info, tovra::ByteSink& out)
        : table_(size_t(1) << 16), out_(out) {
        const uint32_t maxval = info.maxval;
        for (uint32_t v = 0; v < table_.size(); ++v)
            table_[v] = uint8_t((std::min(v, maxval) * 255 + maxval / 2) / maxval);
    }
    Status write(const uint8_t* src, size_t n) override {
        uint8_t bytes[4096];
        size_t made = 0;
        if (held_ && n > 0) {  // the second byte of a sample split between writes
            pending_[1] = *src++;
            --n;
            held_ = false;
            bytes[made++] = eight_bits(pending_);
        }
        for (; n >= 2; n -= 2, src += 2) {
            bytes[made++] = eight_bits(src);
            if (made < sizeof bytes) continue;
            const Status status = out_.write(bytes, made);
            if (status != Status::ok) return status;
            made = 0;
        }
        if (n == 1) {
            pending_[0] = *src;
            held_ = true;
        }
        return made > 0 ? out_.write(bytes, made) : Status::ok;
    }

  private:
    uint8_t eight_bits(const uint8_t* sample) const {
        uint16_t v;
        std::memcpy(&v, sample, 2);
        return table_[v];
    }

    std::vector<uint8_t> table_;
    tovra::ByteSink& out_;
    uint8_t pending_[2] = {};
    bool held_ = false;
};

}  // namespace

Status decode(tovra::ByteSource& in, const tovra::ImageInfo& info, uint32_t width, uint32_t height,
              tovra_plugin_row_func put_row, void* context, bool deep_rows) try {
    if (width == 0 || height == 0 || width > info.width || height > info.height)
        return Status::invalid_argument;
    tovra::DecodeOptions options;
    options.threads = threads_for(info);
    options.max_pixels = tovra_plugin_max_pixels();
    const bool deep = info.bits_per_sample > 8;
    const bool keep_deep = deep && deep_rows && width == info.width && height == info.height;
    RowSink sink(info, width, height, keep_deep ? 2 : 1, put_row, context);
    if (deep && !keep_deep) {
        EightBitSink eight_bits(info, sink);
        return tovra::decode_stream(in, info, eight_bits, options);
    }
    return tovra::decode_stream(in, info, sink, options);
} catch (const std::bad_alloc&) {
    return Status::out_of_memory;
}

}  // namespace tovra_plugin

extern "C" uint64_t tovra_plugin_max_pixels(void) {
    const char* text = std::getenv("TOVRA_MAX_PIXELS");
    if (text == nullptr || *text < '0' || *text > '9') return TOVRA_PLUGIN_DEFAULT_MAX_PIXELS;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno != 0) return TOVRA_PLUGIN_DEFAULT_MAX_PIXELS;
    return value;
}

extern "C" int tovra_plugin_decode(const uint8_t* data, size_t size, uint32_t width,
                                   uint32_t height, tovra_plugin_row_func put_row, void* context) {
    if (data == nullptr || put_row == nullptr) return TOVRA_INVALID_ARGUMENT;
    tovra::MemorySource source(data, size);
    tovra::ImageInfo image;
    tovra::Status status = tovra::read_stream_header(source, image);
    if (status == tovra::Status::ok)
        status = tovra_plugin::decode(source, image, width, height, put_row, context);
    return int(status);
}

// Decodes the header and the first strip, on one thread, into nothing: a sink
// that stops the decode at its first bytes.
extern "C" int tovra_plugin_check_start(const uint8_t* data, size_t size) try {
    if (data == nullptr) return TOVRA_INVALID_ARGUMENT;
    class FirstStrip final : public tovra::ByteSink {
      public:
        tovra::Status write(const uint8_t*, size_t) override {
            came = true;
            return tovra::Status::output_write_failed;
        }
        bool came = false;
    } first;
    tovra::MemorySource source(data, size);
    tovra::ImageInfo image;
    tovra::Status status = tovra::read_stream_header(source, image);
    if (status != tovra::Status::ok) return int(status);
    tovra::DecodeOptions options;
    options.max_pixels = tovra_plugin_max_pixels();
    status = tovra::decode_stream(source, image, first, options);
    return first.came ? TOVRA_OK : int(status);
} catch (const std::bad_alloc&) {
    return TOVRA_OUT_OF_MEMORY;
}
