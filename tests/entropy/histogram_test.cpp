#include "entropy/histogram.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "entropy/entropy_fixtures.hpp"
#include "format/format.hpp"

namespace tovra {
namespace {

TEST(ByteHistogram, four_lanes_count_the_same_as_one_for_every_split_of_lanes_and_tail) {
    static LaneCounts lanes;
    for (uint32_t n : {1u, 3u, 15u, 16u, 17u, 19u, 20u, 21u, 35u, 36u, 37u, 1499u, 1500u, 89999u}) {
        for (uint32_t seed : {1u, 2u}) {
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
    EXPECT_EQ(count_word_symbols(top.data(), 3, counts, h), 0u);
    EXPECT_EQ(h.max_symbol, 1024u);
    EXPECT_EQ(h.max_count, 2u);
    const std::vector<uint16_t> over = {5, 1025, 5};
    EXPECT_EQ(count_word_symbols(over.data(), 3, counts, h), ERROR_SYMBOL_RANGE);
    const std::vector<uint16_t> far = {65535};
    EXPECT_EQ(count_word_symbols(far.data(), 1, counts, h), ERROR_SYMBOL_RANGE);
}

}  // namespace
}  // namespace tovra
