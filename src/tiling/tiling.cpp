// A strip is cut into tiles of split_extent(width) columns; each tile's
// samples are widened into 16-bit planes and coded on their own (a colour
// tile row by row from its pixel bytes, see encode_colour_pixels).
#include "tiling/tiling.hpp"

#include <cstring>

#include "tiling/copy_blocks.hpp"
#include "tiling/tile_kernels.hpp"

namespace tovra {

// Gray tiles go to the plane coder in groups of up to three of one width
// (all but the last tile of a strip are 200 wide), copied into the R, G and B
// planes, so that their chunks are coded together as a colour tile's are.
static uint32_t encode_gray_tiles(const uint8_t* strip_bytes, uint32_t width, uint32_t rows,
                                  const PieceList& tiles, uint32_t first, uint32_t end,
                                  StripBuffer& strip, TileWorkspace& ws) noexcept {
    const uint32_t tw = tiles.length[first];
    const int16_t* planes[MAX_TILE_CHUNKS];
    uint32_t count = 0;
    while (count < MAX_TILE_CHUNKS && first + count < end && tiles.length[first + count] == tw) {
        int16_t* plane = ws.planes[PLANE_R + count];
        tile_kernels().widen_gray_tile(strip_bytes + PIECE_LENGTH * (first + count), width, tw,
                                       rows, plane);
        planes[count++] = plane;
    }
    encode_planes(planes, count, tw, rows, GRAY_COLOUR_MODE, strip, ws.plane);
    return count;
}

void drop_alpha_of_tile(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows,
                        uint32_t colour, uint8_t* dst) noexcept {
    const uint32_t channels = colour + 1;
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* in = src + y * stride;
        uint8_t* out = dst + size_t(y) * tw * colour;
        for (uint32_t x = 0; x < tw; ++x)
            for (uint32_t c = 0; c < colour; ++c) out[x * colour + c] = in[x * channels + c];
    }
}

void widen_channel_of_tile(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows,
                           uint32_t channels, uint32_t channel, int16_t* plane) noexcept {
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* in = src + y * stride + channel;
        int16_t* out = plane + size_t(y) * PLANE_STRIDE;
        for (uint32_t x = 0; x < tw; ++x) out[x] = in[x * channels];
    }
}

// A gray + alpha tile: its gray and alpha planes coded together, gray first,
// both with the gray chunks' colour mode.
static void encode_gray_alpha_tile(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows,
                                   StripBuffer& strip, TileWorkspace& ws) noexcept {
    widen_channel_of_tile(src, stride, tw, rows, 2, 0, ws.planes[PLANE_R]);
    widen_channel_of_tile(src, stride, tw, rows, 2, 1, ws.planes[PLANE_G]);
    const int16_t* planes[2] = {ws.planes[PLANE_R], ws.planes[PLANE_G]};
    encode_planes(planes, 2, tw, rows, GRAY_COLOUR_MODE, strip, ws.plane);
}

// A colour + alpha tile: the colour tile its R G B bytes make, then the alpha plane.
static void encode_colour_alpha_tile(const uint8_t* src, size_t stride, uint32_t tw, uint32_t rows,
                                     StripBuffer& strip, TileWorkspace& ws) noexcept {
    drop_alpha_of_tile(src, stride, tw, rows, 3, ws.colour_bytes);
    encode_colour_pixels(ws.colour_bytes, size_t(tw) * 3, tw, rows, strip, ws);
    widen_channel_of_tile(src, stride, tw, rows, 4, 3, ws.planes[PLANE_R]);
    const int16_t* alpha = ws.planes[PLANE_R];
    encode_planes(&alpha, 1, tw, rows, GRAY_COLOUR_MODE, strip, ws.plane);
}

// The tile's palette form in place of the chunks just appended from byte
// `start` on, where the file may use it and it is shorter.
static void shorten_with_palette(const uint8_t* tile, size_t stride, uint32_t tw, uint32_t rows,
                                 uint32_t channels, size_t start, StripBuffer& strip,
                                 TileWorkspace& ws) noexcept {
    const uint32_t k = collect_palette(tile, stride, tw, rows, channels, ws.palette);
    if (k == 0 || palette_head_bytes(k, channels) + 4 >= strip.length - start) return;
    int16_t* indices = ws.planes[PLANE_R];
    StripBuffer form;
    form.bytes = ws.palette.tile;
    form.capacity = sizeof ws.palette.tile;
    form.length = static_cast<uint32_t>(
        write_palette_head(tile, stride, tw, rows, channels, k, ws.palette, form.bytes, indices));
    const int16_t* plane = indices;
    encode_planes(&plane, 1, tw, rows, GRAY_COLOUR_MODE, form, ws.plane);
    if (form.length >= strip.length - start) return;
    std::memcpy(strip.bytes + start, form.bytes, form.length);
    strip.length = static_cast<uint32_t>(start + form.length);
}

// The shortest span the encoder copies (the form's shortest), and the share
// of a tile its spans must cover for the tile to be coded again with them.
constexpr uint32_t COPY_MIN_SPAN = MIN_COPY_SPAN;
constexpr uint32_t COPY_TRIAL_SHARE = 8;

static bool worth_a_trial(uint32_t covered, TileShape shape) {
    return covered > 0 && covered * COPY_TRIAL_SHARE >= shape.width * shape.rows;
}

// The tile's chunks alone.
static void encode_tile_chunks(const uint8_t* tile, size_t stride, uint32_t tw, uint32_t rows,
                               uint32_t channels, StripBuffer& strip, TileWorkspace& ws) noexcept {
    if (channels == 1) {
        tile_kernels().widen_gray_tile(tile, stride, tw, rows, ws.planes[PLANE_R]);
        const int16_t* gray = ws.planes[PLANE_R];
        encode_planes(&gray, 1, tw, rows, GRAY_COLOUR_MODE, strip, ws.plane);
    } else if (channels == 2) {
        encode_gray_alpha_tile(tile, stride, tw, rows, strip, ws);
    } else if (channels == 4) {
        encode_colour_alpha_tile(tile, stride, tw, rows, strip, ws);
    } else {
        encode_colour_pixels(tile, stride, tw, rows, strip, ws);
    }
}

// A tile coded as it is: its chunks, or its palette form where the file may
// use it and it is shorter.
static void encode_tile_as_it_is(const uint8_t* tile, size_t stride, uint32_t tw, uint32_t rows,
                                 uint32_t channels, StripBuffer& strip,
                                 TileWorkspace& ws) noexcept {
    const size_t start = strip.length;
    encode_tile_chunks(tile, stride, tw, rows, channels, strip, ws);
    if (channels > 1 && (ws.plane.tools & TOOL_PALETTE_TILES) != 0)
        shorten_with_palette(tile, stride, tw, rows, channels, start, strip, ws);
}

// With the copies tool, a tile of pixels of 2 to 4 bytes of which spans
// that repeat earlier pixels cover an eighth is also coded with the
// copied pixels left out of its chunks, after its copy block, and that form
// is kept when it is shorter.
void encode_tile(const uint8_t* tile, size_t stride, uint32_t tw, uint32_t rows, uint32_t channels,
                 StripBuffer& strip, TileWorkspace& ws) noexcept {
    const size_t start = strip.length;
    encode_tile_as_it_is(tile, stride, tw, rows, channels, strip, ws);
    const TileShape shape{tw, rows};
    if ((ws.plane.tools & TOOL_COPIES) == 0 || channels == 1) return;
    const uint32_t copied =
        find_copies(tile, stride, shape, channels, COPY_MIN_SPAN, ws.copy_search, ws.copies);
    if (!worth_a_trial(copied, shape)) return;
    mark_copied_pixels(ws.copies, shape, ws.copied);
    StripBuffer trial;
    trial.bytes = ws.trial;
    trial.capacity = sizeof ws.trial;
    trial.length =
        uint32_t(code_copy_block(ws.trial, write_copy_block(ws.copies, shape, ws.trial), copied,
                                 ws.plane, ws.palette.tile, sizeof ws.palette.tile));
    // A copy block as long as the tile's form without it cannot lead to a
    // shorter tile: the rest of the tile is not coded again for it.
    if (trial.length >= strip.length - start) return;
    ws.plane.skip = ws.copied;
    ws.plane.skipped = copied;
    encode_tile_as_it_is(tile, stride, tw, rows, channels, trial, ws);
    ws.plane.skip = nullptr;
    if (trial.length >= strip.length - start) return;
    std::memcpy(strip.bytes + start, ws.trial, trial.length);
    strip.length = uint32_t(start + trial.length);
}

void encode_tiles(const uint8_t* strip_bytes, uint32_t width, uint32_t rows, uint32_t channels,
                  uint32_t first, uint32_t count, StripBuffer& strip, TileWorkspace& ws) noexcept {
    const PieceList tiles = split_extent(width);
    const uint32_t end = first + count;
    for (uint32_t t = first; t < end;) {
        if (channels == 1) {
            t += encode_gray_tiles(strip_bytes, width, rows, tiles, t, end, strip, ws);
            continue;
        }
        encode_tile(strip_bytes + size_t(PIECE_LENGTH) * t * channels, size_t(width) * channels,
                    tiles.length[t], rows, channels, strip, ws);
        ++t;
    }
}

void encode_strip(const uint8_t* strip_bytes, uint32_t width, uint32_t rows, uint32_t channels,
                  StripBuffer& strip, TileWorkspace& ws) noexcept {
    strip.length = 0;
    encode_tiles(strip_bytes, width, rows, channels, 0, split_extent(width).count, strip, ws);
}

}  // namespace tovra
