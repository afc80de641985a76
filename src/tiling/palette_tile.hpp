// Palette tiles (layout 2, tool bit 2): a tile of few colours, alpha
// included, coded as its sorted colours and one plane of indices:
//
//   marker  u32        PALETTE_MARKER: colour mode 31, every other bit 0
//   K - 1   u8         K colours, 1..256
//   colours K x c      each pixel's c bytes (the tile's channels, alpha
//                      last), strictly ascending as byte strings
//   indices            one gray plane chunk (colour mode 1) of the tile's
//                      tw x rows indices into the colours, 0..K-1
//
// Only tiles of two or more channels take the form. A reader refuses colours
// out of order or repeated, an index past the last colour and a colour no
// index names. The writer keeps the form only where it is shorter than the
// tile's chunks without it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/chunk_writer.hpp"
#include "entropy/stream_arrays.hpp"
#include "format/format.hpp"

namespace tovra {

inline constexpr uint32_t MAX_PALETTE_COLOURS = 256;
inline constexpr ChunkHeader PALETTE_MARKER = field_max(CHUNK_COLOUR_MODE);  // 31
static_assert(PALETTE_MARKER >= COLOUR_MODE_COUNT, "the marker is no colour mode");

// The marker, the colour count and the colours: the bytes before the index chunk.
inline size_t palette_head_bytes(uint32_t colours, uint32_t channels) {
    return 4 + 1 + size_t(colours) * channels;
}

// The most bytes a palette tile takes while it is written.
inline constexpr size_t MAX_PALETTE_TILE_BYTES =
    4 + 1 + MAX_PALETTE_COLOURS * MAX_CHANNELS + 8 + 2 * size_t(PLANE_CELLS) + 64;

// Working arrays of the palette writer, one set per run.
struct PaletteWorkspace {
    uint32_t slot_key[1024];
    uint16_t slot_index[1024];
    uint8_t slot_used[1024];
    uint32_t colours[MAX_PALETTE_COLOURS];  // keys: a pixel's bytes, first byte highest
    uint8_t tile[MAX_PALETTE_TILE_BYTES];
};

// The distinct pixels of a tile (pixels of `channels` bytes, rows `stride`
// bytes apart), sorted, in ws.colours; returns their count, or 0 as soon as
// there are more than MAX_PALETTE_COLOURS.
uint32_t collect_palette(const uint8_t* tile, size_t stride, uint32_t tw, uint32_t rows,
                         uint32_t channels, PaletteWorkspace& ws) noexcept;

// Writes the head of a palette tile of ws.colours[0..k) into `out` and each
// pixel's index into `indices` (rows PLANE_STRIDE apart).
size_t write_palette_head(const uint8_t* tile, size_t stride, uint32_t tw, uint32_t rows,
                          uint32_t channels, uint32_t k, PaletteWorkspace& ws, uint8_t* out,
                          int16_t* indices) noexcept;

// The bytes of the palette tile's head at `pos` of a record of `length`
// bytes (0 when it does not fit); the colour count in `colours`.
size_t palette_head_at(const uint8_t* record, size_t length, size_t pos, uint32_t channels,
                       uint32_t& colours) noexcept;

// Whether the head's colours are strictly ascending.
bool palette_colours_ascend(const uint8_t* colours, uint32_t k, uint32_t channels) noexcept;

// Pixels from a plane of indices (each below k, checked by the reader) and
// the colours; false when a colour is named by no index.
bool paint_palette_tile(const int16_t* indices, uint32_t tw, uint32_t rows, const uint8_t* colours,
                        uint32_t k, uint32_t channels, uint8_t* dst, size_t stride) noexcept;

}  // namespace tovra
