/*
 * Offers one-chunk and one-plane entry points over the batched encoders, plus plain scalar loops
 * for the colour steps. On the writing side, encode_colour_tile derives the difference planes,
 * measures activity, picks the cheapest mode and encodes its three planes. On the reading side,
 * restore_rgb recomputes the components a mode does not carry, and join_rgb_tile then interleaves
 * them into bytes. Tile planes live in the caller's workspace with rows PLANE_STRIDE samples
 * apart, and encoded chunks are appended to the caller's StripBuffer.
 */
#include "reference/reference.hpp"

#include <cstdlib>

#include "tiling/tile_kernels.hpp"

namespace tovra {

// Appends the one chunk of `batch` (symbols set) with `header` on entry; the
// result emit_byte_stream and emit_word_stream return for it.
static uint32_t emit_one(ChunkBatch& batch, uint32_t n, ChunkHeader& header, StripBuffer& strip,
                         EntropyWorkspace& ws) {
    batch.count = 1;
    batch.n = n;
    batch.header[0] = header;
    // Must be read before emitting, which appends to the strip; it marks where this chunk's header
    // begins.
    const uint32_t from = strip.length;
    emit_streams(batch, strip, ws);
    header = batch.header[0];
    switch (chunk_stream_mode(header)) {
        case STREAM_STORED:
            return 0;
        case STREAM_SINGLE_SYMBOL:
            return 1;
        default:
            // The chunk opens with its 4-byte header, so the value to return is the little-endian
            // word right behind it.
            return load_le32(strip.bytes + from + 4);
    }
}

uint32_t emit_byte_stream(const uint8_t* symbols, uint32_t n, ChunkHeader& header,
                          StripBuffer& strip, EntropyWorkspace& ws) noexcept {
    ChunkBatch batch;
    batch.bytes = symbols;
    // Marks chunk 0 as having byte symbols, so that they are taken from bytes and not from words.
    batch.byte_symbols[0] = true;
    return emit_one(batch, n, header, strip, ws);
}

uint32_t emit_word_stream(const uint16_t* symbols, uint32_t n, ChunkHeader& header,
                          StripBuffer& strip, EntropyWorkspace& ws) noexcept {
    ChunkBatch batch;
    batch.words = symbols;
    return emit_one(batch, n, header, strip, ws);
}

// The header works both ways: on entry only its colour mode is used, and on return it holds the
// header actually written, read back from the chunk's first four bytes.
void encode_plane(const int16_t* plane, uint32_t width, uint32_t height, ChunkHeader& header,
                  StripBuffer& strip, PlaneWorkspace& ws) noexcept {
    const uint32_t from = strip.length;
    encode_planes(&plane, 1, width, height, chunk_colour_mode(header), strip, ws);
    header = load_le32(strip.bytes + from);
}

// Sums the absolute differences between left neighbours on a sparse grid, as a cheap measure of
// how busy each plane is. Both loops start at 1, so row[x - 1] always exists; a tile one sample
// wide or high gives 0 for every plane.
void plane_activities(const TileWorkspace& ws, uint32_t width, uint32_t height,
                      uint32_t activity[PLANE_ID_COUNT]) noexcept {
    for (uint32_t p = 0; p < PLANE_ID_COUNT; ++p) {
        uint32_t sum = 0;
        for (uint32_t y = 1; y < height; y += TRIAL_GRID_STEP) {
            const int16_t* row = ws.planes[p] + size_t(y) * PLANE_STRIDE;
            for (uint32_t x = 1; x < width; x += TRIAL_GRID_STEP)
                sum += static_cast<uint32_t>(std::abs(row[x] - row[x - 1]));
        }
        activity[p] = sum;
    }
}

void encode_colour_tile(TileWorkspace& ws, uint32_t width, uint32_t height,
                        StripBuffer& strip) noexcept {
    // R, G and B must already be in the workspace. This has to run before plane_activities, which
    // reads the derived planes too.
    tile_kernels().derive_colour_planes(ws.planes[PLANE_R], ws.planes[PLANE_G], ws.planes[PLANE_B],
                                        width, height, ws.planes[PLANE_R_MINUS_G],
                                        ws.planes[PLANE_R_MINUS_B], ws.planes[PLANE_G_MINUS_B],
                                        ws.planes[PLANE_Y]);
    uint32_t activity[PLANE_ID_COUNT], cost[COLOUR_MODE_COUNT];
    plane_activities(ws, width, height, activity);
    // Costs are indexed by mode number, so the chosen index also selects the row of
    // COLOUR_MODE_PLANES.
    for (uint32_t k = 0; k < COLOUR_MODE_COUNT; ++k) cost[k] = colour_cost(activity, k);
    const uint32_t mode = choose_colour_mode(cost);
    const PlaneId* ids = COLOUR_MODE_PLANES[mode];
    const int16_t* planes[3] = {ws.planes[ids[0]], ws.planes[ids[1]], ws.planes[ids[2]]};
    encode_planes(planes, 3, width, height, mode, strip, ws.plane);
}

// out = a + b (add) or a - b over the tile; false when a sample leaves 0..255.
static bool combine(int16_t* out, const int16_t* a, const int16_t* b, bool add, uint32_t w,
                    uint32_t h) {
    bool inside = true;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * PLANE_STRIDE + x;
            // Computed as int, so 200 + 100 is tested as 300 before it is narrowed. A bad sample
            // does not stop the loop; the whole tile is still written and only the verdict
            // changes.
            const int32_t v = add ? a[i] + b[i] : a[i] - b[i];
            inside = inside && v >= 0 && v <= 255;
            out[i] = static_cast<int16_t>(v);
        }
    }
    return inside;
}

// Mode 0: G = Y - ((RG - GB) >> 2), R = RG + G, B = G - GB.
static bool from_y_rg_gb(TileReadWorkspace& ws, uint32_t w, uint32_t h) {
    bool inside = true;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * PLANE_STRIDE + x;
            const int32_t rg = ws.planes[PLANE_R_MINUS_G][i], gb = ws.planes[PLANE_G_MINUS_B][i];
            // The shift rounds down, also below zero, and G must come first because R and B are
            // built on it. With Y = 20, RG = -11 and GB = -9, (-2) >> 2 is -1, so G = 21, R = 10
            // and B = 30; a truncating division would give G = 20.
            const int32_t g = ws.planes[PLANE_Y][i] - ((rg - gb) >> 2);
            const int32_t r = rg + g, b = g - gb;
            inside = inside && r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255;
            ws.planes[PLANE_R][i] = static_cast<int16_t>(r);
            ws.planes[PLANE_G][i] = static_cast<int16_t>(g);
            ws.planes[PLANE_B][i] = static_cast<int16_t>(b);
        }
    }
    return inside;
}

// Each mode's components that its planes do not carry, derived in this order.
bool restore_rgb(TileReadWorkspace& ws, uint32_t mode, uint32_t width, uint32_t height) noexcept {
    int16_t* r = ws.planes[PLANE_R];
    int16_t* g = ws.planes[PLANE_G];
    int16_t* b = ws.planes[PLANE_B];
    const int16_t* rg = ws.planes[PLANE_R_MINUS_G];
    const int16_t* rb = ws.planes[PLANE_R_MINUS_B];
    const int16_t* gb = ws.planes[PLANE_G_MINUS_B];
    const uint32_t w = width, h = height;
    const auto sum = [w, h](int16_t* out, const int16_t* a, const int16_t* c) {
        return combine(out, a, c, true, w, h);
    };
    const auto difference = [w, h](int16_t* out, const int16_t* a, const int16_t* c) {
        return combine(out, a, c, false, w, h);
    };
    // From case 8 on, two components are missing and the second step may read what the first
    // wrote, so the order matters. When the first step fails, && skips the second and leaves that
    // plane as it was. Only derived components are range-checked here, not the carried ones.
    switch (mode) {
        case 0:
            return from_y_rg_gb(ws, w, h);
        case 1:
            // R, G and B are all carried, so there is nothing to derive.
            return true;
        case 2:
            return difference(b, r, rb);
        case 3:
            return difference(b, g, gb);
        case 4:
            return difference(g, r, rg);
        case 5:
            return sum(g, gb, b);
        case 6:
            return sum(r, rg, g);
        case 7:
            return sum(r, rb, b);
        case 8:
            return difference(g, r, rg) && difference(b, r, rb);
        case 9:
            return sum(r, rg, g) && difference(b, r, rb);
        case 10:
            return sum(r, rb, b) && difference(g, r, rg);
        case 11:
            return difference(g, r, rg) && difference(b, g, gb);
        case 12:
            return sum(r, rg, g) && difference(b, g, gb);
        case 13:
            // R needs the G made just before it: with B = 30, GB = -9 and RG = -11, G = 21 and
            // then R = 10.
            return sum(g, gb, b) && sum(r, rg, g);
        case 14:
            return difference(b, r, rb) && sum(g, gb, b);
        case 15:
            return difference(b, g, gb) && sum(r, rb, b);
        case 16:
            return sum(r, rb, b) && sum(g, gb, b);
        default:
            // Mode numbers above 16 are refused without touching a plane.
            return false;
    }
}

// Samples must already lie in 0..255, since the casts keep only the low 8 bits and -1 would become
// 255. The stride counts bytes, and bytes past 3 * tw in a row are left alone.
void join_rgb_tile(const int16_t* red, const int16_t* green, const int16_t* blue, uint32_t tw,
                   uint32_t rows, uint8_t* dst, size_t stride) noexcept {
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* out = dst + y * stride;
        const size_t row = size_t(y) * PLANE_STRIDE;
        for (uint32_t x = 0; x < tw; ++x) {
            out[3 * x] = static_cast<uint8_t>(red[row + x]);
            out[3 * x + 1] = static_cast<uint8_t>(green[row + x]);
            out[3 * x + 2] = static_cast<uint8_t>(blue[row + x]);
        }
    }
}

}  // namespace tovra
