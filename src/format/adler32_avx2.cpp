// Adler-32 in blocks of 32 bytes (adler32.hpp); built with AVX2 (see
// src/CMakeLists.txt).
#include <immintrin.h>

#include "format/adler32.hpp"

namespace tovra::avx2 {
namespace {

constexpr size_t BLOCK = 32;
constexpr size_t RUN_BLOCKS = ADLER_RUN / BLOCK;

inline uint32_t sum_lanes(__m256i v) noexcept {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// Per run of blocks: a's sum directly; b gains a per byte of the run, each
// block's bytes weighted 32..1, and 32 x the sum of the bytes of the blocks
// before each block (`before`, shifted once at the end).
uint32_t update(uint32_t adler, const uint8_t* data, size_t size) noexcept {
    uint32_t a = adler & 0xFFFFu, b = adler >> 16;
    const __m256i weights =
        _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                         13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (size >= BLOCK) {
        size_t blocks = size / BLOCK < RUN_BLOCKS ? size / BLOCK : RUN_BLOCKS;
        size -= blocks * BLOCK;
        b += a * static_cast<uint32_t>(blocks * BLOCK);
        __m256i sum = zero, weighted = zero, before = zero;
        for (; blocks > 0; --blocks, data += BLOCK) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
            before = _mm256_add_epi32(before, sum);
            sum = _mm256_add_epi32(sum, _mm256_sad_epu8(bytes, zero));
            weighted = _mm256_add_epi32(
                weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
        }
        weighted = _mm256_add_epi32(weighted, _mm256_slli_epi32(before, 5));
        a = (a + sum_lanes(sum)) % ADLER_BASE;
        b = (b + sum_lanes(weighted)) % ADLER_BASE;
    }
    for (size_t i = 0; i < size; ++i) {
        a += data[i];
        b += a;
    }
    return (b % ADLER_BASE) << 16 | (a % ADLER_BASE);
}

}  // namespace

const Adler32Kernels adler32_kernels = {update};

}  // namespace tovra::avx2
