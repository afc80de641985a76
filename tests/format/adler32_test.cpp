// Adler-32: every kernel gives zlib's value, at every length and alignment
// around its blocks and its runs, and pieces checked apart join.
#include "format/adler32.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tovra {
namespace {

using Bytes = std::vector<uint8_t>;

// A linear congruential sequence's top bytes with a stretch of 255 in the
// middle (the largest sums, where a run's bound matters).
Bytes fixture_bytes() {
    Bytes data(70000);
    uint32_t x = 1;
    for (size_t i = 0; i < data.size(); ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = i >= 20000 && i < 40000 ? 255 : uint8_t(x >> 24);
    }
    return data;
}

std::vector<SimdLevel> available_levels() {
    std::vector<SimdLevel> levels;
    for (uint32_t l = 0; l < SIMD_LEVEL_COUNT; ++l)
        if (simd_level_available(static_cast<SimdLevel>(l)))
            levels.push_back(static_cast<SimdLevel>(l));
    return levels;
}

TEST(Adler32, every_kernel_gives_zlibs_values_of_fixed_pieces) {
    // Values from zlib's adler32 over fixture_bytes()[offset, offset + length).
    const struct {
        size_t offset, length;
        uint32_t adler;
    } cases[] = {
        {0, 0, 0x00000001u},      {0, 1, 0x00420042u},         {3, 31, 0x20E11242u},
        {1, 32, 0x261A12A9u},     {5, 63, 0x506B20DFu},        {0, 64, 0x76982255u},
        {7, 65, 0x78952106u},     {0, 5552, 0x42C2E27Bu},      {11, 5553, 0x202CE2F0u},
        {13, 11121, 0xB129B687u}, {19999, 20001, 0x972DD6D0u}, {64, 65536, 0x44B75183u},
        {0, 70000, 0x0F9C06ABu},
    };
    const Bytes data = fixture_bytes();
    const std::string word = "Wikipedia";
    for (SimdLevel level : available_levels()) {
        SCOPED_TRACE(simd_level_name(level));
        const Adler32Kernels& kernels = adler32_kernels_for(level);
        EXPECT_EQ(
            kernels.update(ADLER_START, reinterpret_cast<const uint8_t*>(word.data()), word.size()),
            0x11E60398u);
        for (const auto& c : cases)
            EXPECT_EQ(kernels.update(ADLER_START, data.data() + c.offset, c.length), c.adler)
                << c.offset << " + " << c.length;
    }
}

// Random lengths and alignments, started from random values: the vector
// kernels' blocks, runs and tails against the plain loop.
TEST(Adler32, vector_kernels_match_the_plain_loop_at_any_length_alignment_and_start) {
    std::mt19937 random(7);
    Bytes data(3 * ADLER_RUN + 200);
    for (uint8_t& b : data) b = uint8_t(random() % 4 == 0 ? 255 : random());
    const Adler32Kernels& plain = adler32_kernels_for(SimdLevel::scalar);
    for (SimdLevel level : available_levels()) {
        SCOPED_TRACE(simd_level_name(level));
        const Adler32Kernels& kernels = adler32_kernels_for(level);
        for (int trial = 0; trial < 400; ++trial) {
            const size_t offset = random() % 64;
            const size_t length = random() % (data.size() - offset);
            const uint32_t start =
                uint32_t(random() % ADLER_BASE) << 16 | uint32_t(random() % ADLER_BASE);
            ASSERT_EQ(kernels.update(start, data.data() + offset, length),
                      plain.update(start, data.data() + offset, length))
                << offset << " + " << length << " from " << start;
        }
    }
}

TEST(Adler32, pieces_checked_apart_join_to_the_whole) {
    const Bytes data = fixture_bytes();
    const uint32_t whole = adler32_update(ADLER_START, data.data(), data.size());
    for (size_t cut : {size_t(0), size_t(1), size_t(5552), size_t(19999), size_t(69999)}) {
        const uint32_t first = adler32_update(ADLER_START, data.data(), cut);
        const uint32_t second = adler32_update(ADLER_START, data.data() + cut, data.size() - cut);
        EXPECT_EQ(adler32_join(first, second, data.size() - cut), whole) << cut;
        EXPECT_EQ(adler32_update(first, data.data() + cut, data.size() - cut), whole) << cut;
    }
}

}  // namespace
}  // namespace tovra
