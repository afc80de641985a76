// Thin helpers over 256-bit vectors of sixteen signed 16-bit samples (and of
// thirty-two bytes, for counting), for the kernels built with -mavx2 (files
// named *_avx2.cpp). The same operation names as vec_sse41.hpp, in a
// namespace of their own (see there). Every operation
// that pairs lanes (unpack, pack, madd) works inside each 128-bit half, and
// they are used in pairs that undo each other's reordering.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace tovra::avx2 {

struct I16 {
    __m256i v;
};
inline constexpr uint32_t LANES = 16;

inline I16 load(const int16_t* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
}
inline I16 load(const uint16_t* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
}
inline void store(int16_t* p, I16 a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v);
}
inline void store(uint16_t* p, I16 a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v);
}
inline I16 splat(int16_t x) {
    return {_mm256_set1_epi16(x)};
}
inline I16 zero() {
    return {_mm256_setzero_si256()};
}

inline I16 add(I16 a, I16 b) {
    return {_mm256_add_epi16(a.v, b.v)};
}
inline I16 sub(I16 a, I16 b) {
    return {_mm256_sub_epi16(a.v, b.v)};
}
inline I16 min(I16 a, I16 b) {
    return {_mm256_min_epi16(a.v, b.v)};
}
inline I16 max(I16 a, I16 b) {
    return {_mm256_max_epi16(a.v, b.v)};
}
// All ones where a > b.
inline I16 greater(I16 a, I16 b) {
    return {_mm256_cmpgt_epi16(a.v, b.v)};
}
inline I16 bit_and(I16 a, I16 b) {
    return {_mm256_and_si256(a.v, b.v)};
}
inline I16 bit_or(I16 a, I16 b) {
    return {_mm256_or_si256(a.v, b.v)};
}
inline I16 bit_xor(I16 a, I16 b) {
    return {_mm256_xor_si256(a.v, b.v)};
}
template <int N>
inline I16 shift_right_arith(I16 a) {
    return {_mm256_srai_epi16(a.v, N)};
}
template <int N>
inline I16 shift_right_logical(I16 a) {
    return {_mm256_srli_epi16(a.v, N)};
}
template <int N>
inline I16 shift_left(I16 a) {
    return {_mm256_slli_epi16(a.v, N)};
}

inline bool none_of_bits(I16 a, I16 mask) {
    return _mm256_testz_si256(a.v, mask.v) != 0;
}

// Low bytes of the sixteen lanes into sixteen bytes.
inline void store_low_bytes(uint8_t* p, I16 a) {
    const __m256i low = _mm256_and_si256(a.v, _mm256_set1_epi16(0xFF));
    const __m128i bytes =
        _mm_packus_epi16(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
}

// Two vectors of lanes known to lie in 0..255, as 32 bytes in lane order
// (pack works per 128-bit half; the permute puts the halves back in order).
inline void store_bytes_of_small(uint8_t* p, I16 a, I16 b) {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a.v, b.v), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), packed);
}

// ---- 32-bit lanes -----------------------------------------------------------
// "lo" holds lanes 0-3 and 8-11, "hi" lanes 4-7 and 12-15 (the in-half order
// of unpack); narrow_wrap puts them back in place.

struct I32 {
    __m256i v;
};
inline I32 load(const int32_t* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
}
inline void store(int32_t* p, I32 a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v);
}
inline constexpr uint32_t LANES32 = 8;

inline I32 twice_sum_lo(I16 a, I16 b) {
    return {_mm256_madd_epi16(_mm256_unpacklo_epi16(a.v, b.v), _mm256_set1_epi16(2))};
}
inline I32 twice_sum_hi(I16 a, I16 b) {
    return {_mm256_madd_epi16(_mm256_unpackhi_epi16(a.v, b.v), _mm256_set1_epi16(2))};
}
inline I32 widen_lo(I16 a) {
    return {_mm256_unpacklo_epi16(a.v, _mm256_srai_epi16(a.v, 15))};
}
inline I32 widen_hi(I16 a) {
    return {_mm256_unpackhi_epi16(a.v, _mm256_srai_epi16(a.v, 15))};
}
inline I32 sub(I32 a, I32 b) {
    return {_mm256_sub_epi32(a.v, b.v)};
}

template <int N>
inline I32 mul_high_unsigned(I32 a, uint32_t m) {
    const __m256i factor = _mm256_set1_epi32(static_cast<int32_t>(m));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(a.v, factor), N);
    const __m256i odd = _mm256_slli_epi64(
        _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a.v, 32), factor), N), 32);
    return {_mm256_blend_epi32(even, odd, 0xAA)};
}
inline I32 abs(I32 a) {
    return {_mm256_abs_epi32(a.v)};
}
inline I32 with_sign_of(I32 a, I32 s) {
    return {_mm256_sign_epi32(a.v, s.v)};
}

inline I16 narrow_wrap(I32 lo, I32 hi) {
    const __m256i mask = _mm256_set1_epi32(0xFFFF);
    return {_mm256_packus_epi32(_mm256_and_si256(lo.v, mask), _mm256_and_si256(hi.v, mask))};
}

// ---- Bytes and 16-bit samples, sixteen at a time ------------------------

inline void widen_bytes(__m128i bytes, int16_t* dst) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_cvtepu8_epi16(bytes));
}
inline void widen_16_bytes(const uint8_t* src, int16_t* dst) {
    widen_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), dst);
}
inline __m128i narrow_16_samples(const int16_t* src) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    return _mm_packus_epi16(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}

// ---- Bytes, thirty-two at a time ---------------------------------------------
// For counts kept in byte lanes (each wraps at 256) and one mask bit a byte.

struct U8 {
    __m256i v;
};
inline constexpr uint32_t BYTE_LANES = 32;
using ByteMask = uint32_t;

inline U8 load_u8(const uint8_t* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
}
inline U8 zero_u8() {
    return {_mm256_setzero_si256()};
}
// counts + 1 in every byte where x holds `value` (an equal byte compares as -1).
inline U8 count_where_equal(U8 counts, U8 x, uint8_t value) {
    return {_mm256_sub_epi8(counts.v, _mm256_cmpeq_epi8(x.v, _mm256_set1_epi8(char(value))))};
}
// One bit for each byte of x above `largest` (unsigned).
inline ByteMask bytes_above(U8 x, uint8_t largest) {
    const __m256i at_most = _mm256_min_epu8(x.v, _mm256_set1_epi8(char(largest)));
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(at_most, x.v)));
}
inline uint32_t bits_set(ByteMask m) {
    return static_cast<uint32_t>(__builtin_popcount(m));
}
// The sum of the 32 bytes.
inline uint64_t sum_of_bytes(U8 a) {
    alignas(32) uint64_t sums[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums),
                       _mm256_sad_epu8(a.v, _mm256_setzero_si256()));
    return sums[0] + sums[1] + sums[2] + sums[3];
}

}  // namespace tovra::avx2
