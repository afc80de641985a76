// Copies: 8 x 8 cells of a tile that repeat pixels decoded before them in the
// same tile (a glyph, a border, a sprite's frame), named in a copy block that
// precedes the tile's chunks, and restored by memcpy after the chunks are
// decoded. References stay inside the tile, so tiles still decode in any
// order and on any thread.
//
// copy block = word u32 (stream mode field STREAM_COPIES, bits 0-19 the
//              length L of the list, every other bit 0), then L bytes:
//              per copied cell, in raster order of the tile's cells,
//              varint (skip << 1 | same), and unless same,
//              varint zigzag(dx), varint -dy
//
// skip counts the cells passed over since the previous copied cell; same
// repeats the previous copy's offset. Cell (cx, cy) covers columns 8cx ..
// and rows 8cy .., clipped to the tile. Its source, the rectangle of its size
// at (x + dx, y + dy), lies in the tile and before it: dy <= 0, and either
// above its first row (dy + h <= 0) or left of its first column (dx + w <= 0).
// The tile's chunks hold the cell as a fill: each of its rows the pixel left
// of the cell repeated (for a cell at column 0, the row above), which the
// predictors turn into zero residuals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tiling/strip_reader.hpp"

namespace tovra {

// Whether the word at the cursor opens a copy block.
bool at_copy_block(const ChunkCursor& chunks) noexcept;

// The bytes of the copy block at `pos` (4 + L), 0 when it does not fit.
size_t copy_block_bytes(const uint8_t* record, size_t length, size_t pos) noexcept;

// Reads the copy block at the cursor into `list`, each copy's place and
// source checked against the tile (bad_chunk_header), and moves past it.
Status read_copy_block(ChunkCursor& chunks, TileShape shape, CopyList& list) noexcept;

// Checks that each copied cell of the decoded tile at `tile` holds its fill,
// then copies each cell's source over it, in order (bad_chunk_header when a
// fill differs).
Status apply_copies(const CopyList& list, TileShape shape, uint32_t channels,
                    TileTarget tile) noexcept;

// The encoder's side.

// Finds cells of the tile (rows `stride` bytes apart) equal to earlier pixels
// of it: a few candidates a cell (the previous copy's offset, and the latest
// position whose first row hashes as the cell's does), each compared in full.
// Cells of one colour are left to the predictors. Returns the copies found.
uint32_t find_copies(const uint8_t* tile, size_t stride, TileShape shape, uint32_t channels,
                     CopySearch& search, CopyList& list) noexcept;

// The tile with its copied cells filled as apply_copies expects, into `out`
// (rows width x channels bytes apart).
void fill_copied_cells(const uint8_t* tile, size_t stride, TileShape shape, uint32_t channels,
                       const CopyList& list, uint8_t* out) noexcept;

// Writes the copy block of `list` at `out` (room for copy_block_bound bytes)
// and returns its bytes.
size_t write_copy_block(const CopyList& list, uint8_t* out) noexcept;
inline constexpr size_t copy_block_bound(uint32_t count) {
    return 4 + size_t(count) * 7;
}

}  // namespace tovra
