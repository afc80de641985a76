/*
 * Settles the process's kernel level in two stages: a probe of build target and processor, then
 * limits taken from the environment. simd_level() hands the cached probe result to
 * capped_simd_level(), unless scalar_forced() has already decided for the plain set. Both stages
 * keep their result in a function-local static, which C++ initialises once even when several
 * threads make the first call.
 */
#include "support/cpu.hpp"

#include <cstdlib>
#include <cstring>

namespace tovra {

// The AVX2 level takes BMI2 with it: every processor with AVX2 has BMI2 too
// (both came with the same generations), and one level per set keeps one
// table per set.
static SimdLevel probe_processor() noexcept {
#if TOVRA_WASM_SSE41_KERNELS
    return SimdLevel::sse41;
#elif !TOVRA_X86_KERNELS
    return SimdLevel::scalar;
#else
    __builtin_cpu_init();
    // The compiler's probe counts AVX-512 only when the system saves its registers.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2"))
        return SimdLevel::avx512;
    // Tests run from the highest level down and the first match wins, so a processor with AVX-512
    // F but no VBMI lands here.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) return SimdLevel::avx2;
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
    // An empty value counts as unset; any text other than exactly "0", even "false", forces the
    // plain set.
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
#endif
}

SimdLevel detected_simd_level() noexcept {
    static const SimdLevel level = probe_processor();
    return level;
}

SimdLevel capped_simd_level(const char* setting, SimdLevel detected) noexcept {
    if (setting == nullptr) return detected;
    static const struct {
        const char* name;
        SimdLevel level;
    } NAMES[] = {{"plain", SimdLevel::scalar}, {"scalar", SimdLevel::scalar},
                 {"sse4.1", SimdLevel::sse41}, {"sse41", SimdLevel::sse41},
                 {"avx2", SimdLevel::avx2},    {"avx512", SimdLevel::avx512}};
    for (const auto& entry : NAMES) {
        if (std::strcmp(setting, entry.name) != 0) continue;
        // Relies on SimdLevel's values rising with capability: "avx2" gives avx2 on an avx512
        // processor (2 < 3) but sse41 on an sse41 one (2 < 1 fails).
        const bool lower = static_cast<uint32_t>(entry.level) < static_cast<uint32_t>(detected);
        return lower ? entry.level : detected;
    }
    // Unmatched names end here; strcmp is case-sensitive, so "AVX2" sets no cap.
    return detected;
}

SimdLevel simd_level() noexcept {
    static const SimdLevel level =
        scalar_forced() ? SimdLevel::scalar
                        : capped_simd_level(std::getenv("TOVRA_SIMD"), detected_simd_level());
    return level;
}

const char* simd_level_name(SimdLevel level) noexcept {
    switch (level) {
        case SimdLevel::avx512:
            return "avx512";
        case SimdLevel::avx2:
            return "avx2";
        case SimdLevel::sse41:
            return "sse4.1";
        default:
            return "scalar";
    }
}

}  // namespace tovra
