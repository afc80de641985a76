/*
 * Probes the processor for the best instruction set, lets two environment variables lower that
 * level, and maps the result to one row of a table of kernel pointers. Control runs from kernels()
 * through simd_level() to the probe, and each of these stages keeps its first result in a
 * function-local static, so concurrent first calls are safe and later calls cost only a check. The
 * row order of the table must follow the numeric values of SimdLevel.
 */
#include "support/cpu.hpp"

#include <cstdlib>
#include <cstring>

namespace tovra {

// Each set's tables, defined in the set's own translation units.
namespace scalar {
// The kernel structs are only forward-declared, which suffices because the tables' addresses are
// taken here and their contents never read.
extern const TileKernels tile_kernels;
extern const ResidualKernels residual_kernels;
extern const TansEncoderKernels tans_encoder_kernels;
extern const HistogramKernels histogram_kernels;
}  // namespace scalar
#if TOVRA_X86_KERNELS || TOVRA_WASM_SSE41_KERNELS
namespace sse41 {
extern const TileKernels tile_kernels;
extern const ResidualKernels residual_kernels;
}  // namespace sse41
#endif
#if TOVRA_X86_KERNELS
namespace avx2 {
extern const TileKernels tile_kernels;
extern const ResidualKernels residual_kernels;
extern const HistogramKernels histogram_kernels;
}  // namespace avx2
namespace avx512 {
extern const TileKernels tile_kernels;
extern const ResidualKernels residual_kernels;
extern const HistogramKernels histogram_kernels;
}  // namespace avx512
namespace bmi2 {
extern const TansEncoderKernels tans_encoder_kernels;
}  // namespace bmi2
#endif

// The AVX2 level takes BMI2 with it: every processor with AVX2 has BMI2 too
// (both came with the same generations), and one level per set keeps one
// table per set.
static SimdLevel probe_processor() noexcept {
#if TOVRA_WASM_SSE41_KERNELS
    return SimdLevel::sse41;
#elif !TOVRA_X86_KERNELS
    return SimdLevel::scalar;
#else
    // Fills the feature data the checks below read; needed if a static initialiser gets here
    // before the compiler runtime's own setup has run.
    __builtin_cpu_init();
    // The compiler's probe counts AVX-512 only when the system saves its registers.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2"))
        return SimdLevel::avx512;
    // A processor with AVX-512 F, BW, VL and DQ but without VBMI or VBMI2 lands here and runs the
    // AVX2 set.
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
    // Unset, empty and exactly "0" leave the vector sets on; any other text, even "00" or "false",
    // forces scalar.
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
        // With sse41 (1) detected, "avx2" (2) is not lower and sse41 stays; with avx512 (3)
        // detected, "avx2" gives avx2.
        const bool lower = static_cast<uint32_t>(entry.level) < static_cast<uint32_t>(detected);
        return lower ? entry.level : detected;
    }
    // Names match case-sensitively, so "AVX2" ends here and caps nothing.
    return detected;
}

SimdLevel simd_level() noexcept {
    // TOVRA_SCALAR is tested first and so overrides any TOVRA_SIMD value.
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

// Indexed by level: a new SimdLevel needs its row at the matching position.
static const KernelSet KERNEL_SETS[SIMD_LEVEL_COUNT] = {
    {SimdLevel::scalar, &scalar::tile_kernels, &scalar::residual_kernels,
     &scalar::tans_encoder_kernels, &scalar::histogram_kernels},
    {SimdLevel::sse41, &sse41::tile_kernels, &sse41::residual_kernels,
     &scalar::tans_encoder_kernels, &scalar::histogram_kernels},
    {SimdLevel::avx2, &avx2::tile_kernels, &avx2::residual_kernels, &bmi2::tans_encoder_kernels,
     &avx2::histogram_kernels},
    {SimdLevel::avx512, &avx512::tile_kernels, &avx512::residual_kernels,
     &bmi2::tans_encoder_kernels, &avx512::histogram_kernels},
};

const KernelSet& kernel_set(SimdLevel level) noexcept {
    // No range check: level must be below SIMD_LEVEL_COUNT.
    return KERNEL_SETS[static_cast<uint32_t>(level)];
}

const KernelSet& kernels() noexcept {
    static const KernelSet& chosen = kernel_set(simd_level());
    return chosen;
}

}  // namespace tovra
