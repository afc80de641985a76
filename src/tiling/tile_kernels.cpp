// The plain reference of the tiling kernels, and their one dispatch point.
#include "tiling/tile_kernels.hpp"

#include "format/cpu.hpp"
#include "tiling/colour_modes.hpp"

namespace tovra {
namespace scalar {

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
            r_minus_g[i] = static_cast<int16_t>(red[i] - green[i]);
            r_minus_b[i] = static_cast<int16_t>(red[i] - blue[i]);
            g_minus_b[i] = static_cast<int16_t>(green[i] - blue[i]);
            y[i] = static_cast<int16_t>((red[i] + 2 * green[i] + blue[i]) >> 2);
        }
    }
}

void narrow_gray_tile(const int16_t* plane, uint32_t tw, uint32_t rows, uint8_t* dst,
                      size_t stride) noexcept {
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* out = dst + y * stride;
        const int16_t* in = plane + size_t(y) * PLANE_STRIDE;
        for (uint32_t x = 0; x < tw; ++x) out[x] = static_cast<uint8_t>(in[x]);
    }
}

void join_rgb_tile(const int16_t* red, const int16_t* green, const int16_t* blue, uint32_t tw,
                   uint32_t rows, uint8_t* dst, size_t stride) noexcept {
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* out = dst + y * stride;
        const size_t row = size_t(y) * PLANE_STRIDE;
        for (uint32_t x = 0; x < tw; ++x) {
            out[3 * x] = static_cast<uint8_t>(red[row + x]);
            out[3 * x + 1] = static_cast<uint8_t>(green[row + x]);
            out[3 * x + 2] = static_cast<uint8_t>(blue[row + x]);
        }
    }
}

// Branch-free range test, so that the loops below vectorise: a value outside
// 0..255 is above 255 as an unsigned number.
static uint32_t outside_samples(int32_t v) noexcept {
    return static_cast<uint32_t>(v) > 255u;
}

bool rgb_from_y_rg_gb(const int16_t* __restrict y, const int16_t* __restrict r_minus_g,
                      const int16_t* __restrict g_minus_b, uint32_t tw, uint32_t rows,
                      int16_t* __restrict red, int16_t* __restrict green,
                      int16_t* __restrict blue) noexcept {
    uint32_t outside = 0;
    for (uint32_t row = 0; row < rows; ++row) {
        const size_t at = size_t(row) * PLANE_STRIDE;
        for (size_t i = at; i < at + tw; ++i) {
            const int32_t g = y[i] - ((r_minus_g[i] - g_minus_b[i]) >> 2);
            const int32_t r = r_minus_g[i] + g, b = g - g_minus_b[i];
            outside |= outside_samples(r) | outside_samples(g) | outside_samples(b);
            red[i] = static_cast<int16_t>(r);
            green[i] = static_cast<int16_t>(g);
            blue[i] = static_cast<int16_t>(b);
        }
    }
    return outside == 0;
}

bool combine_planes(const int16_t* __restrict a, const int16_t* __restrict b, bool add, uint32_t tw,
                    uint32_t rows, int16_t* __restrict out) noexcept {
    uint32_t outside = 0;
    for (uint32_t row = 0; row < rows; ++row) {
        const size_t at = size_t(row) * PLANE_STRIDE;
        for (size_t i = at; i < at + tw; ++i) {
            const int32_t v = add ? a[i] + b[i] : a[i] - b[i];
            outside |= outside_samples(v);
            out[i] = static_cast<int16_t>(v);
        }
    }
    return outside == 0;
}

struct PlainOps {
    static int32_t add(int32_t a, int32_t b) noexcept { return a + b; }
    static int32_t sub(int32_t a, int32_t b) noexcept { return a - b; }
    static int32_t quarter(int32_t a) noexcept { return a >> 2; }
};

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
    return with_colour_mode(mode, [&](auto m) {
        return join_mode<decltype(m)::value>(p0, p1, p2, tw, rows, dst, stride);
    });
}

}  // namespace scalar

// One switch per tile or plane; the level is fixed after the first call.
#define TOVRA_DISPATCH(call)     \
    switch (simd_level()) {      \
        case SimdLevel::avx512:  \
            return avx512::call; \
        case SimdLevel::avx2:    \
            return avx2::call;   \
        case SimdLevel::sse41:   \
            return sse41::call;  \
        default:                 \
            return scalar::call; \
    }

void widen_gray_tile(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows,
                     int16_t* plane) noexcept {
    TOVRA_DISPATCH(widen_gray_tile(src, stride, tw, rows, plane))
}

void split_rgb_tile(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows, int16_t* red,
                    int16_t* green, int16_t* blue) noexcept {
    TOVRA_DISPATCH(split_rgb_tile(src, stride, tw, rows, red, green, blue))
}

void derive_colour_planes(const int16_t* red, const int16_t* green, const int16_t* blue,
                          uint32_t tw, uint32_t rows, int16_t* r_minus_g, int16_t* r_minus_b,
                          int16_t* g_minus_b, int16_t* y) noexcept {
    TOVRA_DISPATCH(
        derive_colour_planes(red, green, blue, tw, rows, r_minus_g, r_minus_b, g_minus_b, y))
}

void narrow_gray_tile(const int16_t* plane, uint32_t tw, uint32_t rows, uint8_t* dst,
                      size_t stride) noexcept {
    TOVRA_DISPATCH(narrow_gray_tile(plane, tw, rows, dst, stride))
}

void join_rgb_tile(const int16_t* red, const int16_t* green, const int16_t* blue, uint32_t tw,
                   uint32_t rows, uint8_t* dst, size_t stride) noexcept {
    TOVRA_DISPATCH(join_rgb_tile(red, green, blue, tw, rows, dst, stride))
}

bool rgb_from_y_rg_gb(const int16_t* y, const int16_t* r_minus_g, const int16_t* g_minus_b,
                      uint32_t tw, uint32_t rows, int16_t* red, int16_t* green,
                      int16_t* blue) noexcept {
    TOVRA_DISPATCH(rgb_from_y_rg_gb(y, r_minus_g, g_minus_b, tw, rows, red, green, blue))
}

bool combine_planes(const int16_t* a, const int16_t* b, bool add, uint32_t tw, uint32_t rows,
                    int16_t* out) noexcept {
    TOVRA_DISPATCH(combine_planes(a, b, add, tw, rows, out))
}

bool join_rgb_of_mode(uint32_t mode, const int16_t* p0, const int16_t* p1, const int16_t* p2,
                      uint32_t tw, uint32_t rows, uint8_t* dst, size_t stride) noexcept {
    TOVRA_DISPATCH(join_rgb_of_mode(mode, p0, p1, p2, tw, rows, dst, stride))
}

#undef TOVRA_DISPATCH

}  // namespace tovra
