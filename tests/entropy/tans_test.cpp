#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "entropy/entropy_fixtures.hpp"
#include "entropy/tans_decoder.hpp"
#include "entropy/tans_encoder.hpp"
#include "format/format.hpp"
#include "support/bits.hpp"
#include "support/cpu.hpp"

namespace tovra {
namespace {

using Bytes = std::vector<uint8_t>;

struct Tables {
    EncodingTable encoding;
    ByteDecodingTable byte_decoding;
    WordDecodingTable word_decoding;
    TableScratch scratch;
};

Tables& tables() {
    static std::unique_ptr<Tables> t(new Tables);
    return *t;
}

const EncodingTable& encoding_for(const std::vector<int16_t>& norm, uint32_t L) {
    Tables& t = tables();
    build_encoding_table(t.encoding, norm.data(), uint32_t(norm.size() - 1), L, t.scratch);
    return t.encoding;
}

const ByteDecodingTable& byte_decoding_for(const std::vector<int16_t>& norm, uint32_t L) {
    Tables& t = tables();
    build_decoding_table(t.byte_decoding, norm.data(), uint32_t(norm.size() - 1), L, t.scratch);
    return t.byte_decoding;
}

const WordDecodingTable& word_decoding_for(const std::vector<int16_t>& norm, uint32_t L) {
    Tables& t = tables();
    build_decoding_table(t.word_decoding, norm.data(), uint32_t(norm.size() - 1), L, t.scratch);
    return t.word_decoding;
}

const TansEncoderKernels& plain_kernels() {
    return tans_encoder_kernels_for(SimdLevel::scalar);
}

Bytes encode_bytes(const Bytes& x, const EncodingTable& table, size_t capacity = 64,
                   bool fast = false) {
    Bytes out(capacity);
    const uint32_t size = plain_kernels().encode_bytes(out.data(), capacity, x.data(),
                                                       uint32_t(x.size()), table, fast);
    out.resize(size);
    return out;
}

Bytes encode_words(const std::vector<uint16_t>& x, const EncodingTable& table,
                   size_t capacity = 64) {
    Bytes out(capacity);
    const uint32_t size =
        plain_kernels().encode_words(out.data(), capacity, x.data(), uint32_t(x.size()), table);
    out.resize(size);
    return out;
}

TEST(EncodingTable, spreads_and_numbers_the_states_of_24_8) {
    const EncodingTable& t = encoding_for({24, 8}, 5);
    std::vector<uint32_t> positions_of_1;
    for (uint32_t u = 0; u < 32; ++u)
        if (tables().scratch.spread[u] == 1) positions_of_1.push_back(u);
    EXPECT_EQ(positions_of_1, (std::vector<uint32_t>{4, 8, 9, 13, 18, 22, 27, 31}));
    const std::vector<uint16_t> states = {32, 33, 34, 35, 37, 38, 39, 42, 43, 44, 46,
                                          47, 48, 49, 51, 52, 53, 55, 56, 57, 58, 60,
                                          61, 62, 36, 40, 41, 45, 50, 54, 59, 63};
    EXPECT_EQ(std::vector<uint16_t>(t.state_table(), t.state_table() + 32), states);
    EXPECT_EQ(t.transforms[0].delta_find_state, -24);
    EXPECT_EQ(t.transforms[0].delta_nb_bits, 65488u);
    EXPECT_EQ(t.transforms[1].delta_find_state, 16);
    EXPECT_EQ(t.transforms[1].delta_nb_bits, 196544u);
}

TEST(EncodingTable, puts_rare_symbols_at_the_top) {
    const EncodingTable& t = encoding_for({30, -1, -1}, 5);
    const uint16_t* spread = tables().scratch.spread;
    EXPECT_EQ(spread[31], 1);
    EXPECT_EQ(spread[30], 2);
    for (uint32_t u = 0; u < 30; ++u) ASSERT_EQ(spread[u], 0) << u;
    EXPECT_EQ(t.state_table()[30], 63);
    EXPECT_EQ(t.state_table()[31], 62);
    EXPECT_EQ(t.transforms[1].delta_nb_bits, 327648u);
    EXPECT_EQ(t.transforms[2].delta_nb_bits, 327648u);
    EXPECT_EQ(t.transforms[1].delta_find_state, 29);
    EXPECT_EQ(t.transforms[2].delta_find_state, 30);
}

// Every valid set of normalised counts, at every table log, gives each
// symbol exactly its slots (and the spread walk closes at position 0).
TEST(SpreadSymbols, gives_every_symbol_exactly_its_slots) {
    std::mt19937 rng(3);
    std::vector<uint16_t> spread(MAX_TABLE_SIZE);
    for (uint32_t L = MIN_TABLE_LOG; L <= MAX_TABLE_LOG; ++L) {
        for (int trial = 0; trial < 50; ++trial) {
            // Random slot counts: a mix of rare marks and runs, filling 2^L.
            std::vector<int16_t> norm;
            uint32_t left = 1u << L;
            while (left > 0) {
                const uint32_t kind = fixtures::below(rng, 4);
                uint32_t k = 0;
                if (norm.size() == WORD_ALPHABET - 1) {
                    k = left;  // the last symbol takes what is left
                } else if (kind == 1 || left == 1) {
                    norm.push_back(-1);
                    --left;
                    continue;
                } else if (kind != 0) {
                    k = 1 + fixtures::below(rng, left < 40 ? left : 40);
                }
                norm.push_back(int16_t(k));
                left -= k;
            }
            const uint32_t max_symbol = uint32_t(norm.size() - 1);
            ASSERT_TRUE(spread_symbols(norm.data(), max_symbol, L, spread.data()));
            std::vector<int32_t> seen(norm.size(), 0);
            for (uint32_t u = 0; u < (1u << L); ++u) ++seen[spread[u]];
            for (uint32_t s = 0; s <= max_symbol; ++s)
                ASSERT_EQ(seen[s], norm[s] == -1 ? 1 : norm[s]) << "L " << L << " symbol " << s;
        }
    }
}

TEST(TansEncoder, writes_the_worked_bitstreams) {
    const EncodingTable& t = encoding_for({24, 8}, 5);
    const Bytes x = {0, 1, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(encode_bytes(x, t), (Bytes{0x64, 0x83}));
    EXPECT_EQ(encode_bytes(x, t, 64, true), (Bytes{0x64, 0x83}));
    EXPECT_EQ(encode_words({0, 1, 0, 0, 1, 0, 0, 0}, t), (Bytes{0x2B, 0x0C}));
    const EncodingTable& odd = encoding_for({22, 10}, 5);
    EXPECT_EQ(encode_bytes({0, 1, 0, 0, 1, 0, 0, 0, 1}, odd), (Bytes{0xD8, 0xBA}));
}

TEST(TansDecoder, reads_the_worked_bitstreams) {
    std::vector<uint16_t> out(9);
    const Bytes bytes = {0x64, 0x83}, words = {0x2B, 0x0C}, odd = {0xD8, 0xBA};
    const ByteDecodingTable& t = byte_decoding_for({24, 8}, 5);
    ASSERT_EQ(tans_decode_stream(bytes.data(), 2, t, out.data(), 8), Status::ok);
    EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + 8),
              (std::vector<uint16_t>{0, 1, 0, 0, 1, 0, 0, 0}));
    ASSERT_EQ(tans_decode_stream(words.data(), 2, word_decoding_for({24, 8}, 5), out.data(), 8),
              Status::ok);
    EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + 8),
              (std::vector<uint16_t>{0, 1, 0, 0, 1, 0, 0, 0}));
    const ByteDecodingTable& t9 = byte_decoding_for({22, 10}, 5);
    ASSERT_EQ(tans_decode_stream(odd.data(), 2, t9, out.data(), 9), Status::ok);
    EXPECT_EQ(out, (std::vector<uint16_t>{0, 1, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(TansEncoder, returns_zero_below_its_minimum_sizes) {
    const EncodingTable& t = encoding_for({24, 8}, 5);
    EXPECT_TRUE(encode_bytes({0, 1}, t).empty());
    EXPECT_TRUE(encode_bytes({0, 1, 0, 0, 1, 0, 0, 0}, t, 8).empty());
    EXPECT_TRUE(encode_words({0, 1, 0, 0, 1, 0, 0, 0}, t, 8).empty());
}

// At every capacity the (clamped) encoders give either the whole stream or
// 0, and never store past the capacity.
TEST(TansEncoder, gives_the_whole_stream_or_nothing_at_every_capacity) {
    std::vector<int16_t> norm = {300, 200, 100, 50, 50, 40, 30, 20, 10, 8, 4, 4, 4, -1, -1, 1, 2};
    const EncodingTable& t = encoding_for(norm, 10);
    const auto words = fixtures::geometric_symbols(301, 1.5, 16, 5);
    const Bytes bytes = fixtures::narrow(words);
    const Bytes whole_bytes = encode_bytes(bytes, t, 4096);
    const Bytes whole_words = encode_words(words, t, 4096);
    ASSERT_FALSE(whole_bytes.empty());
    ASSERT_FALSE(whole_words.empty());
    // The final store needs 8 bytes behind the last position; when the end
    // mark fills a byte (top bit set) that position is one past the stream.
    auto needed = [](const Bytes& s) { return s.size() + 8 + (s.back() >= 0x80 ? 1 : 0); };
    for (size_t capacity = 0; capacity <= whole_words.size() + 10; ++capacity) {
        Bytes out(capacity + 16, 0xEE);
        const uint32_t b =
            plain_kernels().encode_bytes(out.data(), capacity, bytes.data(), 301, t, false);
        for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
        if (b != 0) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + b), whole_bytes);
        }
        EXPECT_EQ(b != 0, capacity >= needed(whole_bytes)) << capacity;
        std::fill(out.begin(), out.end(), 0xEE);
        const uint32_t w = plain_kernels().encode_words(out.data(), capacity, words.data(), 301, t);
        for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
        if (w != 0) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + w), whole_words);
        }
        EXPECT_EQ(w != 0, capacity >= needed(whole_words)) << capacity;
    }
}

TEST(TansDecoder, rejects_streams_without_end_mark_or_with_bits_left_over_or_missing) {
    const ByteDecodingTable& t = byte_decoding_for({24, 8}, 5);
    const WordDecodingTable& tw = word_decoding_for({24, 8}, 5);
    std::vector<uint16_t> out(16);
    auto bytes = [&](const Bytes& b, uint32_t n) {
        return tans_decode_stream(b.data(), b.size(), t, out.data(), n);
    };
    auto words = [&](const Bytes& b, uint32_t n) {
        return tans_decode_stream(b.data(), b.size(), tw, out.data(), n);
    };
    EXPECT_EQ(bytes({}, 8), Status::bad_bitstream);
    EXPECT_EQ(bytes({0x64, 0x00}, 8), Status::bad_bitstream);  // last byte without end mark
    // The worked streams with one extra 0 bit in front (read last): left over.
    EXPECT_EQ(bytes({0xC8, 0x06, 0x01}, 8), Status::bad_bitstream);
    EXPECT_EQ(words({0x56, 0x18}, 8), Status::bad_bitstream);
    EXPECT_EQ(bytes({0x64, 0x83}, 12), Status::bad_bitstream);  // bits missing
    EXPECT_EQ(bytes({0x64, 0x83}, 2), Status::bad_bitstream);   // no writer codes n < 3
    EXPECT_EQ(words({0x2B, 0x0C}, 9), Status::bad_bitstream);
    EXPECT_EQ(words({0x2B, 0x0C}, 0), Status::bad_bitstream);
    EXPECT_EQ(words({0x01}, 1), Status::bad_bitstream);  // end mark only, no state
}

// A stream is fixed by its symbols: the encoder starts a word stream from
// state T and each byte state from the one state that codes its symbol
// without bits. So every stream of up to two bytes that decodes must be
// exactly what the encoder writes for what it decoded to; a decoder that did
// not check the final states would accept others that decode to the same
// symbols or to different ones.
TEST(TansDecoder, accepts_only_the_streams_its_encoder_writes) {
    for (const auto& norm : {std::vector<int16_t>{24, 8}, std::vector<int16_t>{20, -1, 11}}) {
        const ByteDecodingTable& t = byte_decoding_for(norm, 5);
        const WordDecodingTable& tw = word_decoding_for(norm, 5);
        std::vector<uint16_t> out(16);
        uint32_t accepted_bytes = 0, accepted_words = 0;
        for (uint32_t v = 0; v < (1u << 16); ++v) {
            const size_t size = v < (1u << 8) ? 1 : 2;
            const Bytes stream = {uint8_t(v), uint8_t(v >> 8)};
            if (stream[size - 1] == 0) continue;  // no end mark: a shorter stream's case
            for (uint32_t n = 1; n <= 12; ++n) {
                if (n >= 3 &&
                    tans_decode_stream(stream.data(), size, t, out.data(), n) == Status::ok) {
                    ++accepted_bytes;
                    const Bytes x(out.begin(), out.begin() + n);
                    ASSERT_EQ(encode_bytes(x, encoding_for(norm, 5)),
                              Bytes(stream.begin(), stream.begin() + long(size)))
                        << "bytes " << v << " n " << n;
                }
                if (tans_decode_stream(stream.data(), size, tw, out.data(), n) == Status::ok) {
                    ++accepted_words;
                    const std::vector<uint16_t> x(out.begin(), out.begin() + n);
                    ASSERT_EQ(encode_words(x, encoding_for(norm, 5)),
                              Bytes(stream.begin(), stream.begin() + long(size)))
                        << "words " << v << " n " << n;
                }
            }
        }
        EXPECT_GT(accepted_bytes, 100u);
        EXPECT_GT(accepted_words, 100u);
    }
}

// ---- The kernel sets and the two-stream loop ------------------------------------

// Three random photo-like byte arrays laid out as the chunk writer hands them
// over, with a table each built from their own counts.
struct ThreeStreams {
    uint8_t symbols[3][PLANE_CELLS];
    std::vector<uint16_t> words[3];
    EncodingTable tables[3];
};

std::unique_ptr<ThreeStreams> three_streams(uint32_t n, uint32_t seed) {
    std::unique_ptr<ThreeStreams> t(new ThreeStreams);
    TableScratch scratch;
    for (uint32_t k = 0; k < 3; ++k) {
        // Symbols 0..3 always occur, so that even n = 3 has a table to build.
        std::vector<uint16_t> x = fixtures::geometric_symbols(n, 1.0 + 2.0 * k, 255, seed + k);
        std::vector<uint32_t> counts(WORD_ALPHABET, 0);
        for (uint16_t s : x) ++counts[s];
        uint32_t max_symbol = 3, total = n;
        for (uint32_t s = 0; s < 4; ++s) counts[s] += 1, total += 1;
        for (uint16_t s : x) max_symbol = s > max_symbol ? s : max_symbol;
        std::vector<int16_t> norm(max_symbol + 1);
        const uint32_t L = 11;
        EXPECT_TRUE(normalise_counts(norm.data(), L, counts.data(), total, max_symbol));
        build_encoding_table(t->tables[k], norm.data(), max_symbol, L, scratch);
        std::copy(x.begin(), x.end(), t->symbols[k]);
        t->words[k] = x;
    }
    return t;
}

// Each tANS encoder set this processor runs, once.
std::vector<const TansEncoderKernels*> supported_kernels() {
    std::vector<const TansEncoderKernels*> sets;
    for (uint32_t level = 0; level < SIMD_LEVEL_COUNT; ++level) {
        const SimdLevel l = static_cast<SimdLevel>(level);
        const TansEncoderKernels* set = &tans_encoder_kernels_for(l);
        if (simd_level_available(l) && std::find(sets.begin(), sets.end(), set) == sets.end())
            sets.push_back(set);
    }
    return sets;
}

// Lengths around every case of the set-up steps (odd / even, i mod 4), and long ones.
const uint32_t KERNEL_LENGTHS[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 37, 200, 4001, 39999};

TEST(TansEncoderKernels, every_set_writes_the_plain_sets_bytes) {
    const std::vector<const TansEncoderKernels*> kernels = supported_kernels();
    uint32_t seed = 10;
    for (uint32_t n : KERNEL_LENGTHS) {
        const auto t = three_streams(n, seed += 3);
        const size_t room = 2 * size_t(n) + 64;
        for (const TansEncoderKernels* k : kernels) {
            // Fast, clamped at full room, and clamped where the stream does not fit.
            for (int pass = 0; pass < 3; ++pass) {
                const size_t capacity = pass == 2 ? n / 3 + 9 : room;
                const bool fast = pass == 0;
                Bytes want(room, 0), got(room, 0);
                const uint32_t w = plain_kernels().encode_bytes(
                    want.data(), capacity, t->symbols[0], n, t->tables[0], fast);
                const uint32_t g =
                    k->encode_bytes(got.data(), capacity, t->symbols[0], n, t->tables[0], fast);
                ASSERT_EQ(g, w) << "n " << n << " pass " << pass;
                ASSERT_TRUE(std::equal(want.begin(), want.begin() + w, got.begin()));
                const uint32_t ww = plain_kernels().encode_words(
                    want.data(), capacity, t->words[1].data(), n, t->tables[1]);
                const uint32_t gw =
                    k->encode_words(got.data(), capacity, t->words[1].data(), n, t->tables[1]);
                ASSERT_EQ(gw, ww) << "words n " << n << " pass " << pass;
                ASSERT_TRUE(std::equal(want.begin(), want.begin() + ww, got.begin()));
            }
        }
    }
}

TEST(TansEncoderKernels, a_pair_of_streams_gives_each_stream_as_coded_alone) {
    uint32_t seed = 50;
    for (uint32_t n : KERNEL_LENGTHS) {
        const auto t = three_streams(n, seed += 3);
        const size_t room = n + n / 128 + 12;
        for (const TansEncoderKernels* k : supported_kernels()) {
            for (uint32_t distance : {1u, 2u}) {
                std::vector<Bytes> out(2, Bytes(room + 16, 0xEE));
                StreamPairJob job;
                for (uint32_t j = 0; j < 2; ++j) {
                    job.dst[j] = out[j].data();
                    job.capacity[j] = room;
                }
                k->encode_byte_pair(job, t->symbols[0], n, t->tables, distance);
                for (uint32_t j = 0; j < 2; ++j) {
                    const uint32_t slot = j * distance;
                    Bytes alone(room, 0);
                    const uint32_t size = plain_kernels().encode_bytes(
                        alone.data(), room, t->symbols[slot], n, t->tables[slot], true);
                    ASSERT_EQ(job.size[j], size) << "n " << n << " distance " << distance;
                    ASSERT_TRUE(std::equal(alone.begin(), alone.begin() + size, out[j].begin()))
                        << "n " << n << " distance " << distance << " stream " << j;
                    for (size_t i = room; i < out[j].size(); ++i) ASSERT_EQ(out[j][i], 0xEE);
                }
            }
        }
    }
}

TEST(TansEncoderKernels, three_byte_streams_in_one_loop_give_each_stream_as_coded_alone) {
    uint32_t seed = 70;
    for (uint32_t n : KERNEL_LENGTHS) {
        const auto t = three_streams(n, seed += 3);
        const size_t room = n + n / 128 + 12;
        for (const TansEncoderKernels* k : supported_kernels()) {
            std::vector<Bytes> out(3, Bytes(room + 16, 0xEE));
            StreamTripleJob job;
            for (uint32_t j = 0; j < 3; ++j) {
                job.dst[j] = out[j].data();
                job.capacity[j] = room;
            }
            k->encode_byte_triple(job, t->symbols[0], n, t->tables);
            for (uint32_t j = 0; j < 3; ++j) {
                Bytes alone(room, 0);
                const uint32_t size = plain_kernels().encode_bytes(
                    alone.data(), room, t->symbols[j], n, t->tables[j], true);
                ASSERT_EQ(job.size[j], size) << "n " << n << " stream " << j;
                ASSERT_TRUE(std::equal(alone.begin(), alone.begin() + size, out[j].begin()))
                    << "n " << n << " stream " << j;
                for (size_t i = room; i < out[j].size(); ++i) ASSERT_EQ(out[j][i], 0xEE);
            }
        }
    }
}

// Three random word arrays laid out as the chunk writer hands them over, with
// wide alphabets and different table logs (12, 9 and 6 where the counts allow), each table built
// from the array's own counts.
struct ThreeWordStreams {
    uint16_t words[3][PLANE_CELLS];
    EncodingTable tables[3];
};

std::unique_ptr<ThreeWordStreams> three_word_streams(uint32_t n, uint32_t seed) {
    std::unique_ptr<ThreeWordStreams> t(new ThreeWordStreams);
    if (n == 0) return t;
    TableScratch scratch;
    const uint32_t logs[3] = {12, 9, 6};
    const uint32_t tops[3] = {WORD_SYMBOL_MAX, 200, 20};
    for (uint32_t k = 0; k < 3; ++k) {
        const std::vector<uint16_t> x =
            fixtures::geometric_symbols(n, 2.0 + 30.0 * (2 - k), tops[k], seed + k);
        std::vector<uint32_t> counts(tops[k] + 1, 1);  // every symbol up to the top may occur
        for (uint16_t s : x) ++counts[s];
        std::vector<int16_t> norm(tops[k] + 1);
        const uint32_t total = n + tops[k] + 1;
        const uint32_t L = std::max(logs[k], minimum_table_log(total, tops[k]));
        EXPECT_TRUE(normalise_counts(norm.data(), L, counts.data(), total, tops[k]));
        build_encoding_table(t->tables[k], norm.data(), tops[k], L, scratch);
        std::copy(x.begin(), x.end(), t->words[k]);
    }
    return t;
}

// Every word stream of a pair (slots 0 and `distance`) or of the triple
// equals the single kernel's output for its capacity, and nothing is written
// past a capacity.
void expect_joint_word_streams_as_alone(const ThreeWordStreams& t, uint32_t n,
                                        const size_t* capacity, uint32_t count, uint32_t distance,
                                        const TansEncoderKernels* k) {
    const size_t room = 2 * size_t(n) + 64;
    std::vector<Bytes> out(3, Bytes(room + 16, 0xEE));
    uint32_t sizes[3];
    if (count == 2) {
        StreamPairJob job;
        for (uint32_t j = 0; j < 2; ++j) {
            job.dst[j] = out[j].data();
            job.capacity[j] = capacity[j];
        }
        k->encode_word_pair(job, t.words[0], n, t.tables, distance);
        std::copy(job.size, job.size + 2, sizes);
    } else {
        StreamTripleJob job;
        for (uint32_t j = 0; j < 3; ++j) {
            job.dst[j] = out[j].data();
            job.capacity[j] = capacity[j];
        }
        k->encode_word_triple(job, t.words[0], n, t.tables);
        std::copy(job.size, job.size + 3, sizes);
    }
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t slot = j * distance;
        Bytes alone(room + 16, 0xEE);
        const uint32_t size = plain_kernels().encode_words(alone.data(), capacity[j], t.words[slot],
                                                           n, t.tables[slot]);
        ASSERT_EQ(sizes[j], size) << "n " << n << " streams " << count << " distance " << distance
                                  << " capacity " << capacity[j];
        ASSERT_TRUE(std::equal(alone.begin(), alone.begin() + size, out[j].begin()));
        for (size_t i = capacity[j]; i < out[j].size(); ++i)
            ASSERT_EQ(out[j][i], 0xEE) << "written past the capacity";
    }
}

TEST(TansEncoderKernels,
     word_streams_coded_together_give_each_stream_as_coded_alone_even_when_cut) {
    const uint32_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 37, 200, 4001, 39999};
    uint32_t seed = 90;
    for (uint32_t n : lengths) {
        const auto t = three_word_streams(n, seed += 3);
        const size_t room = 2 * size_t(n) + 64;
        size_t whole[3];
        for (uint32_t j = 0; j < 3; ++j) {
            Bytes alone(room);
            whole[j] =
                plain_kernels().encode_words(alone.data(), room, t->words[j], n, t->tables[j]);
            ASSERT_NE(whole[j], 0u);
        }
        // Full room; one stream cut near its size (the clamped writer needs 8
        // bytes behind it); all cut; capacities below the minimum.
        const size_t capacities[][3] = {{room, room, room},
                                        {whole[0] - 1, room, room},
                                        {room, whole[1] + 7, room},
                                        {room, room, whole[2] + 8},
                                        {whole[0] + 8, whole[1] + 9, whole[2] + 9},
                                        {whole[0] / 2 + 9, whole[1] / 3 + 9, whole[2] / 2 + 9},
                                        {8, room, room},
                                        {room, room, 0}};
        for (const auto& capacity : capacities) {
            for (const TansEncoderKernels* k : supported_kernels()) {
                expect_joint_word_streams_as_alone(*t, n, capacity, 2, 1, k);
                const size_t apart[3] = {capacity[0], capacity[2], 0};
                expect_joint_word_streams_as_alone(*t, n, apart, 2, 2, k);
                expect_joint_word_streams_as_alone(*t, n, capacity, 3, 1, k);
            }
        }
    }
}

// ---- Streams decoded side by side, bytes and words alike ------------------------

// What the decoder tests below need of a symbol width: its table, how many
// states its streams carry, the fewest symbols a stream codes, the encoder,
// and three streams of its kind, with alphabets and table logs wide and narrow.
struct ByteStreams {
    using Table = ByteDecodingTable;
    static constexpr uint32_t STATES = 2;
    static constexpr uint32_t MIN_SYMBOLS = 3;
    static constexpr uint32_t LOGS[3] = {11, 12, 9};
    static constexpr uint32_t MAX_SYMBOLS[3] = {255, 255, 255};
    static double spread(uint32_t k) { return 1.0 + 3.0 * k; }
    static Bytes encode(const std::vector<uint16_t>& x, const EncodingTable& table, size_t room) {
        return encode_bytes(Bytes(x.begin(), x.end()), table, room);
    }
};

struct WordStreams {
    using Table = WordDecodingTable;
    static constexpr uint32_t STATES = 1;
    static constexpr uint32_t MIN_SYMBOLS = 1;
    static constexpr uint32_t LOGS[3] = {12, 10, 8};
    static constexpr uint32_t MAX_SYMBOLS[3] = {WORD_SYMBOL_MAX, 300, 40};
    static double spread(uint32_t k) { return 3.0 + 30.0 * k; }
    static Bytes encode(const std::vector<uint16_t>& x, const EncodingTable& table, size_t room) {
        return encode_words(x, table, room);
    }
};

// Three coded streams of n symbols, each with the decoding table of its own
// counts (every symbol up to the stream's largest may occur, so the widest
// transitions take all of a table log's bits).
template <class Kind>
struct CodedStreams {
    std::vector<uint16_t> symbols[3];
    Bytes coded[3];
    typename Kind::Table tables[3];
};

template <class Kind>
std::unique_ptr<CodedStreams<Kind>> coded_streams(uint32_t n, uint32_t seed) {
    std::unique_ptr<CodedStreams<Kind>> t(new CodedStreams<Kind>);
    std::unique_ptr<Tables> scratch(new Tables);
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t top = Kind::MAX_SYMBOLS[k], L = Kind::LOGS[k];
        std::vector<uint16_t> x = fixtures::geometric_symbols(n, Kind::spread(k), top, seed + k);
        std::vector<uint32_t> counts(top + 1, 1);
        for (uint16_t s : x) ++counts[s];
        std::vector<int16_t> norm(top + 1);
        EXPECT_TRUE(normalise_counts(norm.data(), L, counts.data(), n + top + 1, top))
            << "n " << n << " stream " << k;
        build_encoding_table(scratch->encoding, norm.data(), top, L, scratch->scratch);
        build_decoding_table(t->tables[k], norm.data(), top, L, scratch->scratch);
        t->coded[k] = Kind::encode(x, scratch->encoding, 4 * size_t(n) + 64);
        EXPECT_FALSE(t->coded[k].empty()) << "n " << n << " stream " << k;
        t->symbols[k] = x;
    }
    return t;
}

template <class Kind>
class TansStreams : public ::testing::Test {};
using StreamKinds = ::testing::Types<ByteStreams, WordStreams>;
struct StreamKindNames {
    template <class Kind>
    static std::string GetName(int) {
        return std::is_same_v<Kind, ByteStreams> ? "bytes" : "words";
    }
};
TYPED_TEST_SUITE(TansStreams, StreamKinds, StreamKindNames);

// Decodes streams 0..count-1 side by side and checks each against
// tans_decode_stream on its own: the same status, and the same symbols when ok.
template <class Kind>
void expect_as_decoded_alone(const CodedStreams<Kind>& t, const Bytes (&coded)[3], uint32_t count,
                             uint32_t n, const char* what) {
    std::vector<uint16_t> joint(3 * PLANE_CELLS, 0);
    StreamJob<typename Kind::Table> jobs[3];
    for (uint32_t k = 0; k < count; ++k)
        jobs[k] = {coded[k].data(), coded[k].size(), &t.tables[k], joint.data() + k * PLANE_CELLS,
                   Status::ok};
    tans_decode_streams(jobs, count, n);
    for (uint32_t k = 0; k < count; ++k) {
        std::vector<uint16_t> alone(n, 0);
        const Status status =
            tans_decode_stream(coded[k].data(), coded[k].size(), t.tables[k], alone.data(), n);
        ASSERT_EQ(jobs[k].status, status) << what << " n " << n << " stream " << k;
        if (status != Status::ok) continue;
        ASSERT_TRUE(std::equal(alone.begin(), alone.end(), joint.begin() + k * PLANE_CELLS))
            << what << " n " << n << " stream " << k;
    }
}

TYPED_TEST(TansStreams, side_by_side_streams_decode_to_their_symbols_as_each_one_alone) {
    uint32_t seed = 90;
    for (uint32_t n : KERNEL_LENGTHS) {
        const auto t = coded_streams<TypeParam>(n, seed += 3);
        for (uint32_t count = 1; count <= 3; ++count) {
            expect_as_decoded_alone(*t, t->coded, count, n, "intact");
            for (uint32_t k = 0; k < count; ++k) {
                std::vector<uint16_t> out(n, 0);
                ASSERT_EQ(tans_decode_stream(t->coded[k].data(), t->coded[k].size(), t->tables[k],
                                             out.data(), n),
                          Status::ok);
                ASSERT_EQ(out, t->symbols[k]) << n;
            }
        }
    }
}

// Streams whose tables and symbol arrays are not laid out side by side (here
// in reverse order, each array of its own) decode to the same symbols.
TYPED_TEST(TansStreams, streams_laid_out_apart_decode_to_their_symbols) {
    for (uint32_t n : {7u, 4001u}) {
        const auto t = coded_streams<TypeParam>(n, 77);
        std::vector<uint16_t> out[3];
        StreamJob<typename TypeParam::Table> jobs[3];
        for (uint32_t k = 0; k < 3; ++k) {
            out[k].assign(n, 0);
            const uint32_t from = 2 - k;
            jobs[k] = {t->coded[from].data(), t->coded[from].size(), &t->tables[from],
                       out[k].data(), Status::ok};
        }
        tans_decode_streams(jobs, 3, n);
        for (uint32_t k = 0; k < 3; ++k) {
            ASSERT_EQ(jobs[k].status, Status::ok) << n;
            EXPECT_EQ(out[k], t->symbols[2 - k]) << n;
        }
    }
}

// One stream of two or three damaged in turn: cut at either end, a bit
// flipped in the middle (which may still decode, to other symbols), or the
// end mark cleared; and all of them asked for a symbol more or less.
TYPED_TEST(TansStreams, a_damaged_side_by_side_stream_fails_as_it_would_alone) {
    uint32_t seed = 490;
    for (uint32_t n : {1u, 5u, 7u, 200u, 4001u, 39999u}) {
        if (n < TypeParam::MIN_SYMBOLS) continue;
        const auto t = coded_streams<TypeParam>(n, seed += 3);
        for (uint32_t count = 2; count <= 3; ++count) {
            for (uint32_t victim = 0; victim < count; ++victim) {
                for (int damage = 0; damage < 4; ++damage) {
                    Bytes coded[3] = {t->coded[0], t->coded[1], t->coded[2]};
                    Bytes& v = coded[victim];
                    if (damage == 0) v.pop_back();
                    if (damage == 1) v.erase(v.begin());
                    if (damage == 2) v[v.size() / 2] ^= 0x10;
                    if (damage == 3) v.back() = 0;
                    expect_as_decoded_alone(*t, coded, count, n, "damaged");
                }
            }
            expect_as_decoded_alone(*t, t->coded, count, n + 1, "longer");
            if (n > TypeParam::MIN_SYMBOLS)
                expect_as_decoded_alone(*t, t->coded, count, n - 1, "shorter");
        }
    }
}

struct Field {
    uint16_t symbol;
    uint32_t nb_bits;
    uint32_t new_state_base;
};
Field field_of(const ByteDecodingTable& table, uint32_t state) {
    const ByteDecodeEntry e = table.entries[state];
    return Field{e.symbol, 63u - e.shift, e.new_state_base};
}
Field field_of(const WordDecodingTable& table, uint32_t state) {
    const uint32_t e = table.entries[state].packed;
    return Field{static_cast<uint16_t>((e >> 6) & WORD_ENTRY_SYMBOL_MASK), 63u - (e & 63u),
                 e >> WORD_ENTRY_BASE_SHIFT};
}

// The lowest table position holding the symbol at `state`, found by a search.
template <class Table>
uint32_t lowest_position_of_symbol_at(const Table& table, uint32_t state) {
    uint32_t u = 0;
    while (field_of(table, u).symbol != field_of(table, state).symbol) ++u;
    return u;
}

// The format read one bit at a time, with no window: the end mark, `states`
// initial states of L bits, then per symbol the entry's bits, except for the
// last `states` symbols of a byte stream (states = 2), which carry none. A word
// stream ends in position 0 (its encoder starts from state T), a byte stream
// in the lowest position of each of its last two symbols (the states its
// encoder starts from).
template <class Table>
Status read_field_by_field(const Bytes& src, const Table& table, uint32_t states, uint32_t n,
                           std::vector<uint16_t>& out) {
    if (src.empty() || src.back() == 0) return Status::bad_bitstream;
    size_t left = (src.size() - 1) * 8 + highbit(src.back());
    const auto field = [&](uint32_t nb, uint32_t& value) {
        if (nb > left) return false;
        left -= nb;
        value = 0;
        for (uint32_t i = 0; i < nb; ++i)
            value |= uint32_t((src[(left + i) >> 3] >> ((left + i) & 7)) & 1) << i;
        return true;
    };
    uint32_t state[2] = {0, 0};
    for (uint32_t k = 0; k < states; ++k)
        if (!field(table.table_log, state[k])) return Status::bad_bitstream;
    out.assign(n, 0);
    for (uint32_t j = 0; j < n; ++j) {
        uint32_t& st = state[j % states];
        const Field e = field_of(table, st);
        out[j] = e.symbol;
        if (states == 2 && j + 2 >= n) continue;
        uint32_t bits;
        if (!field(e.nb_bits, bits)) return Status::bad_bitstream;
        st = e.new_state_base + bits;
    }
    for (uint32_t k = 0; k < states; ++k) {
        const uint32_t start = states == 1 ? 0 : lowest_position_of_symbol_at(table, state[k]);
        if (state[k] != start) return Status::bad_bitstream;
    }
    return left == 0 ? Status::ok : Status::bad_bitstream;
}

// The windowed loops against the bit-at-a-time reading, on streams intact,
// cut at either end, with a bit flipped, and asked for one symbol more or less.

// The windowed loops against the bit-at-a-time reading, on streams intact,
// cut at either end, with a bit flipped, and asked for one symbol more or less.
TYPED_TEST(TansStreams, windowed_loops_read_as_one_field_at_a_time_even_when_damaged) {
    uint32_t seed = 290;
    for (uint32_t n : {6u, 11u, 37u, 200u, 4001u}) {
        const auto t = coded_streams<TypeParam>(n, seed += 3);
        for (uint32_t k = 0; k < 3; ++k) {
            for (int damage = 0; damage < 6; ++damage) {
                Bytes v = t->coded[k];
                uint32_t m = n;
                if (damage == 1) v.pop_back();
                if (damage == 2) v.erase(v.begin());
                if (damage == 3) v[v.size() / 2] ^= 0x08;
                if (damage == 4) m = n + 1;
                if (damage == 5) m = n - 1;
                std::vector<uint16_t> expected, got(m + 1, 0);
                const Status want =
                    read_field_by_field(v, t->tables[k], TypeParam::STATES, m, expected);
                const Status status =
                    tans_decode_stream(v.data(), v.size(), t->tables[k], got.data(), m);
                ASSERT_EQ(status, want) << "n " << n << " stream " << k << " damage " << damage;
                if (want != Status::ok) continue;
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()))
                    << "n " << n << " stream " << k << " damage " << damage;
            }
        }
    }
}

// The stream decoded alone and as three side by side (its table copied so that
// a byte stream's tables lie consecutively) against read_field_by_field.
template <class Table>
void expect_side_by_side_as_field_by_field(const Bytes& v, const Table& table, uint32_t states,
                                           uint32_t n, const std::string& what) {
    std::vector<uint16_t> want;
    const Status expected = read_field_by_field(v, table, states, n, want);
    std::unique_ptr<Table[]> copies(new Table[3]);
    std::vector<uint16_t> joint(3 * PLANE_CELLS, 0xEEEE);
    for (uint32_t count : {1u, 3u}) {
        StreamJob<Table> jobs[3];
        for (uint32_t k = 0; k < count; ++k) {
            copies[k] = table;
            jobs[k] = {v.data(), v.size(), &copies[k], joint.data() + k * PLANE_CELLS, Status::ok};
        }
        tans_decode_streams(jobs, count, n);
        for (uint32_t k = 0; k < count; ++k) {
            ASSERT_EQ(jobs[k].status, expected) << what << " count " << count;
            if (expected != Status::ok) continue;
            ASSERT_TRUE(std::equal(want.begin(), want.end(), joint.begin() + k * PLANE_CELLS))
                << what << " count " << count;
        }
    }
}

// A sharp image's planes: nearly every symbol is one value, whose transitions
// take no bits, so thousands of symbols lie in the last few bytes the fast
// loops read, and they go on over a zero-padded copy of those bytes. Intact
// and damaged there (the first bytes flipped or cut, zeros or a symbol too
// many that only the padding could supply), alone and three side by side,
// every stream must read as one field at a time does.
TEST(TansDecoder, nearly_single_symbol_streams_read_as_one_field_at_a_time_in_their_tail) {
    const uint32_t L = 11;
    std::vector<int16_t> norm(4, 1);
    norm[0] = int16_t((1 << L) - 3);
    const EncodingTable& encoding = encoding_for(norm, L);
    std::unique_ptr<Tables> own(new Tables);
    build_decoding_table(own->byte_decoding, norm.data(), 3, L, own->scratch);
    build_decoding_table(own->word_decoding, norm.data(), 3, L, own->scratch);
    std::mt19937 rng(7);
    for (uint32_t n : {6u, 37u, 200u, 4001u, 39999u}) {
        for (uint32_t rare_every : {20u, 3000u, 0u}) {  // 0: one symbol only
            std::vector<uint16_t> x(n, 0);
            if (rare_every != 0)
                for (uint32_t i = 0; i < n; ++i)
                    if (rng() % rare_every == 0) x[i] = uint16_t(1 + rng() % 3);
            const Bytes bytes(x.begin(), x.end());
            const Bytes coded_bytes = encode_bytes(bytes, encoding, 2 * size_t(n) + 64);
            const Bytes coded_words = encode_words(x, encoding, 2 * size_t(n) + 64);
            ASSERT_FALSE(coded_bytes.empty() || coded_words.empty()) << n;
            for (int damage = 0; damage < 7; ++damage) {
                Bytes vb = coded_bytes, vw = coded_words;
                uint32_t m = n;
                for (Bytes* v : {&vb, &vw}) {
                    if (damage == 1) (*v)[0] ^= 0x01;
                    if (damage == 2) (*v)[v->size() > 1 ? 1 : 0] ^= 0x80;
                    if (damage == 3) v->erase(v->begin());
                    if (damage == 4) v->insert(v->begin(), 0);
                }
                if (damage == 5) m = n + 1;
                if (damage == 6) m = n + 64;
                const std::string what = "n " + std::to_string(n) + " rare " +
                                         std::to_string(rare_every) + " damage " +
                                         std::to_string(damage);
                expect_side_by_side_as_field_by_field(vb, own->byte_decoding, 2, m,
                                                      "bytes " + what);
                expect_side_by_side_as_field_by_field(vw, own->word_decoding, 1, m,
                                                      "words " + what);
                if (damage == 0) {
                    std::vector<uint16_t> got;
                    ASSERT_EQ(read_field_by_field(vb, own->byte_decoding, 2, n, got), Status::ok);
                    ASSERT_EQ(got, x) << what;
                }
            }
        }
    }
}

// ---- Run entries --------------------------------------------------------------

// Counts where `common` takes `share` of 2^L and the other symbols, every
// fourth of them rare (-1), share the rest about evenly.
std::vector<int16_t> counts_with_common(uint32_t L, uint32_t common, double share,
                                        uint32_t max_symbol) {
    const int32_t table_size = int32_t(1) << L;
    std::vector<int16_t> norm(max_symbol + 1, 0);
    norm[common] = int16_t(share * table_size);
    int32_t left = table_size - norm[common];
    for (uint32_t s = 0; s <= max_symbol && left > 0; s += 4)
        if (s != common) norm[s] = -1, --left;
    int32_t takers = 0;
    for (uint32_t s = 0; s <= max_symbol; ++s) takers += s != common && norm[s] == 0;
    const int32_t each = (left + takers - 1) / takers;
    for (uint32_t s = 0; s <= max_symbol && left > 0; ++s) {
        if (s == common || norm[s] == -1) continue;
        norm[s] = int16_t(std::min(left, each)), left -= norm[s];
    }
    norm[common] = int16_t(norm[common] + left);
    return norm;
}

// Every run entry against walking the plain entries: as many zero-bit steps of
// the run symbol as there are, up to the cap, then the entry where they end.
TEST(WordDecodingTable, run_entries_take_the_zero_bit_steps_the_plain_entries_walk) {
    for (uint32_t L : {5u, 8u, 11u, 12u}) {
        for (double share : {0.75, 0.9, 0.99, 0.999}) {
            for (uint32_t common : {0u, 7u}) {
                const std::vector<int16_t> norm = counts_with_common(L, common, share, 30);
                const WordDecodingTable& table = word_decoding_for(norm, L);
                const std::string what = "L " + std::to_string(L) + " share " +
                                         std::to_string(share) + " common " +
                                         std::to_string(common);
                ASSERT_TRUE(table.has_runs) << what;
                ASSERT_EQ(table.run_symbol, common) << what;
                uint32_t longest = 0;
                for (uint32_t u = 0; u < (1u << L); ++u) {
                    uint32_t end = u, steps = 0;
                    while (steps < WORD_ENTRY_RUN_MAX && field_of(table, end).symbol == common &&
                           field_of(table, end).nb_bits == 0)
                        end = field_of(table, end).new_state_base, ++steps;
                    longest = std::max(longest, steps);
                    ASSERT_EQ(table.runs[u].packed,
                              table.entries[end].packed | steps << WORD_ENTRY_RUN_SHIFT)
                        << what << " position " << u;
                }
                if (share >= 0.99) {
                    ASSERT_EQ(longest, WORD_ENTRY_RUN_MAX) << what;
                }
            }
        }
    }
    // Below three quarters there are no run entries to use.
    EXPECT_FALSE(word_decoding_for(counts_with_common(12, 0, 0.7, 30), 12).has_runs);
}

// Streams with run entries (the common symbol at 3/4, 0.97 and 0.999 of the
// table) side by side with one without, in every order, intact and damaged
// (cut at either end, a bit flipped, a symbol more or less): each must read
// as one field at a time does.
TEST(TansDecoder, word_streams_with_runs_beside_others_read_as_one_field_at_a_time) {
    const uint32_t L = 12, n = 39999;
    std::mt19937 rng(11);
    struct Stream {
        std::unique_ptr<WordDecodingTable> table{new WordDecodingTable};
        std::vector<uint16_t> symbols;
        Bytes coded;
    };
    std::vector<Stream> streams(4);
    const double shares[4] = {0.75, 0.97, 0.999, 0.3};
    std::unique_ptr<Tables> own(new Tables);
    for (uint32_t k = 0; k < 4; ++k) {
        const std::vector<int16_t> norm = counts_with_common(L, 3 + k, shares[k], 200);
        std::discrete_distribution<uint32_t> draw(norm.begin(), norm.end());
        std::vector<uint16_t>& x = streams[k].symbols;
        for (uint32_t i = 0; i < n; ++i) x.push_back(uint16_t(draw(rng)));
        for (uint32_t s = 0; s < norm.size(); ++s)
            if (norm[s] == -1 && rng() % 2) x[rng() % n] = uint16_t(s);  // rare ones occur too
        build_encoding_table(own->encoding, norm.data(), uint32_t(norm.size() - 1), L,
                             own->scratch);
        build_decoding_table(*streams[k].table, norm.data(), uint32_t(norm.size() - 1), L,
                             own->scratch);
        streams[k].coded = encode_words(x, own->encoding, 4 * size_t(n) + 64);
        ASSERT_FALSE(streams[k].coded.empty()) << k;
        ASSERT_EQ(streams[k].table->has_runs, k < 3) << k;
    }
    const uint32_t orders[][3] = {{0, 1, 3}, {3, 2, 1}, {1, 3, 0}, {2, 0, 3}, {3, 1, 2}};
    for (const auto& order : orders) {
        for (int damage = 0; damage < 6; ++damage) {
            Bytes coded[3];
            uint32_t m = n;
            for (uint32_t i = 0; i < 3; ++i) coded[i] = streams[order[i]].coded;
            Bytes& v = coded[damage % 3];
            if (damage == 1) v.pop_back();
            if (damage == 2) v.erase(v.begin());
            if (damage == 3) v[v.size() / 2] ^= 0x08;
            if (damage == 4) m = n + 1;
            if (damage == 5) m = n - 1;
            std::vector<uint16_t> joint(3 * PLANE_CELLS, 0xEEEE);
            WordStreamJob jobs[3];
            for (uint32_t i = 0; i < 3; ++i)
                jobs[i] = {coded[i].data(), coded[i].size(), streams[order[i]].table.get(),
                           joint.data() + i * PLANE_CELLS, Status::ok};
            tans_decode_streams(jobs, 3, m);
            for (uint32_t i = 0; i < 3; ++i) {
                const std::string what = "order " + std::to_string(order[0]) +
                                         std::to_string(order[1]) + std::to_string(order[2]) +
                                         " damage " + std::to_string(damage) + " stream " +
                                         std::to_string(i);
                std::vector<uint16_t> want;
                const Status expected =
                    read_field_by_field(coded[i], *streams[order[i]].table, 1, m, want);
                ASSERT_EQ(jobs[i].status, expected) << what;
                if (expected != Status::ok) continue;
                ASSERT_TRUE(std::equal(want.begin(), want.end(), joint.begin() + i * PLANE_CELLS))
                    << what;
                if (damage == 0) {
                    ASSERT_EQ(want, streams[order[i]].symbols) << what;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tovra
