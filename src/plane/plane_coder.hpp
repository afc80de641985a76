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
#include "format/format.hpp"
#include "plane/predict.hpp"
#include "plane/select_predictor.hpp"

namespace tovra {

// Per-run working arrays of the plane coder.
struct PlaneWorkspace {
    uint16_t word_symbols[MAX_PLANE_SYMBOLS];
    uint8_t byte_symbols[MAX_PLANE_SYMBOLS];
    EntropyWorkspace entropy;
};

// Fills words[0..w*h-1) in the binding order; returns true when every symbol is below 256,
// and only then are they in bytes[0..w*h-1) too (the byte writer's input). `kind` is a
// PredictorKind (0..3); width and height are 2..300.
bool make_residual_symbols(const int16_t* plane, uint32_t width, uint32_t height, uint32_t kind,
                           uint16_t* words, uint8_t* bytes) noexcept;

// One w x h plane (top-left corner of a PLANE_STRIDE-wide array) becomes one
// plane chunk appended to `strip`. `header` holds colour_mode on entry (and
// possibly the previous plane's fields, which are all replaced); on return it
// is the complete chunk header word.
void encode_plane(const int16_t* plane, uint32_t width, uint32_t height, ChunkHeader& header,
                  StripBuffer& strip, PlaneWorkspace& ws) noexcept;

}  // namespace tovra
