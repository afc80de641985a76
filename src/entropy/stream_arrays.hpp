// Where the joint entropy loops find their streams' symbols. The loops that
// code or decode several streams at once reach every stream's symbols through
// one pointer: stream k's array starts k x PLANE_CELLS entries after stream
// 0's. The plane and tile workspaces lay out their arrays so, one array per
// plane of the largest tile (docs/kernels.md: the PLANE_CELLS contract).
#pragma once

#include <cstdint>

#include "format/format.hpp"

namespace tovra {

inline constexpr uint32_t PLANE_CELLS = MAX_PIECE_LENGTH * MAX_PIECE_LENGTH;  // 90,000

}  // namespace tovra
