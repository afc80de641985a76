// Row kernels of the plane coder: residual symbols (writer) and the planes
// rebuilt from them (reader), each in a plain C++ reference and in vector
// versions for SSE4.1, AVX2 and AVX-512 that give exactly the same results.
//
// The symbol order and values are those of plane_coder.hpp; callers take the
// chosen set from residual_kernels(). Tests call each set's
// table.
#pragma once

#include <cstdint>

#include "format/format.hpp"
#include "plane/plane_layout.hpp"
#include "support/cpu.hpp"

namespace tovra {

// Quotient of s / 3 truncated toward zero for |s| < 2^19, the PRED_MEAN3
// division: floor(|s| / 3) = (|s| x 0x2AAAB) >> 19, exact below 2^19 because
// 3 x 0x2AAAB = 2^19 + 1, then the sign of s. (0xAAAB >> 17 would fail from
// |s| = 131,072 on, inside the dividend range of +-163,839.)
inline constexpr uint32_t DIV3_MULTIPLIER = 0x2AAAB;
inline constexpr int DIV3_SHIFT = 19;

// quotients[i] = dividends[i] / 3 truncated toward zero, |dividends[i]| < 2^19:
// the division of the PRED_MEAN3 kernels on its own, so that a test can run it
// over every dividend the predictor can produce.
//
// The vector rebuild of the median, mean-of-three and average predictors runs
// 16 rows at once in 16-bit lanes; for PRED_MEAN3 that is exact only while
// every sample lies within +-6553 (|2W + 2N - NW| <= 32767), so wider ranges
// take the plain path.
inline constexpr int32_t MEAN3_LANE_LIMIT = 6553;

// One table per instruction set: scalar::residual_kernels (residual_kernels.cpp),
// sse41::, avx2:: and avx512::residual_kernels (residual_kernels_sse41.cpp,
// _avx2.cpp, _avx512.cpp).
struct ResidualKernels {
    // Fills words[0 .. w*h-1) and returns true when every symbol is below 256;
    // then bytes[0 .. w*h-1) holds them as bytes too (otherwise bytes is left
    // undefined: the word writer takes the plane). kind is 0..3 (PRED_ZERO
    // above 3); width and height are 2..300; any 16-bit samples.
    bool (*residual_symbols)(const int16_t* plane, uint32_t width, uint32_t height, uint32_t kind,
                             uint16_t* words, uint8_t* bytes) noexcept;
    void (*divide_by_three)(const int32_t* dividends, uint32_t count, int32_t* quotients) noexcept;
    // The reader's inverse: a width x height plane (row stride PLANE_STRIDE,
    // width and height 2..300) rebuilt from the chunk's `predictor` field, its
    // `first_sample` field (zigzagged) and its w*h-1 symbols (any 16-bit
    // values). Each residual is the symbol un-zigzagged to a signed 16-bit
    // value; each sample is (prediction + residual) reduced to signed 16 bits.
    // False as soon as a sample lies outside [lo, hi] (the decoder passes
    // 0..255 or -255..255 by plane kind), or when predictor > 3; the plane's
    // contents are then unspecified.
    bool (*rebuild_plane)(const uint16_t* symbols, uint32_t width, uint32_t height,
                          uint32_t predictor, uint32_t first_sample_zigzag, int32_t lo, int32_t hi,
                          int16_t* plane) noexcept;
};

namespace scalar {
extern const ResidualKernels residual_kernels;
}
#if TOVRA_X86_KERNELS || TOVRA_WASM_SSE41_KERNELS  // elsewhere the plain set (support/cpu.hpp)
namespace sse41 {
extern const ResidualKernels residual_kernels;
}
#endif
#if TOVRA_X86_KERNELS
namespace avx2 {
extern const ResidualKernels residual_kernels;
}
namespace avx512 {
extern const ResidualKernels residual_kernels;
}
#endif

// The table of `level` (tests and benchmarks run each one), and the chosen
// set's: the table of simd_level(), fixed at the first call.
const ResidualKernels& residual_kernels_for(SimdLevel level) noexcept;
const ResidualKernels& residual_kernels() noexcept;

}  // namespace tovra
