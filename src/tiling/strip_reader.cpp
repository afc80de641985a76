#include "tiling/strip_reader.hpp"

#include "plane/plane_reader.hpp"

namespace tovra {

namespace {

// Each mode's components that the planes do not carry, derived in this order.
// Mode 0 (the reversible colour transform) is handled on its own.
bool derive(int16_t* out, const int16_t* a, const int16_t* b, int sign_b, uint32_t width,
            uint32_t height) {
    // out = a + sign_b * b, checked to 0..255
    bool ok = true;
    for (uint32_t y = 0; y < height; ++y) {
        const size_t row = size_t(y) * PLANE_STRIDE;
        for (uint32_t x = 0; x < width; ++x) {
            const int v = a[row + x] + sign_b * b[row + x];
            ok &= v >= 0 && v <= 255;
            out[row + x] = static_cast<int16_t>(v);
        }
    }
    return ok;
}

}  // namespace

bool restore_rgb(TileReadWorkspace& ws, uint32_t mode, uint32_t width, uint32_t height) noexcept {
    int16_t* r = ws.planes[PLANE_R];
    int16_t* g = ws.planes[PLANE_G];
    int16_t* b = ws.planes[PLANE_B];
    const int16_t* rg = ws.planes[PLANE_R_MINUS_G];
    const int16_t* rb = ws.planes[PLANE_R_MINUS_B];
    const int16_t* gb = ws.planes[PLANE_G_MINUS_B];
    if (mode == 0) {
        const int16_t* yy = ws.planes[PLANE_Y];
        bool ok = true;
        for (uint32_t y = 0; y < height; ++y) {
            const size_t row = size_t(y) * PLANE_STRIDE;
            for (uint32_t x = 0; x < width; ++x) {
                const size_t i = row + x;
                const int gv = yy[i] - ((rg[i] - gb[i]) >> 2);
                const int rv = rg[i] + gv, bv = gv - gb[i];
                ok &= gv >= 0 && gv <= 255 && rv >= 0 && rv <= 255 && bv >= 0 && bv <= 255;
                r[i] = static_cast<int16_t>(rv);
                g[i] = static_cast<int16_t>(gv);
                b[i] = static_cast<int16_t>(bv);
            }
        }
        return ok;
    }
    const uint32_t w = width, h = height;
    switch (mode) {
        case 1: return true;
        case 2: return derive(b, r, rb, -1, w, h);
        case 3: return derive(b, g, gb, -1, w, h);
        case 4: return derive(g, r, rg, -1, w, h);
        case 5: return derive(g, gb, b, +1, w, h);
        case 6: return derive(r, rg, g, +1, w, h);
        case 7: return derive(r, rb, b, +1, w, h);
        case 8: return derive(g, r, rg, -1, w, h) && derive(b, r, rb, -1, w, h);
        case 9: return derive(r, rg, g, +1, w, h) && derive(b, r, rb, -1, w, h);
        case 10: return derive(r, rb, b, +1, w, h) && derive(g, r, rg, -1, w, h);
        case 11: return derive(g, r, rg, -1, w, h) && derive(b, g, gb, -1, w, h);
        case 12: return derive(r, rg, g, +1, w, h) && derive(b, g, gb, -1, w, h);
        case 13: return derive(g, gb, b, +1, w, h) && derive(r, rg, g, +1, w, h);
        case 14: return derive(b, r, rb, -1, w, h) && derive(g, gb, b, +1, w, h);
        case 15: return derive(b, g, gb, -1, w, h) && derive(r, rb, b, +1, w, h);
        case 16: return derive(r, rb, b, +1, w, h) && derive(g, gb, b, +1, w, h);
        default: return false;
    }
}

namespace {

// Reads one plane chunk at `pos` into the plane `id`.
Status read_plane(const uint8_t* payload, size_t length, size_t& pos, uint32_t width,
                  uint32_t height, PlaneId id, ChunkHeader& header, TileReadWorkspace& ws) {
    if (length - pos < 4) return Status::truncated_file;
    header = load_le32(payload + pos);
    pos += 4;
    if ((header & CHUNK_RESERVED_MASK) != 0 || chunk_stream_mode(header) > STREAM_ENTROPY ||
        chunk_predictor(header) > PRED_ZERO)
        return Status::bad_chunk_header;
    const uint32_t n = width * height - 1;
    size_t consumed = 0;
    const Status read =
        read_chunk_payload(header, n, payload + pos, length - pos, ws.symbols, consumed, ws.entropy);
    if (read != Status::ok) return read;
    pos += consumed;
    const int32_t lo = is_difference_plane(id) ? -255 : 0;
    if (!reconstruct_plane(ws.symbols, width, height, chunk_predictor(header),
                           chunk_first_sample(header), lo, 255, ws.planes[id]))
        return Status::bad_sample;
    return Status::ok;
}

void store_gray_tile(const int16_t* plane, uint32_t width, uint32_t x0, uint32_t tw, uint32_t rows,
                     uint8_t* samples) {
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* dst = samples + size_t(y) * width + x0;
        const int16_t* src = plane + size_t(y) * PLANE_STRIDE;
        for (uint32_t x = 0; x < tw; ++x) dst[x] = static_cast<uint8_t>(src[x]);
    }
}

void store_colour_tile(const TileReadWorkspace& ws, uint32_t width, uint32_t x0, uint32_t tw,
                       uint32_t rows, uint8_t* samples) {
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* dst = samples + (size_t(y) * width + x0) * 3;
        const size_t row = size_t(y) * PLANE_STRIDE;
        for (uint32_t x = 0; x < tw; ++x) {
            dst[3 * x] = static_cast<uint8_t>(ws.planes[PLANE_R][row + x]);
            dst[3 * x + 1] = static_cast<uint8_t>(ws.planes[PLANE_G][row + x]);
            dst[3 * x + 2] = static_cast<uint8_t>(ws.planes[PLANE_B][row + x]);
        }
    }
}

Status read_colour_tile(const uint8_t* payload, size_t length, size_t& pos, uint32_t tw,
                        uint32_t rows, TileReadWorkspace& ws) {
    uint32_t mode = 0;
    for (uint32_t c = 0; c < 3; ++c) {
        // The mode is known only from the first chunk's header: peek at it.
        if (length - pos < 4) return Status::truncated_file;
        const uint32_t chunk_mode = chunk_colour_mode(load_le32(payload + pos));
        if (c == 0) mode = chunk_mode;
        if (chunk_mode >= COLOUR_MODE_COUNT || chunk_mode != mode) return Status::bad_chunk_header;
        ChunkHeader header = 0;
        const Status s = read_plane(payload, length, pos, tw, rows, COLOUR_MODE_PLANES[mode][c],
                                    header, ws);
        if (s != Status::ok) return s;
    }
    return restore_rgb(ws, mode, tw, rows) ? Status::ok : Status::bad_sample;
}

}  // namespace

Status decode_strip(const uint8_t* payload, size_t length, uint32_t width, uint32_t rows,
                    uint32_t channels, uint8_t* samples, TileReadWorkspace& ws) noexcept {
    const PieceList tiles = split_extent(width);
    size_t pos = 0;
    for (uint32_t t = 0; t < tiles.count; ++t) {
        const uint32_t tw = tiles.length[t];
        const uint32_t x0 = PIECE_LENGTH * t;
        if (channels == 1) {
            if (length - pos >= 4 && chunk_colour_mode(load_le32(payload + pos)) != GRAY_COLOUR_MODE)
                return Status::bad_chunk_header;
            ChunkHeader header = 0;
            const Status s = read_plane(payload, length, pos, tw, rows, PLANE_R, header, ws);
            if (s != Status::ok) return s;
            store_gray_tile(ws.planes[PLANE_R], width, x0, tw, rows, samples);
        } else {
            const Status s = read_colour_tile(payload, length, pos, tw, rows, ws);
            if (s != Status::ok) return s;
            store_colour_tile(ws, width, x0, tw, rows, samples);
        }
    }
    return pos == length ? Status::ok : Status::bad_strip_length;
}

}  // namespace tovra
