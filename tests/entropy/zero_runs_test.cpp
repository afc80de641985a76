/*
 * Fixed tables pin which tokens a symbol sequence turns into and which token sequences the reader
 * refuses; random symbols then make the round trip. Small helpers let a table row be written as
 * values and run lengths. The rule behind the tables is that a sequence has one token form, so the
 * reader must turn down another spelling even where it stands for the same symbols. The last test
 * goes one level up: it writes a batch of chunks plainly, shortens it in the same buffer, and
 * walks both results side by side.
 */
#include "entropy/zero_runs.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "entropy_fixtures.hpp"
#include "format/chunk_walk.hpp"

namespace tovra {
namespace {

using Symbols = std::vector<uint8_t>;
using Tokens = std::vector<uint16_t>;

const uint32_t BYTE_BASE = run_token_base(true);

// Tokens for runs count up from the base, and the least run sits on the base itself: run(4) is
// base, run(5) is base + 1, and with base 512 run(516) is 512 + 516 - 4 = 1024.
uint16_t run(uint32_t zeros, uint32_t base = BYTE_BASE) {
    return uint16_t(base + zeros - MIN_ZERO_RUN);
}

// Each piece is a value and its repeat count, so {{5, 1}, {0, 3}} gives 5, 0, 0, 0.
Symbols with_zeros(std::initializer_list<std::pair<uint8_t, uint32_t>> pieces) {
    Symbols s;
    for (const auto& piece : pieces) s.insert(s.end(), piece.second, piece.first);
    return s;
}

// The vector gets its full size first because the tokens are written through a bare pointer; the
// returned count then cuts it down. A token stands for at least one symbol, so the symbol count
// bounds the tokens.
Tokens tokens_of(const Symbols& symbols) {
    Tokens tokens(symbols.size() + 1);
    tokens.resize(make_zero_run_tokens(symbols.data(), uint32_t(symbols.size()), tokens.data()));
    return tokens;
}

// Gives only the verdict and drops the symbols; tests that compare symbols call
// expand_zero_run_tokens themselves. n must be the exact sum of what the tokens stand for, as too
// few and too many are both refused.
bool expands(const Tokens& tokens, uint32_t n, uint32_t base = BYTE_BASE) {
    std::vector<uint16_t> out(n + 8, 0xBEEF);
    return expand_zero_run_tokens(tokens.data(), uint32_t(tokens.size()), base, out.data(), n);
}

// Zeros are taken in longest runs first. MAX + 2 zeros give run(MAX) and two plain zeros, because
// 2 is below the least run, while 2 * MAX + 4 zeros give two longest runs and run(4).
TEST(ZeroRuns, each_run_of_zeros_takes_its_one_form) {
    const uint32_t MIN = MIN_ZERO_RUN, MAX = longest_zero_run(BYTE_BASE);
    static_assert(MIN_ZERO_RUN == 4, "the cases below spell out runs of 4");
    const struct {
        const char* name;
        Symbols symbols;
        Tokens tokens;
    } cases[] = {
        {"short runs stay zeros", with_zeros({{5, 1}, {0, MIN - 1}, {7, 1}}), {5, 0, 0, 0, 7}},
        {"a run of the least length", with_zeros({{5, 1}, {0, MIN}}), {5, run(MIN)}},
        {"the longest run", with_zeros({{0, MAX}, {9, 1}}), {run(MAX), 9}},
        {"a rest too short for a run", with_zeros({{0, MAX + 2}, {9, 1}}), {run(MAX), 0, 0, 9}},
        {"a rest of a run", with_zeros({{0, 2 * MAX + MIN}}), {run(MAX), run(MAX), run(MIN)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokens_of(c.symbols), c.tokens);
        // The table's tokens are expanded, not the ones just made, so the reader is checked
        // independently of the maker.
        std::vector<uint16_t> back(c.symbols.size());
        ASSERT_TRUE(expand_zero_run_tokens(c.tokens.data(), uint32_t(c.tokens.size()), BYTE_BASE,
                                           back.data(), uint32_t(back.size())));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), c.symbols.begin()));
    }
}

// Where the form is at fault, n matches the tokens' sum, so the count cannot cause the refusal:
// run(5), 0, 7 is 5 + 1 + 1 = 7. Where the count is at fault, the form is good: 5, run(10) is 11
// symbols against 10.
TEST(ZeroRuns, a_second_form_or_a_wrong_count_is_refused) {
    const struct {
        const char* fault;
        Tokens tokens;
        uint32_t n;
    } cases[] = {
        {"a run's worth of zero symbols", {5, 0, 0, 0, 0, 7}, 6},
        {"a zero after a short run", {run(5), 0, 7}, 7},
        {"two runs that are one", {run(5), run(4), 7}, 10},
        {"a run past the end", {5, run(10)}, 10},
        {"tokens short of the symbols", {5, run(4)}, 6},
        {"a symbol past the end", {5, run(4), 6}, 5},
    };
    for (const auto& c : cases) EXPECT_FALSE(expands(c.tokens, c.n)) << c.fault;
    // The same rules where eight symbols or more are left, which the reader
    // takes in blocks: the zeros before a block count towards four in a row
    // inside it.
    const Tokens eight = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto joined = [](std::initializer_list<Tokens> parts) {
        Tokens all;
        for (const Tokens& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // A zero next to a run belongs in that run: 0, run(4) is five zeros, whose one form is run(5).
    // A closing run(99) keeps many symbols outstanding while the first tokens are read, and still
    // adds up: 1 + 4 + 1 + 5 + 99 = 110.
    const struct {
        const char* fault;
        Tokens tokens;
        uint32_t n;
    } blocks[] = {
        {"four zeros inside a block", joined({eight, {9, 0, 0, 0, 0, 9, 9, 9}, eight}), 24},
        {"four zeros across blocks", joined({{1, 2, 3, 4, 5, 6, 0, 0}, {0, 0, 7}, eight}), 19},
        {"a zero after a short run, then a block", joined({{run(5), 0}, eight, eight}), 22},
        {"a symbol past the end in a block", joined({eight, eight}), 15},
        {"two runs that are one, then a block", joined({{run(5), run(4)}, eight}), 17},
        {"a zero after a run, then a block", joined({{7, run(4), 0}, eight}), 14},
        {"a long run past the end", joined({{7, run(4)}, {run(40)}, eight}), 30},
        // Blocks of symbols and short runs, with room for all their zeros.
        {"a zero after a run in a block", joined({{7, run(4), 0, 5, 6, 7, 8, 9}, {run(99)}}), 110},
        {"a run after a run in a block", joined({{7, run(4), run(5), 5, 6, 7, 8, 9}, {run(99)}}),
         114},
        {"a run after a zero in a block", joined({{7, 0, run(4), 5, 6, 7, 8, 9}, {run(99)}}), 110},
        {"a run after a zero across blocks", joined({{1, 2, 3, 4, 5, 6, 7, 0}, {run(4)}, eight}),
         20},
        {"a run after a zero before a block",
         joined({{1, 2, 3, 4, 5, 6, 7, 0}, {run(4), 1, 2, 3, 4, 5, 6, 7}, {9, run(99)}}), 119},
    };
    for (const auto& c : blocks) EXPECT_FALSE(expands(c.tokens, c.n)) << c.fault;
    // Near misses that must pass: three zeros, a 9 and three more zeros never make four in a row.
    EXPECT_TRUE(expands(joined({{1, 2, 3, 4, 5, 0, 0, 0}, {9, 0, 0, 0}, eight, {run(4)}}), 24));
    EXPECT_TRUE(expands(joined({{7, run(4), 5, 0, 0, 0, 6, run(8)}, {9, run(99)}}), 118));
    const uint32_t longest = longest_zero_run(BYTE_BASE);
    // A longest run cannot grow, so here another run or plain zeros may follow it.
    EXPECT_TRUE(expands({run(longest), run(4), 7}, longest + 5));
    EXPECT_TRUE(expands({run(longest), 0, 0}, longest + 2));
    // 16-bit symbols: symbols up to 511, runs from token 512 on, the longest 516.
    const uint32_t word_base = run_token_base(false);
    EXPECT_EQ(longest_zero_run(word_base), 516u);
    EXPECT_TRUE(expands({511, run(516, word_base), run(4, word_base)}, 521, word_base));
    // 515 + 4 = 519 zeros have the one form run(516), 0, 0, 0, so this split is refused although
    // it adds up to 520.
    EXPECT_FALSE(expands({511, run(515, word_base), run(4, word_base)}, 520, word_base));
    EXPECT_FALSE(expands({300, 0, 0, 0, 0}, 5, word_base));
}

TEST(ZeroRuns, random_sparse_symbols_come_back_from_their_tokens) {
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        const uint32_t n = 1 + uint32_t(random() % 3000);
        Symbols symbols(n);
        // A density of 1 leaves no zeros at all, as random() % 1 is 0; higher values leave ever
        // longer gaps.
        const uint32_t density = 1 + uint32_t(random() % 64);  // one in `density` not 0
        for (uint8_t& s : symbols) s = random() % density == 0 ? uint8_t(1 + random() % 255) : 0;
        const Tokens tokens = tokens_of(symbols);
        std::vector<uint16_t> back(n);
        ASSERT_TRUE(expand_zero_run_tokens(tokens.data(), uint32_t(tokens.size()), BYTE_BASE,
                                           back.data(), n));
        ASSERT_TRUE(std::equal(back.begin(), back.end(), symbols.begin())) << round;
    }
}

// A batch of three byte chunks, an edge in every row, noise, the edge again:
// the edges take the zero-run form and read back, the noise keeps its bytes.
TEST(ZeroRuns, only_chunks_it_shortens_take_the_form_and_every_chunk_reads_back) {
    const uint32_t n = 200 * 200 - 1;
    std::vector<uint8_t> planes(3 * size_t(PLANE_CELLS));
    std::mt19937 random(5);
    // In the edge planes the 3 and 5 leave 198 zeros between them and the next row's pair: 148 to
    // the row's end and 50 at the start of the next.
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t i = 0; i < n; ++i)
            planes[k * PLANE_CELLS + i] = k == 1          ? uint8_t(random())
                                          : i % 200 == 50 ? 3
                                          : i % 200 == 51 ? 5
                                                          : 0;
    ChunkBatch batch;
    batch.count = 3;
    batch.n = n;
    batch.bytes = planes.data();
    for (uint32_t k = 0; k < 3; ++k) {
        batch.byte_symbols[k] = true;
        batch.header[k] = with_plane_fields(GRAY_COLOUR_MODE, 0, 2 * k);
        batch.header[k] = with_byte_symbols(batch.header[k], true);
    }
    std::vector<uint8_t> bytes(3 * (2 * size_t(n) + 8));
    StripBuffer strip;
    strip.bytes = bytes.data();
    strip.capacity = bytes.size();
    ChunkBatch plain = batch;
    emit_streams(plain, strip, fixtures::writer_workspace());
    // This copy must come before the shortening, which works on the same strip.
    const std::vector<uint8_t> without(bytes.begin(), bytes.begin() + strip.length);
    auto runs = std::make_unique<ZeroRunWorkspace>();
    shorten_with_zero_runs(plain, strip, 0, fixtures::writer_workspace(), *runs);
    EXPECT_LT(strip.length, without.size());

    // Each output needs its own position, since a shortened chunk moves the ones after it.
    size_t pos = 0, plain_pos = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k));
        const size_t size = chunk_bytes_at(strip.bytes, strip.length, pos, n, 0);
        const size_t plain_size = chunk_bytes_at(without.data(), without.size(), plain_pos, n, 0);
        const ChunkHeader header = load_le32(strip.bytes + pos);
        EXPECT_EQ(chunk_stream_mode(header) == STREAM_ZERO_RUNS, k != 1);
        // The low 20 bits must survive the change of form; the stream mode is checked apart
        // because it may differ.
        EXPECT_EQ(header & 0xFFFFF, load_le32(&without[plain_pos]) & 0xFFFFF) << "plane fields";
        if (k == 1) {
            EXPECT_TRUE(std::equal(strip.bytes + pos, strip.bytes + pos + size,
                                   without.begin() + long(plain_pos)));
        }
        const fixtures::Read r = fixtures::read_chunk(
            std::vector<uint8_t>(strip.bytes + pos, strip.bytes + pos + size), n);
        ASSERT_EQ(r.status, Status::ok);
        // The reader's count leaves out the 4-byte chunk header.
        EXPECT_EQ(r.consumed + 4, size);
        EXPECT_TRUE(std::equal(r.symbols.begin(), r.symbols.end(), &planes[k * PLANE_CELLS]));
        pos += size;
        plain_pos += plain_size;
    }
    EXPECT_EQ(pos, strip.length);
}

}  // namespace
}  // namespace tovra
