// A strip is cut into tiles of split_extent(width) columns; each tile's
// samples are widened into 16-bit planes and coded on their own.
#include "tiling/tiling.hpp"

#include "tiling/tile_kernels.hpp"

namespace tovra {

static void copy_gray_tile(const uint8_t* strip_bytes, uint32_t width, uint32_t x0, uint32_t tw,
                           uint32_t rows, int16_t* plane) noexcept {
    widen_gray_tile(strip_bytes + x0, width, tw, rows, plane);
}

static void copy_colour_tile(const uint8_t* strip_bytes, uint32_t width, uint32_t x0, uint32_t tw,
                             uint32_t rows, int16_t* red, int16_t* green, int16_t* blue) noexcept {
    split_rgb_tile(strip_bytes + size_t(x0) * 3, size_t(width) * 3, tw, rows, red, green, blue);
}

void encode_strip(const uint8_t* strip_bytes, uint32_t width, uint32_t rows, uint32_t channels,
                  StripBuffer& strip, TileWorkspace& ws) noexcept {
    const PieceList tiles = split_extent(width);
    strip.length = 0;
    for (uint32_t t = 0; t < tiles.count; ++t) {
        const uint32_t tw = tiles.length[t];
        const uint32_t x0 = PIECE_LENGTH * t;
        if (channels == 1) {
            copy_gray_tile(strip_bytes, width, x0, tw, rows, ws.planes[PLANE_R]);
            ChunkHeader header = GRAY_COLOUR_MODE;
            encode_plane(ws.planes[PLANE_R], tw, rows, header, strip, ws.plane);
        } else {
            copy_colour_tile(strip_bytes, width, x0, tw, rows, ws.planes[PLANE_R],
                             ws.planes[PLANE_G], ws.planes[PLANE_B]);
            encode_colour_tile(ws, tw, rows, strip);
        }
    }
}

}  // namespace tovra
