// Tiling kernels in 128-bit vectors; built with -msse4.1 (see CMakeLists.txt).
#include "format/vec_sse41.hpp"
#include "tiling/colour_modes.hpp"
#include "tiling/tile_kernels.hpp"

namespace tovra::sse41 {
// Tiles too narrow for one vector take the plain reference.
namespace narrower = ::tovra::scalar;
#include "tiling/tile_kernels_simd.inc"
}  // namespace tovra::sse41
