// The reader's wavefront with a band's 16 rows in one 256-bit vector, shared
// by the AVX2 and AVX-512 residual kernels: the scheme of
// residual_kernels_simd.inc (lane i on row r0 + i at column t - i + 1 in
// step t), where a block of 16 steps takes 16 loads, two 16 x 16 transposes
// and 16 stores, against twice the loads, stores and predictions with two
// vectors of 8 lanes.
//
// What each instruction set does its own way comes in an Edges class:
//   north(prev, f, t)      the previous step moved one lane up, the row above
//                          (sample t + 1) coming in at lane 0;
//   keep_column0(x, start, t)  lanes not yet at column 1 (t < 15) keep start;
//   store_edge(f, row, c, x)  of columns c .. c+15, some outside 1..columns,
//                          the samples that lie inside, with f.low / f.high
//                          kept.
//
// The functions have internal linkage, as in flat_band.hpp: each kernel file
// gets its own copy, compiled for its instruction set.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "format/format.hpp"
#include "plane/flat_band.hpp"
#include "plane/plane_layout.hpp"
#include "plane/predict.hpp"

namespace tovra {
namespace wavefront16 {

using V16 = __m256i;

struct Band16 {
    const uint16_t* symbols[16];  // interior symbols of each lane's row
    int16_t* rows[16];            // each lane's plane row
    const int16_t* above;         // the finished row over the band
    const int16_t* plane_end;     // one past the last cell of the plane
    uint32_t columns;             // width - 1
    int32_t lo, hi;               // the samples' range
    V16 low, high;                // running minimum and maximum of the samples written
};

static inline V16 unzigzag16(V16 s) {
    const V16 odd = _mm256_and_si256(s, _mm256_set1_epi16(1));
    return _mm256_xor_si256(_mm256_srli_epi16(s, 1), _mm256_sub_epi16(_mm256_setzero_si256(), odd));
}

// Rows v[0..15] become columns v[0..15]: the 8 x 8 transpose inside each
// 128-bit half, then the halves exchanged.
__attribute__((always_inline)) static inline void transpose16(V16 v[16]) {
    for (uint32_t h = 0; h < 16; h += 8) {
        V16* w = v + h;
        const V16 a0 = _mm256_unpacklo_epi16(w[0], w[1]), a1 = _mm256_unpackhi_epi16(w[0], w[1]);
        const V16 a2 = _mm256_unpacklo_epi16(w[2], w[3]), a3 = _mm256_unpackhi_epi16(w[2], w[3]);
        const V16 a4 = _mm256_unpacklo_epi16(w[4], w[5]), a5 = _mm256_unpackhi_epi16(w[4], w[5]);
        const V16 a6 = _mm256_unpacklo_epi16(w[6], w[7]), a7 = _mm256_unpackhi_epi16(w[6], w[7]);
        const V16 b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
        const V16 b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
        const V16 b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
        const V16 b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
        w[0] = _mm256_unpacklo_epi64(b0, b4), w[1] = _mm256_unpackhi_epi64(b0, b4);
        w[2] = _mm256_unpacklo_epi64(b1, b5), w[3] = _mm256_unpackhi_epi64(b1, b5);
        w[4] = _mm256_unpacklo_epi64(b2, b6), w[5] = _mm256_unpackhi_epi64(b2, b6);
        w[6] = _mm256_unpacklo_epi64(b3, b7), w[7] = _mm256_unpackhi_epi64(b3, b7);
    }
    for (uint32_t j = 0; j < 8; ++j) {
        const V16 low = _mm256_permute2x128_si256(v[j], v[8 + j], 0x20);
        const V16 high = _mm256_permute2x128_si256(v[j], v[8 + j], 0x31);
        v[j] = low;
        v[8 + j] = high;
    }
}

template <uint32_t Kind>
static inline V16 predict16(V16 w, V16 n, V16 nw) {
    if constexpr (Kind == PRED_MED) {
        const V16 clamped =
            _mm256_max_epi16(_mm256_min_epi16(w, n), _mm256_min_epi16(_mm256_max_epi16(w, n), nw));
        return _mm256_sub_epi16(_mm256_add_epi16(w, n), clamped);
    } else if constexpr (Kind == PRED_MEAN3) {
        // Exact for samples within +-MEAN3_LANE_LIMIT (residual_kernels_simd.inc).
        const V16 s = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_add_epi16(w, n), 1), nw);
        return _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(s), _mm256_set1_epi16(0x5556)),
                                 s);
    } else {
        return _mm256_sub_epi16(_mm256_or_si256(w, n),
                                _mm256_srai_epi16(_mm256_xor_si256(w, n), 1));
    }
}

// The row above's sample t + 1 (0 past the last column).
static inline int16_t above_at(const Band16& f, uint32_t t) {
    return t + 1 <= f.columns ? f.above[t + 1] : 0;
}

// Sixteen samples that all lie inside the row.
static inline void store_inside(Band16& f, int16_t* at, V16 x) {
    _mm256_storeu_si256(reinterpret_cast<V16*>(at), x);
    f.low = _mm256_min_epi16(f.low, x);
    f.high = _mm256_max_epi16(f.high, x);
}

// Every symbol load of a band reads 16 symbols from 15 before a lane's row
// to 30 past its start plus the columns: into the rows above and below, or
// the border symbols in front of the interior; the plane's last row is read
// from a padded copy.
template <uint32_t Kind, class Edges>
static inline void band16(Band16& f) {
    const uint32_t n = f.columns;
    alignas(32) int16_t column0[16];
    for (uint32_t i = 0; i < 16; ++i) column0[i] = f.rows[i][0];
    const V16 start = _mm256_load_si256(reinterpret_cast<const V16*>(column0));
    V16 prev = start;
    V16 north_prev = Edges::north_first(prev, f.above[0]);
    const uint32_t steps = n + 15;
    for (uint32_t t0 = 0; t0 < steps; t0 += 16) {
        V16 res[16], out[16];
        for (uint32_t i = 0; i < 16; ++i)
            res[i] = _mm256_loadu_si256(
                reinterpret_cast<const V16*>(f.symbols[i] + (int32_t(t0) - int32_t(i))));
        transpose16(res);
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t t = t0 + k;
            const V16 north = Edges::north(prev, f, t);
            V16 x = _mm256_add_epi16(predict16<Kind>(prev, north, north_prev), unzigzag16(res[k]));
            if (t < 15) x = Edges::keep_column0(x, start, t);
            out[k] = x;
            north_prev = north;
            prev = x;
        }
        transpose16(out);
        for (uint32_t i = 0; i < 16; ++i) {
            const int32_t c = int32_t(t0) - int32_t(i) + 1;
            if (c >= 1 && c + 15 <= int32_t(n))
                store_inside(f, f.rows[i] + c, out[i]);
            else
                Edges::store_edge(f, f.rows[i], c, out[i]);
        }
    }
}

// The interior of a plane (row 0 and column 0 done), flat rows filled and
// the others in bands of 16; false when a sample falls outside lo..hi.
template <uint32_t Kind, class Edges>
static inline bool interior16(const uint16_t* interior, uint32_t width, uint32_t height, int32_t lo,
                              int32_t hi, int16_t* plane) {
    Band16 f;
    f.columns = width - 1;
    f.plane_end = plane + PLANE_CELLS;
    f.lo = lo, f.hi = hi;
    f.low = _mm256_set1_epi16(int16_t(lo));
    f.high = _mm256_set1_epi16(int16_t(hi));
    // The plane's last row, with room for the 15 symbols read before and the
    // 30 read past it.
    alignas(32) uint16_t padded_last_row[16 + PLANE_STRIDE + 32] = {};
    uint16_t* last_row = padded_last_row + 16;
    const uint16_t* last_symbols = interior + size_t(height - 2) * f.columns;
    for (uint32_t c = 0; c < f.columns; ++c) last_row[c] = last_symbols[c];
    rebuild_interior_rows(interior, width, height, plane, [&](uint32_t first) {
        f.above = plane + size_t(first - 1) * PLANE_STRIDE;
        for (uint32_t i = 0; i < 16; ++i) {
            f.symbols[i] = interior + size_t(first + i - 1) * f.columns;
            f.rows[i] = plane + size_t(first + i) * PLANE_STRIDE;
        }
        if (first + 16 == height) f.symbols[15] = last_row;
        band16<Kind, Edges>(f);
    });
    const V16 below = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(lo)), f.low);
    const V16 over = _mm256_cmpgt_epi16(f.high, _mm256_set1_epi16(int16_t(hi)));
    return _mm256_testz_si256(_mm256_or_si256(below, over), _mm256_set1_epi16(-1));
}

}  // namespace wavefront16
}  // namespace tovra
