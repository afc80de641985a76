// The plane coder: predictor choice and residual symbols of one sample plane.
//
// A w x h plane becomes N = w*h - 1 symbols; the first sample travels in the
// chunk header (first_sample = zigzag16 of x[0][0]). Symbol t, t from 0:
//
//   t = c - 1                               row 0, c = 1..w-1:  x[0][c] - x[0][c-1]
//   t = (w-1) + (r-1)                       column 0, r = 1..h-1:  x[r][0] - x[r-1][0]
//   t = (w-1) + (h-1) + (r-1)(w-1) + (c-1)  interior, row by row:  x[r][c] - P(W, N, NW)
//
// each residual reduced to signed 16 bits and zigzagged. Row 0 and column 0
// always use the neighbour differences, whatever the predictor. When every
// symbol is below 256 they are handed to the byte writer, else to the word writer.
#pragma once

#include <cstdint>

#include "entropy/chunk_writer.hpp"
#include "entropy/zero_runs.hpp"
#include "format/format.hpp"
#include "plane/plane_layout.hpp"
#include "plane/predict.hpp"
#include "plane/select_predictor.hpp"

namespace tovra {

// Per-run working arrays of the plane coder: the symbols of up to three
// planes, one array per plane, PLANE_CELLS apart as the chunk writer
// expects them.
struct PlaneWorkspace {
    uint16_t word_symbols[MAX_TILE_CHUNKS][PLANE_CELLS];
    uint8_t byte_symbols[MAX_TILE_CHUNKS][PLANE_CELLS];
    EntropyWorkspace entropy;
    ZeroRunWorkspace zero_runs;
    // The coding tools the file may use (TOOL_* bits; 0 in layout 1), set by
    // the image coder before it codes with this workspace.
    uint32_t tools = 0;
    // Pixels whose samples a copy restores (tiling/copy_blocks.hpp): while
    // set, a w x h plane's chunk carries the symbols of the other pixels
    // only, in the same order; skip[y * w + x] is 1 for a copied pixel, and
    // `skipped` counts them (pixel 0 is never one).
    const uint8_t* skip = nullptr;
    uint32_t skipped = 0;
};
static_assert(PLANE_CELLS >= MAX_PLANE_SYMBOLS, "a plane's symbols must fit its array");

// Up to MAX_TILE_CHUNKS planes of one size (the planes of a colour tile, in
// its mode's order, or neighbouring gray tiles) become their chunks, appended
// in order, each the chunk a count of one would give. The predictor of each is
// chosen, its symbols made, and all are handed to the chunk writer together,
// which codes two or three bitstreams in one loop. `colour_mode` goes into every
// header word.
void encode_planes(const int16_t* const* planes, uint32_t count, uint32_t width, uint32_t height,
                   uint32_t colour_mode, StripBuffer& strip, PlaneWorkspace& ws) noexcept;

}  // namespace tovra
