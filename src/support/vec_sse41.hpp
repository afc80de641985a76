// Thin helpers over 128-bit vectors of eight signed 16-bit samples, for the
// kernels built with -msse4.1 (files named *_sse41.cpp). They live in their
// own namespace so that nothing compiled with these instructions can stand in
// for a portable function of the same name at link time.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace tovra::sse41 {

struct I16 {
    __m128i v;
};
inline constexpr uint32_t LANES = 8;

inline I16 load(const int16_t* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}
inline I16 load(const uint16_t* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}
inline void store(int16_t* p, I16 a) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v);
}
inline void store(uint16_t* p, I16 a) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v);
}
inline I16 splat(int16_t x) {
    return {_mm_set1_epi16(x)};
}
inline I16 zero() {
    return {_mm_setzero_si128()};
}

inline I16 add(I16 a, I16 b) {
    return {_mm_add_epi16(a.v, b.v)};
}
inline I16 sub(I16 a, I16 b) {
    return {_mm_sub_epi16(a.v, b.v)};
}
inline I16 min(I16 a, I16 b) {
    return {_mm_min_epi16(a.v, b.v)};
}
inline I16 max(I16 a, I16 b) {
    return {_mm_max_epi16(a.v, b.v)};
}
// All ones where a > b.
inline I16 greater(I16 a, I16 b) {
    return {_mm_cmpgt_epi16(a.v, b.v)};
}
inline I16 bit_and(I16 a, I16 b) {
    return {_mm_and_si128(a.v, b.v)};
}
inline I16 bit_or(I16 a, I16 b) {
    return {_mm_or_si128(a.v, b.v)};
}
inline I16 bit_xor(I16 a, I16 b) {
    return {_mm_xor_si128(a.v, b.v)};
}
template <int N>
inline I16 shift_right_arith(I16 a) {
    return {_mm_srai_epi16(a.v, N)};
}
template <int N>
inline I16 shift_right_logical(I16 a) {
    return {_mm_srli_epi16(a.v, N)};
}
template <int N>
inline I16 shift_left(I16 a) {
    return {_mm_slli_epi16(a.v, N)};
}

// True when no lane has a bit of `mask` set.
inline bool none_of_bits(I16 a, I16 mask) {
    return _mm_testz_si128(a.v, mask.v) != 0;
}

// Low bytes of the eight lanes into eight bytes.
inline void store_low_bytes(uint8_t* p, I16 a) {
    const __m128i low = _mm_and_si128(a.v, _mm_set1_epi16(0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(low, low));
}

// Two vectors of lanes known to lie in 0..255, as 16 bytes in lane order.
inline void store_bytes_of_small(uint8_t* p, I16 a, I16 b) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a.v, b.v));
}

// ---- 32-bit lanes, for the one predictor whose dividend needs them ------

struct I32 {
    __m128i v;
};
inline I32 load(const int32_t* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}
inline void store(int32_t* p, I32 a) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v);
}
inline constexpr uint32_t LANES32 = 4;

// 2a + 2b for the lower and the upper four lanes, exact for any 16-bit a, b.
inline I32 twice_sum_lo(I16 a, I16 b) {
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a.v, b.v), _mm_set1_epi16(2))};
}
inline I32 twice_sum_hi(I16 a, I16 b) {
    return {_mm_madd_epi16(_mm_unpackhi_epi16(a.v, b.v), _mm_set1_epi16(2))};
}
// Sign-extended lower and upper four lanes.
inline I32 widen_lo(I16 a) {
    return {_mm_unpacklo_epi16(a.v, _mm_srai_epi16(a.v, 15))};
}
inline I32 widen_hi(I16 a) {
    return {_mm_unpackhi_epi16(a.v, _mm_srai_epi16(a.v, 15))};
}
inline I32 sub(I32 a, I32 b) {
    return {_mm_sub_epi32(a.v, b.v)};
}

// Even lanes of a 32 x 32 -> 64-bit product shifted right by N, and the odd
// lanes likewise, merged back into four 32-bit lanes.
template <int N>
inline I32 mul_high_unsigned(I32 a, uint32_t m) {
    const __m128i factor = _mm_set1_epi32(static_cast<int32_t>(m));
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(a.v, factor), N);
    const __m128i odd =
        _mm_slli_epi64(_mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(a.v, 32), factor), N), 32);
    return {_mm_blend_epi16(even, odd, 0xCC)};
}
inline I32 abs(I32 a) {
    return {_mm_abs_epi32(a.v)};
}
// a with the sign of s (0 where s is 0).
inline I32 with_sign_of(I32 a, I32 s) {
    return {_mm_sign_epi32(a.v, s.v)};
}

// Lanes reduced modulo 2^16, lower four lanes from lo, upper four from hi.
inline I16 narrow_wrap(I32 lo, I32 hi) {
    const __m128i mask = _mm_set1_epi32(0xFFFF);
    return {_mm_packus_epi32(_mm_and_si128(lo.v, mask), _mm_and_si128(hi.v, mask))};
}

// ---- Bytes and 16-bit samples, sixteen at a time ------------------------

inline void widen_16_bytes(const uint8_t* src, int16_t* dst) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_cvtepu8_epi16(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8),
                     _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
}
inline void widen_bytes(__m128i bytes, int16_t* dst) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_cvtepu8_epi16(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8),
                     _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
}
// Sixteen samples known to lie in 0..255, as bytes.
inline __m128i narrow_16_samples(const int16_t* src) {
    return _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8)));
}

}  // namespace tovra::sse41
