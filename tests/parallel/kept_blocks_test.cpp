#include "parallel/kept_blocks.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tovra {
namespace {

// Each test takes back what it gave, so the blocks other tests of the
// process keep do not matter: a size no other caller asks for marks ours.
constexpr size_t OURS = (size_t(3) << 20) + 4093;

TEST(KeptBlocks, a_block_given_back_is_taken_again_by_the_next_call_instead_of_fresh_memory) {
    KeptBlock first = take_kept_block(OURS);
    ASSERT_NE(first.bytes, nullptr);
    ASSERT_GE(first.size, OURS);
    std::memset(first.bytes, 0x5A, first.size);
    give_back_kept_block(first);
    const KeptBlock again = take_kept_block(OURS);
    EXPECT_EQ(again.bytes, first.bytes);
    EXPECT_EQ(again.size, first.size);
    // A smaller request is served by the same block; a larger one is not.
    give_back_kept_block(again);
    const KeptBlock smaller = take_kept_block(OURS - 100);
    EXPECT_EQ(smaller.bytes, first.bytes);
    const KeptBlock larger = take_kept_block(OURS + 1);
    EXPECT_NE(larger.bytes, first.bytes);
    give_back_kept_block(larger);
    give_back_kept_block(smaller);
}

TEST(KeptBlocks, calls_at_the_same_time_get_blocks_of_their_own) {
    std::vector<KeptBlock> held;
    for (unsigned i = 0; i < KEPT_BLOCKS + 2; ++i) {
        held.push_back(take_kept_block(OURS));
        ASSERT_NE(held.back().bytes, nullptr);
        for (unsigned j = 0; j < i; ++j) ASSERT_NE(held[j].bytes, held[i].bytes);
    }
    // More given back than are kept: the rest are freed (ASan and LSan would
    // tell a double free or a leak), and the largest stay.
    for (const KeptBlock& b : held) give_back_kept_block(b);
    std::vector<KeptBlock> retaken;
    for (unsigned i = 0; i < KEPT_BLOCKS; ++i) retaken.push_back(take_kept_block(OURS));
    for (const KeptBlock& b : retaken) give_back_kept_block(b);
}

}  // namespace
}  // namespace tovra
