/*
 * Builds synthetic images in memory from a size and a seed. A photo-like pixel adds a row profile,
 * a column profile and noise to a base level; a flat-block pixel is a palette lookup by 100 x 100
 * block. Both makers write interleaved channels row by row and seed a local generator, so one
 * image does not influence the next.
 */
#include "generated.hpp"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

// The state grows by an odd constant modulo 2^64, so it takes 2^64 draws to repeat; the shifts and
// multiplications scramble it. One extra draw would change the noise of later pixels.
struct SplitMix64 {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

tovra::ImageInfo image_info(uint32_t width, uint32_t height, uint32_t channels) {
    tovra::ImageInfo info;
    info.width = width;
    info.height = height;
    info.channels = channels;
    return info;
}

std::string sized_name(const char* stem, uint32_t width, uint32_t height) {
    return std::string(stem) + "_" + std::to_string(width) + "x" + std::to_string(height);
}

// One smooth profile per axis and channel; a pixel is the sum of its row and
// column profiles, so the image costs two table lookups per sample.
std::vector<int32_t> smooth_profile(uint32_t length, uint32_t channel, double phase) {
    std::vector<int32_t> profile(length);
    // Wavelength in pixels, different per channel: length 300 gives 128 for channel 0 and 178 for
    // channel 1.
    const double period = 0.37 * length + 50.0 * channel + 17.0;
    for (uint32_t i = 0; i < length; ++i) {
        const double t = double(i) / length;
        const double wave = 40.0 * std::sin(6.2831853 * i / period + phase);
        profile[i] = static_cast<int32_t>(std::lround(60.0 * t + wave));
    }
    return profile;
}

}  // namespace

GeneratedImage make_photo_like(uint32_t width, uint32_t height, uint32_t channels, uint64_t seed) {
    GeneratedImage image;
    image.name = sized_name(channels == 3 ? "photo_like" : "photo_like_gray", width, height);
    image.info = image_info(width, height, channels);
    image.samples.resize(size_t(width) * height * channels);
    std::vector<std::vector<int32_t>> rows, cols;
    for (uint32_t c = 0; c < channels; ++c) {
        rows.push_back(smooth_profile(height, c, 0.5 + c));
        cols.push_back(smooth_profile(width, c, 1.5 * c));
    }
    SplitMix64 rng{seed};
    uint8_t* out = image.samples.data();
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // One draw serves the whole pixel: channel c reads 3 bits at 16c and 3 at 16c + 8, so
            // the shifts stay below 64 for up to four channels.
            const uint64_t r = rng.next();
            for (uint32_t c = 0; c < channels; ++c) {
                // Triangular noise in -6..6, different per channel.
                const int32_t noise =
                    int32_t((r >> (16 * c)) & 7) - int32_t((r >> (16 * c + 8)) & 7);
                // The two profiles together span about -80 to 200, so the sum can leave 0..255 and
                // a bare cast would wrap.
                const int32_t v = 70 + rows[c][y] + cols[c][x] + noise;
                *out++ = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }
    }
    return image;
}

GeneratedImage make_flat_blocks(uint32_t width, uint32_t height, uint64_t seed) {
    GeneratedImage image;
    image.name = sized_name("flat_blocks", width, height);
    image.info = image_info(width, height, 3);
    image.samples.resize(size_t(width) * height * 3);
    constexpr uint32_t BLOCK = 100;
    // Rounded up so that a partial block at the edge has a palette entry: width 1250 gives 13.
    const uint32_t blocks_x = (width + BLOCK - 1) / BLOCK;
    const uint32_t blocks_y = (height + BLOCK - 1) / BLOCK;
    std::vector<uint8_t> palette(size_t(blocks_x) * blocks_y * 3);
    SplitMix64 rng{seed};
    for (uint8_t& v : palette) v = static_cast<uint8_t>((rng.next() & 3) * 85);
    uint8_t* out = image.samples.data();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // With width 1200, x = 250 and y = 130 fall in block 1 * 12 + 2 = 14, at palette
            // offset 42.
            const uint8_t* colour = &palette[(size_t(y / BLOCK) * blocks_x + x / BLOCK) * 3];
            *out++ = colour[0];
            *out++ = colour[1];
            *out++ = colour[2];
        }
    return image;
}

// Has to match the switch below, where index 3 and anything higher take the default case.
size_t generated_image_count() {
    return 4;
}

GeneratedImage make_generated_image(size_t index) {
    switch (index) {
        case 0:
            return make_photo_like(4096, 4096, 3, 1);
        case 1:
            return make_photo_like(65535, 300, 3, 2);  // the widest image the format holds
        case 2:
            return make_photo_like(2048, 2048, 1, 3);
        default:
            return make_flat_blocks(1200, 900, 4);
    }
}

}  // namespace bench
