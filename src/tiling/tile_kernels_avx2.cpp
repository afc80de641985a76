// Tiling kernels in 256-bit vectors; built with -mavx2 (see CMakeLists.txt).
#include "support/vec_avx2.hpp"
#include "tiling/colour_modes.hpp"
#include "tiling/tile_kernels.hpp"

namespace tovra::avx2 {
// Tiles too narrow for one vector take the plain reference.
namespace narrower = ::tovra::scalar;
#include "tiling/tile_kernels_simd.inc"

const TileKernels tile_kernels = {
    widen_gray_tile, split_rgb_tile, derive_colour_planes, narrow_gray_tile, join_rgb_of_mode,
};
}  // namespace tovra::avx2
