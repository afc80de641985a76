// Decoding strip by strip for the module's JavaScript: the library's
// streaming decoder hands each strip's rows to a hook on the module
// (Module.tovraRows), as samples (deep ones as uint16_t, at an even
// address) or spread to RGBA (deep ones mapped to 8 bits), so that the heap holds
// the file and a few strips, never the picture. A picture over the caller's
// pixel limit is refused from its header, and nothing of the picture is
// allocated before its first strip has decoded.
#include <emscripten.h>
#include <tovra/tovra.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <tovra/tovra.hpp>
#include <vector>

extern "C" void tovra_web_expand_to_rgba(const uint8_t* samples, size_t pixels, uint32_t channels,
                                         uint8_t* rgba);
extern "C" void tovra_web_expand_deep_to_rgba(const uint16_t* samples, size_t pixels,
                                              uint32_t channels, uint32_t maxval, uint8_t* rgba);

// Returns 0, or a status that ends the decode (the hook threw).
EM_JS(int, tovra_web_hand_rows, (const uint8_t* data, uint32_t first_row, uint32_t rows),
      { return Module["tovraRows"](data >>> 0, first_row, rows); });

namespace {

using tovra::Status;

// Cuts the decoded samples into whole rows, in whatever pieces they come.
class RowsSink final : public tovra::ByteSink {
  public:
    RowsSink(const tovra::ImageInfo& info, bool rgba)
        : deep_(info.bits_per_sample > 8),
          row_bytes_(size_t(info.width) * info.channels * (deep_ ? 2 : 1)),
          info_(info),
          rgba_(rgba) {}

    Status write(const uint8_t* src, size_t n) override {
        while (n > 0) {
            if (partial_.empty() && n >= row_bytes_) {
                const size_t rows = n / row_bytes_;
                const Status status = hand(src, rows);
                if (status != Status::ok) return status;
                src += rows * row_bytes_, n -= rows * row_bytes_;
                continue;
            }
            const size_t part = std::min(n, row_bytes_ - partial_.size());
            partial_.insert(partial_.end(), src, src + part);
            src += part, n -= part;
            if (partial_.size() < row_bytes_) continue;
            const Status status = hand(partial_.data(), 1);
            partial_.clear();
            if (status != Status::ok) return status;
        }
        return Status::ok;
    }

  private:
    Status hand(const uint8_t* samples, size_t rows) {
        const uint8_t* data = samples;
        if (deep_ && reinterpret_cast<uintptr_t>(samples) % 2 != 0) {
            aligned_.resize(rows * row_bytes_ / 2);
            std::memcpy(aligned_.data(), samples, rows * row_bytes_);
            data = samples = reinterpret_cast<const uint8_t*>(aligned_.data());
        }
        if (rgba_) {
            const size_t pixels = rows * info_.width;
            rgba_rows_.resize(pixels * 4);
            if (deep_)
                tovra_web_expand_deep_to_rgba(reinterpret_cast<const uint16_t*>(samples), pixels,
                                              info_.channels, info_.maxval, rgba_rows_.data());
            else
                tovra_web_expand_to_rgba(samples, pixels, info_.channels, rgba_rows_.data());
            data = rgba_rows_.data();
        }
        const int status = tovra_web_hand_rows(data, next_row_, uint32_t(rows));
        next_row_ += uint32_t(rows);
        return Status(status);
    }

    const bool deep_;
    const size_t row_bytes_;
    const tovra::ImageInfo info_;
    const bool rgba_;
    std::vector<uint8_t> partial_, rgba_rows_;
    std::vector<uint16_t> aligned_;
    uint32_t next_row_ = 0;
};

}  // namespace

// Decodes the whole file `data` on one thread, handing its rows over as they
// come; sets *info from the header. max_pixels as the library's (0: none).
extern "C" int tovra_web_decode_rows(const uint8_t* data, size_t size, tovra_sample_info* info,
                                     double max_pixels, int rgba) try {
    if (data == nullptr || info == nullptr) return TOVRA_INVALID_ARGUMENT;
    tovra::MemorySource source(data, size);
    tovra::ImageInfo image;
    Status status = tovra::read_stream_header(source, image);
    if (status != Status::ok) return int(status);
    *info = {image.width, image.height, image.channels, image.bits_per_sample, image.maxval};
    tovra::DecodeOptions options;
    options.max_pixels = uint64_t(max_pixels);
    RowsSink sink(image, rgba != 0);
    return int(tovra::decode_stream(source, image, sink, options));
} catch (const std::bad_alloc&) {
    return TOVRA_OUT_OF_MEMORY;
}
