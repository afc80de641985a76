// A picture that layout 2 codes with every tool it has, for the front ends'
// tests (the library's, the plugins' and the web module's): RGBA, three tiles
// wide (600 pixels) and a strip high or more.
//   columns   0..199  sprites of three colours on a transparent ground, every
//                     24 pixels: a palette tile
//   columns 200..399  a colour gradient cut by transparent bands: zero runs
//   columns 400..599  one 8 x 8 glyph of many colours repeated every 16
//                     pixels on a flat ground: copies
// No other header is needed, so that the plugins' tests can share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovra::test {

inline constexpr uint32_t SPRITE_SHEET_WIDTH = 600;

inline void sprite_sheet_pixel(uint32_t x, uint32_t y, uint8_t* rgba) {
    const uint8_t transparent[4] = {0, 0, 0, 0}, body[4] = {230, 180, 40, 255},
                  ring[4] = {60, 30, 10, 255}, eye[4] = {250, 250, 250, 255},
                  ground[4] = {40, 40, 40, 255};
    const uint8_t* colour = transparent;
    uint8_t own[4];
    if (x < 200) {
        const uint32_t sx = x % 24, sy = y % 24;
        const bool inside = sx >= 4 && sx < 20 && sy >= 4 && sy < 20;
        const bool edge = sx == 4 || sx == 19 || sy == 4 || sy == 19;
        if (inside) colour = edge ? ring : sy == 9 && (sx == 8 || sx == 15) ? eye : body;
    } else if (x < 400) {
        own[0] = uint8_t(x * 3 + y), own[1] = uint8_t(y * 2), own[2] = uint8_t(x + 2 * y);
        own[3] = 255;
        if ((y / 16) % 3 != 0) colour = own;
    } else {
        const uint32_t gx = x % 16, gy = y % 16;
        for (uint32_t c = 0; c < 3; ++c)
            own[c] = uint8_t(((gx * 37 + gy * 91 + c * 53) * 2654435761u) >> 24);
        own[3] = 255;
        colour = gx < 8 && gy < 8 ? own : ground;
    }
    for (uint32_t c = 0; c < 4; ++c) rgba[c] = colour[c];
}

// The RGBA samples of a sprite sheet of SPRITE_SHEET_WIDTH x height.
inline std::vector<uint8_t> sprite_sheet(uint32_t height) {
    std::vector<uint8_t> samples(size_t(SPRITE_SHEET_WIDTH) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < SPRITE_SHEET_WIDTH; ++x)
            sprite_sheet_pixel(x, y, &samples[(size_t(y) * SPRITE_SHEET_WIDTH + x) * 4]);
    return samples;
}

}  // namespace tovra::test
