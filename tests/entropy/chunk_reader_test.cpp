/*
 * Puts chunks through the reader and checks the status, the symbols and the number of payload
 * bytes consumed. A chunk is a 4-byte header word and its payload, so a whole chunk must consume
 * its size less 4. Chunks come from the fixture writers, from the bundled files, or from a coder
 * here that can use table logs the writer would not choose; refusal tests then damage them. Writer
 * and reader each work in a shared workspace whose tool bits decide how sizes and count headers
 * are written and read. The two must agree for a round trip, and the round trips without FileTools
 * rely on those bits being 0.
 */
#include "entropy/chunk_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "entropy/count_header.hpp"
#include "entropy/entropy_fixtures.hpp"
#include "entropy/normalise.hpp"
#include "format/chunk_walk.hpp"

namespace tovra {
namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

// A plane has one symbol fewer than its tile has cells: 80 is a 9 x 9 tile, 39999 a 200 x 200 one
// and 89999 a 300 x 300 one. Length 0 is included, so code that indexes an array must allow for an
// empty one.
const uint32_t LENGTHS[] = {0,    1,    2,    3,    4,    5,    7,    8,     9,     15,   16,
                            17,   19,   20,   21,   63,   80,   199,  200,   201,   300,  301,
                            1279, 1280, 1499, 1500, 1501, 4095, 5000, 39999, 60000, 89999};

// Writes, reads back, and checks symbols and the payload length; returns the
// table log of an entropy-coded chunk, else 0.
uint32_t round_trip(const Words& x, bool byte_path) {
    // The symbol count is not in the chunk. The reader has to be told it, and gets the same n that
    // was written.
    const uint32_t n = uint32_t(x.size());
    const fixtures::Emitted e =
        byte_path ? fixtures::emit_bytes(fixtures::narrow(x)) : fixtures::emit_words(x);
    const fixtures::Read r = fixtures::read_chunk(e.chunk, n);
    EXPECT_EQ(r.status, Status::ok) << "n " << n << " mode " << fixtures::chunk_mode(e);
    EXPECT_EQ(r.consumed, e.chunk.size() - 4);
    EXPECT_TRUE(r.symbols == x) << "n " << n << " mode " << fixtures::chunk_mode(e);
    // The count header starts at byte 8, behind the header word and a 4-byte S, and its low four
    // bits hold the table log less 5: a first byte of 0x90 means log 5. This holds with no tools
    // set; a varint S would move that byte.
    return fixtures::chunk_mode(e) == STREAM_ENTROPY ? (e.chunk[8] & 0x0F) + 5u : 0u;
}

TEST(ChunkRoundTrip, gives_back_every_array_of_both_widths) {
    // Uncoded chunks put a 0 in these sets. It cannot pass for a log, since a coded chunk gives at
    // least 5.
    std::set<uint32_t> byte_logs, word_logs;
    uint32_t seed = 1;
    for (uint32_t n : LENGTHS) {
        for (double spread : {0.05, 0.7, 4.0, 40.0}) {
            // Symbols up to 255 fit both widths, so the same array takes both paths; the wider
            // spread up to 1024 takes the word path alone.
            const Words bytes = fixtures::geometric_symbols(n, spread, 255, seed++);
            byte_logs.insert(round_trip(bytes, true));
            word_logs.insert(round_trip(bytes, false));
            word_logs.insert(
                round_trip(fixtures::geometric_symbols(n, spread * 8, 1024, seed++), false));
        }
        for (uint32_t max_symbol : {1u, 15u, 255u, 1024u}) {
            const Words flat = fixtures::flat_symbols(n, max_symbol, seed++);
            // 1024 does not fit a byte, so that array skips the byte path.
            if (max_symbol <= 255) byte_logs.insert(round_trip(flat, true));
            word_logs.insert(round_trip(flat, false));
        }
        // Symbols beyond the coding alphabet travel stored.
        Words wide = fixtures::geometric_symbols(n, 3.0, 1360, seed++);
        // The random draw may stay within the alphabet, so one symbol beyond it is planted in the
        // middle. An empty array has no place for it.
        if (n > 0) wide[n / 2] = 1360;
        round_trip(wide, false);
    }
    // Guards the choice of lengths and spreads: if a change to them leaves some table log unused,
    // the round trips above no longer cover it and the test fails.
    for (uint32_t L = MIN_TABLE_LOG; L <= BYTE_TABLE_LOG_CAP; ++L)
        EXPECT_TRUE(byte_logs.count(L)) << "byte chunks never used table log " << L;
    for (uint32_t L = MIN_TABLE_LOG; L <= WORD_TABLE_LOG_CAP; ++L)
        EXPECT_TRUE(word_logs.count(L)) << "word chunks never used table log " << L;
}

// Mode 3 is the zero-run form (zero_runs_test.cpp).
TEST(ChunkReader, rejects_unknown_stream_modes) {
    const Bytes payload(16, 0);
    uint16_t symbols[4];
    // Starts at 99 so that the 0 expected after the first refusal can only have been written by
    // the reader.
    size_t consumed = 99;
    for (uint32_t mode = 4; mode <= 7; ++mode) {
        // The mode sits from bit 20 up, so mode 4 makes the word 0x00480001. The rest of the word
        // stays valid, which leaves the mode as the reason for refusal.
        EXPECT_EQ(
            read_chunk_payload(with_stream_mode(0x00080001, mode), 4, payload.data(),
                               payload.size(), symbols, consumed, fixtures::reader_workspace()),
            Status::bad_chunk_header);
        EXPECT_EQ(consumed, 0u);
    }
}

TEST(ChunkReader, accepts_payload_followed_by_more_chunks) {
    fixtures::Emitted e = fixtures::emit_bytes({0, 1, 0, 0, 1, 0, 0, 0});
    e.chunk.insert(e.chunk.end(), {0xDE, 0xAD});
    const fixtures::Read r = fixtures::read_chunk(e.chunk, 8);
    EXPECT_EQ(r.status, Status::ok);
    // Four bytes of S and the four bytes it counts. The two added bytes stay unread, which is how
    // a caller finds the next chunk.
    EXPECT_EQ(r.consumed, 8u);
}

// Small chunks of every mode: every truncation fails, and every single-bit
// flip either fails or decodes to some array; neither may read outside the
// payload (the sanitizer build checks that).
TEST(ChunkReader, survives_every_truncation_and_bit_flip) {
    std::vector<fixtures::Emitted> chunks;
    std::vector<uint32_t> lengths;
    auto add = [&](const fixtures::Emitted& e, uint32_t n) {
        chunks.push_back(e);
        lengths.push_back(n);
    };
    // Order matters: the loop below requires the first six to be entropy-coded. The last two cover
    // the other modes: three different bytes are stored, and three equal words become a
    // single-symbol chunk.
    add(fixtures::emit_bytes({0, 1, 0, 0, 1, 0, 0, 0}), 8);
    add(fixtures::emit_words({0, 1, 0, 0, 1, 0, 0, 0}), 8);
    add(fixtures::emit_bytes({0, 1, 0, 0, 1, 0, 0, 0, 1}), 9);
    add(fixtures::emit_bytes(fixtures::narrow(fixtures::geometric_symbols(120, 1.5, 255, 4))), 120);
    add(fixtures::emit_words(fixtures::geometric_symbols(120, 30.0, 1024, 5)), 120);
    add(fixtures::emit_words(fixtures::geometric_symbols(301, 0.3, 1024, 6)), 301);
    add(fixtures::emit_bytes({1, 2, 3}), 3);
    add(fixtures::emit_words({700, 700, 700}), 3);
    for (size_t c = 0; c < chunks.size(); ++c) {
        const Bytes& chunk = chunks[c].chunk;
        const uint32_t n = lengths[c];
        if (c < 6) {
            ASSERT_EQ(fixtures::chunk_mode(chunks[c]), uint32_t(STREAM_ENTROPY)) << c;
        }
        // Cuts start behind the header word, leaving an empty payload, and end one byte short of
        // the whole chunk. Failing at each of them shows that no payload byte is optional.
        for (size_t cut = 4; cut < chunk.size(); ++cut) {
            // A copy of exactly the kept bytes, so that any overread is caught.
            const Bytes kept(chunk.begin(), chunk.begin() + cut);
            EXPECT_NE(fixtures::read_chunk(kept, n).status, Status::ok)
                << "chunk " << c << " cut " << cut;
        }
        // Bit 32 is the first bit of the payload, so the header word, and with it the mode and
        // width, stays intact. Bit 37, for example, is bit 5 of byte 4.
        for (size_t bit = 32; bit < 8 * chunk.size(); ++bit) {
            Bytes flipped = chunk;
            flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
            const fixtures::Read r = fixtures::read_chunk(flipped, n);
            // A flip can give another valid chunk, such as a stored symbol with a new value, so
            // success is allowed and just the consumed length is bounded.
            if (r.status == Status::ok) {
                EXPECT_LE(r.consumed, flipped.size() - 4);
            }
        }
    }
}

TEST(ChunkReader, rejects_a_size_past_the_available_bytes) {
    fixtures::Emitted e = fixtures::emit_words({0, 1, 0, 0, 1, 0, 0, 0});
    e.chunk[4] = 5;  // S = 5, one more than follows
    EXPECT_EQ(fixtures::read_chunk(e.chunk, 8).status, Status::truncated_file);
    // With bytes 4 and 7 set, the little-endian S is 0xFF0000FF, over four billion: the size check
    // must also hold near the top of 32 bits.
    e.chunk[4] = 0xFF;
    e.chunk[7] = 0xFF;
    EXPECT_EQ(fixtures::read_chunk(e.chunk, 8).status, Status::truncated_file);
}

// ---- Real chunks: the bundled compressed files --------------------------

Bytes read_file(const std::string& path) {
    // A file that cannot be opened gives an empty array; the caller's check against the file
    // header size turns that into a failure.
    Bytes data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
            data.insert(data.end(), buf, buf + got);
        std::fclose(f);
    }
    return data;
}

// Walks every chunk of a compressed file, decodes it, and writes the symbols
// again: the writer must reproduce each chunk byte for byte.
void expect_every_chunk_rewritten_identically(const std::string& name) {
    const Bytes file = read_file(std::string(TOVRA_TEST_DATA) + "/" + name);
    ASSERT_GE(file.size(), FILE_HEADER_BYTES) << name;
    const uint32_t channels = file[12] == '6' ? 3 : 1;
    const PieceList cols = split_extent(load_le16(&file[13]));
    const PieceList rows = split_extent(load_le16(&file[15]));
    size_t at = FILE_HEADER_BYTES;
    // One buffer of the largest plane's size serves all chunks. Just the first n entries belong to
    // the current one; the rest may be left from earlier chunks.
    Words symbols(MAX_PLANE_SYMBOLS);
    uint32_t chunks = 0, coded = 0;
    for (uint32_t strip = 0; strip < rows.count; ++strip) {
        ASSERT_LE(at + 4, file.size());
        // A strip is a 4-byte payload length followed by its chunks, tile by tile and plane by
        // plane within a tile.
        const size_t strip_end = at + 4 + load_le32(&file[at]);
        ASSERT_LE(strip_end, file.size());
        at += 4;
        for (uint32_t tile = 0; tile < cols.count; ++tile) {
            for (uint32_t plane = 0; plane < channels; ++plane, ++chunks) {
                const uint32_t n = uint32_t(rows.length[strip]) * cols.length[tile] - 1;
                ASSERT_LE(at + 4, strip_end);
                const ChunkHeader header = load_le32(&file[at]);
                size_t consumed = 0;
                // The reader is given the bytes up to the strip's end, not the file's, so a chunk
                // that runs into the next strip fails here.
                ASSERT_EQ(
                    read_chunk_payload(header, n, &file[at + 4], strip_end - at - 4, symbols.data(),
                                       consumed, fixtures::reader_workspace()),
                    Status::ok)
                    << name << " chunk " << chunks;
                const Bytes original(file.begin() + long(at),
                                     file.begin() + long(at + 4 + consumed));
                const Words decoded(symbols.begin(), symbols.begin() + n);
                // The header's width flag picks the writer. The original word is passed on to keep
                // its other bits, while the writer chooses the stream mode itself and must arrive
                // at the same one.
                const fixtures::Emitted again =
                    chunk_byte_symbols(header)
                        ? fixtures::emit_bytes(fixtures::narrow(decoded), header)
                        : fixtures::emit_words(decoded, header);
                ASSERT_TRUE(again.chunk == original) << name << " chunk " << chunks;
                coded += chunk_stream_mode(header) == STREAM_ENTROPY;
                at += 4 + consumed;
            }
        }
        // The chunks must fill the strip exactly; a gap or surplus would put the next strip's
        // length field in the wrong place.
        ASSERT_EQ(at, strip_end);
    }
    EXPECT_EQ(at, file.size());
    // Without a coded chunk the comparison would say nothing about the entropy coder.
    EXPECT_GT(coded, 0u) << name;
}

// A fatal failure returns from the helper alone, so the remaining files are still checked.
TEST(ChunkRoundTrip, rewrites_every_chunk_of_the_bundled_files_identically) {
    for (const char* name : {"chelsea_451x300.tvr", "chessboard_200x200.tvr", "text_448x172.tvr"})
        expect_every_chunk_rewritten_identically(name);
}

// ---- Cheap tables ---------------------------------------------------------

// The writer's and the reader's workspaces set to a file's tools while in scope.
struct FileTools {
    explicit FileTools(uint32_t tools) {
        fixtures::writer_workspace().tools = tools;
        fixtures::reader_workspace().tools = tools;
    }
    // Resets to 0, not to the earlier value, so these scopes must not be nested. As a destructor
    // it also runs when a failed ASSERT leaves the test early.
    ~FileTools() {
        fixtures::writer_workspace().tools = 0;
        fixtures::reader_workspace().tools = 0;
    }
};

// Chunks of both widths written and read with cheap tables: the same
// symbols back, the S field a varint, and a reader without the tool refuses
// every entropy-coded one (its S read as a u32, or its compact header).
TEST(CheapTables, chunks_of_both_widths_round_trip_and_need_the_tool) {
    uint32_t seed = 100, coded = 0, compact = 0;
    for (uint32_t n : LENGTHS) {
        for (double spread : {0.05, 0.7, 4.0, 40.0}) {
            const Words x = fixtures::geometric_symbols(n, spread, 255, seed++);
            for (const bool byte_path : {true, false}) {
                fixtures::Emitted e;
                fixtures::Read r;
                {
                    // The tools are set just for this block; e and r are declared outside it so
                    // that the checks below run with the tools back at 0.
                    FileTools cheap(TOOL_CHEAP_TABLES);
                    e = byte_path ? fixtures::emit_bytes(fixtures::narrow(x))
                                  : fixtures::emit_words(x);
                    r = fixtures::read_chunk(e.chunk, n);
                }
                SCOPED_TRACE("n " + std::to_string(n) + " byte path " + std::to_string(byte_path));
                ASSERT_EQ(r.status, Status::ok);
                EXPECT_EQ(r.consumed, e.chunk.size() - 4);
                EXPECT_TRUE(r.symbols == x);
                if (fixtures::chunk_mode(e) != STREAM_ENTROPY) continue;
                ++coded;
                uint32_t size = 0;
                const size_t field =
                    read_size_field(&e.chunk[4], e.chunk.size() - 4, TOOL_CHEAP_TABLES, size);
                // S must take the fewest bytes its value needs, so that each size has one form.
                ASSERT_EQ(field, varint_bytes(size));
                EXPECT_EQ(4 + field + size, e.chunk.size());
                int16_t norm[WORD_ALPHABET];
                CountHeader h;
                ASSERT_EQ(
                    read_count_header(&e.chunk[4 + field], size,
                                      byte_path ? BYTE_ALPHABET : WORD_ALPHABET, norm, h, true),
                    Status::ok);
                compact += h.compact;
                // FileTools has gone out of scope, so this reads the same chunk without the tool.
                EXPECT_NE(fixtures::read_chunk(e.chunk, n).status, Status::ok);
            }
        }
    }
    // The loops make 32 x 4 x 2 = 256 chunks. Short or flat ones may be stored, so a floor on the
    // coded ones keeps the checks behind the continue from being skipped unnoticed.
    EXPECT_GT(coded, 100u);
    EXPECT_GT(compact, 0u) << "no chunk took the compact count header";
}

// A byte chunk of n symbols entropy-coded by hand at table log L, in the
// layout 1 count header form, with a varint S.
Bytes coded_at(const Bytes& symbols, uint32_t L) {
    const uint32_t n = uint32_t(symbols.size());
    uint32_t counts[BYTE_ALPHABET] = {};
    uint32_t max_symbol = 0;
    for (uint8_t s : symbols) ++counts[s], max_symbol = std::max<uint32_t>(max_symbol, s);
    int16_t norm[BYTE_ALPHABET];
    EXPECT_TRUE(normalise_counts(norm, L, counts, n, max_symbol));
    Bytes payload(2 * n + 600);
    uint32_t header = 0;
    EXPECT_TRUE(
        write_count_header(payload.data(), payload.size(), norm, max_symbol, L, false, header));
    auto table = std::make_unique<EncodingTable>();
    build_encoding_table(*table, norm, max_symbol, L, fixtures::writer_workspace().table_scratch);
    // The stream goes directly behind the count header. Despite its name, bits is a length in
    // bytes: it is added to header to give S and the end of the payload.
    const uint32_t bits = tans_encoder_kernels().encode_bytes(payload.data() + header,
                                                              uint32_t(payload.size() - header),
                                                              symbols.data(), n, *table, false);
    Bytes chunk(4 + SIZE_VARINT_BYTES);
    store_le32(chunk.data(), with_stream_mode(0x00080001, STREAM_ENTROPY));
    // The chunk first has room for the longest varint and is then cut to the bytes written, so the
    // payload follows S without a gap.
    chunk.resize(4 + write_varint(&chunk[4], header + bits));
    chunk.insert(chunk.end(), payload.begin(), payload.begin() + header + bits);
    return chunk;
}

TEST(CheapTables, a_table_log_off_the_rule_and_a_size_in_a_second_form_are_refused) {
    const Bytes symbols = fixtures::narrow(fixtures::geometric_symbols(1500, 4.0, 30, 7));
    uint32_t max_symbol = 0;
    for (uint8_t s : symbols) max_symbol = std::max<uint32_t>(max_symbol, s);
    const uint32_t rule = choose_table_log(1500, max_symbol, BYTE_TABLE_LOG_CAP);
    // Leaves room for rule + 1 within the cap, so that its refusal below comes from the rule and
    // not from the cap.
    ASSERT_LT(rule, BYTE_TABLE_LOG_CAP);
    FileTools cheap(TOOL_CHEAP_TABLES);
    // The control case: a chunk built by hand at the rule's log is accepted, so the refusals below
    // come from the one thing changed.
    EXPECT_EQ(fixtures::read_chunk(coded_at(symbols, rule), 1500).status, Status::ok);
    for (const uint32_t L : {rule - 1, rule + 1})
        EXPECT_EQ(fixtures::read_chunk(coded_at(symbols, L), 1500).status, Status::bad_count_header)
            << L;
    // S again with a last byte of 0: its value's second form.
    Bytes chunk = coded_at(symbols, rule);
    // Takes S to be 2 bytes long to work out its value, and the next line confirms it. The rewrite
    // then sets the last byte's continuation bit and adds a 0: a size of 300, AC 02, would become
    // AC 82 00, still 300.
    const size_t field = varint_bytes(uint32_t(chunk.size() - 4 - 2));
    ASSERT_EQ(field, 2u);
    chunk[4 + field - 1] |= 0x80;
    chunk.insert(chunk.begin() + 4 + long(field), 0x00);
    EXPECT_EQ(fixtures::read_chunk(chunk, 1500).status, Status::bad_chunk_header);
    // Cut inside S.
    chunk.resize(5);
    // What remains is the header word and S's first byte, whose top bit announces another, so this
    // counts as truncation and not as a bad header.
    EXPECT_EQ(fixtures::read_chunk(chunk, 1500).status, Status::truncated_file);
}

}  // namespace
}  // namespace tovra
