#include "plane/select_predictor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "plane/plane_fixtures.hpp"

namespace tovra {
namespace {

struct Histogram {
    uint32_t bins[HISTOGRAM_BINS] = {};
};

Histogram histogram_of(std::initializer_list<std::pair<uint32_t, uint32_t>> bin_counts) {
    Histogram h;
    for (const auto& [bin, count] : bin_counts) h.bins[bin] = count;
    return h;
}

uint64_t bits_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

TEST(EstimateEntropy, gives_the_exact_doubles_of_known_histograms) {
    const Histogram one_value = histogram_of({{37, 1}});
    EXPECT_EQ(estimate_entropy(one_value.bins, 1), -2.220446049250313e-16);
    EXPECT_EQ(estimate_entropy(one_value.bins, 1), -0x1p-52);

    const Histogram two_values = histogram_of({{0, 3}, {200, 3}});
    EXPECT_EQ(estimate_entropy(two_values.bins, 6), 0.9999999999999998);

    Histogram all_values;
    for (uint32_t& count : all_values.bins) count = 1;
    EXPECT_EQ(estimate_entropy(all_values.bins, 256), 7.999999999999999);
}

TEST(EstimateEntropy, adds_the_bins_in_eight_partial_sums_combined_in_a_fixed_order) {
    // Bins 1, 2, 3 land in partial sums 1, 2, 3. One running sum, or the pairs
    // combined as (c0 + c1) + (c2 + c3), give 0x1.916e9c29a904ap+0 instead.
    const Histogram h = histogram_of({{1, 9}, {2, 8}, {3, 6}});
    EXPECT_EQ(estimate_entropy(h.bins, 23), 0x1.916e9c29a904bp+0);
}

TEST(LowestEstimate, keeps_the_lower_kind_on_equal_estimates) {
    const struct {
        double e[4];
        uint32_t winner;
    } cases[] = {
        {{1.0, 1.0, 1.0, 1.0}, 0},  // all equal
        {{1.0, 1.0, 2.0, 2.0}, 0},  // e0 = e1
        {{2.0, 1.0, 1.0, 3.0}, 1},  // e2 equal to the best so far does not displace it
        {{2.0, 1.0, 2.0, 1.0}, 1},  // nor does e3
        {{1.0, 2.0, 1.0, 1.0}, 0},
        {{3.0, 2.0, 1.0, 1.0}, 2},
        {{3.0, 3.0, 3.0, 2.0}, 3},
        {{4.0, 3.0, 2.0, 1.0}, 3},
        {{0.5, 0.5 + 0x1p-53, 0.5, 0.5 - 0x1p-54}, 3},  // one ulp decides
    };
    for (const auto& c : cases) EXPECT_EQ(lowest_estimate(c.e), c.winner);
}

TEST(TrialHistogram, counts_one_byte_per_grid_position) {
    const struct {
        uint32_t width, height, positions;
    } cases[] = {{9, 9, 1},       {10, 9, 1},       {11, 9, 2},
                 {200, 200, 529}, {300, 300, 1156}, {9, 300, 34}};
    const Plane plane = random_plane(-255, 255, 5);
    for (const auto& c : cases) {
        EXPECT_EQ(trial_grid_count(c.width, c.height), c.positions);
        for (uint32_t kind = 0; kind < PREDICTOR_KIND_COUNT; ++kind) {
            Histogram h;
            trial_histogram(plane.data(), c.width, c.height, kind, h.bins);
            uint32_t sum = 0;
            for (uint32_t count : h.bins) sum += count;
            EXPECT_EQ(sum, c.positions) << c.width << " x " << c.height << " kind " << kind;
        }
    }
}

TEST(SelectPredictor, one_grid_position_gives_equal_estimates_and_the_median_predictor) {
    const Plane plane = random_plane(0, 255, 11);
    EXPECT_EQ(select_predictor(plane.data(), 9, 9), PRED_MED);
    Histogram h;
    trial_histogram(plane.data(), 9, 9, PRED_ZERO, h.bins);
    EXPECT_EQ(estimate_entropy(h.bins, 1), -0x1p-52);
}

TEST(SelectPredictor, constant_plane_chooses_the_median_predictor) {
    const Plane plane(PLANE_CELLS, 77);
    EXPECT_EQ(select_predictor(plane.data(), 300, 300), PRED_MED);
}

// Neighbourhoods on which one predictor hits every grid sample exactly while
// the others leave two or more residual values (d cycles through 1..4).
Neighbourhood median_exact(uint32_t i) {
    const int32_t d = int32_t(i % 4) + 1;  // NW <= min(W, N): MED = max = x
    return {100, 100 + 2 * d, 100, 100 + 2 * d};
}
Neighbourhood mean3_exact(uint32_t i) {
    const int32_t d = int32_t(i % 4);  // W = N: MED = AVERAGE = W, MEAN3 = W + d
    return {50, 50, 50 - 3 * d, 50 + d};
}
Neighbourhood average_exact(uint32_t i) {
    const int32_t d = int32_t(i % 4) + 1;  // NW >= max: MED = W; MEAN3 = W + 2d/3
    return {-20, -20 + 2 * d, -20 + 2 * d, -20 + d};
}
Neighbourhood zero_exact(uint32_t i) {
    const int32_t d = int32_t(i % 4) + 1;  // every other predictor gives x - d
    return {9 - d, 9 - d, 9 - d, 9};
}
// The trial bytes are residuals modulo 256: -1 and 255 share bin 255, 1 and
// -255 share bin 1. Were they apart, the median residuals would be worth one
// bit and the zero predictor (x of two unequal kinds, about 0.8 bits) would win.
Neighbourhood minus_one_or_255(uint32_t i) {
    const int32_t x = i % 4 == 3 ? 20 : 10;
    const int32_t residual = i % 2 ? 255 : -1;
    return {x - residual, x - residual, x - residual, x};
}
Neighbourhood one_or_minus_255(uint32_t i) {
    const int32_t x = i % 4 == 3 ? 20 : 10;
    const int32_t residual = i % 2 ? -255 : 1;
    return {x - residual, x - residual, x - residual, x};
}

TEST(SelectPredictor, chooses_the_predictor_with_the_lowest_estimate) {
    const struct {
        const char* name;
        Neighbourhood (*recipe)(uint32_t);
        uint32_t winner;
    } cases[] = {
        {"median exact", median_exact, PRED_MED},
        {"mean3 exact", mean3_exact, PRED_MEAN3},
        {"average exact", average_exact, PRED_AVERAGE},
        {"zero exact", zero_exact, PRED_ZERO},
        {"-1 and 255 in one bin", minus_one_or_255, PRED_MED},
        {"1 and -255 in one bin", one_or_minus_255, PRED_MED},
    };
    for (const auto& c : cases) {
        for (uint32_t side : {20u, 199u, 300u}) {
            const Plane plane = plane_with_grid(side, side, c.recipe);
            EXPECT_EQ(select_predictor(plane.data(), side, side), c.winner)
                << c.name << ", " << side << " x " << side;
        }
    }
}

// The estimate with each multiply-add fused, as a contracting compiler would build it.
double fused_estimate(const uint32_t histogram[HISTOGRAM_BINS], uint32_t n) {
    const double inv = 1.0 / n;
    double partial[8] = {};
    for (uint32_t i = 0; i < HISTOGRAM_BINS; ++i) {
        const double p = histogram[i] * inv;
        const uint64_t bits = bits_of(p);
        const int32_t exponent = int32_t((bits >> 52) & 0x7FF);
        const uint64_t mantissa_bits = (bits & 0x800FFFFFFFFFFFFFull) | (uint64_t{1023} << 52);
        double m;
        std::memcpy(&m, &mantissa_bits, sizeof m);
        const double offset = double(exponent - 1024) + LOG2_K_MINUS_TWO_THIRDS;
        const double minus_log2 = std::fma(std::fma(m, LOG2_K_THIRD, -2.0), m, -offset);
        partial[i % 8] = std::fma(minus_log2, p, partial[i % 8]);
    }
    return ((partial[0] + partial[4]) + (partial[2] + partial[6])) +
           ((partial[1] + partial[5]) + (partial[3] + partial[7]));
}

// Two histograms of 121 bytes with the same counts in different bins: rounded
// step by step their estimates are equal, fused the zero predictor's is lower.
TEST(SelectPredictor, rounds_every_operation_on_its_own_so_a_fused_tie_break_cannot_differ) {
    const Histogram zero_bins = histogram_of({{14, 98}, {57, 7}, {250, 16}});
    const Histogram other_bins = histogram_of({{39, 16}, {113, 98}, {159, 7}});
    const auto recipe = [](uint32_t i) {
        const int32_t x = i < 98 ? 14 : i < 105 ? 57 : 250;
        const int32_t residual = i < 16 ? 39 : i < 114 ? 113 : 159;
        return Neighbourhood{x - residual, x - residual, x - residual, x};
    };
    const Plane plane = plane_with_grid(100, 100, recipe);
    const uint32_t n = trial_grid_count(100, 100);
    ASSERT_EQ(n, 121u);
    for (uint32_t kind = 0; kind < PREDICTOR_KIND_COUNT; ++kind) {
        Histogram h;
        trial_histogram(plane.data(), 100, 100, kind, h.bins);
        const Histogram& expected = kind == PRED_ZERO ? zero_bins : other_bins;
        ASSERT_EQ(0, std::memcmp(h.bins, expected.bins, sizeof h.bins)) << "kind " << kind;
    }

    const double unfused_zero = estimate_entropy(zero_bins.bins, n);
    const double unfused_other = estimate_entropy(other_bins.bins, n);
    EXPECT_EQ(unfused_zero, unfused_other);
    EXPECT_EQ(unfused_zero, 0x1.bcabaea1a100bp-1);
    EXPECT_LT(fused_estimate(zero_bins.bins, n), fused_estimate(other_bins.bins, n));

    EXPECT_EQ(select_predictor(plane.data(), 100, 100), PRED_MED);  // fused: PRED_ZERO
}

}  // namespace
}  // namespace tovra
