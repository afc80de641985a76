// The peer codecs the harness compares TOVRA against, each behind one encode
// and one decode function that time only the library calls. The decoders
// also prove the round trip: what a peer decodes from its own file must be
// the input (cheap, and it catches misuse of an API).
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

// An image as a decoder gave it back: the size its file states, and the samples.
struct DecodedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    std::vector<uint8_t> samples;
};

bool same_image(const DecodedImage& decoded, const RawImage& image);

// One encode or decode: whether it worked, the size of what it made, and the
// seconds spent inside the codec's own calls (copying a result the library
// allocated into `out` is not counted).
struct TimedRun {
    bool ok = false;
    size_t bytes = 0;
    double seconds = 0;
};

double monotonic_seconds();

inline constexpr int PNG_DEFAULT_LEVEL = -1;  // zlib's own default (level 6)

bool qoi_supports(const RawImage& image);  // QOI has no gray format
TimedRun encode_qoi(const RawImage& image, std::vector<uint8_t>& out);
TimedRun encode_png(const RawImage& image, int zlib_level, std::vector<uint8_t>& out);
TimedRun encode_jpegls(const RawImage& image, std::vector<uint8_t>& out);

// Each decodes a file the matching encoder made. `out` is reused from call
// to call, so only the first decode into it allocates.
TimedRun decode_qoi(const std::vector<uint8_t>& file, DecodedImage& out);
TimedRun decode_png(const std::vector<uint8_t>& file, DecodedImage& out);
TimedRun decode_jpegls(const std::vector<uint8_t>& file, DecodedImage& out);

}  // namespace bench
