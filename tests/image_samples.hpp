// Generated test images: every kind of plane the coder meets.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tovra/tovra.hpp"

namespace tovra::test {

// A new kind also needs an entry in ALL_IMAGE_KINDS, a name in kind_name and a case in
// generate_image, where a missing case would leave the samples at zero.
enum class ImageKind { constant, gradient, photo_like, noise, checkerboard, colour_extremes };

inline constexpr ImageKind ALL_IMAGE_KINDS[] = {
    ImageKind::constant, ImageKind::gradient,     ImageKind::photo_like,
    ImageKind::noise,    ImageKind::checkerboard, ImageKind::colour_extremes};

inline const char* kind_name(ImageKind kind) {
    switch (kind) {
        case ImageKind::constant:
            return "constant";
        case ImageKind::gradient:
            return "gradient";
        case ImageKind::photo_like:
            return "photo-like";
        case ImageKind::noise:
            return "noise";
        case ImageKind::checkerboard:
            return "checkerboard";
        case ImageKind::colour_extremes:
            return "colour extremes";
    }
    return "?";
}

inline ImageInfo image_info(bool colour, uint32_t width, uint32_t height) {
    ImageInfo info;
    info.width = width;
    info.height = height;
    info.channels = colour ? 3 : 1;
    return info;
}

// Checkerboards of 0 and 255 force 16-bit symbols; colour extremes (one
// component against the others) drive colour differences to +-255 and the
// mean-of-three residuals above 1024.
inline std::vector<uint8_t> generate_image(ImageKind kind, uint32_t width, uint32_t height,
                                           uint32_t channels, uint32_t seed) {
    // Channels are interleaved and rows have no padding. The cast comes first so that the product
    // is formed in size_t rather than in 32 bits.
    std::vector<uint8_t> s(size_t(width) * height * channels);
    // Draws are made in sample order, so changing the loop order or the number of draws changes
    // the image a seed gives.
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < channels; ++c) {
                uint8_t& v = s[(size_t(y) * width + x) * channels + c];
                switch (kind) {
                    case ImageKind::constant:
                        v = 77;
                        break;
                    case ImageKind::gradient:
                        // Wraps modulo 256: x = 200, y = 30, c = 1 gives 300, stored as 44.
                        v = uint8_t(x + 2 * y + 40 * c);
                        break;
                    case ImageKind::photo_like:
                        // The waves stay within 128 +- 100 and the noise within -4 to 4, so the
                        // value lies between 24 and 232 and does not wrap.
                        v = uint8_t(128 + 60 * std::sin(x * 0.05 + c) + 40 * std::cos(y * 0.03) +
                                    int(rng() % 9) - 4);
                        break;
                    case ImageKind::noise:
                        v = uint8_t(rng());
                        break;
                    case ImageKind::checkerboard:
                        v = ((x + y) & 1) ? 255 : 0;
                        break;
                    case ImageKind::colour_extremes:
                        // Channel 1 has the opposite phase: where x + y is even, a colour pixel is
                        // 0, 255, 0. About one sample in seven is then replaced by a random byte.
                        v = ((x + y + (c == 1)) & 1) ? 255 : 0;
                        if (rng() % 7 == 0) v = uint8_t(rng());
                        break;
                }
            }
    return s;
}

}  // namespace tovra::test
