/*
 * Checks the symbol counters for bytes and words by running two implementations over the same
 * input and comparing whole count arrays and summaries. The one-lane byte count vouches for the
 * four-lane one, which then serves as reference for the kernel set of each available SIMD level.
 * Word counters are compared in the same way and must also return false for a symbol above 1024.
 * Lane scratch is static and reused between calls, and the output arrays start uninitialised, so a
 * counter that fails to clear either one gives wrong totals.
 */
#include "entropy/histogram.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "entropy/entropy_fixtures.hpp"
#include "format/format.hpp"

namespace tovra {
namespace {

TEST(ByteHistogram, four_lanes_count_the_same_as_one_for_every_split_of_lanes_and_tail) {
    static LaneCounts lanes;
    // The short lengths fall on and beside 16, 20 and 36, to vary how many symbols are left for
    // the tail.
    for (uint32_t n : {1u, 3u, 15u, 16u, 17u, 19u, 20u, 21u, 35u, 36u, 37u, 1499u, 1500u, 89999u}) {
        for (uint32_t seed : {1u, 2u}) {
            // Seed 1 spreads the symbols over the full byte range, while seed 2 piles them on a
            // few small values, so the same counter is hit again and again.
            const auto symbols =
                fixtures::narrow(seed == 1 ? fixtures::flat_symbols(n, 255, n)
                                           : fixtures::geometric_symbols(n, 3.0, 255, n));
            uint32_t plain[BYTE_ALPHABET], four[BYTE_ALPHABET];
            const HistogramSummary a = count_byte_symbols(symbols.data(), n, plain);
            const HistogramSummary b = count_byte_symbols_4lane(symbols.data(), n, four, lanes);
            ASSERT_EQ(std::vector<uint32_t>(plain, plain + 256),
                      std::vector<uint32_t>(four, four + 256))
                << "n = " << n;
            EXPECT_EQ(a.max_symbol, b.max_symbol);
            EXPECT_EQ(a.max_count, b.max_count);
        }
    }
}

// Every set's byte count against the plain 4-lane one: small symbols only
// (the vector counters), large ones only (the packed rest, more of them than
// one batch of it), a mix, one value long enough to make the byte counters
// wrap if they were not flushed, and mostly large ones with some small (the
// switch to the plain count part way); lengths around the 64-byte block.
TEST(ByteHistogram, every_kernel_set_counts_as_the_plain_four_lanes) {
    static LaneCounts lanes;
    const auto filled = [](uint32_t n, uint32_t seed, int kind) {
        std::vector<uint8_t> b;
        if (kind == 0) b = fixtures::narrow(fixtures::geometric_symbols(n, 2.0, 15, seed));
        if (kind == 1) b = fixtures::narrow(fixtures::flat_symbols(n, 255, seed));
        if (kind == 2) b = fixtures::narrow(fixtures::geometric_symbols(n, 6.0, 255, seed));
        if (kind == 3) b.assign(n, 7);
        if (kind == 4) b = fixtures::narrow(fixtures::geometric_symbols(n, 40.0, 255, seed));
        // Setting bit 4 lifts the small values out of the range below 16: 3 becomes 19, and 200
        // becomes 216.
        if (kind == 1)
            for (uint8_t& x : b) x = static_cast<uint8_t>(x | 16);  // none below 16
        return b;
    };
    // 1536 is 24 blocks of 64 bytes, tried with one byte less and one more. 16320 is 255 blocks
    // and 16384 is 256, either side of the point where a byte counter raised once per block would
    // wrap.
    for (uint32_t n : {1500u, 1535u, 1536u, 1537u, 4001u, 16320u, 16384u, 89999u, 90000u}) {
        for (int kind = 0; kind < 5; ++kind) {
            const std::vector<uint8_t> symbols = filled(n, n + uint32_t(kind), kind);
            uint32_t want[BYTE_ALPHABET];
            const HistogramSummary w = count_byte_symbols_4lane(symbols.data(), n, want, lanes);
            for (uint32_t level = 0; level < SIMD_LEVEL_COUNT; ++level) {
                const SimdLevel l = static_cast<SimdLevel>(level);
                // A set the processor lacks must not be called, since its instructions could not
                // run; such levels are skipped, not failed.
                if (!simd_level_available(l)) continue;
                uint32_t got[BYTE_ALPHABET];
                const HistogramSummary g =
                    histogram_kernels_for(l).count_byte_symbols(symbols.data(), n, got, lanes);
                ASSERT_EQ(std::vector<uint32_t>(got, got + 256),
                          std::vector<uint32_t>(want, want + 256))
                    << simd_level_name(l) << " n " << n << " kind " << kind;
                EXPECT_EQ(g.max_symbol, w.max_symbol);
                EXPECT_EQ(g.max_count, w.max_count);
            }
        }
    }
}

TEST(ByteHistogram, reports_largest_symbol_and_largest_count) {
    const std::vector<uint8_t> symbols = {3, 0, 3, 7, 3, 0};
    uint32_t counts[BYTE_ALPHABET];
    const HistogramSummary h = count_byte_symbols(symbols.data(), 6, counts);
    EXPECT_EQ(h.max_symbol, 7u);
    EXPECT_EQ(h.max_count, 3u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[3], 3u);
    EXPECT_EQ(counts[7], 1u);
}

TEST(WordHistogram, accepts_1024_and_fails_on_1025) {
    uint32_t counts[WORD_ALPHABET];
    HistogramSummary h;
    const std::vector<uint16_t> top = {5, 1024, 5};
    EXPECT_TRUE(count_word_symbols(top.data(), 3, counts, h));
    EXPECT_EQ(h.max_symbol, 1024u);
    EXPECT_EQ(h.max_count, 2u);
    // The bad symbol sits between valid ones, and the counts are not looked at after a false
    // return.
    const std::vector<uint16_t> over = {5, 1025, 5};
    EXPECT_FALSE(count_word_symbols(over.data(), 3, counts, h));
    const std::vector<uint16_t> far = {65535};
    EXPECT_FALSE(count_word_symbols(far.data(), 1, counts, h));
}

TEST(WordHistogram, four_lanes_count_the_same_as_one_on_runs_and_spread_symbols) {
    static WordLaneCounts lanes;
    for (uint32_t n : {1u, 3u, 4u, 5u, 7u, 8u, 1499u, 1500u, 40000u, 89999u}) {
        for (uint32_t form : {0u, 1u, 2u}) {
            std::vector<uint16_t> symbols =
                form == 0 ? fixtures::flat_symbols(n, WORD_SYMBOL_MAX, n)
                          : fixtures::geometric_symbols(n, 40.0, WORD_SYMBOL_MAX, n);
            // Overwrites the geometric symbols with runs of 700 equal values cycling through 0,
            // 511 and 1022: index 1500 gives 1500 / 700 = 2, hence 1022. Lengths up to 700 see a
            // single value.
            if (form == 2)  // runs of one value, as flat blocks of colour give
                for (uint32_t i = 0; i < n; ++i) symbols[i] = uint16_t((i / 700) % 3 * 511);
            uint32_t one[WORD_ALPHABET], four[WORD_ALPHABET];
            HistogramSummary a, b;
            ASSERT_TRUE(count_word_symbols(symbols.data(), n, one, a));
            ASSERT_TRUE(count_word_symbols_4lane(symbols.data(), n, four, b, lanes));
            ASSERT_EQ(std::vector<uint32_t>(one, one + WORD_ALPHABET),
                      std::vector<uint32_t>(four, four + WORD_ALPHABET))
                << "n = " << n << " form " << form;
            EXPECT_EQ(a.max_symbol, b.max_symbol);
            EXPECT_EQ(a.max_count, b.max_count);
        }
    }
}

TEST(WordHistogram, four_lanes_fail_on_a_symbol_above_1024_in_any_lane_or_the_tail) {
    static WordLaneCounts lanes;
    uint32_t counts[WORD_ALPHABET];
    HistogramSummary h;
    const uint32_t n = 1503;  // 375 groups of four and a tail of three
    // Positions 0 to 3 try each lane, 700 the middle, 1499 the last lane of the last group, and
    // 1500 and 1502 the tail.
    for (uint32_t at : {0u, 1u, 2u, 3u, 700u, 1499u, 1500u, 1502u}) {
        for (uint16_t bad : {uint16_t(1025), uint16_t(65535)}) {
            // The filler 1024 is the largest valid symbol, so a limit set one too low or a missed
            // bad symbol cannot be told apart here; the test accepting 1024 covers the former.
            std::vector<uint16_t> symbols(n, 1024);
            symbols[at] = bad;
            EXPECT_FALSE(count_word_symbols_4lane(symbols.data(), n, counts, h, lanes))
                << "at " << at;
        }
    }
}

}  // namespace
}  // namespace tovra
