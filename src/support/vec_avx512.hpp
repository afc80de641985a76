// Thin helpers over 512-bit vectors of thirty-two signed 16-bit samples (and
// of sixty-four bytes, for counting), for the kernels built with AVX-512 F,
// BW, VL, DQ, VBMI and VBMI2 (files named *_avx512.cpp).
// The same operation names as vec_sse41.hpp and vec_avx2.hpp, in a namespace
// of their own. As with AVX2, the lane-pairing operations (unpack, pack,
// madd) work inside each 128-bit quarter and are used in pairs that undo
// each other's reordering. Comparisons give masks in AVX-512; `greater`
// widens its mask back to a vector so that the shared kernels stay as written.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace tovra::avx512 {

struct I16 {
    __m512i v;
};
inline constexpr uint32_t LANES = 32;

inline I16 load(const int16_t* p) {
    return {_mm512_loadu_si512(p)};
}
inline I16 load(const uint16_t* p) {
    return {_mm512_loadu_si512(p)};
}
inline void store(int16_t* p, I16 a) {
    _mm512_storeu_si512(p, a.v);
}
inline void store(uint16_t* p, I16 a) {
    _mm512_storeu_si512(p, a.v);
}
inline I16 splat(int16_t x) {
    return {_mm512_set1_epi16(x)};
}
inline I16 zero() {
    return {_mm512_setzero_si512()};
}

inline I16 add(I16 a, I16 b) {
    return {_mm512_add_epi16(a.v, b.v)};
}
inline I16 sub(I16 a, I16 b) {
    return {_mm512_sub_epi16(a.v, b.v)};
}
inline I16 min(I16 a, I16 b) {
    return {_mm512_min_epi16(a.v, b.v)};
}
inline I16 max(I16 a, I16 b) {
    return {_mm512_max_epi16(a.v, b.v)};
}
// All ones where a > b.
inline I16 greater(I16 a, I16 b) {
    return {_mm512_movm_epi16(_mm512_cmpgt_epi16_mask(a.v, b.v))};
}
inline I16 bit_and(I16 a, I16 b) {
    return {_mm512_and_si512(a.v, b.v)};
}
inline I16 bit_or(I16 a, I16 b) {
    return {_mm512_or_si512(a.v, b.v)};
}
inline I16 bit_xor(I16 a, I16 b) {
    return {_mm512_xor_si512(a.v, b.v)};
}
template <int N>
inline I16 shift_right_arith(I16 a) {
    return {_mm512_srai_epi16(a.v, N)};
}
template <int N>
inline I16 shift_right_logical(I16 a) {
    return {_mm512_srli_epi16(a.v, N)};
}
template <int N>
inline I16 shift_left(I16 a) {
    return {_mm512_slli_epi16(a.v, N)};
}

inline bool none_of_bits(I16 a, I16 mask) {
    return _mm512_test_epi16_mask(a.v, mask.v) == 0;
}

// Low bytes of the thirty-two lanes into thirty-two bytes.
inline void store_low_bytes(uint8_t* p, I16 a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi16_epi8(a.v));
}

// Two vectors of lanes known to lie in 0..255, as 64 bytes in lane order.
inline void store_bytes_of_small(uint8_t* p, I16 a, I16 b) {
    const __m512i packed = _mm512_packus_epi16(a.v, b.v);  // quarters: a0 b0 a1 b1 ...
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    _mm512_storeu_si512(p, _mm512_permutexvar_epi64(order, packed));
}

// ---- 32-bit lanes -----------------------------------------------------------
// "lo" holds lanes 0-3, 8-11, 16-19 and 24-27, "hi" the others (the in-quarter
// order of unpack); narrow_wrap puts them back in place.

struct I32 {
    __m512i v;
};
inline I32 load(const int32_t* p) {
    return {_mm512_loadu_si512(p)};
}
inline void store(int32_t* p, I32 a) {
    _mm512_storeu_si512(p, a.v);
}
inline constexpr uint32_t LANES32 = 16;

inline I32 twice_sum_lo(I16 a, I16 b) {
    return {_mm512_madd_epi16(_mm512_unpacklo_epi16(a.v, b.v), _mm512_set1_epi16(2))};
}
inline I32 twice_sum_hi(I16 a, I16 b) {
    return {_mm512_madd_epi16(_mm512_unpackhi_epi16(a.v, b.v), _mm512_set1_epi16(2))};
}
inline I32 widen_lo(I16 a) {
    return {_mm512_unpacklo_epi16(a.v, _mm512_srai_epi16(a.v, 15))};
}
inline I32 widen_hi(I16 a) {
    return {_mm512_unpackhi_epi16(a.v, _mm512_srai_epi16(a.v, 15))};
}
inline I32 sub(I32 a, I32 b) {
    return {_mm512_sub_epi32(a.v, b.v)};
}

template <int N>
inline I32 mul_high_unsigned(I32 a, uint32_t m) {
    const __m512i factor = _mm512_set1_epi32(static_cast<int32_t>(m));
    const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(a.v, factor), N);
    const __m512i odd = _mm512_slli_epi64(
        _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(a.v, 32), factor), N), 32);
    return {_mm512_mask_blend_epi32(0xAAAA, even, odd)};
}
inline I32 abs(I32 a) {
    return {_mm512_abs_epi32(a.v)};
}
// a negated where s < 0, zero where s = 0, a where s > 0 (psignd).
inline I32 with_sign_of(I32 a, I32 s) {
    const __mmask16 negative = _mm512_movepi32_mask(s.v);
    const __mmask16 nonzero = _mm512_test_epi32_mask(s.v, s.v);
    const __m512i signed_a = _mm512_mask_sub_epi32(a.v, negative, _mm512_setzero_si512(), a.v);
    return {_mm512_maskz_mov_epi32(nonzero, signed_a)};
}

inline I16 narrow_wrap(I32 lo, I32 hi) {
    const __m512i mask = _mm512_set1_epi32(0xFFFF);
    return {_mm512_packus_epi32(_mm512_and_si512(lo.v, mask), _mm512_and_si512(hi.v, mask))};
}

// ---- Bytes and 16-bit samples, sixteen at a time ------------------------

inline void widen_bytes(__m128i bytes, int16_t* dst) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_cvtepu8_epi16(bytes));
}
inline void widen_16_bytes(const uint8_t* src, int16_t* dst) {
    widen_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), dst);
}
inline __m128i narrow_16_samples(const int16_t* src) {
    return _mm256_cvtepi16_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)));
}

// ---- Bytes, sixty-four at a time ---------------------------------------------
// For counts kept in byte lanes (each wraps at 256) and one mask bit a byte.

struct U8 {
    __m512i v;
};
inline constexpr uint32_t BYTE_LANES = 64;
using ByteMask = uint64_t;

inline U8 load_u8(const uint8_t* p) {
    return {_mm512_loadu_si512(p)};
}
inline U8 zero_u8() {
    return {_mm512_setzero_si512()};
}
// counts + 1 in every byte where x holds `value`.
inline U8 count_where_equal(U8 counts, U8 x, uint8_t value) {
    const __mmask64 equal = _mm512_cmpeq_epi8_mask(x.v, _mm512_set1_epi8(char(value)));
    return {_mm512_sub_epi8(counts.v, _mm512_movm_epi8(equal))};
}
// One bit for each byte of x above `largest` (unsigned).
inline ByteMask bytes_above(U8 x, uint8_t largest) {
    return _mm512_cmpgt_epu8_mask(x.v, _mm512_set1_epi8(char(largest)));
}
inline uint32_t bits_set(ByteMask m) {
    return static_cast<uint32_t>(_mm_popcnt_u64(m));
}
// The sum of the 64 bytes: eight sums of eight bytes each (GCC 12's reduce
// intrinsic trips its own warnings).
inline uint64_t sum_of_bytes(U8 a) {
    alignas(64) uint64_t sums[8];
    _mm512_store_si512(sums, _mm512_sad_epu8(a.v, _mm512_setzero_si512()));
    uint64_t sum = 0;
    for (uint64_t s : sums) sum += s;
    return sum;
}
// The bytes of x whose bits are set in m, packed together at p (VBMI2
// vpcompressb); 64 bytes are written.
inline void store_selected(uint8_t* p, U8 x, ByteMask m) {
    _mm512_storeu_si512(p, _mm512_maskz_compress_epi8(m, x.v));
}

}  // namespace tovra::avx512
