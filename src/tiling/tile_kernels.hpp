// Sample kernels of the tiling stage, writer and reader side by side: strip
// bytes widened into 16-bit planes and back, the derived colour planes, and
// the inverse colour transforms of the decoder. Each has a plain C++
// reference and vector versions for SSE4.1, AVX2 and AVX-512 that give the same
// results, one table per instruction set; callers take the chosen one from
// tile_kernels(). Tests call each set's table.
//
// Planes have row stride PLANE_STRIDE; a tile is tw x rows samples (9..300
// each) in their top-left corner. Strip bytes have a row stride in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.hpp"
#include "plane/plane_layout.hpp"
#include "support/cpu.hpp"

namespace tovra {

// One table per instruction set: scalar::tile_kernels (tile_kernels.cpp),
// sse41::, avx2:: and avx512::tile_kernels (tile_kernels_sse41.cpp, _avx2.cpp,
// _avx512.cpp).
struct TileKernels {
    // plane[y][x] = src[y * stride + x]
    void (*widen_gray_tile)(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows,
                            int16_t* plane) noexcept;
    // red/green/blue[y][x] = src[y * stride + 3x + 0/1/2]
    void (*split_rgb_tile)(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows,
                           int16_t* red, int16_t* green, int16_t* blue) noexcept;
    // R - G, R - B, G - B and Y = (R + 2G + B) >> 2 of samples in 0..255
    void (*derive_colour_planes)(const int16_t* red, const int16_t* green, const int16_t* blue,
                                 uint32_t tw, uint32_t rows, int16_t* r_minus_g, int16_t* r_minus_b,
                                 int16_t* g_minus_b, int16_t* y) noexcept;
    // dst[y * stride + x] = plane[y][x], samples in 0..255
    void (*narrow_gray_tile)(const int16_t* plane, uint32_t tw, uint32_t rows, uint8_t* dst,
                             size_t stride) noexcept;
    // The planes of colour mode `mode` back into R, G and B in one pass: from its
    // planes p0, p1, p2 (COLOUR_MODE_PLANES order, inputs within -255..255) stored
    // interleaved at dst. False when a component leaves 0..255 or mode > 16; dst then
    // holds any bytes.
    bool (*join_rgb_of_mode)(uint32_t mode, const int16_t* p0, const int16_t* p1, const int16_t* p2,
                             uint32_t tw, uint32_t rows, uint8_t* dst, size_t stride) noexcept;
};

namespace scalar {
extern const TileKernels tile_kernels;
}
#if TOVRA_X86_KERNELS || TOVRA_WASM_SSE41_KERNELS  // elsewhere the plain set (support/cpu.hpp)
namespace sse41 {
extern const TileKernels tile_kernels;
}
#endif
#if TOVRA_X86_KERNELS
namespace avx2 {
extern const TileKernels tile_kernels;
}
namespace avx512 {
extern const TileKernels tile_kernels;
}
#endif

// The table of `level` (tests and benchmarks run each one), and the chosen
// set's: the table of simd_level(), fixed at the first call.
const TileKernels& tile_kernels_for(SimdLevel level) noexcept;
const TileKernels& tile_kernels() noexcept;

}  // namespace tovra
