// The plain reference of the residual kernels: the scalar set's table.
#include "plane/residual_kernels.hpp"

#include <algorithm>

#include "plane/predict.hpp"

namespace tovra {
namespace scalar {

// Each row loop returns the OR of the symbols it wrote (see residual_symbols).
static uint32_t neighbour_differences_of_row0(const int16_t* __restrict row, uint32_t width,
                                              uint16_t* __restrict words,
                                              uint8_t* __restrict bytes) noexcept {
    uint32_t seen = 0;
    for (uint32_t c = 1; c < width; ++c) {
        const uint16_t s = zigzag16(row[c] - row[c - 1]);
        words[c - 1] = s;
        bytes[c - 1] = static_cast<uint8_t>(s);
        seen |= s;
    }
    return seen;
}

static uint32_t neighbour_differences_of_column0(const int16_t* __restrict plane, uint32_t height,
                                                 uint16_t* __restrict words,
                                                 uint8_t* __restrict bytes) noexcept {
    uint32_t seen = 0;
    for (uint32_t r = 1; r < height; ++r) {
        const size_t at = size_t(r) * PLANE_STRIDE;
        const uint16_t s = zigzag16(plane[at] - plane[at - PLANE_STRIDE]);
        words[r - 1] = s;
        bytes[r - 1] = static_cast<uint8_t>(s);
        seen |= s;
    }
    return seen;
}

// The median predictor in 16-bit lanes, so that the compiler's vectors hold
// twice as many samples as in the 32-bit form. Exact for any 16-bit samples:
// W + N - NW is used only when NW lies strictly between min(W, N) and
// max(W, N), and then it does too, so it never wraps; the residual modulo
// 2^16 is the same in 16 and in 32 bits. predict_as<PRED_MED> is the
// reference it must match.
static uint32_t median_interior_row(const int16_t* __restrict row, const int16_t* __restrict up,
                                    uint32_t width, uint16_t* __restrict words,
                                    uint8_t* __restrict bytes) noexcept {
    uint16_t seen = 0;
    for (uint32_t c = 1; c < width; ++c) {
        const int16_t w = row[c - 1], n = up[c], nw = up[c - 1];
        const int16_t lo = std::min(w, n), hi = std::max(w, n);
        const int16_t planar = static_cast<int16_t>(w + n - nw);
        const int16_t p = nw >= hi ? lo : (nw <= lo ? hi : planar);
        const uint16_t d = static_cast<uint16_t>(row[c] - p);
        const uint16_t s = static_cast<uint16_t>((d << 1) ^ (0u - (d >> 15)));
        words[c - 1] = s;
        bytes[c - 1] = static_cast<uint8_t>(s);
        seen = static_cast<uint16_t>(seen | s);
    }
    return seen;
}

// The average predictor in 16-bit lanes, as the median. (W + N + 1) >> 1
// needs 17 bits, but equals (W | N) - ((W ^ N) >> 1), which never leaves the
// 16-bit range: W + N = 2 (W & N) + (W ^ N) = 2 (W | N) - (W ^ N).
// predict_as<PRED_AVERAGE> is the reference it must match.
static uint32_t average_interior_row(const int16_t* __restrict row, const int16_t* __restrict up,
                                     uint32_t width, uint16_t* __restrict words,
                                     uint8_t* __restrict bytes) noexcept {
    uint16_t seen = 0;
    for (uint32_t c = 1; c < width; ++c) {
        const int16_t w = row[c - 1], n = up[c];
        const int16_t p = static_cast<int16_t>((w | n) - ((w ^ n) >> 1));
        const uint16_t d = static_cast<uint16_t>(row[c] - p);
        const uint16_t s = static_cast<uint16_t>((d << 1) ^ (0u - (d >> 15)));
        words[c - 1] = s;
        bytes[c - 1] = static_cast<uint8_t>(s);
        seen = static_cast<uint16_t>(seen | s);
    }
    return seen;
}

// Interior residuals of one row, columns 1..width-1; branch-free per kind.
template <uint32_t Kind>
static uint32_t interior_row(const int16_t* __restrict row, const int16_t* __restrict up,
                             uint32_t width, uint16_t* __restrict words,
                             uint8_t* __restrict bytes) noexcept {
    if constexpr (Kind == PRED_MED) {
        return median_interior_row(row, up, width, words, bytes);
    } else if constexpr (Kind == PRED_AVERAGE) {
        return average_interior_row(row, up, width, words, bytes);
    } else {
        uint32_t seen = 0;
        for (uint32_t c = 1; c < width; ++c) {
            const uint16_t s = zigzag16(row[c] - predict_as<Kind>(row[c - 1], up[c], up[c - 1]));
            words[c - 1] = s;
            bytes[c - 1] = static_cast<uint8_t>(s);
            seen |= s;
        }
        return seen;
    }
}

template <uint32_t Kind>
static uint32_t interior_symbols(const int16_t* plane, uint32_t width, uint32_t height,
                                 uint16_t* words, uint8_t* bytes) noexcept {
    uint32_t seen = 0;
    for (uint32_t r = 1; r < height; ++r) {
        const int16_t* row = plane + size_t(r) * PLANE_STRIDE;
        const size_t at = size_t(r - 1) * (width - 1);
        seen |= interior_row<Kind>(row, row - PLANE_STRIDE, width, words + at, bytes + at);
    }
    return seen;
}

bool residual_symbols(const int16_t* plane, uint32_t width, uint32_t height, uint32_t kind,
                      uint16_t* words, uint8_t* bytes) noexcept {
    uint32_t seen = neighbour_differences_of_row0(plane, width, words, bytes);
    seen |=
        neighbour_differences_of_column0(plane, height, words + (width - 1), bytes + (width - 1));
    const size_t interior = size_t(width - 1) + (height - 1);
    uint16_t* interior_words = words + interior;
    uint8_t* interior_bytes = bytes + interior;
    switch (kind) {
        case PRED_MED:
            seen |=
                interior_symbols<PRED_MED>(plane, width, height, interior_words, interior_bytes);
            break;
        case PRED_MEAN3:
            seen |=
                interior_symbols<PRED_MEAN3>(plane, width, height, interior_words, interior_bytes);
            break;
        case PRED_AVERAGE:
            seen |= interior_symbols<PRED_AVERAGE>(plane, width, height, interior_words,
                                                   interior_bytes);
            break;
        default:
            seen |=
                interior_symbols<PRED_ZERO>(plane, width, height, interior_words, interior_bytes);
            break;
    }
    // The OR of all symbols is below 256 exactly when each of them is: one
    // test after the pass instead of one per symbol.
    return seen < 256;
}

void divide_by_three(const int32_t* dividends, uint32_t count, int32_t* quotients) noexcept {
    for (uint32_t i = 0; i < count; ++i) quotients[i] = dividends[i] / 3;
}

static bool inside(int32_t v, int32_t lo, int32_t hi) noexcept {
    return v >= lo && v <= hi;
}

// Each sample depends on its west neighbour just rebuilt, so these loops are
// sequential by nature; the range test costs one predictable branch.
template <uint32_t Kind>
static bool rebuild_interior(const uint16_t* symbols, uint32_t width, uint32_t height, int32_t lo,
                             int32_t hi, int16_t* plane) noexcept {
    for (uint32_t r = 1; r < height; ++r) {
        int16_t* row = plane + size_t(r) * PLANE_STRIDE;
        const int16_t* up = row - PLANE_STRIDE;
        for (uint32_t c = 1; c < width; ++c) {
            const int32_t p = predict_as<Kind>(row[c - 1], up[c], up[c - 1]);
            const int16_t x = wrap16(p + unzigzag16(*symbols++));
            if (!inside(x, lo, hi)) return false;
            row[c] = x;
        }
    }
    return true;
}

bool rebuild_plane(const uint16_t* symbols, uint32_t width, uint32_t height, uint32_t predictor,
                   uint32_t first_sample_zigzag, int32_t lo, int32_t hi, int16_t* plane) noexcept {
    if (predictor >= PREDICTOR_KIND_COUNT) return false;
    const int16_t first = wrap16(unzigzag16(first_sample_zigzag));
    if (!inside(first, lo, hi)) return false;
    plane[0] = first;

    for (uint32_t c = 1; c < width; ++c) {
        const int16_t x = wrap16(plane[c - 1] + unzigzag16(*symbols++));
        if (!inside(x, lo, hi)) return false;
        plane[c] = x;
    }
    for (uint32_t r = 1; r < height; ++r) {
        const size_t at = size_t(r) * PLANE_STRIDE;
        const int16_t x = wrap16(plane[at - PLANE_STRIDE] + unzigzag16(*symbols++));
        if (!inside(x, lo, hi)) return false;
        plane[at] = x;
    }
    switch (predictor) {
        case PRED_MED:
            return rebuild_interior<PRED_MED>(symbols, width, height, lo, hi, plane);
        case PRED_MEAN3:
            return rebuild_interior<PRED_MEAN3>(symbols, width, height, lo, hi, plane);
        case PRED_AVERAGE:
            return rebuild_interior<PRED_AVERAGE>(symbols, width, height, lo, hi, plane);
        default:
            return rebuild_interior<PRED_ZERO>(symbols, width, height, lo, hi, plane);
    }
}

const ResidualKernels residual_kernels = {residual_symbols, divide_by_three, rebuild_plane};

}  // namespace scalar

// One table per level: every level has a set of its own.
static const KernelTables<ResidualKernels> RESIDUAL_KERNELS_BY_LEVEL = {
    {&scalar::residual_kernels, &sse41::residual_kernels, &avx2::residual_kernels,
     &avx512::residual_kernels}};

const ResidualKernels& residual_kernels_for(SimdLevel level) noexcept {
    return RESIDUAL_KERNELS_BY_LEVEL.of(level);
}

const ResidualKernels& residual_kernels() noexcept {
    static const ResidualKernels& chosen = residual_kernels_for(simd_level());
    return chosen;
}

}  // namespace tovra
