#include "format/format.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovra {
namespace {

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
    EXPECT_EQ(pieces_of(301), (V{200, 101}));
    EXPECT_EQ(pieces_of(399), (V{200, 199}));
    EXPECT_EQ(pieces_of(400), (V{200, 200}));
    EXPECT_EQ(pieces_of(500), (V{200, 300}));
    EXPECT_EQ(pieces_of(501), (V{200, 200, 101}));
    EXPECT_EQ(pieces_of(1080), (V{200, 200, 200, 200, 280}));
    V p1920(9, 200);
    p1920.push_back(120);
    EXPECT_EQ(pieces_of(1920), p1920);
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
    EXPECT_EQ(h, 13u);
}

TEST(FileHeader, holds_signature_magic_and_sizes) {
    ImageInfo info;
    info.channels = 3;
    info.width = 640;
    info.height = 65535;
    uint8_t out[FILE_HEADER_BYTES];
    write_file_header(info, out);
    const uint8_t expected[FILE_HEADER_BYTES] = {'T', 'O', 'V', 'R', 'A',  ' ',  '0',  '.', '7',
                                                 '.', '2', 'P', '6', 0x80, 0x02, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 17), std::vector<uint8_t>(expected, expected + 17));
}

}  // namespace
}  // namespace tovra
