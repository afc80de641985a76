#include "plane/deep_kernels.hpp"

#include <cstddef>
#include <cstring>

namespace tovra {

namespace scalar {
#include "plane/deep_kernels.inc"
}

// One table per level: the SSE4.1 level runs the plain set.
static const KernelTables<DeepKernels> DEEP_KERNELS_BY_LEVEL = {
    {&scalar::deep_kernels, &scalar::deep_kernels, &avx2::deep_kernels, &avx512::deep_kernels}};

const DeepKernels& deep_kernels_for(SimdLevel level) noexcept {
    return DEEP_KERNELS_BY_LEVEL.of(level);
}

const DeepKernels& deep_kernels() noexcept {
    static const DeepKernels& chosen = deep_kernels_for(simd_level());
    return chosen;
}

}  // namespace tovra
