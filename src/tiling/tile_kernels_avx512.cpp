// Tiling kernels in 512-bit vectors; built with AVX-512 F, BW, VL, DQ and
// VBMI (see CMakeLists.txt). The lane kernels come from tile_kernels_simd.inc;
// the copies between interleaved strip bytes and planes are this file's own,
// 64 pixels per step with byte permutes across the whole vector (VBMI) where
// the shared code needs nine 16-byte shuffles per 16 pixels.
#include "support/vec_avx512.hpp"
#include "tiling/colour_modes.hpp"
#include "tiling/tile_kernels.hpp"

namespace tovra::avx512 {
// Tiles narrower than one 512-bit block take the 256-bit kernels.
namespace narrower = ::tovra::avx2;
#define TOVRA_OWN_BYTE_COPIES
#include "tiling/tile_kernels_simd.inc"
#undef TOVRA_OWN_BYTE_COPIES

namespace {

constexpr uint32_t RGB_BLOCK = 64;  // pixels per step of split_rgb_tile

// Byte permutes for 64 pixels (192 bytes R G B R G B ... in three vectors).
// split[ch]: byte 3i + ch for pixel i, an index into the first two vectors
// (bit 6 picks the vector) or, where split_third[ch] has bit i, into the third.
struct alignas(64) RgbPermutes {
    uint8_t split[3][64];
    uint64_t split_third[3];
};

constexpr RgbPermutes make_rgb_permutes() {
    RgbPermutes p{};
    for (uint32_t ch = 0; ch < 3; ++ch) {
        for (uint32_t i = 0; i < 64; ++i) {
            const uint32_t byte = 3 * i + ch;
            p.split[ch][i] = static_cast<uint8_t>(byte & 127);
            if (byte >= 128) p.split_third[ch] |= uint64_t{1} << i;
        }
    }
    return p;
}

constexpr RgbPermutes RGB_PERMUTES = make_rgb_permutes();

__m512i load_permute(const uint8_t* indices) {
    return _mm512_load_si512(indices);
}

// 64 bytes widened into 64 samples.
void widen_64(__m512i bytes, int16_t* dst) {
    _mm512_storeu_si512(dst, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(bytes)));
    _mm512_storeu_si512(dst + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(bytes, 1)));
}

}  // namespace

void widen_gray_tile(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows,
                     int16_t* plane) noexcept {
    if (tw < LANES) return narrower::tile_kernels.widen_gray_tile(src, stride, tw, rows, plane);
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* in = src + y * stride;
        int16_t* out = plane + size_t(y) * PLANE_STRIDE;
        if (y + 4 < rows) prefetch_row(in + 4 * stride, tw);
        for_each_block(tw, LANES, [&](uint32_t x) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
            _mm512_storeu_si512(out + x, _mm512_cvtepu8_epi16(bytes));
        });
    }
}

// Per 64 pixels: three loads, six byte permutes and six widenings.
void split_rgb_tile(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows, int16_t* red,
                    int16_t* green, int16_t* blue) noexcept {
    if (tw < RGB_BLOCK)
        return narrower::tile_kernels.split_rgb_tile(src, stride, tw, rows, red, green, blue);
    const RgbPermutes& p = RGB_PERMUTES;
    const __m512i index[3] = {load_permute(p.split[0]), load_permute(p.split[1]),
                              load_permute(p.split[2])};
    int16_t* const planes[3] = {red, green, blue};
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* in = src + y * stride;
        const size_t row = size_t(y) * PLANE_STRIDE;
        if (y + 4 < rows) prefetch_row(in + 4 * stride, 3 * tw);
        for_each_block(tw, RGB_BLOCK, [&](uint32_t x) {
            const uint8_t* at = in + 3 * x;
            const __m512i b0 = _mm512_loadu_si512(at), b1 = _mm512_loadu_si512(at + 64);
            const __m512i b2 = _mm512_loadu_si512(at + 128);
            for (uint32_t ch = 0; ch < 3; ++ch) {
                const __m512i first_two = _mm512_permutex2var_epi8(b0, index[ch], b1);
                const __m512i channel =
                    _mm512_mask_permutexvar_epi8(first_two, p.split_third[ch], index[ch], b2);
                widen_64(channel, planes[ch] + row + x);
            }
        });
    }
}

void narrow_gray_tile(const int16_t* plane, uint32_t tw, uint32_t rows, uint8_t* dst,
                      size_t stride) noexcept {
    if (tw < LANES) return narrower::tile_kernels.narrow_gray_tile(plane, tw, rows, dst, stride);
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* out = dst + y * stride;
        const int16_t* in = plane + size_t(y) * PLANE_STRIDE;
        for_each_block(tw, LANES, [&](uint32_t x) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                                _mm512_cvtepi16_epi8(_mm512_loadu_si512(in + x)));
        });
    }
}

const TileKernels tile_kernels = {
    widen_gray_tile, split_rgb_tile, derive_colour_planes, narrow_gray_tile, join_rgb_of_mode,
};

}  // namespace tovra::avx512
