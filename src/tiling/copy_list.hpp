// The copies of one tile's cells, as a copy block lists them (see
// tiling/copy_blocks.hpp).
#pragma once

#include <cstdint>

#include "format/format.hpp"

namespace tovra {

inline constexpr uint32_t COPY_CELL = 8;
inline constexpr uint32_t MAX_TILE_CELLS = ((MAX_PIECE_LENGTH + COPY_CELL - 1) / COPY_CELL) *
                                           ((MAX_PIECE_LENGTH + COPY_CELL - 1) / COPY_CELL);

struct CellCopy {
    uint16_t cell = 0;
    int16_t dx = 0, dy = 0;
};

struct CopyList {
    uint32_t count = 0;
    CellCopy copies[MAX_TILE_CELLS];
};

// The copy search's hash table of row pieces: each entry the search's
// generation (the tile it was made for) over 1 + the piece's place, so that
// a new tile needs no clearing of the table.
inline constexpr uint32_t COPY_HASH_BITS = 12;
inline constexpr uint32_t COPY_PLACE_BITS = 17;  // 1 + place < 2^17
struct CopySearch {
    uint32_t table[1u << COPY_HASH_BITS] = {};
    uint32_t generation = 0;
};

}  // namespace tovra
