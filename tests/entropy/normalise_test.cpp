/*
 * Checks the scaling of symbol counts to slot counts that add up to 2^L, first on small worked
 * histograms, then on random ones. A present symbol gets a positive slot count or the mark -1,
 * which also takes one slot; an absent one gets 0. Refusals are covered too: a histogram with a
 * single symbol, and a table log below what minimum_table_log gives for it.
 */
#include "entropy/normalise.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "entropy/entropy_fixtures.hpp"
#include "format/format.hpp"

namespace tovra {
namespace {

// The last entry of `counts` is taken as the largest symbol, so the list must not be empty. EXPECT
// is used because a fatal ASSERT cannot stand in a function that returns a value.
std::vector<int16_t> normalised(const std::vector<uint32_t>& counts, uint32_t L) {
    uint32_t total = 0;
    for (uint32_t c : counts) total += c;
    std::vector<int16_t> norm(counts.size(), 99);
    EXPECT_TRUE(
        normalise_counts(norm.data(), L, counts.data(), total, uint32_t(counts.size() - 1)));
    return norm;
}

TEST(NormaliseCounts, reproduces_the_worked_roundings) {
    using V = std::vector<int16_t>;
    // Rare symbols take one slot each; the largest absorbs the excess of 1.
    EXPECT_EQ(normalised({990, 5, 5}, 5), (V{30, -1, -1}));
    // 4.512 stays 4 (threshold 0.5245), 2.496 becomes 3 (0.4810), 24.992 gets the spare slot.
    EXPECT_EQ(normalised({141, 78, 781}, 5), (V{4, 3, 25}));
    // Overshoot of 2 against a largest count of 5: the proportional fallback decides.
    EXPECT_EQ(normalised({11, 14, 19, 18, 10, 18, 19, 16}, 5), (V{3, 3, 5, 5, 3, 4, 5, 4}));
    // A total of 8 over 32 slots gives exactly 4 slots per occurrence, so nothing is rounded.
    EXPECT_EQ(normalised({6, 2}, 5), (V{24, 8}));
}

// The 99s show that a refusal leaves the output as it was, so a caller must check the result
// before using it.
TEST(NormaliseCounts, leaves_a_single_symbol_histogram_untouched) {
    const std::vector<uint32_t> counts = {0, 0, 40};
    std::vector<int16_t> norm(3, 99);
    EXPECT_FALSE(normalise_counts(norm.data(), 5, counts.data(), 40, 2));
    EXPECT_EQ(norm, (std::vector<int16_t>{99, 99, 99}));
}

TEST(NormaliseCounts, refuses_a_table_log_below_the_minimum) {
    EXPECT_EQ(minimum_table_log(100, 200), 7u);
    EXPECT_EQ(minimum_table_log(20, 200), 5u);
    EXPECT_EQ(minimum_table_log(1000, 0), 2u);
    std::vector<uint32_t> counts(201, 0);
    counts[0] = 80;
    counts[200] = 20;
    std::vector<int16_t> norm(201);
    EXPECT_FALSE(normalise_counts(norm.data(), 5, counts.data(), 100, 200));
    // Same two symbols and same L = 5, but a total of 20 lowers the minimum from 7 to 5, so the
    // call now succeeds.
    counts[0] = 10;
    counts[200] = 10;
    EXPECT_TRUE(normalise_counts(norm.data(), 5, counts.data(), 20, 200));
}

// Slots add up to 2^L, present symbols get slots and absent ones none, for
// both methods (the fallback is also run directly on every histogram).
TEST(NormaliseCounts, every_result_fills_the_table_exactly) {
    std::mt19937 rng(7);
    // Sized for the largest alphabet drawn below, 2 + 1023, and reused, so an absent symbol that
    // was not set to 0 could show an older value.
    std::vector<int16_t> norm(1025);
    for (int trial = 0; trial < 3000; ++trial) {
        const uint32_t alphabet = 2 + fixtures::below(rng, trial % 2 ? 1024 : 40);
        const uint32_t total = 2 + fixtures::below(rng, trial % 3 ? 2000 : 90000);
        std::vector<uint32_t> counts(alphabet, 0);
        const double skew = 0.2 + fixtures::below(rng, 100) / 25.0;
        std::geometric_distribution<uint32_t> pick(1.0 / (1.0 + skew));
        for (uint32_t i = 0; i < total; ++i) ++counts[pick(rng) % alphabet];
        // The skewed draw often leaves the top of the alphabet empty; the largest symbol passed on
        // must be one that occurs. The total is at least 2, so the search ends.
        uint32_t max_symbol = alphabet - 1;
        while (counts[max_symbol] == 0) --max_symbol;
        uint32_t max_count = 0;
        for (uint32_t c : counts) max_count = c > max_count ? c : max_count;
        // One symbol holding the whole total is refused, as tested above.
        if (max_count == total) continue;
        for (uint32_t L = minimum_table_log(total, max_symbol); L <= MAX_TABLE_LOG; ++L) {
            // The minimum can come out as low as 2, so logs under the format's own lower limit are
            // passed over.
            if (L < MIN_TABLE_LOG) continue;
            for (int method = 0; method < 2; ++method) {
                const bool r =
                    method == 0 ? normalise_counts(norm.data(), L, counts.data(), total, max_symbol)
                                : normalise_counts_fallback(norm.data(), L, counts.data(), total,
                                                            max_symbol);
                ASSERT_TRUE(r) << "trial " << trial << " L " << L;
                uint32_t slots = 0;
                for (uint32_t s = 0; s <= max_symbol; ++s) {
                    ASSERT_EQ(counts[s] == 0, norm[s] == 0) << "symbol " << s;
                    ASSERT_GE(norm[s], -1);
                    // For example 30, -1, -1 adds up as 30 + 1 + 1 = 32, which is 2^5.
                    slots += norm[s] == -1 ? 1u : uint32_t(norm[s]);
                }
                ASSERT_EQ(slots, 1u << L) << "trial " << trial << " L " << L;
            }
        }
    }
}

}  // namespace
}  // namespace tovra
