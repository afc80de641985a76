// Residual kernels in 512-bit vectors; built with AVX-512 F, BW, VL and DQ
// (see CMakeLists.txt).
#include "support/vec_avx512.hpp"
#include "plane/predict.hpp"
#include "plane/residual_kernels.hpp"

namespace tovra::avx512 {
// Planes narrower than one 512-bit vector take the 256-bit kernels.
namespace narrower = ::tovra::avx2;
#include "plane/residual_kernels_simd.inc"

const ResidualKernels residual_kernels = {residual_symbols, divide_by_three, rebuild_plane};
}  // namespace tovra::avx512
