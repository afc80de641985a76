// The peer codecs the harness compares TOVRA against, each behind one encode
// function that times only the library call, and one check that the peer's
// own decoder gives the input back (cheap, and it catches misuse of an API).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

struct RawImage {
    const uint8_t* samples = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;  // 1 gray, 3 RGB
    size_t bytes() const { return size_t(width) * height * channels; }
};

// One encode: whether it worked, the compressed size, and the seconds spent
// inside the codec's own calls (copying the result into `out` is not counted).
struct TimedEncode {
    bool ok = false;
    size_t bytes = 0;
    double seconds = 0;
};

double monotonic_seconds();

inline constexpr int PNG_DEFAULT_LEVEL = -1;  // zlib's own default (level 6)

bool qoi_supports(const RawImage& image);  // QOI has no gray format
TimedEncode encode_qoi(const RawImage& image, std::vector<uint8_t>& out);
TimedEncode encode_png(const RawImage& image, int zlib_level, std::vector<uint8_t>& out);
TimedEncode encode_jpegls(const RawImage& image, std::vector<uint8_t>& out);

bool qoi_decodes_to(const std::vector<uint8_t>& file, const RawImage& image);
bool png_decodes_to(const std::vector<uint8_t>& file, const RawImage& image);
bool jpegls_decodes_to(const std::vector<uint8_t>& file, const RawImage& image);

}  // namespace bench
