// The four spatial predictors and the zigzag map of residuals to symbols.
//
// Every interior sample x[r][c] (r >= 1, c >= 1) is estimated from three
// neighbours a reader has already rebuilt:
//
//        c-1   c
//   r-1 [ NW ][ N ]
//   r   [ W  ][ x ]
//
//   kind  name           P
//   0     PRED_MED       median of W, N and W + N - NW
//   1     PRED_MEAN3     (2W + 2N - NW) / 3, truncated toward zero
//   2     PRED_AVERAGE   (W + N + 1) >> 1, arithmetic shift (halves round up)
//   3     PRED_ZERO      0
//
// The residual x - P is formed in 32 bits and reduced to signed 16 bits; the
// symbol is zigzag16 of it (0, -1, 1, -2, 2 ... -> 0, 1, 2, 3, 4 ...). A reader
// recomputes every prediction, so these formulas are part of the format.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tovra {

enum PredictorKind : uint32_t { PRED_MED = 0, PRED_MEAN3 = 1, PRED_AVERAGE = 2, PRED_ZERO = 3 };
inline constexpr uint32_t PREDICTOR_KIND_COUNT = 4;

// One predictor as a compile-time choice, so that a row loop over it carries
// no branch on the kind and can be vectorised. No intermediate overflows 32
// bits for 16-bit inputs: |2W + 2N - NW| <= 163,839 and W + N + 1 needs 17 bits.
template <uint32_t Kind>
inline int32_t predict_as(int32_t w, int32_t n, int32_t nw) noexcept {
    static_assert(Kind < PREDICTOR_KIND_COUNT, "four predictors");
    if constexpr (Kind == PRED_MED) {
        // If NW >= max(W, N) the value is min(W, N); if NW <= min(W, N) it is
        // max(W, N); otherwise W + N - NW, which then lies strictly between.
        // All three cases are W + N - NW clamped to [min, max].
        const int32_t lo = std::min(w, n);
        const int32_t hi = std::max(w, n);
        return std::max(lo, std::min(hi, w + n - nw));
    } else if constexpr (Kind == PRED_MEAN3) {
        return (2 * w + 2 * n - nw) / 3;  // C++ division truncates toward zero
    } else if constexpr (Kind == PRED_AVERAGE) {
        return (w + n + 1) >> 1;  // arithmetic shift: floor, also for negative sums
    } else {
        return 0;
    }
}

// The predictor chosen at run time; kind must be below 4 (PRED_ZERO otherwise).
inline int32_t predict(PredictorKind kind, int32_t w, int32_t n, int32_t nw) noexcept {
    switch (kind) {
        case PRED_MED:
            return predict_as<PRED_MED>(w, n, nw);
        case PRED_MEAN3:
            return predict_as<PRED_MEAN3>(w, n, nw);
        case PRED_AVERAGE:
            return predict_as<PRED_AVERAGE>(w, n, nw);
        default:
            return predict_as<PRED_ZERO>(w, n, nw);
    }
}

// (d << 1) XOR (d >> 15) of d reduced to signed 16 bits, the shift arithmetic.
// Worked on the unsigned bit pattern: bit 15 is the sign of the reduced value.
inline uint16_t zigzag16(int32_t d) noexcept {
    const uint32_t bits = static_cast<uint32_t>(d);
    const uint32_t sign_fill = 0u - ((bits >> 15) & 1u);
    return static_cast<uint16_t>((bits << 1) ^ sign_fill);
}

// The inverse of zigzag16: the signed 16-bit residual of a symbol, widened.
inline int32_t unzigzag16(uint32_t symbol) noexcept {
    const uint32_t s = symbol & 0xFFFFu;
    const uint32_t bits = (s >> 1) ^ (0u - (s & 1u));
    return static_cast<int16_t>(static_cast<uint16_t>(bits));
}

// Reduction of a 32-bit value to signed 16 bits (two's complement wrap).
inline int16_t wrap16(int32_t v) noexcept {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

}  // namespace tovra
