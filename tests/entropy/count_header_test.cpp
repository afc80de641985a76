/*
 * Holds the plain and compact encodings of a normalised count table to fixed bytes, random tables
 * and malformed input. Two helpers turn a count vector into header bytes, with an empty result
 * standing for a writer's refusal. The example rows drive both writing and reading, so the two
 * directions are tied to one byte layout. The random tests go from histogram through
 * normalise_counts to writer and reader, in that order because the writers need counts that fill
 * 2^L slots. One reader serves both forms, and its last argument decides whether it takes the
 * compact one.
 */
#include "entropy/count_header.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "entropy/entropy_fixtures.hpp"
#include "entropy/histogram.hpp"
#include "entropy/normalise.hpp"
#include "format/format.hpp"

namespace tovra {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes header_of(const std::vector<int16_t>& norm, uint32_t L, uint32_t max_symbol) {
    uint8_t out[64] = {};
    uint32_t size = 0;
    // A refused write becomes an empty vector, which equals none of the expected headers, so a
    // failure shows up in the caller's comparison. The true here selects the other form from the
    // checked one, for which the capacity test passes false.
    if (!write_count_header(out, sizeof out, norm.data(), max_symbol, L, true, size))
        return Bytes{};
    return Bytes(out, out + size);
}

// The counts add up to 16 + 8 + 8 = 32, a full table at L = 5. In the plain form the first of the
// thirty zeros is written as a count and the other 29 as two-bit repeat flags: nine flags of 3,
// then a 2 that ends the run.
std::vector<int16_t> sparse_example() {
    std::vector<int16_t> norm(35, 0);  // 16, thirty zeros, 8, 0, 0, 8
    norm[0] = 16;
    norm[31] = 8;
    norm[34] = 8;
    return norm;
}

// One row of a worked example, used for both forms. A count of -1 marks a rare symbol that still
// takes one slot, so {30, -1, -1} fills the 32 slots of L = 5.
struct HeaderCase {
    const char* what;
    std::vector<int16_t> norm;
    uint32_t L;
    Bytes bytes;
};

// The first row takes 4 + 5 + 4 = 13 bits, hence two bytes. The row with trailing zeros has the
// same bytes, because the 24 and 8 already fill the table and nothing after them needs saying. The
// last two rows end at bit 16 and bit 17, the second needing a third byte for a single bit.
std::vector<HeaderCase> header_cases() {
    return {
        {"value fields of 4, 5 and 4 bits", {24, 8}, 5, {0x90, 0x1F}},
        {"rare symbols", {30, -1, -1}, 5, {0xF0, 0x01}},
        {"a run of 29 zeros in repeat flags",
         sparse_example(),
         5,
         {0x10, 0xE3, 0xFF, 0x7F, 0x33, 0x3D}},
        {"trailing zeros never written", {24, 8, 0, 0}, 5, {0x90, 0x1F}},
        {"last field ending on a byte boundary", {2, 62}, 6, {0x31, 0xFC}},
        {"last field one bit past a boundary", {1, 63}, 6, {0x21, 0xFC, 0x01}},
    };
}

TEST(CountHeader, writes_the_worked_examples_bit_for_bit) {
    for (const HeaderCase& c : header_cases())
        EXPECT_EQ(header_of(c.norm, c.L, uint32_t(c.norm.size() - 1)), c.bytes) << c.what;
}

TEST(CountHeader, reads_back_the_worked_examples) {
    for (const HeaderCase& c : header_cases()) {
        // Prefilled with 99, a value absent from the examples, so that an entry the reader leaves
        // unwritten, a zero in a run above all, fails the comparison.
        std::vector<int16_t> norm(WORD_ALPHABET, 99);
        CountHeader h;
        ASSERT_EQ(read_count_header(c.bytes.data(), c.bytes.size(), WORD_ALPHABET, norm.data(), h),
                  Status::ok)
            << c.what;
        // Trailing zeros are not in the header, so the reader can report only the last symbol with
        // a nonzero count: {24, 8, 0, 0} steps from 3 back to 1. The walk needs at least one
        // nonzero count to stop.
        uint32_t last = uint32_t(c.norm.size() - 1);
        while (c.norm[last] == 0) --last;
        EXPECT_EQ(h.table_log, c.L);
        EXPECT_EQ(h.max_symbol, last) << c.what;
        EXPECT_EQ(h.size, c.bytes.size());
        EXPECT_EQ(std::vector<int16_t>(norm.begin(), norm.begin() + last + 1),
                  std::vector<int16_t>(c.norm.begin(), c.norm.begin() + last + 1))
            << c.what;
    }
}

TEST(CountHeader, fails_when_the_slots_do_not_add_up) {
    uint8_t out[16];
    // At L = 5 the counts must fill 32 slots: 24 + 9 is one too many and 24 + 7 one too few. The
    // zeros in the third vector add no slots, so running on to the end of the alphabet must not
    // hide the shortfall.
    const std::vector<int16_t> over = {24, 9};
    const std::vector<int16_t> under = {24, 7};
    const std::vector<int16_t> ends_in_zeros = {24, 7, 0, 0};
    uint32_t size = 0;
    EXPECT_FALSE(write_count_header(out, 16, over.data(), 1, 5, true, size));
    EXPECT_FALSE(write_count_header(out, 16, under.data(), 1, 5, true, size));
    EXPECT_FALSE(write_count_header(out, 16, ends_in_zeros.data(), 3, 5, true, size));
}

TEST(CountHeader, checked_form_stays_inside_its_capacity) {
    // The header is 3 bytes, but its final unit stores 2 bytes at offset 2.
    const std::vector<int16_t> norm = {1, 63};
    for (size_t capacity = 0; capacity <= 4; ++capacity) {
        // The 8 bytes behind the capacity hold a sentinel. They belong to the vector, so a store
        // past the capacity is seen as a changed byte instead of corrupting other memory.
        Bytes out(capacity + 8, 0xEE);
        uint32_t size = 0;
        const bool fits = write_count_header(out.data(), capacity, norm.data(), 1, 6, false, size);
        // Capacity 3 would hold the finished header but not the two-byte store at offset 2, which
        // touches byte 3, so the writer has to refuse it.
        EXPECT_EQ(fits, capacity >= 4) << "capacity " << capacity;
        if (fits) {
            EXPECT_EQ(size, 3u);
        }
        // Checked after refusals as well as successes: a writer that finds out too late that it
        // lacks room must not have stored past the end.
        for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
    }
    const std::vector<int16_t> small = {24, 8};
    uint8_t one[1];
    uint32_t size = 0;
    EXPECT_FALSE(write_count_header(one, 1, small.data(), 1, 5, false, size));
}

TEST(CountHeader, bound_covers_the_widest_byte_alphabet_header) {
    // The first and last values equal (max_symbol + 1) * L / 8, rounded down, plus 3: 256 * 11 / 8
    // = 352 gives 355, and 1025 * 12 / 8 = 1537 gives 1540. A max_symbol of 0 is a case of its own
    // with a fixed 512.
    EXPECT_EQ(count_header_bound(255, 11), 355u);
    EXPECT_EQ(count_header_bound(0, 5), 512u);
    EXPECT_EQ(count_header_bound(1024, 12), 1540u);
}

// Normalised counts of random histograms over both alphabets, every table log.
TEST(CountHeader, round_trips_random_normalisations_at_every_table_log) {
    std::mt19937 rng(11);
    std::vector<uint8_t> out(2048);
    std::vector<int16_t> norm(WORD_ALPHABET), back(WORD_ALPHABET);
    for (int trial = 0; trial < 400; ++trial) {
        const uint32_t alphabet = trial % 2 ? WORD_ALPHABET : BYTE_ALPHABET;
        // Gives 2 up to the whole alphabet, since below() stays under its bound.
        const uint32_t used = 2 + fixtures::below(rng, alphabet - 1);
        const uint32_t total = 100 + fixtures::below(rng, 50000);
        std::vector<uint32_t> counts(alphabet, 0);
        std::geometric_distribution<uint32_t> pick(1.0 / (1.0 + fixtures::below(rng, 200) / 10.0));
        // Multiplying by 7 spreads the small draws apart: 0, 1, 2 land on 0, 7, 14 when used is
        // above 14. The gaps between them become the zero runs the header has to code.
        for (uint32_t i = 0; i < total; ++i) ++counts[(pick(rng) * 7) % used];
        uint32_t max_symbol = alphabet - 1;
        while (counts[max_symbol] == 0) --max_symbol;
        for (uint32_t L = MIN_TABLE_LOG; L <= MAX_TABLE_LOG; ++L) {
            // Table logs too small for this total and alphabet are skipped, as are histograms that
            // normalise_counts declines; neither counts as a failure.
            if (L < minimum_table_log(total, max_symbol)) continue;
            if (!normalise_counts(norm.data(), L, counts.data(), total, max_symbol)) continue;
            uint32_t size = 0;
            ASSERT_TRUE(write_count_header(out.data(), out.size(), norm.data(), max_symbol, L,
                                           false, size));
            // The extra byte allows for the last two-byte store, which can reach one byte past the
            // header, so a buffer of the bound's size has to cover it.
            ASSERT_LE(size + 1, count_header_bound(max_symbol, L));
            CountHeader h;
            // The reader gets exactly size bytes, not the whole buffer, so it cannot lean on
            // leftovers of an earlier and longer header.
            ASSERT_EQ(read_count_header(out.data(), size, alphabet, back.data(), h), Status::ok);
            EXPECT_EQ(h.size, size);
            EXPECT_EQ(h.table_log, L);
            ASSERT_EQ(h.max_symbol, max_symbol);
            for (uint32_t s = 0; s <= max_symbol; ++s) ASSERT_EQ(back[s], norm[s]) << s;
        }
    }
}

// The header is fixed by its counts: every header of up to two bytes, and of
// three at table log 5, that the reader takes must be what the writer writes
// for the counts read. A reader that let a zero count follow a zero run, or
// let the padding bits of the last byte be set, would take others.
TEST(CountHeaderReader, accepts_only_the_headers_its_writer_writes) {
    std::vector<int16_t> norm(WORD_ALPHABET);
    uint32_t accepted = 0, with_zero_runs = 0;
    for (uint32_t v = 0; v < (1u << 24); ++v) {
        // The magnitude of v picks the length, so a candidate of two or three bytes has a nonzero
        // last byte.
        const size_t size = v < (1u << 8) ? 1 : v < (1u << 16) ? 2 : 3;
        // The low four bits are the table log field and 0 stands for log 5. Keeping just that
        // value cuts the three-byte candidates to a sixteenth.
        if (size == 3 && (v & 0xF) != 0) continue;
        const uint8_t bytes[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
        CountHeader h;
        // A header that ends before the last byte is passed over here, since those leading bytes
        // form a shorter candidate.
        if (read_count_header(bytes, size, WORD_ALPHABET, norm.data(), h) != Status::ok ||
            h.size != size)
            continue;
        ++accepted;
        const std::vector<int16_t> read(norm.begin(), norm.begin() + h.max_symbol + 1);
        with_zero_runs += std::count(read.begin(), read.end(), 0) > 0;
        ASSERT_EQ(header_of(read, h.table_log, h.max_symbol), Bytes(bytes, bytes + size))
            << std::hex << v;
    }
    // Without these floors a reader that refused everything would pass, as the comparison above
    // would never run.
    EXPECT_GT(accepted, 1000u);
    EXPECT_GT(with_zero_runs, 100u);
}

TEST(CountHeaderReader, rejects_malformed_headers) {
    std::vector<int16_t> norm(WORD_ALPHABET);
    CountHeader h;
    auto status = [&](const Bytes& b, uint32_t alphabet) {
        return read_count_header(b.data(), b.size(), alphabet, norm.data(), h);
    };
    // Table log field 8 = log 13.
    EXPECT_EQ(status({0x98, 0x1F}, WORD_ALPHABET), Status::bad_count_header);
    // (24, 8) cut short.
    EXPECT_EQ(status({0x90}, WORD_ALPHABET), Status::bad_count_header);
    EXPECT_EQ(status({}, WORD_ALPHABET), Status::bad_count_header);
    // L = 5, a zero count, then nothing but repeat flags of 3: the zero run
    // passes the end of the alphabet long before the bytes run out.
    Bytes zeros(400, 0xFF);
    // After the log field, bits 4 to 8 read 1, which means a count of 0 because fields hold the
    // count plus one. From bit 9 on the bits are ones.
    zeros[0] = 0x10;
    zeros[1] = 0xFE;
    EXPECT_EQ(status(zeros, WORD_ALPHABET), Status::bad_count_header);
    // 256 symbols of one slot each at L = 8 is complete for words, but a
    // header reaching symbol 256 is outside the byte alphabet.
    std::vector<int16_t> wide(258, 0);
    // Two counts of 128 fill the 2^8 slots, and symbol 257 lies beyond the byte alphabet.
    wide[0] = 128;
    wide[257] = 128;
    const Bytes header = header_of(wide, 8, 257);
    ASSERT_FALSE(header.empty());
    // The same bytes must pass for words first, which shows that the refusal below comes from the
    // alphabet alone.
    EXPECT_EQ(status(header, WORD_ALPHABET), Status::ok);
    EXPECT_EQ(status(header, BYTE_ALPHABET), Status::bad_count_header);
}

// ---- The compact form (cheap tables) -------------------------------------

Bytes compact_of(const std::vector<int16_t>& norm, uint32_t L) {
    uint8_t out[64] = {};
    uint32_t size = 0;
    if (!write_compact_count_header(out, sizeof out, norm.data(), uint32_t(norm.size() - 1), L,
                                    size))
        return Bytes{};
    return Bytes(out, out + size);
}

// The largest count is left out and recovered from the rest: 32 - 8 = 24 in the first row, and 256
// - 57 = 199 in the last. The sparse example takes 5 bytes here against 6 in the plain form.
std::vector<HeaderCase> compact_cases() {
    return {
        {"a pair: the 24 implied, the 8 in eg_2", {24, 8}, 5, {0xE8, 0x4B}},
        {"rare symbols in eg_0", {30, -1, -1}, 5, {0x88, 0x7E}},
        {"a gap of 30 in one code", sparse_example(), 5, {0xA8, 0xC2, 0x77, 0x29, 0x01}},
        {"the largest implied from the middle",
         {2, -1, 199, 40, 10, 2, 1, 1},
         8,
         {0x2B, 0xFF, 0x77, 0x83, 0x4C, 0x77, 0x03}},
    };
}

TEST(CompactCountHeader, writes_and_reads_the_worked_examples_bit_for_bit) {
    for (const HeaderCase& c : compact_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(compact_of(c.norm, c.L), c.bytes);
        std::vector<int16_t> norm(WORD_ALPHABET, 99);
        CountHeader h;
        // The trailing true admits the compact form. Its mark sits in the log field: 0xE8 has low
        // bits 8, which the plain reading below takes as log 13 and refuses.
        ASSERT_EQ(
            read_count_header(c.bytes.data(), c.bytes.size(), WORD_ALPHABET, norm.data(), h, true),
            Status::ok);
        EXPECT_TRUE(h.compact);
        EXPECT_EQ(h.table_log, c.L);
        EXPECT_EQ(h.size, c.bytes.size());
        ASSERT_EQ(h.max_symbol, c.norm.size() - 1);
        EXPECT_EQ(std::vector<int16_t>(norm.begin(), norm.begin() + long(c.norm.size())), c.norm);
        // Without cheap tables the form's field is a table log above 12.
        EXPECT_EQ(read_count_header(c.bytes.data(), c.bytes.size(), WORD_ALPHABET, norm.data(), h),
                  Status::bad_count_header);
    }
}

TEST(CompactCountHeader, round_trips_random_normalisations_and_reads_layout_1_headers_too) {
    std::mt19937 rng(12);
    std::vector<uint8_t> out(8192);
    std::vector<int16_t> norm(WORD_ALPHABET), back(WORD_ALPHABET);
    uint32_t shorter = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const uint32_t alphabet = trial % 2 ? WORD_ALPHABET : BYTE_ALPHABET;
        const uint32_t used = 2 + fixtures::below(rng, alphabet - 1);
        const uint32_t total = 20 + fixtures::below(rng, 5000);
        std::vector<uint32_t> counts(alphabet, 0);
        std::geometric_distribution<uint32_t> pick(1.0 / (1.0 + fixtures::below(rng, 200) / 10.0));
        for (uint32_t i = 0; i < total; ++i) ++counts[(pick(rng) * 7) % used];
        uint32_t max_symbol = alphabet - 1;
        while (counts[max_symbol] == 0) --max_symbol;
        for (uint32_t L = MIN_TABLE_LOG; L <= MAX_TABLE_LOG; ++L) {
            if (!normalise_counts(norm.data(), L, counts.data(), total, max_symbol)) continue;
            uint32_t size = 0, plain = 0;
            ASSERT_TRUE(write_compact_count_header(out.data(), out.size(), norm.data(), max_symbol,
                                                   L, size));
            CountHeader h;
            ASSERT_EQ(read_count_header(out.data(), size, alphabet, back.data(), h, true),
                      Status::ok);
            EXPECT_EQ(h.size, size);
            EXPECT_EQ(h.table_log, L);
            ASSERT_EQ(h.max_symbol, max_symbol);
            for (uint32_t s = 0; s <= max_symbol; ++s) ASSERT_EQ(back[s], norm[s]) << s;
            // Overwrites the compact header with the plain one for the same counts. Reading it
            // with the flag still set shows that admitting the compact form does not change how a
            // plain header is recognised.
            ASSERT_TRUE(write_count_header(out.data(), out.size(), norm.data(), max_symbol, L,
                                           false, plain));
            ASSERT_EQ(read_count_header(out.data(), plain, alphabet, back.data(), h, true),
                      Status::ok);
            EXPECT_FALSE(h.compact);
            shorter += size < plain;
        }
    }
    EXPECT_GT(shorter, 0u) << "the compact form never pays";
}

TEST(CompactCountHeader, checked_writer_stays_inside_its_capacity) {
    const std::vector<int16_t> norm = sparse_example();  // 5 bytes
    for (size_t capacity = 0; capacity <= 6; ++capacity) {
        Bytes out(capacity + 8, 0xEE);
        uint32_t size = 0;
        // Here the capacity needed is the header's own 5 bytes, with no spare byte for a wider
        // last store as in the plain writer's test.
        EXPECT_EQ(write_compact_count_header(out.data(), capacity, norm.data(), 34, 5, size),
                  capacity >= 5)
            << capacity;
        for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
    }
    // One symbol, or none positive, has no compact form.
    const std::vector<int16_t> one = {32};
    uint8_t out[8];
    uint32_t size = 0;
    EXPECT_FALSE(write_compact_count_header(out, sizeof out, one.data(), 0, 5, size));
}

TEST(CompactCountHeader, reader_refuses_each_breach_of_the_form) {
    std::vector<int16_t> norm(WORD_ALPHABET);
    CountHeader h;
    auto status = [&](const Bytes& b, uint32_t alphabet) {
        return read_count_header(b.data(), b.size(), alphabet, norm.data(), h, true);
    };
    // The examples' bits changed: each header below differs from {24, 8}'s
    // E8 4B in the fields named.
    const struct {
        const char* what;
        Bytes bytes;
        uint32_t alphabet;
    } cases[] = {
        {"cut short", {0xE8}, WORD_ALPHABET},
        {"nothing", {}, WORD_ALPHABET},
        {"a padding bit set", {0xE8, 0xCB}, WORD_ALPHABET},
        // j = 1, the 24 in eg_2: the 24 is the largest, not the implied 8.
        {"an implied count not the first of the largest", {0xE8, 0x45, 0x06}, WORD_ALPHABET},
        // The 8 read as 40 (eg_2(40)) at L = 5: 40 slots of 32.
        {"the others' slots fill the table", {0xE8, 0x23, 0x03}, WORD_ALPHABET},
        // K - 2 = 255 at the byte alphabet: 257 symbols (then gaps of 0).
        {"more symbols than the alphabet", {0x08, 0x40, 0x80, 0x7F}, BYTE_ALPHABET},
        // The count field of fourteen zero bits: a prefix no field needs.
        {"a code of too long a prefix", {0xE8, 0x03, 0x00, 0x01}, WORD_ALPHABET},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status(c.bytes, c.alphabet), Status::bad_count_header) << c.what;
    // A gap past the alphabet's end: symbol 256 of the byte alphabet.
    std::vector<int16_t> wide(257, 0);
    // The two counts fill the 32 slots, so the table itself is valid and symbol 256, the first one
    // outside the byte alphabet, is the sole reason for refusal.
    wide[0] = 16;
    wide[256] = 16;
    const Bytes header = compact_of(wide, 5);
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(status(header, WORD_ALPHABET), Status::ok);
    EXPECT_EQ(status(header, BYTE_ALPHABET), Status::bad_count_header);
}

}  // namespace
}  // namespace tovra
