// Palette tiles in layout 2: where the encoder takes them, that they decode
// to their pixels on every path with the same bytes at every thread count,
// and that every form the encoder never writes is refused.
#include "tiling/palette_tile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "decode_every_way.hpp"
#include "format/chunk_walk.hpp"
#include "format/format.hpp"
#include "test_support.hpp"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

using test::Bytes;
using test::decode_every_way;

struct Image {
    ImageInfo info;
    Bytes samples;
};

Bytes encode(const Image& image, uint32_t layout, unsigned threads = 1) {
    EncodeOptions options;
    options.layout = layout;
    options.threads = threads;
    Bytes file;
    EXPECT_EQ(encode_image(image.info, image.samples.data(), image.samples.size(), file, options),
              Status::ok);
    return file;
}

// 800 x 230 pixels of `channels` bytes, one strip of four tiles: three of a
// user interface (a flat panel, text of three colours on it, a bordered
// button), then one of noise that no palette holds.
Image ui_image(uint32_t channels) {
    Image image;
    image.info.width = 800;
    image.info.height = 230;
    image.info.channels = channels;
    const uint8_t colours[4][4] = {
        {240, 240, 240, 255}, {20, 20, 20, 255}, {120, 120, 120, 128}, {0, 0, 0, 0}};
    std::mt19937 rng(7);
    for (uint32_t y = 0; y < image.info.height; ++y) {
        for (uint32_t x = 0; x < image.info.width; ++x) {
            uint32_t c = 0;
            if (x >= 200 && x < 400) c = (x / 3 + y / 5) % 7 == 0 ? 1 : (x + y) % 11 == 0 ? 2 : 0;
            if (x >= 400 && x < 600) c = (x % 40 < 2 || y % 30 < 2) ? 1 : y % 30 < 10 ? 3 : 0;
            for (uint32_t k = 0; k < channels; ++k) {
                const bool alpha = k == channels - 1 && channels % 2 == 0;
                image.samples.push_back(x >= 600 ? uint8_t(rng()) : colours[c][alpha ? 3 : k]);
            }
        }
    }
    return image;
}

// Which tiles of the first strip the walk finds to be palette tiles.
std::vector<bool> palette_tiles_of(const Bytes& file) {
    std::vector<bool> tiles;
    ImageInfo info;
    const auto on_strip = [](uint32_t, size_t, uint32_t, size_t) {};
    const auto on_chunk = [&](const ChunkPlace& c) {
        if (c.strip == 0 && c.plane == 0) tiles.push_back(c.header == PALETTE_MARKER);
    };
    EXPECT_EQ(walk_chunks(file.data(), file.size(), info, on_strip, on_chunk), WalkStop::end);
    return tiles;
}

TEST(PaletteTiles, tiles_of_few_colours_take_the_form_and_decode_the_same_on_every_path) {
    for (const uint32_t channels : {2u, 3u, 4u}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const Image image = ui_image(channels);
        const Bytes file = encode(image, LAYOUT_2);
        // The sharp tiles but the flat one of gray + alpha, whose two
        // single-symbol chunks are shorter; the noise keeps its chunks. The
        // button's tile, a border repeated every 40 columns, may be coded
        // as copies instead, which is not asked here.
        std::vector<bool> palettes = palette_tiles_of(file);
        ASSERT_EQ(palettes.size(), 4u);
        palettes[2] = true;
        EXPECT_EQ(palettes, std::vector<bool>({channels > 2, true, true, false}));
        EXPECT_LT(file.size(), encode(image, LAYOUT_1).size());
        for (const unsigned threads : {2u, 5u}) EXPECT_EQ(encode(image, LAYOUT_2, threads), file);
        EXPECT_EQ(decode_every_way(file, true, image.samples), Status::ok);
    }
}

TEST(PaletteTiles, gray_images_and_layout_1_never_take_the_form) {
    Image gray = ui_image(4);
    gray.info.channels = 1;
    gray.samples.resize(size_t(gray.info.width) * gray.info.height);
    const Bytes file = encode(gray, LAYOUT_2);
    FileHeader header;
    size_t needed = 0;
    ASSERT_EQ(read_any_file_header(file.data(), file.size(), header, needed), Status::ok);
    EXPECT_EQ(header.tools & TOOL_PALETTE_TILES, 0u);
    EXPECT_EQ(palette_tiles_of(file), std::vector<bool>(4, false));
    EXPECT_EQ(palette_tiles_of(encode(ui_image(4), LAYOUT_1)), std::vector<bool>(4, false));
}

// The 4 x 2 colour + alpha example of docs/format-next.md (W B B W over
// W T B W), one palette tile: its file, its pixels and where its head is.
struct Example {
    Image image;
    Bytes file;
    static constexpr size_t HEAD = 21;  // the marker, after the header and strip length
};

Example doc_example() {
    Example e;
    e.image.info.width = 4;
    e.image.info.height = 2;
    e.image.info.channels = 4;
    const std::string pixels = "WBBWWTBW";
    e.image.samples.resize(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t v = pixels[i] == 'W' ? 255 : 0;
        std::fill_n(&e.image.samples[4 * i], 3, v);
        e.image.samples[4 * i + 3] = pixels[i] == 'T' ? 0 : 255;
    }
    e.file = encode(e.image, LAYOUT_2);
    return e;
}

// The example with its head's colours replaced by `colours` (K of them) and
// its index chunk by `indices`, the strip length following.
Bytes with_palette(const Example& e, const Bytes& colours, const Bytes& index_chunk) {
    Bytes file(e.file.begin(), e.file.begin() + Example::HEAD);
    const Bytes marker{0x1F, 0, 0, 0, uint8_t(colours.size() / 4 - 1)};
    file.insert(file.end(), marker.begin(), marker.end());
    file.insert(file.end(), colours.begin(), colours.end());
    file.insert(file.end(), index_chunk.begin(), index_chunk.end());
    store_le32(file.data() + Example::HEAD - 4, uint32_t(file.size() - Example::HEAD));
    file.insert(file.end(), e.file.end() - 4, e.file.end());
    return file;
}

const Bytes T{0, 0, 0, 0}, B{0, 0, 0, 255}, G{128, 128, 128, 255}, W{255, 255, 255, 255};
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// The example's index chunk: indices 2 1 1 2 over 2 0 1 2, stored.
const Bytes INDICES{0x01, 0x04, 0x08, 0x00, 1, 0, 2, 0, 1, 2, 0};

TEST(PaletteTiles, forms_the_encoder_never_writes_are_refused_on_every_path) {
    const Example e = doc_example();
    ASSERT_EQ(with_palette(e, cat({T, B, W}), INDICES), e.file);
    ASSERT_EQ(decode_every_way(e.file, true, e.image.samples), Status::ok);
    struct Case {
        const char* what;
        Bytes file;
        Status status;
    };
    Bytes no_tool = e.file;
    no_tool[14] = uint8_t(TOOL_ZERO_RUNS);
    Bytes too_many = e.file;
    too_many[Example::HEAD + 4] = 255;
    const Case cases[] = {
        {"colours out of order", with_palette(e, cat({B, T, W}), INDICES),
         Status::bad_chunk_header},
        {"a colour repeated", with_palette(e, cat({T, B, B, W}), INDICES),
         Status::bad_chunk_header},
        {"an index past the last colour", with_palette(e, cat({T, B}), INDICES),
         Status::bad_sample},
        {"a colour no index names", with_palette(e, cat({T, B, G, W}), INDICES),
         Status::bad_sample},
        {"a palette tile in a file without the tool", no_tool, Status::bad_chunk_header},
        {"colours past the strip's end", too_many, Status::truncated_file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode_every_way(c.file, false, e.image.samples), c.status);
    }
}

TEST(PaletteTiles, a_tile_coded_as_chunks_where_its_palette_is_shorter_is_not_canonical) {
    const Example e = doc_example();
    // Layout 1's record of the same tile, its chunks, in the layout 2 file.
    const Bytes chunks = encode(e.image, LAYOUT_1);
    Bytes file(e.file.begin(), e.file.begin() + Example::HEAD - 4);
    file.insert(file.end(), chunks.begin() + FILE_HEADER_BYTES, chunks.end());
    file.insert(file.end(), e.file.end() - 4, e.file.end());
    EXPECT_EQ(decode_every_way(file, false, e.image.samples), Status::ok);
    EXPECT_EQ(decode_every_way(file, true, e.image.samples), Status::not_canonical);
}

}  // namespace
}  // namespace tovra
