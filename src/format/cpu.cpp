/*
 * Picks the kernel level once: the processor probe gives the best level, and the scalar override
 * can only lower it. Both results sit in function-local statics, so later changes to the
 * environment have no effect.
 */
#include "format/cpu.hpp"

#include <cstdlib>
#include <cstring>

namespace tovra {

static SimdLevel probe_processor() noexcept {
#if !TOVRA_X86_KERNELS
    return SimdLevel::scalar;
#else
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SimdLevel::avx2;
    // Both features are required, since kernels of this level use SSSE3 shuffles beside SSE4.1.
    if (__builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3"))
        return SimdLevel::sse41;
    return SimdLevel::scalar;
#endif
}

static bool scalar_forced() noexcept {
#ifdef TOVRA_FORCE_SCALAR
    return true;
#else
    const char* value = std::getenv("TOVRA_SCALAR");
    // An empty value counts as unset; only the exact string "0" is also ignored, so "00" forces
    // scalar.
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
#endif
}

SimdLevel detected_simd_level() noexcept {
    static const SimdLevel level = probe_processor();
    return level;
}

SimdLevel simd_level() noexcept {
    static const SimdLevel level = scalar_forced() ? SimdLevel::scalar : detected_simd_level();
    return level;
}

const char* simd_level_name(SimdLevel level) noexcept {
    switch (level) {
        case SimdLevel::avx2:
            return "avx2";
        case SimdLevel::sse41:
            return "sse4.1";
        default:
            return "scalar";
    }
}

}  // namespace tovra
