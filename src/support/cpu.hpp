// Which instruction set the kernels run on, chosen once per process.
//
// Every fast kernel has a plain C++ reference beside it that gives the same
// bytes; the other sets only make it faster. The choice is made here and
// nowhere else: the processor's features (cpuid), capped by the environment
// variable TOVRA_SIMD (plain, sse4.1, avx2 or avx512: never above what the
// processor has), lowered to the plain set when TOVRA_SCALAR is set to
// anything but "0", or always when the library is built with
// TOVRA_FORCE_SCALAR. Both variables are read once, at the first call.
//
// A kernel family (the tiling kernels, the residual kernels, the tANS encoder
// loops, the histograms) is a struct of function pointers, and each
// instruction set defines one table of it, `<set>::tile_kernels` and so on,
// in its own translation unit. Each family picks its own table in its own
// layer (tile_kernels(), residual_kernels(), ...) from a KernelTables of one
// table per level; this file knows none of them. A new instruction set adds
// a SimdLevel and one entry in every family's KernelTables. docs/kernels.md
// describes the fallback chain through `narrower` and TOVRA_OWN_*.
#pragma once

#include <cstdint>

// The vector kernels (files named *_sse41.cpp, *_avx2.cpp, *_avx512.cpp and
// *_bmi2.cpp) exist on x86-64 only; elsewhere the plain kernels are all there
// is, and the level is always scalar. WebAssembly with 128-bit SIMD is the one
// exception: emscripten's SSE headers turn the SSE4.1 set into its vectors,
// and that set is the level there (the module is built for it, web/).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOVRA_X86_KERNELS 1
#else
#define TOVRA_X86_KERNELS 0
#endif
#if defined(__EMSCRIPTEN__) && defined(__wasm_simd128__)
#define TOVRA_WASM_SSE41_KERNELS 1
#else
#define TOVRA_WASM_SSE41_KERNELS 0
#endif

namespace tovra {

enum class SimdLevel : uint32_t {
    scalar = 0,  // plain C++, any x86-64 (SSE2 as the compiler sees fit)
    sse41 = 1,   // SSSE3 shuffles and SSE4.1 widening, blends and 32-bit products
    avx2 = 2,    // 256-bit integer vectors, with BMI2 (bzhi, shlx) for the tANS encoder
    avx512 = 3,  // 512-bit vectors: AVX-512 F, BW, VL, DQ, VBMI and VBMI2 (tANS encoder as AVX2)
};
inline constexpr uint32_t SIMD_LEVEL_COUNT = 4;

// The best level this processor runs, ignoring TOVRA_SIMD and TOVRA_SCALAR.
SimdLevel detected_simd_level() noexcept;

// The level a TOVRA_SIMD value asks for, never above `detected`: "plain" (or
// "scalar"), "sse4.1" (or "sse41"), "avx2", "avx512". Any other value, and
// none (nullptr or empty), leave `detected`.
SimdLevel capped_simd_level(const char* setting, SimdLevel detected) noexcept;

// The level the kernels use; fixed at the first call.
SimdLevel simd_level() noexcept;

// True when this processor can run kernels of `level` (tests call each one).
inline bool simd_level_available(SimdLevel level) noexcept {
    return static_cast<uint32_t>(level) <= static_cast<uint32_t>(detected_simd_level());
}

// The level's TOVRA_SIMD name ("scalar" for the plain set).
const char* simd_level_name(SimdLevel level) noexcept;

#if !TOVRA_X86_KERNELS
// Only the plain set is built here. The vector sets' names stand for it, so
// that the tables and the tests that hold each set against the plain one
// build unchanged; the level is always scalar, so they are never chosen.
namespace scalar {}
#if !TOVRA_WASM_SSE41_KERNELS
namespace sse41 = scalar;
#endif
namespace avx2 = scalar;
namespace avx512 = scalar;
namespace bmi2 = scalar;
#endif

// One table of a kernel family per level, in SimdLevel order; a level
// without a set of its own names a lower level's table. Run a level's table
// only where simd_level_available(level). Each family keeps one in its plain
// file and gives the codec the table of simd_level(), taken at the first call.
template <class Family>
struct KernelTables {
    const Family* by_level[SIMD_LEVEL_COUNT];

    const Family& of(SimdLevel level) const noexcept {
        return *by_level[static_cast<uint32_t>(level)];
    }
};

}  // namespace tovra
