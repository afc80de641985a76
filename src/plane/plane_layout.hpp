// A plane as the workspaces hold it: row y of a tile starts y x PLANE_STRIDE
// cells into its array, MAX_PIECE_LENGTH rows in all, so that a plane fills
// the PLANE_CELLS cells the joint entropy loops step by (stream_arrays.hpp).
#pragma once

#include <cstdint>

#include "entropy/stream_arrays.hpp"
#include "format/format.hpp"

namespace tovra {

inline constexpr uint32_t PLANE_STRIDE = MAX_PIECE_LENGTH;  // 300
static_assert(PLANE_STRIDE * MAX_PIECE_LENGTH == PLANE_CELLS,
              "a plane's rows fill the array the joint loops step by");

}  // namespace tovra
