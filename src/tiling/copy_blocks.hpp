// Copies: spans of a tile's pixels that repeat pixels decoded before them in
// the same tile (a glyph, a border, a sprite's frame), named in a copy block
// that precedes the tile's chunks. The chunks carry no symbols for the
// copied pixels: each plane is rebuilt in raster order, a copied pixel's
// sample taken from the pixel `distance` before it, the others predicted
// from their true neighbours. References stay inside the tile, so tiles
// still decode in any order and on any thread.
//
// copy block = word u32 (stream mode field STREAM_COPIES, bits 0-19 the
//              length L of the list, every other bit 0), then L bytes:
//              per span, in raster order of the tile's pixels,
//              varint gap, varint ((length - MIN_COPY_SPAN) << 2 | kind),
//              and for kind 0, varint (distance - 1)
//
// The tile's pixels are numbered in raster order (row y, column x is
// y x width + x). gap counts the pixels passed over since the previous span
// (or from pixel 0). kind names the distance: 0 given in full, 1 the latest
// span's, 2 the row above (the tile's width), 3 the latest distance other
// than the latest span's; each distance takes the first kind that names it
// (1, 2, 3, then 0). A span's
// pixels p take the pixels p - distance, rebuilt first (a span may overlap
// its own source, as a run does).
#pragma once

#include <cstddef>
#include <cstdint>

#include "plane/plane_coder.hpp"
#include "tiling/strip_reader.hpp"

namespace tovra {

// Whether the word at the cursor opens a copy block.
bool at_copy_block(const ChunkCursor& chunks) noexcept;

// The bytes of the copy block at `pos` (4 + L), 0 when it does not fit.
size_t copy_block_bytes(const uint8_t* record, size_t length, size_t pos) noexcept;

// Reads the copy block at the cursor into ws.copies, each span's place and
// source checked against the tile (bad_chunk_header), and moves past it.
Status read_copy_block(ChunkCursor& chunks, TileShape shape, TileReadWorkspace& ws) noexcept;

// The pixels the list's spans cover.
uint32_t copied_pixels(const CopyList& list) noexcept;

// A plane of the tile (rows PLANE_STRIDE apart) rebuilt from the symbols of
// its pixels not copied, as residual_kernels().rebuild_plane rebuilds one
// without copies, each copied pixel's sample the one `distance` before it;
// false when a sample lies outside [lo, hi] or the predictor is not 0..3.
bool rebuild_plane_with_copies(const uint16_t* symbols, TileShape shape, uint32_t predictor,
                               uint32_t first_sample_zigzag, int32_t lo, int32_t hi,
                               const CopyList& list, int16_t* plane) noexcept;

// The encoder's side.

// Finds spans of the tile (rows `stride` bytes apart) equal to earlier pixels
// of it: at each pixel a few candidates (the distances a kind names, then
// the latest place whose four pixels hash as these do), each
// followed as far as it matches; the longest of `min_length` or more is
// taken. Returns the pixels the spans cover.
uint32_t find_copies(const uint8_t* tile, size_t stride, TileShape shape, uint32_t channels,
                     uint32_t min_length, CopySearch& search, CopyList& list) noexcept;

// skip[y x width + x] = 1 for each pixel the spans cover, 0 for the others.
void mark_copied_pixels(const CopyList& list, TileShape shape, uint8_t* skip) noexcept;

// Writes the copy block of `list` at `out` (room for copy_block_bound bytes)
// and returns its bytes.
size_t write_copy_block(const CopyList& list, TileShape shape, uint8_t* out) noexcept;

// The copy block of `bytes` bytes at `block` (a list of spans covering
// `copied` pixels) in its coded form where that is shorter, rewritten in
// place; returns its bytes. `scratch` takes the coded form first.
size_t code_copy_block(uint8_t* block, size_t bytes, uint32_t copied, PlaneWorkspace& ws,
                       uint8_t* scratch, size_t capacity) noexcept;

}  // namespace tovra
