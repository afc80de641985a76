// Adler-32 (as zlib computes it), the checksum of layout 2 files: the running
// value over more bytes, and the value of two pieces joined.
//
// The sums are taken by one kernel of the chosen instruction set (see
// support/cpu.hpp): the plain loop in adler32.cpp, or blocks of 32 (AVX2) or
// 64 (AVX-512) bytes in adler32_avx2.cpp and adler32_avx512.cpp, where a
// block's bytes are added with a sum of absolute differences against zero
// and weighted by their distance to the block's end with byte products.
// Every kernel gives zlib's value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/cpu.hpp"

namespace tovra {

inline constexpr uint32_t ADLER_START = 1;
inline constexpr uint32_t ADLER_BASE = 65521;
// The most bytes whose sums fit 32 bits before they are reduced (as zlib's NMAX).
inline constexpr size_t ADLER_RUN = 5552;

// The value after `size` bytes more at `data` (ADLER_START for none yet).
uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size) noexcept;

// The value of two pieces joined, from the first's value, the second's value
// (started from ADLER_START) and its length: strips checked apart give the
// file's value.
uint32_t adler32_join(uint32_t first, uint32_t second, uint64_t second_bytes) noexcept;

struct Adler32Kernels {
    uint32_t (*update)(uint32_t adler, const uint8_t* data, size_t size) noexcept;
};

namespace scalar {
extern const Adler32Kernels adler32_kernels;
}
#if TOVRA_X86_KERNELS  // elsewhere avx2 and avx512 name the plain set (support/cpu.hpp)
namespace avx2 {
extern const Adler32Kernels adler32_kernels;
}
namespace avx512 {
extern const Adler32Kernels adler32_kernels;
}
#endif

// The table of `level` (tests and benchmarks run each one), and the chosen
// set's: the table of simd_level(), fixed at the first call.
const Adler32Kernels& adler32_kernels_for(SimdLevel level) noexcept;
const Adler32Kernels& adler32_kernels() noexcept;

}  // namespace tovra
