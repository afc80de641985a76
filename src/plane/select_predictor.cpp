// Trial of the four predictors on the sparse grid and the entropy estimate
// that ranks them.
#include "plane/select_predictor.hpp"

#include <cstring>

namespace tovra {

static double double_from_bits(uint64_t bits) noexcept {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

const double LOG2_K_THIRD = double_from_bits(LOG2_K_THIRD_BITS);
const double LOG2_K_MINUS_TWO_THIRDS = double_from_bits(LOG2_K_MINUS_TWO_THIRDS_BITS);

static uint8_t low_byte(int32_t residual) noexcept {
    return static_cast<uint8_t>(static_cast<uint32_t>(residual));
}

// 34 x 34 positions on the largest (300 x 300) plane.
static constexpr uint32_t MAX_TRIAL_BYTES = 1156;
static_assert(MAX_TRIAL_BYTES == ((MAX_PIECE_LENGTH - 2) / TRIAL_GRID_STEP + 1) *
                                     ((MAX_PIECE_LENGTH - 2) / TRIAL_GRID_STEP + 1),
              "trial grid of the largest plane");

// Trial bytes of all four predictors in grid order (rows 1, 10, 19 ..., each
// left to right), trial[k][t] for predictor k: one pass over the grid loads
// each neighbourhood once rather than once per predictor.
static uint32_t gather_trial_bytes(const int16_t* plane, uint32_t width, uint32_t height,
                                   uint8_t trial[PREDICTOR_KIND_COUNT][MAX_TRIAL_BYTES]) noexcept {
    uint32_t t = 0;
    for (uint32_t r = 1; r < height; r += TRIAL_GRID_STEP) {
        const int16_t* row = plane + size_t(r) * PLANE_STRIDE;
        const int16_t* up = row - PLANE_STRIDE;
        for (uint32_t c = 1; c < width; c += TRIAL_GRID_STEP, ++t) {
            const int32_t x = row[c], w = row[c - 1], n = up[c], nw = up[c - 1];
            trial[PRED_MED][t] = low_byte(x - predict_as<PRED_MED>(w, n, nw));
            trial[PRED_MEAN3][t] = low_byte(x - predict_as<PRED_MEAN3>(w, n, nw));
            trial[PRED_AVERAGE][t] = low_byte(x - predict_as<PRED_AVERAGE>(w, n, nw));
            trial[PRED_ZERO][t] = low_byte(x);
        }
    }
    return t;
}

// Four interleaved tables keep consecutive increments of one bin from waiting
// on each other; byte t goes to table t mod 4, the tail of n mod 4 bytes to
// table 0. The merged counts equal those of a single table.
static void count_trial_bytes(const uint8_t* trial, uint32_t n,
                              uint32_t histogram[HISTOGRAM_BINS]) noexcept {
    uint32_t tables[4][HISTOGRAM_BINS] = {};
    const uint32_t body = n & ~3u;
    for (uint32_t t = 0; t < body; t += 4) {
        ++tables[0][trial[t]];
        ++tables[1][trial[t + 1]];
        ++tables[2][trial[t + 2]];
        ++tables[3][trial[t + 3]];
    }
    for (uint32_t t = body; t < n; ++t) ++tables[0][trial[t]];
    for (uint32_t i = 0; i < HISTOGRAM_BINS; ++i)
        histogram[i] = tables[0][i] + tables[1][i] + tables[2][i] + tables[3][i];
}

void trial_histogram(const int16_t* plane, uint32_t width, uint32_t height, uint32_t kind,
                     uint32_t histogram[HISTOGRAM_BINS]) noexcept {
    uint8_t trial[PREDICTOR_KIND_COUNT][MAX_TRIAL_BYTES];
    const uint32_t n = gather_trial_bytes(plane, width, height, trial);
    count_trial_bytes(trial[kind < PREDICTOR_KIND_COUNT ? kind : PRED_ZERO], n, histogram);
}

// p x (-log2 p), with log2 of the mantissa m in [1, 2) replaced by the
// quadratic -m^2/3 + 2m - 5/3 (exact at m = 1 and m = 2). An empty bin has
// p = 0, m = 1 and gives exactly 0. The expression is written one rounded
// operation at a time; the build forbids contracting it into fused multiply-adds.
static double entropy_term(double p) noexcept {
    uint64_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    const int32_t biased_exponent = static_cast<int32_t>((bits >> 52) & 0x7FFu);
    const uint64_t mantissa_bits = (bits & 0x800FFFFFFFFFFFFFull) | (uint64_t{1023} << 52);
    const double m = double_from_bits(mantissa_bits);

    const double scaled = m * LOG2_K_THIRD;
    const double shifted = scaled - 2.0;
    const double quadratic = shifted * m;
    const double exponent = static_cast<double>(biased_exponent - 1024);
    const double offset = exponent + LOG2_K_MINUS_TWO_THIRDS;
    const double minus_log2 = quadratic - offset;
    return minus_log2 * p;
}

double estimate_entropy(const uint32_t histogram[HISTOGRAM_BINS], uint32_t n) noexcept {
    const double inv = 1.0 / static_cast<double>(n);
    double partial[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (uint32_t i = 0; i < HISTOGRAM_BINS; i += 8) {
        for (uint32_t j = 0; j < 8; ++j) {
            const double p = static_cast<double>(histogram[i + j]) * inv;
            partial[j] += entropy_term(p);
        }
    }
    const double c0 = partial[0] + partial[4];
    const double c1 = partial[1] + partial[5];
    const double c2 = partial[2] + partial[6];
    const double c3 = partial[3] + partial[7];
    return (c0 + c2) + (c1 + c3);
}

uint32_t lowest_estimate(const double estimates[PREDICTOR_KIND_COUNT]) noexcept {
    uint32_t best = 0;
    double lowest = estimates[0];
    for (uint32_t k = 1; k < PREDICTOR_KIND_COUNT; ++k) {
        if (estimates[k] < lowest) {
            best = k;
            lowest = estimates[k];
        }
    }
    return best;
}

// All four predictors' histograms in one pass: each step increments one bin
// of each of four tables, so consecutive increments of one table are four
// apart, as with count_trial_bytes's lanes, and only 4 KiB are cleared and
// nothing merged per plane.
static void count_all_trial_bytes(
    const uint8_t trial[PREDICTOR_KIND_COUNT][MAX_TRIAL_BYTES], uint32_t n,
    uint32_t histograms[PREDICTOR_KIND_COUNT][HISTOGRAM_BINS]) noexcept {
    std::memset(histograms, 0, sizeof(uint32_t) * PREDICTOR_KIND_COUNT * HISTOGRAM_BINS);
    for (uint32_t t = 0; t < n; ++t) {
        ++histograms[0][trial[0][t]];
        ++histograms[1][trial[1][t]];
        ++histograms[2][trial[2][t]];
        ++histograms[3][trial[3][t]];
    }
}

uint32_t select_predictor(const int16_t* plane, uint32_t width, uint32_t height) noexcept {
    static_assert(PREDICTOR_KIND_COUNT == 4, "one table per predictor in count_all_trial_bytes");
    double estimates[PREDICTOR_KIND_COUNT];
    uint32_t histograms[PREDICTOR_KIND_COUNT][HISTOGRAM_BINS];
    uint8_t trial[PREDICTOR_KIND_COUNT][MAX_TRIAL_BYTES];
    const uint32_t n = gather_trial_bytes(plane, width, height, trial);
    // One row or one column: no interior to predict, and the reader expects 0.
    if (n == 0) return PRED_MED;
    count_all_trial_bytes(trial, n, histograms);
    for (uint32_t k = 0; k < PREDICTOR_KIND_COUNT; ++k)
        estimates[k] = estimate_entropy(histograms[k], n);
    return lowest_estimate(estimates);
}

}  // namespace tovra
