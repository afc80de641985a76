/*
 * Pins parts of the file format by literal values: how an image side is cut into pieces, how chunk
 * header fields are packed, and which bytes make up the file header. The header tests fill a
 * buffer with write_file_header, then compare its bytes or pass it to read_file_header, which must
 * give back the same sizes or refuse a header whose magic and sizes disagree.
 */
#include "format/format.hpp"

#include <gtest/gtest.h>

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

TEST(ChunkHeader, each_stage_replaces_only_its_own_fields) {
    ChunkHeader h = 13;                // colour_mode
    h = with_plane_fields(h, 2, 510);  // predictor, first_sample
    h = with_byte_symbols(h, true);
    h = with_stream_mode(h, STREAM_ENTROPY);
    EXPECT_EQ(chunk_colour_mode(h), 13u);
    EXPECT_EQ(chunk_predictor(h), 2u);
    EXPECT_EQ(chunk_first_sample(h), 510u);
    EXPECT_TRUE(chunk_byte_symbols(h));
    EXPECT_EQ(chunk_stream_mode(h), 2u);
    // The next plane of the same tile starts from this word.
    h = with_plane_fields(h, 0, 0);
    h = with_byte_symbols(h, false);
    h = with_stream_mode(h, STREAM_STORED);
    // Comparing the whole word shows that the setters clear the old value first; one that only
    // ORed would leave bits of 2 or 510 behind.
    EXPECT_EQ(h, 13u);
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
