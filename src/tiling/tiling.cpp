// A strip is cut into tiles of split_extent(width) columns; each tile's
// samples are widened into 16-bit planes and coded on their own (a colour
// tile row by row from its pixel bytes, see encode_colour_pixels).
#include "tiling/tiling.hpp"

#include "tiling/tile_kernels.hpp"

namespace tovra {

// Gray tiles go to the plane coder in groups of up to three of one width
// (all but the last tile of a strip are 200 wide), copied into the R, G and B
// planes, so that their chunks are coded together as a colour tile's are.
static uint32_t encode_gray_tiles(const uint8_t* strip_bytes, uint32_t width, uint32_t rows,
                                  const PieceList& tiles, uint32_t first, uint32_t end,
                                  StripBuffer& strip, TileWorkspace& ws) noexcept {
    const uint32_t tw = tiles.length[first];
    const int16_t* planes[MAX_TILE_CHUNKS];
    uint32_t count = 0;
    while (count < MAX_TILE_CHUNKS && first + count < end && tiles.length[first + count] == tw) {
        int16_t* plane = ws.planes[PLANE_R + count];
        tile_kernels().widen_gray_tile(strip_bytes + PIECE_LENGTH * (first + count), width, tw,
                                       rows, plane);
        planes[count++] = plane;
    }
    encode_planes(planes, count, tw, rows, GRAY_COLOUR_MODE, strip, ws.plane);
    return count;
}

void encode_tiles(const uint8_t* strip_bytes, uint32_t width, uint32_t rows, uint32_t channels,
                  uint32_t first, uint32_t count, StripBuffer& strip, TileWorkspace& ws) noexcept {
    const PieceList tiles = split_extent(width);
    const uint32_t end = first + count;
    for (uint32_t t = first; t < end;) {
        if (channels == 1) {
            t += encode_gray_tiles(strip_bytes, width, rows, tiles, t, end, strip, ws);
            continue;
        }
        encode_colour_pixels(strip_bytes + size_t(PIECE_LENGTH) * t * 3, size_t(width) * 3,
                             tiles.length[t], rows, strip, ws);
        ++t;
    }
}

void encode_strip(const uint8_t* strip_bytes, uint32_t width, uint32_t rows, uint32_t channels,
                  StripBuffer& strip, TileWorkspace& ws) noexcept {
    strip.length = 0;
    encode_tiles(strip_bytes, width, rows, channels, 0, split_extent(width).count, strip, ws);
}

}  // namespace tovra
