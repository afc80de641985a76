// The deep plane kernels (deep_kernels.inc) in the vectors of this file's
// instruction set (see src/CMakeLists.txt).
#include <cstddef>
#include <cstring>

#include "plane/deep_kernels.hpp"

namespace tovra::avx2 {
#include "plane/deep_kernels.inc"
}  // namespace tovra::avx2
