// Tiles of a strip, their sample planes, and the colour decorrelation of
// colour tiles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.hpp"
#include "plane/plane_coder.hpp"
#include "tiling/copy_list.hpp"
#include "tiling/palette_tile.hpp"

namespace tovra {

// Per-run working arrays: the seven sample planes (R, G, B or gray, and the
// four derived planes) and the plane coder's arrays.
// row_scratch takes, one row at a time, the planes a colour tile's mode does
// not code (see encode_colour_pixels); colour_bytes, the R G B bytes of a
// colour + alpha tile without their alpha, rows 3 x tile width apart.
struct TileWorkspace {
    int16_t planes[PLANE_ID_COUNT][PLANE_CELLS];
    int16_t row_scratch[PLANE_ID_COUNT][PLANE_STRIDE];
    uint8_t colour_bytes[3 * PLANE_CELLS];
    PlaneWorkspace plane;
    // The copies tool's: its search, the spans found, the pixels they cover
    // (the plane coder leaves their symbols out), and the chunks coded so.
    CopySearch copy_search;
    CopyList copies;
    uint8_t copied[PLANE_CELLS];
    uint8_t trial[2 * MAX_CHANNELS * PLANE_CELLS + 64 + copy_block_bound(MAX_TILE_SPANS)];
    PaletteWorkspace palette;
};

// Horizontal activity of each of the seven planes on the trial grid, read
// from width x height interleaved R G B bytes, rows `stride` bytes apart (the
// derived planes need not be made), and the mode choice.
void pixel_activities(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height,
                      uint32_t activity[PLANE_ID_COUNT]) noexcept;
uint32_t colour_cost(const uint32_t activity[PLANE_ID_COUNT], uint32_t mode) noexcept;
uint32_t choose_colour_mode(const uint32_t cost[COLOUR_MODE_COUNT]) noexcept;

// Codes a colour tile straight from its interleaved R G B bytes (rows `stride`
// bytes apart): picks the mode from their activities and appends its three
// chunks; only the chosen mode's three planes are filled.
void encode_colour_pixels(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height,
                          StripBuffer& strip, TileWorkspace& ws) noexcept;

// The samples of a tile of pixels of `channels` bytes (rows `stride` bytes
// apart) with their last byte, alpha, left out: `colour` bytes a pixel, rows
// colour x tw apart.
void drop_alpha_of_tile(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows,
                        uint32_t colour, uint8_t* dst) noexcept;
// plane[y][x] = byte `channel` of pixel (x, y), pixels of `channels` bytes.
void widen_channel_of_tile(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows,
                           uint32_t channels, uint32_t channel, int16_t* plane) noexcept;

// Codes one tile of tw x rows pixels of `channels` bytes (rows `stride` bytes
// apart), appending its chunks to `strip`: the bytes encode_tiles gives it
// (neighbouring gray tiles coded together make each the chunk it makes alone).
void encode_tile(const uint8_t* tile, size_t stride, uint32_t tw, uint32_t rows, uint32_t channels,
                 StripBuffer& strip, TileWorkspace& ws) noexcept;

// Codes tiles first .. first + count - 1 of a strip, appending their chunks to
// `strip`: the bytes encode_strip gives those tiles. Runs of tiles are coded
// on their own this way by the parallel coder.
void encode_tiles(const uint8_t* strip_bytes, uint32_t width, uint32_t rows, uint32_t channels,
                  uint32_t first, uint32_t count, StripBuffer& strip, TileWorkspace& ws) noexcept;

// Codes one strip of `rows` rows, `width` x channels bytes each, into `strip`
// (its length starts at 0).
void encode_strip(const uint8_t* strip_bytes, uint32_t width, uint32_t rows, uint32_t channels,
                  StripBuffer& strip, TileWorkspace& ws) noexcept;

}  // namespace tovra
