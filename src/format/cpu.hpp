// Which instruction set the sample kernels run on, chosen once per process.
//
// Every fast kernel has a plain C++ reference beside it that gives the same
// bytes; the vector versions only make it faster. The choice is made here and
// nowhere else: the processor's features (cpuid), lowered to the plain path
// when the environment variable TOVRA_SCALAR is set to anything but "0", or
// always when the library is built with TOVRA_FORCE_SCALAR.
#pragma once

#include <cstdint>

// The vector kernels (files named *_sse41.cpp, *_avx2.cpp, *_bmi2.cpp) exist
// on x86-64 only; elsewhere the plain kernels are all there is, and the level
// is always scalar.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOVRA_X86_KERNELS 1
#else
#define TOVRA_X86_KERNELS 0
#endif

namespace tovra {

enum class SimdLevel : uint32_t {
    scalar = 0,  // plain C++, any x86-64 (SSE2 as the compiler sees fit)
    sse41 = 1,   // SSSE3 shuffles and SSE4.1 widening, blends and 32-bit products
    avx2 = 2,    // 256-bit integer vectors
};

// The best level this processor runs, ignoring TOVRA_SCALAR.
SimdLevel detected_simd_level() noexcept;

// The level the kernels use; fixed at the first call.
SimdLevel simd_level() noexcept;

// True when this processor can run kernels of `level` (tests call each one).
inline bool simd_level_available(SimdLevel level) noexcept {
    return static_cast<uint32_t>(level) <= static_cast<uint32_t>(detected_simd_level());
}

const char* simd_level_name(SimdLevel level) noexcept;

}  // namespace tovra
