// Tiling kernels in 256-bit vectors; built with -mavx2 (see CMakeLists.txt).
#include "format/vec_avx2.hpp"
#include "tiling/colour_modes.hpp"
#include "tiling/tile_kernels.hpp"

namespace tovra::avx2 {
// Tiles too narrow for one vector take the plain reference.
namespace narrower = ::tovra::scalar;
#include "tiling/tile_kernels_simd.inc"
}  // namespace tovra::avx2
