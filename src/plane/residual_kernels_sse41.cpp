// Residual kernels in 128-bit vectors; built with -msse4.1 (see CMakeLists.txt).
#include "plane/flat_band.hpp"
#include "plane/predict.hpp"
#include "plane/residual_kernels.hpp"
#include "support/vec_sse41.hpp"

namespace tovra::sse41 {
// Tiles too narrow for one vector take the plain reference.
namespace narrower = ::tovra::scalar;
#include "plane/residual_kernels_simd.inc"

const ResidualKernels residual_kernels = {residual_symbols, divide_by_three, rebuild_plane};
}  // namespace tovra::sse41
