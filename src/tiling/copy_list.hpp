// The copies of one tile, as a copy block lists them (see
// tiling/copy_blocks.hpp): spans of pixels in the tile's raster order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/stream_arrays.hpp"
#include "format/format.hpp"

namespace tovra {

inline constexpr uint32_t MIN_COPY_SPAN = 4;  // the shortest span the form holds
inline constexpr uint32_t MAX_TILE_SPANS = PLANE_CELLS / MIN_COPY_SPAN;

// Pixels start .. start + length - 1 of the tile (raster order, row y
// column x at y x width + x) are those `distance` pixels before them. No
// member initialisers: a workspace's list is left untouched until a tile
// fills it, so that placing a workspace writes none of its pages.
struct SpanCopy {
    uint32_t start;
    uint32_t length;
    uint32_t distance;
};

struct CopyList {
    uint32_t count = 0;
    SpanCopy spans[MAX_TILE_SPANS];
};

// The most bytes a copy block of `count` spans takes: its word, and three
// varints of up to three bytes a span.
inline constexpr size_t copy_block_bound(uint32_t count) {
    return 4 + size_t(count) * 9;
}

// The copy search's arrays: each pixel of the tile as one word, and a hash
// table of 4-pixel pieces whose entries are the search's generation (the tile
// it was made for) over 1 + the piece's place, so that a new tile needs no
// clearing of the table.
inline constexpr uint32_t COPY_HASH_BITS = 14;
inline constexpr uint32_t COPY_PLACE_BITS = 17;  // 1 + place < 2^17
static_assert(PLANE_CELLS < (1u << COPY_PLACE_BITS), "a place fits its bits");
struct CopySearch {
    uint32_t pixels[PLANE_CELLS];
    uint32_t table[1u << COPY_HASH_BITS] = {};
    uint32_t generation = 0;
};

}  // namespace tovra
