// Residual kernels in 256-bit vectors; built with -mavx2 (see CMakeLists.txt).
#include "plane/flat_band.hpp"
#include "plane/predict.hpp"
#include "plane/residual_kernels.hpp"
#include "support/vec_avx2.hpp"

namespace tovra::avx2 {
// Tiles too narrow for one vector take the plain reference.
namespace narrower = ::tovra::scalar;
#include "plane/residual_kernels_simd.inc"

const ResidualKernels residual_kernels = {residual_symbols, divide_by_three, rebuild_plane};
}  // namespace tovra::avx2
