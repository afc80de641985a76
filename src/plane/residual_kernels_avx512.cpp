// Residual kernels in 512-bit vectors; built with AVX-512 F, BW, VL and DQ
// (see CMakeLists.txt).
#include "plane/flat_band.hpp"
#include "plane/predict.hpp"
#include "plane/residual_kernels.hpp"
#include "plane/wavefront16.hpp"
#include "support/vec_avx512.hpp"

namespace tovra::avx512 {
// Planes narrower than one 512-bit vector take the 256-bit kernels.
namespace narrower = ::tovra::avx2;

// ---- The reader's wavefront, 16 rows in one 256-bit vector --------------------
//
// plane/wavefront16.hpp, with AVX-512's edges: north is one two-source
// permute (vpermt2w), and a store that hangs over the tile's edge is one
// masked store (no read-back, no fault past the plane).

struct Avx512Edges {
    using V16 = wavefront16::V16;
    using Band16 = wavefront16::Band16;

    // Lane 0 from the row above (index 16), lane i from lane i - 1 of prev.
    static V16 up_one_lane(V16 prev, int16_t above) {
        const V16 up_one = _mm256_setr_epi16(16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
        return _mm256_permutex2var_epi16(prev, up_one,
                                         _mm256_castsi128_si256(_mm_cvtsi32_si128(above)));
    }

    static V16 north_first(V16 prev, int16_t above0) { return up_one_lane(prev, above0); }

    static V16 north(V16 prev, const Band16& f, uint32_t t) {
        return up_one_lane(prev, wavefront16::above_at(f, t));
    }

    static V16 keep_column0(V16 x, V16 start, uint32_t t) {
        return _mm256_mask_mov_epi16(x, static_cast<__mmask16>(0xFFFEu << t), start);
    }

    static void store_edge(Band16& f, int16_t* row, int32_t c, V16 x) {
        const int32_t last = static_cast<int32_t>(f.columns);
        const int32_t from = c < 1 ? 1 - c : 0;                    // first lane inside
        const int32_t to = last - c + 1 < 16 ? last - c + 1 : 16;  // one past the last
        if (to <= from) return;
        const __mmask16 inside = static_cast<__mmask16>(((1u << to) - 1u) & ~((1u << from) - 1u));
        _mm256_mask_storeu_epi16(row + c, inside, x);
        f.low = _mm256_mask_min_epi16(f.low, inside, f.low, x);
        f.high = _mm256_mask_max_epi16(f.high, inside, f.high, x);
    }
};

template <uint32_t Kind>
static bool wavefront_interior(const uint16_t* interior, uint32_t width, uint32_t height,
                               int32_t lo, int32_t hi, int16_t* plane) {
    return wavefront16::interior16<Kind, Avx512Edges>(interior, width, height, lo, hi, plane);
}

#define TOVRA_OWN_WAVEFRONT
#include "plane/residual_kernels_simd.inc"
#undef TOVRA_OWN_WAVEFRONT

const ResidualKernels residual_kernels = {residual_symbols, divide_by_three, rebuild_plane};
}  // namespace tovra::avx512
