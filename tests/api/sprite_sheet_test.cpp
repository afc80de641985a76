// The picture the front ends' tests open in layout 2 (sprite_sheet.hpp): the
// encoder's default file of it uses palette tiles, zero runs and copies, so
// that a front end that opens it has read every form of the layout, and
// every way of decoding gives it back.
#include "sprite_sheet.hpp"

#include <gtest/gtest.h>

#include "decode_every_way.hpp"
#include "format/chunk_walk.hpp"
#include "format/file_header.hpp"
#include "format/format.hpp"
#include "tiling/palette_tile.hpp"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

using Bytes = std::vector<uint8_t>;

struct ToolsUsed {
    uint32_t palette_tiles = 0, zero_run_chunks = 0, copy_blocks = 0;
};

// A copy block opens a tile where its first chunk does not start where the
// strip's payload or the chunk before it ends.
ToolsUsed tools_used(const Bytes& file) {
    ToolsUsed used;
    size_t next = 0;
    const auto on_strip = [&](uint32_t, size_t payload, uint32_t, size_t) { next = payload; };
    const auto on_chunk = [&](const ChunkPlace& c) {
        if (c.plane == 0 && c.offset > next) ++used.copy_blocks;
        if (c.plane == 0 && c.header == PALETTE_MARKER) ++used.palette_tiles;
        if (c.header != PALETTE_MARKER && chunk_stream_mode(c.header) == STREAM_ZERO_RUNS)
            ++used.zero_run_chunks;
        next = c.offset + c.bytes;
    };
    ImageInfo info;
    EXPECT_EQ(walk_chunks(file.data(), file.size(), info, on_strip, on_chunk), WalkStop::end);
    return used;
}

TEST(SpriteSheet, its_default_file_uses_every_tool_and_every_reader_gives_it_back) {
    const ImageInfo info{test::SPRITE_SHEET_WIDTH, 230, 4};
    const Bytes samples = test::sprite_sheet(info.height);
    Bytes file, layout_1;
    ASSERT_EQ(encode_image(info, samples.data(), samples.size(), file), Status::ok);
    ImageInfo read;
    ASSERT_EQ(read_info(file.data(), file.size(), read), Status::ok);
    EXPECT_EQ(read.layout, LAYOUT_2);
    const ToolsUsed used = tools_used(file);
    EXPECT_GT(used.palette_tiles, 0u);
    EXPECT_GT(used.zero_run_chunks, 0u);
    EXPECT_GT(used.copy_blocks, 0u);
    EXPECT_EQ(test::decode_every_way(file, true, samples), Status::ok);
    ASSERT_EQ(encode_image(info, samples.data(), samples.size(), layout_1, EncodeOptions{1, 1}),
              Status::ok);
    EXPECT_LT(file.size(), layout_1.size());
}

}  // namespace
}  // namespace tovra
