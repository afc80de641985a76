// Copies: spans of a tile's pixels that repeat pixels decoded before them in
// the same tile (a glyph, a border, a sprite's frame), named in a copy block
// that precedes the tile's chunks, and restored after the chunks are decoded.
// References stay inside the tile, so tiles still decode in any order and on
// any thread.
//
// copy block = word u32 (stream mode field STREAM_COPIES, bits 0-19 the
//              length L of the list, every other bit 0), then L bytes:
//              per span, in raster order of the tile's pixels,
//              varint gap, varint ((length - MIN_COPY_SPAN) << 1 | same),
//              and unless same, varint (distance - 2)
//
// The tile's pixels are numbered in raster order (row y, column x is
// y x width + x). gap counts the pixels passed over since the previous span
// (or from pixel 0); same repeats the previous span's distance. A span's
// pixels p take the pixels p - distance, restored first (a span may overlap
// its own source, as a run does). The tile's chunks hold each span pixel as
// a fill: the pixel left of it (at column 0, the pixel above it), as filled
// before, which the predictors turn into zero residuals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tiling/strip_reader.hpp"

namespace tovra {

// Whether the word at the cursor opens a copy block.
bool at_copy_block(const ChunkCursor& chunks) noexcept;

// The bytes of the copy block at `pos` (4 + L), 0 when it does not fit.
size_t copy_block_bytes(const uint8_t* record, size_t length, size_t pos) noexcept;

// Reads the copy block at the cursor into `list`, each span's place and
// source checked against the tile (bad_chunk_header), and moves past it.
Status read_copy_block(ChunkCursor& chunks, TileShape shape, CopyList& list) noexcept;

// Checks that each span pixel of the decoded tile at `tile` holds its fill,
// then copies each span's source over it, in order (bad_chunk_header when a
// fill differs).
Status apply_copies(const CopyList& list, TileShape shape, uint32_t channels,
                    TileTarget tile) noexcept;

// The encoder's side.

// Finds spans of the tile (rows `stride` bytes apart) equal to earlier pixels
// of it: at each pixel a few candidates (the previous span's distance, the
// row above, and the latest place whose four pixels hash as these do), each
// followed as far as it matches; the longest of `min_length` or more is
// taken unless it is of one colour. Returns the pixels the spans cover.
uint32_t find_copies(const uint8_t* tile, size_t stride, TileShape shape, uint32_t channels,
                     uint32_t min_length, CopySearch& search, CopyList& list) noexcept;

// The tile with its span pixels filled as apply_copies expects, into `out`
// (rows width x channels bytes apart).
void fill_copied_spans(const uint8_t* tile, size_t stride, TileShape shape, uint32_t channels,
                       const CopyList& list, uint8_t* out) noexcept;

// Writes the copy block of `list` at `out` (room for copy_block_bound bytes)
// and returns its bytes.
size_t write_copy_block(const CopyList& list, uint8_t* out) noexcept;

}  // namespace tovra
