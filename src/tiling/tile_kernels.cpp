// The plain reference of the tiling kernels: the scalar set's table.
#include "tiling/tile_kernels.hpp"

#include "tiling/colour_modes.hpp"

namespace tovra {
namespace scalar {

// Writes only the tw x rows corner: cells from tw up to PLANE_STRIDE keep whatever an earlier tile
// left in the plane. The source stride counts bytes, the plane's counts 16-bit samples.
void widen_gray_tile(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows,
                     int16_t* plane) noexcept {
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* in = src + y * stride;
        int16_t* out = plane + size_t(y) * PLANE_STRIDE;
        for (uint32_t x = 0; x < tw; ++x) out[x] = in[x];
    }
}

void split_rgb_tile(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows, int16_t* red,
                    int16_t* green, int16_t* blue) noexcept {
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* in = src + y * stride;
        const size_t row = size_t(y) * PLANE_STRIDE;
        for (uint32_t x = 0; x < tw; ++x) {
            red[row + x] = in[3 * x];
            green[row + x] = in[3 * x + 1];
            blue[row + x] = in[3 * x + 2];
        }
    }
}

// The planes never overlap; saying so lets the compiler vectorise the loop.
void derive_colour_planes(const int16_t* __restrict red, const int16_t* __restrict green,
                          const int16_t* __restrict blue, uint32_t tw, uint32_t rows,
                          int16_t* __restrict r_minus_g, int16_t* __restrict r_minus_b,
                          int16_t* __restrict g_minus_b, int16_t* __restrict y) noexcept {
    for (uint32_t row = 0; row < rows; ++row) {
        const size_t at = size_t(row) * PLANE_STRIDE;
        for (size_t i = at; i < at + tw; ++i) {
            // Samples of 0..255 give differences of -255..255, so the narrowing cast loses nothing
            // here or in the two lines below.
            r_minus_g[i] = static_cast<int16_t>(red[i] - green[i]);
            r_minus_b[i] = static_cast<int16_t>(red[i] - blue[i]);
            g_minus_b[i] = static_cast<int16_t>(green[i] - blue[i]);
            // The sum is formed in int and peaks at 1020, so the shifted result stays within
            // 0..255. For R = 10, G = 20, B = 31 it is 81 >> 2 = 20.
            y[i] = static_cast<int16_t>((red[i] + 2 * green[i] + blue[i]) >> 2);
        }
    }
}

void narrow_gray_tile(const int16_t* plane, uint32_t tw, uint32_t rows, uint8_t* dst,
                      size_t stride) noexcept {
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* out = dst + y * stride;
        const int16_t* in = plane + size_t(y) * PLANE_STRIDE;
        // The cast keeps the low byte without a check, so 256 would be stored as 0. Callers must
        // have range-checked the plane, as the strip reader does by rebuilding gray planes with
        // limits 0 and 255.
        for (uint32_t x = 0; x < tw; ++x) out[x] = static_cast<uint8_t>(in[x]);
    }
}

// Branch-free range test, so that the loops below vectorise: a value outside
// 0..255 is above 255 as an unsigned number.
static uint32_t outside_samples(int32_t v) noexcept {
    // Yields 0 or 1, ready to be ORed: -1 converts to 4294967295 and gives 1, while 255 gives 0.
    return static_cast<uint32_t>(v) > 255u;
}

// The arithmetic that rgb_of_mode is instantiated with, here on one sample at a time. The shift in
// quarter rounds down, so -3 gives -1 where a division by 4 would give 0.
struct PlainOps {
    static int32_t add(int32_t a, int32_t b) noexcept { return a + b; }
    static int32_t sub(int32_t a, int32_t b) noexcept { return a - b; }
    static int32_t quarter(int32_t a) noexcept { return a >> 2; }
};

// Mode is a template argument, so the choice of transform is settled at compile time and not for
// each pixel.
template <uint32_t Mode>
static bool join_mode(const int16_t* __restrict p0, const int16_t* __restrict p1,
                      const int16_t* __restrict p2, uint32_t tw, uint32_t rows,
                      uint8_t* __restrict dst, size_t stride) noexcept {
    uint32_t outside = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* out = dst + y * stride;
        const size_t row = size_t(y) * PLANE_STRIDE;
        for (uint32_t x = 0; x < tw; ++x) {
            int32_t r, g, b;
            rgb_of_mode<Mode, PlainOps>(int32_t(p0[row + x]), int32_t(p1[row + x]),
                                        int32_t(p2[row + x]), r, g, b);
            // Failures accumulate and the loop runs on, so bytes are stored even for a tile that
            // is rejected at the end.
            outside |= outside_samples(r) | outside_samples(g) | outside_samples(b);
            out[3 * x] = static_cast<uint8_t>(r);
            out[3 * x + 1] = static_cast<uint8_t>(g);
            out[3 * x + 2] = static_cast<uint8_t>(b);
        }
    }
    return outside == 0;
}

bool join_rgb_of_mode(uint32_t mode, const int16_t* p0, const int16_t* p1, const int16_t* p2,
                      uint32_t tw, uint32_t rows, uint8_t* dst, size_t stride) noexcept {
    // Turns the runtime mode into a compile-time constant, carried by the type of m, to pick the
    // join_mode instance.
    return with_colour_mode(mode, [&](auto m) {
        return join_mode<decltype(m)::value>(p0, p1, p2, tw, rows, dst, stride);
    });
}

// The initialisers are positional and must follow the field order of TileKernels.
const TileKernels tile_kernels = {
    widen_gray_tile, split_rgb_tile, derive_colour_planes, narrow_gray_tile, join_rgb_of_mode,
};

}  // namespace scalar

// One table per level: every level has a set of its own.
static const KernelTables<TileKernels> TILE_KERNELS_BY_LEVEL = {
    {&scalar::tile_kernels, &sse41::tile_kernels, &avx2::tile_kernels, &avx512::tile_kernels}};

const TileKernels& tile_kernels_for(SimdLevel level) noexcept {
    return TILE_KERNELS_BY_LEVEL.of(level);
}

const TileKernels& tile_kernels() noexcept {
    // Initialised once, on the first call, even when threads race to it; simd_level() is not
    // consulted again afterwards.
    static const TileKernels& chosen = tile_kernels_for(simd_level());
    return chosen;
}

}  // namespace tovra
