// Residual kernels in 256-bit vectors; built with -mavx2 (see CMakeLists.txt).
#include "plane/flat_band.hpp"
#include "plane/predict.hpp"
#include "plane/residual_kernels.hpp"
#include "plane/wavefront16.hpp"
#include "support/vec_avx2.hpp"

namespace tovra::avx2 {
// Tiles too narrow for one vector take the plain reference.
namespace narrower = ::tovra::scalar;

// ---- The reader's wavefront, 16 rows in one 256-bit vector --------------------
//
// plane/wavefront16.hpp, with AVX2's edges: north is a cross-half permute
// and a byte align (no two-source permute), and a store that hangs over the
// tile's edge blends with what the row holds (no masked stores).

struct Avx2Edges {
    using V16 = wavefront16::V16;
    using Band16 = wavefront16::Band16;

    // `prev` moved up one lane, lane 0 taking the top lane of over's low half.
    static V16 up_one_lane(V16 prev, V16 over) {
        return _mm256_alignr_epi8(prev, _mm256_permute2x128_si256(prev, over, 0x02), 14);
    }

    static V16 north_first(V16 prev, int16_t above0) {
        return up_one_lane(
            prev, _mm256_castsi128_si256(_mm_insert_epi16(_mm_setzero_si128(), above0, 7)));
    }

    // The row above's sample t + 1 in the top lane of the low half: eight
    // samples loaded where they lie inside the row.
    static V16 north(V16 prev, const Band16& f, uint32_t t) {
        const V16 over = t >= 6 && t + 1 <= f.columns
                             ? _mm256_castsi128_si256(_mm_loadu_si128(
                                   reinterpret_cast<const __m128i*>(f.above + t - 6)))
                             : _mm256_castsi128_si256(_mm_insert_epi16(
                                   _mm_setzero_si128(), wavefront16::above_at(f, t), 7));
        return up_one_lane(prev, over);
    }

    static V16 keep_column0(V16 x, V16 start, uint32_t t) {
        const V16 lane_index =
            _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        return _mm256_blendv_epi8(x, start,
                                  _mm256_cmpgt_epi16(lane_index, _mm256_set1_epi16(int16_t(t))));
    }

    // The lanes outside 1..columns are loaded and written back unchanged, or,
    // at the plane's last cells, left alone one sample at a time.
    static void store_edge(Band16& f, int16_t* row, int32_t c, V16 x) {
        const int32_t last = static_cast<int32_t>(f.columns);
        if (c > last || c + 15 < 1) return;
        if (row + c + 16 > f.plane_end) {
            alignas(32) int16_t lanes[16];
            _mm256_store_si256(reinterpret_cast<V16*>(lanes), x);
            for (int32_t j = 0; j < 16; ++j) {
                if (c + j < 1 || c + j > last) continue;
                row[c + j] = lanes[j];
                const V16 v = _mm256_set1_epi16(lanes[j]);
                f.low = _mm256_min_epi16(f.low, v);
                f.high = _mm256_max_epi16(f.high, v);
            }
            return;
        }
        const V16 column = _mm256_add_epi16(
            _mm256_set1_epi16(int16_t(c)),
            _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        const V16 inside =
            _mm256_and_si256(_mm256_cmpgt_epi16(column, _mm256_setzero_si256()),
                             _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(last + 1)), column));
        V16* at = reinterpret_cast<V16*>(row + c);
        _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), x, inside));
        f.low = _mm256_min_epi16(f.low,
                                 _mm256_blendv_epi8(_mm256_set1_epi16(int16_t(f.hi)), x, inside));
        f.high = _mm256_max_epi16(f.high,
                                  _mm256_blendv_epi8(_mm256_set1_epi16(int16_t(f.lo)), x, inside));
    }
};

template <uint32_t Kind>
static bool wavefront_interior(const uint16_t* interior, uint32_t width, uint32_t height,
                               int32_t lo, int32_t hi, int16_t* plane) {
    return wavefront16::interior16<Kind, Avx2Edges>(interior, width, height, lo, hi, plane);
}

#define TOVRA_OWN_WAVEFRONT
#include "plane/residual_kernels_simd.inc"
#undef TOVRA_OWN_WAVEFRONT

const ResidualKernels residual_kernels = {residual_symbols, divide_by_three, rebuild_plane};
}  // namespace tovra::avx2
