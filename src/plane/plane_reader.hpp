// The reading half of the plane coder: a plane rebuilt from its symbols.
#pragma once

#include <cstdint>

#include "format/format.hpp"
#include "plane/predict.hpp"

namespace tovra {

// Rebuilds a width x height plane (row stride PLANE_STRIDE) from the chunk's `predictor` field, its
// `first_sample` field (zigzagged) and its w*h-1 symbols (any 16-bit values), in the order of
// make_residual_symbols. Each residual is the symbol un-zigzagged to a signed 16-bit value; each
// sample is (prediction + residual) reduced to signed 16 bits. Returns false as soon as a sample
// lies outside [lo, hi] (the decoder passes 0..255 or -255..255 by plane kind), or when
// predictor > 3; the plane's contents are then unspecified. width and height are 2..300.
bool reconstruct_plane(const uint16_t* symbols, uint32_t width, uint32_t height, uint32_t predictor,
                       uint32_t first_sample_zigzag, int32_t lo, int32_t hi,
                       int16_t* plane) noexcept;

}  // namespace tovra
