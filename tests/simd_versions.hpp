// The vector versions of a kernel that this processor can run, by name, for
// tests that hold each of them against the plain reference.
#pragma once

#include <vector>

#include "plane/residual_kernels.hpp"
#include "support/cpu.hpp"
#include "tiling/tile_kernels.hpp"

namespace tovra::test {

template <typename Fn>
struct SimdVersion {
    const char* name;
    Fn* fn;
};

inline const TileKernels& family_of(SimdLevel level, const TileKernels*) {
    return tile_kernels_for(level);
}
inline const ResidualKernels& family_of(SimdLevel level, const ResidualKernels*) {
    return residual_kernels_for(level);
}

// versions_of(&TileKernels::f): f of every vector set (SSE4.1, AVX2, AVX-512,
// ...) whose instructions the processor has.
template <typename Family, typename Fn>
std::vector<SimdVersion<Fn>> versions_of(Fn* Family::*member) {
    std::vector<SimdVersion<Fn>> versions;
    for (uint32_t l = 1; l < SIMD_LEVEL_COUNT; ++l) {
        const auto level = static_cast<SimdLevel>(l);
        if (!simd_level_available(level)) continue;
        const Family& family = family_of(level, static_cast<const Family*>(nullptr));
        versions.push_back({simd_level_name(level), family.*member});
    }
    return versions;
}

}  // namespace tovra::test
