// Copies: the cells a copy block names come back exactly, on every path,
// and every copy block that does not follow the form's rules is refused.
#include "tiling/copy_blocks.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "format/file_header.hpp"
#include "tovra/tovra.h"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

using Bytes = std::vector<uint8_t>;

// A glyph of runs of two pixels (so that the search looks at the tile),
// repeated on a grid of `pitch_x` x `pitch_y` pixels over a plain ground.
Bytes glyph_sheet(uint32_t width, uint32_t height, uint32_t channels, uint32_t pitch_x,
                  uint32_t pitch_y) {
    std::mt19937 random(7);
    uint8_t glyph[8][4][4];
    for (auto& row : glyph)
        for (auto& pair : row)
            for (uint32_t c = 0; c < 4; ++c) pair[c] = uint8_t(random());
    Bytes samples(size_t(width) * height * channels, 40);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t gx = x % pitch_x, gy = y % pitch_y;
            if (gx >= 8 || gy >= 8) continue;
            for (uint32_t c = 0; c < channels; ++c)
                samples[(size_t(y) * width + x) * channels + c] = glyph[gy][gx / 2][c];
        }
    return samples;
}

// Whether every reader refuses the file: in memory on one thread and on
// four, into the caller's rows, streamed, and through the C interface.
bool refused_everywhere(const Bytes& file) {
    ImageInfo info;
    Bytes samples(size_t(24) * 16 * 4);
    bool refused = true;
    for (unsigned threads : {1u, 4u}) {
        DecodeOptions options;
        options.threads = threads;
        Bytes out;
        refused &= decode_image(file.data(), file.size(), info, out, options) != Status::ok;
        refused &= decode_image(file.data(), file.size(), info, samples.data(), 0, samples.size(),
                                options) != Status::ok;
    }
    MemorySource source(file.data(), file.size());
    struct Discard final : ByteSink {
        Status write(const uint8_t*, size_t) override { return Status::ok; }
    } sink;
    Status streamed = read_stream_header(source, info);
    if (streamed == Status::ok) streamed = decode_stream(source, info, sink);
    refused &= streamed != Status::ok;
    tovra_info c_info;
    refused &= tovra_decode(file.data(), file.size(), &c_info, samples.data(), samples.size(), 1) !=
               TOVRA_OK;
    return refused;
}

Bytes encode_layout_2(const ImageInfo& info, const Bytes& samples, unsigned threads = 1) {
    EncodeOptions options;
    options.layout = LAYOUT_2;
    options.threads = threads;
    Bytes file;
    EXPECT_EQ(encode_image(info, samples.data(), samples.size(), file, options), Status::ok);
    return file;
}

size_t header_bytes(const Bytes& file) {
    FileHeader header;
    size_t needed = 0;
    EXPECT_EQ(read_any_file_header(file.data(), file.size(), header, needed), Status::ok);
    return header.bytes;
}

// Whether the first tile of the file opens with a copy block.
bool first_tile_copies(const Bytes& file) {
    const size_t at = header_bytes(file) + STRIP_LENGTH_BYTES;
    return chunk_stream_mode(load_le32(file.data() + at)) == STREAM_COPIES;
}

TEST(Copies, repeated_cells_come_back_exactly_and_make_the_file_smaller) {
    for (uint32_t channels : {2u, 3u, 4u}) {
        SCOPED_TRACE(channels);
        const ImageInfo info{48, 40, channels};
        const Bytes samples = glyph_sheet(info.width, info.height, channels, 16, 16);
        const Bytes file = encode_layout_2(info, samples);
        EXPECT_TRUE(first_tile_copies(file));
        ImageInfo read;
        Bytes back;
        ASSERT_EQ(decode_image(file.data(), file.size(), read, back), Status::ok);
        EXPECT_TRUE(back == samples);
        EXPECT_NE(read.tools & TOOL_COPIES, 0u);
        DecodeOptions canonical;
        canonical.canonical = true;
        EXPECT_EQ(decode_image(file.data(), file.size(), read, back, canonical), Status::ok);
        // The same image without repeats (the glyph moved by a pixel per copy)
        // costs more.
        Bytes varied = samples;
        for (size_t i = 0; i < varied.size(); i += 97) varied[i] ^= 1;
        EXPECT_LT(file.size(), encode_layout_2(info, varied).size());
    }
}

// Tiles copy only from themselves: every thread count writes and reads the
// same bytes, and the one-thread file decodes on many.
TEST(Copies, bytes_are_the_same_at_every_thread_count) {
    const ImageInfo info{700, 450, 4};
    const Bytes samples = glyph_sheet(info.width, info.height, 4, 21, 13);
    const Bytes one = encode_layout_2(info, samples, 1);
    EXPECT_TRUE(first_tile_copies(one));
    for (unsigned threads : {2u, 4u, 8u}) {
        EXPECT_TRUE(encode_layout_2(info, samples, threads) == one) << threads;
        DecodeOptions options;
        options.threads = threads;
        ImageInfo read;
        Bytes back;
        ASSERT_EQ(decode_image(one.data(), one.size(), read, back, options), Status::ok);
        EXPECT_TRUE(back == samples) << threads;
    }
}

uint8_t zigzag(int32_t v) {
    return uint8_t(v >= 0 ? 2 * v : -2 * v - 1);
}

Bytes sheet_of_six_cells() {
    const ImageInfo info{24, 16, 4};
    return encode_layout_2(info, glyph_sheet(info.width, info.height, 4, 8, 8));
}

Bytes with_copy_list_of_encoder() {
    return sheet_of_six_cells();
}

// The file of a 24 x 16 colour + alpha image of one glyph in all six of its
// cells, with its copy block's list replaced by `list` (the strip's length
// field made to agree).
Bytes with_copy_list(const Bytes& list) {
    const Bytes file = sheet_of_six_cells();
    EXPECT_TRUE(first_tile_copies(file));
    const size_t record = header_bytes(file), word = record + STRIP_LENGTH_BYTES;
    const size_t old_list = load_le32(file.data() + word) & COPY_LIST_LENGTH_MASK;
    Bytes out(file.begin(), file.begin() + word);
    out.resize(out.size() + 4);
    store_le32(out.data() + word, with_stream_mode(uint32_t(list.size()), STREAM_COPIES));
    out.insert(out.end(), list.begin(), list.end());
    out.insert(out.end(), file.begin() + word + 4 + old_list, file.end());
    store_le32(out.data() + record,
               uint32_t(load_le32(file.data() + record) - old_list + list.size()));
    return out;
}

TEST(Copies, a_copy_block_out_of_its_rules_is_refused) {
    // Cells 0 1 2 over 3 4 5; every cell the glyph, so these lists all copy
    // the right pixels (the valid one decodes), but each breaks one rule.
    const Bytes left = {zigzag(-8), 0}, above = {zigzag(0), 8};
    struct Case {
        const char* fault;
        Bytes list;
    };
    const Case cases[] = {
        {"a source to the right in the same rows", {1 << 1, zigzag(8), 0}},
        {"a source that overlaps its cell", {1 << 1, zigzag(-4), 0}},
        {"a source partly above and to the right", {4 << 1, zigzag(4), 4}},
        {"a source left of the tile", {3 << 1, zigzag(-1), 8}},
        {"a source above the tile", {1 << 1, zigzag(-8), 1}},
        {"a cell past the tile's last", {6 << 1, zigzag(0), 8}},
        {"the same offset with no copy before it", {1 << 1 | 1}},
        {"an offset repeated in full", {1 << 1, left[0], left[1], 0, left[0], left[1]}},
        {"a varint in a second form", {0x82, 0x00, left[0], left[1]}},
        {"a list cut inside a copy", {1 << 1, left[0]}},
        {"an empty list", {}},
        {"a cell left out, its fill kept",
         {1 << 1, left[0], left[1], 0 << 1 | 1, 1 << 1, above[0], above[1], 0 << 1 | 1}},
    };
    // The encoder's own list: cells 1 and 2 from the left, 3 from the latest
    // glyph above it, 4 and 5 from the left again.
    const Bytes valid = {1 << 1, left[0], left[1], 0 << 1 | 1, 0 << 1,    zigzag(16),
                         8,      0 << 1,  left[0], left[1],    0 << 1 | 1};
    const Bytes good = with_copy_list(valid);
    EXPECT_TRUE(good == with_copy_list_of_encoder()) << "the encoder's list differs";
    ImageInfo info;
    Bytes samples;
    ASSERT_EQ(decode_image(good.data(), good.size(), info, samples), Status::ok);
    for (const Case& c : cases) {
        EXPECT_TRUE(refused_everywhere(with_copy_list(c.list))) << c.fault;
    }
    // A file whose header does not name the tool may not copy.
    Bytes untooled = good;
    untooled[header_bytes(good) - 3] &= uint8_t(~TOOL_COPIES);
    EXPECT_EQ(decode_image(untooled.data(), untooled.size(), info, samples),
              Status::bad_chunk_header);
}

// The chunks hold a copied cell as its fill, so that a file has one form: a
// cell that holds other pixels is refused, even those its copy would give.
TEST(Copies, a_copied_cell_that_does_not_hold_its_fill_is_refused) {
    const TileShape shape{16, 8};
    Bytes pixels = glyph_sheet(shape.width, shape.rows, 3, 8, 8);
    CopyList list;
    list.count = 1;
    list.copies[0] = CellCopy{1, -8, 0};
    const TileTarget tile{pixels.data(), shape.width * 3};
    EXPECT_EQ(apply_copies(list, shape, 3, tile), Status::bad_chunk_header);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 8; x < 16; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                pixels[(y * 16 + x) * 3 + c] = pixels[(y * 16 + 7) * 3 + c];
    EXPECT_EQ(apply_copies(list, shape, 3, tile), Status::ok);
    EXPECT_TRUE(pixels == glyph_sheet(shape.width, shape.rows, 3, 8, 8));
}

}  // namespace
}  // namespace tovra
