// The plane coder: predictor choice and residual symbols of one sample plane.
#pragma once

#include <cstdint>

#include "entropy/chunk_writer.hpp"
#include "format/format.hpp"

namespace tovra {

enum PredictorKind : uint32_t { PRED_MED = 0, PRED_MEAN3 = 1, PRED_AVERAGE = 2, PRED_ZERO = 3 };

// Per-run working arrays of the plane coder.
struct PlaneWorkspace {
    uint16_t word_symbols[MAX_PLANE_SYMBOLS];
    uint8_t byte_symbols[MAX_PLANE_SYMBOLS];
    EntropyWorkspace entropy;
};

// One w x h plane (top-left corner of a PLANE_STRIDE-wide array) becomes one
// plane chunk appended to `strip`. `header` holds colour_mode on entry and
// the complete chunk header word on return.
void encode_plane(const int16_t* plane, uint32_t width, uint32_t height, ChunkHeader& header,
                  StripBuffer& strip, PlaneWorkspace& ws) noexcept;

}  // namespace tovra
