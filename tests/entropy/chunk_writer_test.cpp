#include "entropy/chunk_writer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "entropy/count_header.hpp"
#include "entropy/entropy_fixtures.hpp"

namespace tovra {
namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;
using fixtures::Emitted;

// What every chunk must look like, whatever the mode: the caller's word with
// only stream_mode replaced, that word first in the chunk, the chunk exactly
// as long as its mode says, and a result that matches.
void expect_well_formed(const Emitted& e, ChunkHeader before, uint32_t n, bool byte_symbols) {
    const uint32_t mode = chunk_stream_mode(e.header);
    EXPECT_EQ(e.header, with_stream_mode(before, mode));
    ASSERT_GE(e.chunk.size(), 4u);
    EXPECT_EQ(load_le32(e.chunk.data()), e.header);
    const size_t width = byte_symbols ? 1 : 2;
    switch (mode) {
        case STREAM_STORED:
            EXPECT_EQ(e.result, 0u);
            EXPECT_EQ(e.chunk.size(), 4 + width * n);
            break;
        case STREAM_SINGLE_SYMBOL:
            EXPECT_EQ(e.result, 1u);
            EXPECT_EQ(e.chunk.size(), 4 + width);
            break;
        case STREAM_ENTROPY:
            ASSERT_GE(e.chunk.size(), 8u);
            EXPECT_EQ(load_le32(e.chunk.data() + 4), e.result);
            EXPECT_EQ(e.chunk.size(), 8 + size_t(e.result));
            EXPECT_GE(e.result, 2u);
            EXPECT_LT(e.result, byte_symbols ? n - 1 : 2 * n - 2);
            break;
        default:
            FAIL() << "stream_mode " << mode;
    }
}

Emitted emit_bytes_checked(const Bytes& x, ChunkHeader header = 0x00080001) {
    const Emitted e = fixtures::emit_bytes(x, header);
    expect_well_formed(e, header, uint32_t(x.size()), true);
    return e;
}

Emitted emit_words_checked(const Words& x, ChunkHeader header = 0x00000001) {
    const Emitted e = fixtures::emit_words(x, header);
    expect_well_formed(e, header, uint32_t(x.size()), false);
    return e;
}

// Count header size and table log of an entropy-coded chunk.
CountHeader payload_header(const Emitted& e, uint32_t alphabet) {
    static int16_t norm[WORD_ALPHABET];
    CountHeader h;
    EXPECT_EQ(read_count_header(e.chunk.data() + 8, e.result, alphabet, norm, h), Status::ok);
    return h;
}

TEST(EmitStream, writes_the_worked_12_byte_chunks) {
    const Emitted b = emit_bytes_checked({0, 1, 0, 0, 1, 0, 0, 0}, 0x00080001);
    EXPECT_EQ(b.chunk,
              (Bytes{0x01, 0x00, 0x28, 0x00, 0x04, 0x00, 0x00, 0x00, 0x90, 0x1F, 0x64, 0x83}));
    EXPECT_EQ(b.header, 0x00280001u);
    EXPECT_EQ(b.result, 4u);
    const Emitted w = emit_words_checked({0, 1, 0, 0, 1, 0, 0, 0}, 0x00000001);
    EXPECT_EQ(w.chunk,
              (Bytes{0x01, 0x00, 0x20, 0x00, 0x04, 0x00, 0x00, 0x00, 0x90, 0x1F, 0x2B, 0x0C}));
    EXPECT_EQ(w.header, 0x00200001u);
    EXPECT_EQ(w.result, 4u);
}

TEST(ChooseTableLog, follows_the_worked_examples) {
    struct Case {
        uint32_t n, max_symbol, cap, expected;
    };
    const Case cases[] = {
        {63, 255, 11, 6},     {1000, 40, 11, 7},     {300, 255, 11, 9},    {39999, 200, 11, 11},
        {1000, 1000, 12, 10}, {80, 1024, 12, 7},     {3, 98, 11, 11},      {4, 1, 11, 11},
        {8, 1, 11, 5},        {89999, 1024, 12, 12}, {89999, 255, 11, 11},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_table_log(c.n, c.max_symbol, c.cap), c.expected)
            << "n " << c.n << " max_symbol " << c.max_symbol;
}

TEST(EmitStream, chooses_stored_or_single_symbol_for_the_degenerate_arrays) {
    struct Case {
        const char* what;
        Words symbols;
        uint32_t byte_mode, word_mode;
    };
    Words distinct(200);
    for (uint16_t i = 0; i < 200; ++i) distinct[i] = i;
    const Case cases[] = {
        {"empty", {}, STREAM_STORED, STREAM_STORED},
        {"one symbol", {77}, STREAM_STORED, STREAM_SINGLE_SYMBOL},
        {"two different", {3, 4}, STREAM_STORED, STREAM_STORED},
        {"all equal", Words(500, 9), STREAM_SINGLE_SYMBOL, STREAM_SINGLE_SYMBOL},
        {"two equal", {200, 200}, STREAM_SINGLE_SYMBOL, STREAM_SINGLE_SYMBOL},
        // Bytes skip coding (max_count 1); words try it and win (S = 349 < 398).
        {"200 distinct", distinct, STREAM_STORED, STREAM_ENTROPY},
    };
    for (const Case& c : cases) {
        const Emitted b = emit_bytes_checked(fixtures::narrow(c.symbols));
        const Emitted w = emit_words_checked(c.symbols);
        EXPECT_EQ(chunk_stream_mode(b.header), c.byte_mode) << c.what;
        EXPECT_EQ(chunk_stream_mode(w.header), c.word_mode) << c.what;
        if (c.symbols.size() == 1) {
            EXPECT_EQ(b.chunk.back(), 77);
            EXPECT_EQ(w.chunk, (Bytes{0x01, 0x00, 0x10, 0x00, 77, 0}));
        }
    }
}

TEST(EmitStream, codes_200_distinct_words_with_table_log_8) {
    Words distinct(200);
    for (uint16_t i = 0; i < 200; ++i) distinct[i] = i;
    const Emitted w = emit_words_checked(distinct);
    ASSERT_EQ(chunk_stream_mode(w.header), uint32_t(STREAM_ENTROPY));
    const CountHeader h = payload_header(w, WORD_ALPHABET);
    EXPECT_EQ(h.table_log, 8u);
    EXPECT_EQ(h.size, 148u);
    EXPECT_EQ(w.result - h.size, 201u);
    EXPECT_EQ(w.result, 349u);
}

// n = 1280: a largest count below 1280 / 128 = 10 is stored without an
// attempt, although coding would have won; 10 goes on and is coded.
TEST(EmitStream, byte_path_skips_coding_below_max_count_n_over_128) {
    Bytes nine, ten;
    for (uint32_t s = 0; s < 142; ++s) nine.insert(nine.end(), 9, uint8_t(s));
    nine.push_back(142);
    nine.push_back(143);
    for (uint32_t s = 0; s < 128; ++s) ten.insert(ten.end(), 10, uint8_t(s));
    ASSERT_EQ(nine.size(), 1280u);
    ASSERT_EQ(ten.size(), 1280u);
    EXPECT_EQ(chunk_stream_mode(emit_bytes_checked(nine).header), uint32_t(STREAM_STORED));
    EXPECT_EQ(chunk_stream_mode(emit_bytes_checked(ten).header), uint32_t(STREAM_ENTROPY));
    // The same nine-array as words is attempted, and coding wins.
    EXPECT_EQ(chunk_stream_mode(emit_words_checked(Words(nine.begin(), nine.end())).header),
              uint32_t(STREAM_ENTROPY));
}

// H + B computed through the layers, for a small random array.
uint32_t coded_size(const Words& x, bool byte_path) {
    static EntropyWorkspace& ws = fixtures::writer_workspace();
    static uint8_t big[1 << 16];
    const uint32_t n = uint32_t(x.size());
    HistogramSummary h;
    EXPECT_TRUE(count_word_symbols(x.data(), n, ws.counts, h));
    const uint32_t L =
        choose_table_log(n, h.max_symbol, byte_path ? BYTE_TABLE_LOG_CAP : WORD_TABLE_LOG_CAP);
    EXPECT_TRUE(normalise_counts(ws.norm, L, ws.counts, n, h.max_symbol));
    uint32_t header = 0;
    EXPECT_TRUE(write_count_header(big, sizeof big, ws.norm, h.max_symbol, L, false, header));
    build_encoding_table(ws.tables[0], ws.norm, h.max_symbol, L, ws.table_scratch);
    const Bytes bytes = fixtures::narrow(x);
    const uint32_t stream =
        byte_path ? tans_encoder_kernels().encode_bytes(big + header, sizeof big - header,
                                                        bytes.data(), n, ws.tables[0], false)
                  : tans_encoder_kernels().encode_words(big + header, sizeof big - header, x.data(),
                                                        n, ws.tables[0]);
    return header + stream;
}

// Random small arrays until both sides of each size rule have been met:
// S = n - 2 is coded and n - 1 stored (bytes), 2n - 3 coded and 2n - 2 stored
// (words, whose symbols are spread wider so that coding barely pays).
TEST(EmitStream, size_rule_keeps_coding_only_when_it_beats_storing) {
    std::mt19937 rng(21);
    bool byte_edge[2] = {false, false}, word_edge[2] = {false, false};
    for (int trial = 0; trial < 200000; ++trial) {
        if (byte_edge[0] && byte_edge[1] && word_edge[0] && word_edge[1]) break;
        const bool byte_path = trial % 2 == 0;
        const uint32_t n = 12 + fixtures::below(rng, 40);
        const uint32_t alphabet = 2 + fixtures::below(rng, 12);
        const uint32_t stride = 1 + fixtures::below(rng, byte_path ? 20 : 90);
        Words x(n);
        for (auto& s : x)
            s = uint16_t(fixtures::below(rng, alphabet) * stride % (byte_path ? 256 : 1025));
        bool all_equal = true;
        for (auto s : x) all_equal = all_equal && s == x[0];
        if (all_equal) continue;
        const uint32_t size = coded_size(x, byte_path);
        if (byte_path) {
            if (size != n - 2 && size != n - 1) continue;
            uint32_t counts[BYTE_ALPHABET];
            const Bytes b = fixtures::narrow(x);
            const HistogramSummary h = count_byte_symbols(b.data(), n, counts);
            if (h.max_count == 1 || h.max_count < (n >> 7)) continue;
            const Emitted e = emit_bytes_checked(b);
            EXPECT_EQ(chunk_stream_mode(e.header),
                      uint32_t(size == n - 2 ? STREAM_ENTROPY : STREAM_STORED));
            byte_edge[size == n - 1] = true;
        } else {
            if (size != 2 * n - 3 && size != 2 * n - 2) continue;
            if (size + 9 > word_scratch_capacity(n)) continue;  // would not fit the scratch either
            const Emitted e = emit_words_checked(x);
            EXPECT_EQ(chunk_stream_mode(e.header),
                      uint32_t(size == 2 * n - 3 ? STREAM_ENTROPY : STREAM_STORED));
            word_edge[size == 2 * n - 2] = true;
        }
    }
    EXPECT_TRUE(byte_edge[0] && byte_edge[1] && word_edge[0] && word_edge[1]);
}

// The word path's three ways of failing an attempt all end in a stored chunk
// of the array itself, never in a size taken from an error value.
TEST(EmitStream, word_path_stores_what_it_cannot_code) {
    Words over = fixtures::geometric_symbols(80, 2.0, 40, 3);
    over[17] = 1025;  // beyond the coding alphabet (colour-difference residuals reach 1360)
    Words sparse;     // 9 x 9 tile: 80 symbols spread over 0..1024, header of 184 bytes > 176
    for (uint16_t i = 0; i < 79; ++i) sparse.push_back(uint16_t(i * 13));
    sparse.push_back(1024);
    // Header of 7 bytes and a 4-byte stream would win (11 < 14), but
    // 17 - 7 = 10 bytes of scratch cannot take a stream plus the 8-byte store.
    const Words no_room = {6, 0, 2, 10, 1, 8, 0, 12};
    EXPECT_EQ(coded_size(no_room, false), 11u);
    for (const Words* x : std::vector<const Words*>{&over, &sparse, &no_room}) {
        const Emitted e = emit_words_checked(*x);
        ASSERT_EQ(chunk_stream_mode(e.header), uint32_t(STREAM_STORED));
        for (size_t i = 0; i < x->size(); ++i)
            ASSERT_EQ(load_le16(e.chunk.data() + 4 + 2 * i), (*x)[i]);
    }
}

TEST(EmitStream, appends_behind_earlier_chunks_and_touches_nothing_past_its_own) {
    fixtures::Strip strip(3000);
    const Words words = fixtures::geometric_symbols(1000, 2.0, 300, 8);
    const Bytes bytes = fixtures::narrow(fixtures::geometric_symbols(1000, 2.0, 200, 9));
    ChunkHeader h1 = 0x00080003, h2 = 0x00000003;
    EntropyWorkspace& ws = fixtures::writer_workspace();
    const uint32_t s1 = emit_byte_stream(bytes.data(), 1000, h1, strip.buffer, ws);
    const uint32_t first = strip.buffer.length;
    const uint32_t s2 = emit_word_stream(words.data(), 1000, h2, strip.buffer, ws);
    EXPECT_EQ(first, 8 + s1);
    EXPECT_EQ(strip.buffer.length, first + 8 + s2);
    EXPECT_EQ(load_le32(strip.bytes.data() + first), h2);
    for (size_t i = strip.buffer.length; i < strip.bytes.size(); ++i)
        ASSERT_EQ(strip.bytes[i], 0xA5);
}

// Batches of one to three chunks mixing widths and outcomes (coded, stored
// because flat, single-symbol, words beyond the alphabet) append exactly the
// chunks, headers and lengths of the single writers called one after another.
TEST(EmitStreams, a_batch_appends_each_chunk_as_the_single_writers_do) {
    struct Kind {
        bool bytes;
        uint32_t max_symbol;  // 0: all symbols equal
        double spread;        // 0: flat
    };
    const Kind kinds[] = {{true, 255, 2.0}, {true, 60, 0.7},   {false, 1024, 20.0},
                          {true, 255, 0.0}, {true, 0, 0.0},    {false, 1360, 3.0},
                          {false, 0, 0.0},  {true, 255, 40.0}, {false, 500, 8.0}};
    struct Arrays {  // laid out as the plane coder's
        uint16_t word_symbols[MAX_TILE_CHUNKS][PLANE_CELLS];
        uint8_t byte_symbols[MAX_TILE_CHUNKS][PLANE_CELLS];
    };
    std::unique_ptr<Arrays> plane_ws(new Arrays);
    EntropyWorkspace& ws = fixtures::writer_workspace();
    uint32_t seed = 30;
    for (uint32_t n : {1u, 2u, 80u, 1280u, 39999u}) {
        for (uint32_t count = 1; count <= MAX_TILE_CHUNKS; ++count) {
            // Kinds 2 and 8 make batches of two coded word chunks, adjacent or not.
            for (uint32_t first = 0; first < 9; ++first) {
                ChunkBatch batch;
                batch.count = count;
                batch.n = n;
                batch.bytes = plane_ws->byte_symbols[0];
                batch.words = plane_ws->word_symbols[0];
                fixtures::Strip one_by_one(4 * n), together(4 * n);
                ChunkHeader singles[MAX_TILE_CHUNKS];
                for (uint32_t k = 0; k < count; ++k) {
                    const Kind& kind = kinds[(first + 3 * k) % 9];
                    Words x =
                        kind.max_symbol == 0 ? Words(n, 7)
                        : kind.spread == 0.0
                            ? fixtures::flat_symbols(n, kind.max_symbol, seed++)
                            : fixtures::geometric_symbols(n, kind.spread, kind.max_symbol, seed++);
                    if (kind.max_symbol > WORD_SYMBOL_MAX) x[n / 2] = uint16_t(kind.max_symbol);
                    std::copy(x.begin(), x.end(), plane_ws->word_symbols[k]);
                    for (uint32_t i = 0; i < n; ++i)
                        plane_ws->byte_symbols[k][i] = static_cast<uint8_t>(x[i]);
                    batch.byte_symbols[k] = kind.bytes;
                    batch.header[k] = singles[k] = kind.bytes ? 0x00080000u + k : k;
                    if (kind.bytes)
                        emit_byte_stream(plane_ws->byte_symbols[k], n, singles[k],
                                         one_by_one.buffer, ws);
                    else
                        emit_word_stream(plane_ws->word_symbols[k], n, singles[k],
                                         one_by_one.buffer, ws);
                }
                emit_streams(batch, together.buffer, ws);
                const std::string where = "n " + std::to_string(n) + " count " +
                                          std::to_string(count) + " first " + std::to_string(first);
                ASSERT_TRUE(together.chunk() == one_by_one.chunk()) << where;
                ASSERT_TRUE(together.bytes == one_by_one.bytes) << where;  // nothing past the end
                for (uint32_t k = 0; k < count; ++k)
                    EXPECT_EQ(batch.header[k], singles[k]) << where;
            }
        }
    }
}

// A colour tile whose three planes all take the word path and are all coded:
// the three bitstreams are written in one loop.
TEST(EmitStreams, three_coded_word_chunks_append_as_the_single_writer_does) {
    struct Arrays {
        uint16_t word_symbols[MAX_TILE_CHUNKS][PLANE_CELLS];
    };
    std::unique_ptr<Arrays> plane_ws(new Arrays);
    EntropyWorkspace& ws = fixtures::writer_workspace();
    for (uint32_t n : {2u, 5u, 80u, 1280u, 39999u}) {
        ChunkBatch batch;
        batch.count = 3;
        batch.n = n;
        batch.words = plane_ws->word_symbols[0];
        fixtures::Strip one_by_one(4 * n), together(4 * n);
        ChunkHeader singles[MAX_TILE_CHUNKS];
        for (uint32_t k = 0; k < 3; ++k) {
            const Words x = fixtures::geometric_symbols(n, 4.0 + 30.0 * k, 1024, 70 + n + k);
            std::copy(x.begin(), x.end(), plane_ws->word_symbols[k]);
            batch.header[k] = singles[k] = k;
            emit_word_stream(plane_ws->word_symbols[k], n, singles[k], one_by_one.buffer, ws);
        }
        emit_streams(batch, together.buffer, ws);
        ASSERT_TRUE(together.chunk() == one_by_one.chunk()) << "n " << n;
        ASSERT_TRUE(together.bytes == one_by_one.bytes) << "n " << n;
        for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(batch.header[k], singles[k]) << "n " << n;
    }
}

}  // namespace
}  // namespace tovra
