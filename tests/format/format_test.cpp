#include "format/format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace tovra {
namespace {

// Copies just the first count entries of the length array, so a wrong count fails the comparison
// as a wrong length does.
std::vector<uint16_t> pieces_of(uint32_t n) {
    const PieceList list = split_extent(n);
    return std::vector<uint16_t>(list.length, list.length + list.count);
}

TEST(SplitExtent, cuts_into_pieces_of_200_and_merges_short_remainders) {
    using V = std::vector<uint16_t>;
    EXPECT_EQ(pieces_of(9), V{9});
    EXPECT_EQ(pieces_of(199), V{199});
    EXPECT_EQ(pieces_of(200), V{200});
    EXPECT_EQ(pieces_of(300), V{300});
    // A remainder of up to 100 joins the piece before it, and 101 or more stands alone, so the
    // last piece can reach 300.
    EXPECT_EQ(pieces_of(301), (V{200, 101}));
    EXPECT_EQ(pieces_of(399), (V{200, 199}));
    EXPECT_EQ(pieces_of(400), (V{200, 200}));
    EXPECT_EQ(pieces_of(500), (V{200, 300}));
    EXPECT_EQ(pieces_of(501), (V{200, 200, 101}));
    EXPECT_EQ(pieces_of(1080), (V{200, 200, 200, 200, 280}));
    V p1920(9, 200);
    p1920.push_back(120);
    EXPECT_EQ(pieces_of(1920), p1920);
    // The largest 16-bit side: 327 * 200 = 65400, and the 135 left over form a piece of their own,
    // 328 in all.
    V p65535(327, 200);
    p65535.push_back(135);
    EXPECT_EQ(pieces_of(65535), p65535);
}

// The stages of the encoder set the header's fields one at a time. In every
// order, from a clear word or one with every bit set, each field must read
// back what its stage set and the reserved bits keep what the word had.
TEST(ChunkHeader, every_order_of_the_setters_leaves_each_field_as_set) {
    const struct {
        uint32_t colour_mode, predictor, first_sample;
        bool byte_symbols;
        uint32_t stream_mode;
    } cases[] = {
        {13, 2, 510, true, STREAM_ENTROPY},
        {GRAY_COLOUR_MODE, 0, 0, false, STREAM_STORED},
        {31, 7, 2047, true, 7},  // every field at its largest value
        // A first sample past 11 bits is cut to them: its bit 11 would be
        // byte_symbols, and a 12-bit cut would leave it there.
        {16, 3, 0x800 | 510, false, STREAM_SINGLE_SYMBOL},
    };
    enum Stage { COLOUR_MODE, PLANE_FIELDS, BYTE_SYMBOLS, STREAM_MODE };
    for (const auto& c : cases) {
        for (const ChunkHeader start : {0u, ~0u}) {
            std::array<Stage, 4> order = {COLOUR_MODE, PLANE_FIELDS, BYTE_SYMBOLS, STREAM_MODE};
            do {
                ChunkHeader h = start;
                for (const Stage stage : order) {
                    if (stage == COLOUR_MODE)
                        h = with_chunk_field(h, CHUNK_COLOUR_MODE, c.colour_mode);
                    if (stage == PLANE_FIELDS)
                        h = with_plane_fields(h, c.predictor, c.first_sample);
                    if (stage == BYTE_SYMBOLS) h = with_byte_symbols(h, c.byte_symbols);
                    if (stage == STREAM_MODE) h = with_stream_mode(h, c.stream_mode);
                }
                SCOPED_TRACE(::testing::Message() << "start " << std::hex << start << " order "
                                                  << order[0] << order[1] << order[2] << order[3]);
                EXPECT_EQ(chunk_colour_mode(h), c.colour_mode);
                EXPECT_EQ(chunk_predictor(h), c.predictor);
                EXPECT_EQ(chunk_first_sample(h), c.first_sample & 0x7FFu);
                EXPECT_EQ(chunk_byte_symbols(h), c.byte_symbols);
                EXPECT_EQ(chunk_stream_mode(h), c.stream_mode);
                EXPECT_EQ(h & CHUNK_RESERVED_MASK, start & 0xFF800000u);
            } while (std::next_permutation(order.begin(), order.end()));
        }
    }
}

// The encoder's own order gives the word of the chunk an opaque alpha plane
// has in every file: 01 FE 19 00, single symbol 0 in bytes, first sample 255.
TEST(ChunkHeader, stages_in_the_encoders_order_give_the_opaque_alpha_chunks_word) {
    ChunkHeader h = with_plane_fields(GRAY_COLOUR_MODE, 0, 510);
    h = with_byte_symbols(h, true);
    h = with_stream_mode(h, STREAM_SINGLE_SYMBOL);
    EXPECT_EQ(h, 0x0019FE01u);
}

TEST(FileHeader, holds_signature_magic_and_sizes) {
    ImageInfo info;
    info.channels = 3;
    info.width = 640;
    info.height = 65535;
    uint8_t out[FILE_HEADER_BYTES];
    write_file_header(info, out);
    // Sizes are little-endian: 640 is 0x0280, stored as 80 02. The magic starts at offset 11, the
    // width at 13 and the height at 15.
    const uint8_t expected[FILE_HEADER_BYTES] = {'T', 'O', 'V', 'R', 'A',  ' ',  '0',  '.', '7',
                                                 '.', '2', 'P', '6', 0x80, 0x02, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 17), std::vector<uint8_t>(expected, expected + 17));
}

// Every image has one magic: P5/P6 wherever they can hold it, a T and the
// channel count otherwise; a reader takes each magic with the sizes its
// writer gives it and nothing else.
TEST(FileHeader, each_kind_has_exactly_one_magic_and_the_reader_holds_it_to_its_sizes) {
    const struct {
        uint32_t width, height, channels;
        const char* magic;
    } kinds[] = {
        {9, 9, 1, "P5"},         {65535, 9, 3, "P6"}, {8, 9, 1, "T1"}, {9, 8, 3, "T3"},
        {1, 1, 1, "T1"},         {8, 65535, 3, "T3"}, {9, 9, 2, "T2"}, {1, 1, 2, "T2"},
        {65535, 65535, 4, "T4"}, {3, 2, 4, "T4"},
    };
    for (const auto& kind : kinds) {
        const ImageInfo info{kind.width, kind.height, kind.channels};
        SCOPED_TRACE(kind.magic + std::string(" ") + std::to_string(kind.width) + "x" +
                     std::to_string(kind.height));
        uint8_t header[FILE_HEADER_BYTES];
        write_file_header(info, header);
        EXPECT_EQ(std::string(header + 11, header + 13), kind.magic);
        ImageInfo read;
        ASSERT_EQ(read_file_header(header, sizeof header, read), Status::ok);
        EXPECT_EQ(read.width, info.width);
        EXPECT_EQ(read.height, info.height);
        EXPECT_EQ(read.channels, info.channels);
    }
    // Wrong pairings (9 x 9 gray belongs to P5, not T1), zero sides, and magics outside the set,
    // lower case included.
    const struct {
        const char* magic;
        uint32_t width, height;
    } refused[] = {
        {"P5", 8, 9}, {"P6", 9, 1}, {"T1", 9, 9}, {"T3", 300, 9}, {"T2", 0, 5}, {"T4", 5, 0},
        {"T1", 0, 0}, {"T0", 5, 5}, {"T5", 5, 5}, {"P4", 9, 9},   {"t2", 5, 5}, {"P2", 9, 9},
    };
    for (const auto& bad : refused) {
        SCOPED_TRACE(bad.magic + std::string(" ") + std::to_string(bad.width) + "x" +
                     std::to_string(bad.height));
        uint8_t header[FILE_HEADER_BYTES];
        // Starting from a valid header keeps the signature right, so the refusal must come from
        // the magic or the sizes.
        write_file_header(ImageInfo{9, 9, 1}, header);
        std::memcpy(header + 11, bad.magic, 2);
        store_le16(header + 13, bad.width);
        store_le16(header + 15, bad.height);
        ImageInfo read;
        EXPECT_EQ(read_file_header(header, sizeof header, read), Status::bad_file_header);
    }
}

}  // namespace
}  // namespace tovra
