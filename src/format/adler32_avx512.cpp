// Adler-32 in blocks of 64 bytes (adler32.hpp), as adler32_avx2.cpp with
// vectors twice as wide; built with AVX-512 (see src/CMakeLists.txt).
#include <immintrin.h>

#include "format/adler32.hpp"

namespace tovra::avx512 {
namespace {

constexpr size_t BLOCK = 64;
constexpr size_t RUN_BLOCKS = ADLER_RUN / BLOCK;

struct Weights {
    alignas(64) int8_t weight[BLOCK];
    constexpr Weights() : weight() {
        for (size_t i = 0; i < BLOCK; ++i) weight[i] = static_cast<int8_t>(BLOCK - i);
    }
};
constexpr Weights WEIGHTS;

// The lanes' sum in unsigned arithmetic: a run's weighted sum can pass
// 2^31, where the library's reduction adds as int.
uint32_t lane_sum(__m512i v) noexcept {
    alignas(64) uint32_t lanes[16];
    _mm512_store_si512(lanes, v);
    uint32_t total = 0;
    for (uint32_t lane : lanes) total += lane;
    return total;
}

uint32_t update(uint32_t adler, const uint8_t* data, size_t size) noexcept {
    uint32_t a = adler & 0xFFFFu, b = adler >> 16;
    const __m512i weights = _mm512_load_si512(WEIGHTS.weight);
    const __m512i ones = _mm512_set1_epi16(1);
    const __m512i zero = _mm512_setzero_si512();
    while (size >= BLOCK) {
        size_t blocks = size / BLOCK < RUN_BLOCKS ? size / BLOCK : RUN_BLOCKS;
        size -= blocks * BLOCK;
        b += a * static_cast<uint32_t>(blocks * BLOCK);
        __m512i sum = zero, weighted = zero, before = zero;
        for (; blocks > 0; --blocks, data += BLOCK) {
            const __m512i bytes = _mm512_loadu_si512(data);
            before = _mm512_add_epi32(before, sum);
            sum = _mm512_add_epi32(sum, _mm512_sad_epu8(bytes, zero));
            weighted = _mm512_add_epi32(
                weighted, _mm512_madd_epi16(_mm512_maddubs_epi16(bytes, weights), ones));
        }
        weighted = _mm512_add_epi32(weighted, _mm512_slli_epi32(before, 6));
        a = (a + lane_sum(sum)) % ADLER_BASE;
        b = (b + lane_sum(weighted)) % ADLER_BASE;
    }
    for (size_t i = 0; i < size; ++i) {
        a += data[i];
        b += a;
    }
    return (b % ADLER_BASE) << 16 | (a % ADLER_BASE);
}

}  // namespace

const Adler32Kernels adler32_kernels = {update};

}  // namespace tovra::avx512
