#include "tiling/strip_reader.hpp"

#include "format/chunk_walk.hpp"
#include "plane/predict.hpp"
#include "plane/residual_kernels.hpp"
#include "tiling/tile_kernels.hpp"

namespace tovra {

namespace {

// The fields a header word can carry wrongly on its own: reserved bits,
// stream mode and predictor; a plane without interior (one row or one column)
// has predictor 0, the one the writer gives it. (The colour mode is checked
// against the tile.)
bool plane_header_valid(ChunkHeader header, bool interior) {
    const uint32_t predictor = chunk_predictor(header);
    return (header & CHUNK_RESERVED_MASK) == 0 && chunk_stream_mode(header) <= STREAM_ENTROPY &&
           predictor <= PRED_ZERO && (interior || predictor == PRED_MED);
}

bool has_interior(uint32_t width, uint32_t height) {
    return width > 1 && height > 1;
}

// Rebuilds plane `id` from its chunk's symbols, its samples checked to the
// range of that plane.
bool rebuild_plane_of(const uint16_t* symbols, ChunkHeader header, uint32_t width, uint32_t height,
                      PlaneId id, TileReadWorkspace& ws) {
    const int32_t lo = is_difference_plane(id) ? -255 : 0;
    return residual_kernels().rebuild_plane(symbols, width, height, chunk_predictor(header),
                                            chunk_first_sample(header), lo, 255, ws.planes[id]);
}

// A chunk of 16-bit symbols holds one of 256 or more: the plane coder writes
// bytes whenever they suffice. The symbols are ORed in blocks of 64, a loop of
// fixed length that the compiler vectorises, until a wide one is seen.
bool symbol_width_needed(ChunkHeader header, const uint16_t* symbols, uint32_t n) {
    if (chunk_byte_symbols(header)) return true;
    constexpr uint32_t BLOCK = 64;
    uint32_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
        uint16_t bits = 0;
        for (uint32_t k = 0; k < BLOCK; ++k) bits = static_cast<uint16_t>(bits | symbols[i + k]);
        if (bits >= 256) return true;
    }
    uint16_t bits = 0;
    for (; i < n; ++i) bits = static_cast<uint16_t>(bits | symbols[i]);
    return bits >= 256;
}

// Reads one plane chunk at `pos` into the plane `id`.
Status read_plane(const uint8_t* payload, size_t length, size_t& pos, uint32_t width,
                  uint32_t height, PlaneId id, ChunkHeader& header, TileReadWorkspace& ws) {
    if (length - pos < 4) return Status::truncated_file;
    header = load_le32(payload + pos);
    pos += 4;
    if (!plane_header_valid(header, has_interior(width, height))) return Status::bad_chunk_header;
    const uint32_t n = width * height - 1;
    size_t consumed = 0;
    const Status read = read_chunk_payload(header, n, payload + pos, length - pos, ws.symbols[0],
                                           consumed, ws.entropy);
    if (read != Status::ok) return read;
    if (!symbol_width_needed(header, ws.symbols[0], n)) return Status::bad_chunk_header;
    pos += consumed;
    return rebuild_plane_of(ws.symbols[0], header, width, height, id, ws) ? Status::ok
                                                                          : Status::bad_sample;
}

// R, G and B from the mode's planes, written straight into the strip's bytes.
bool store_colour_tile(const TileReadWorkspace& ws, uint32_t mode, uint32_t tw, uint32_t rows,
                       uint8_t* dst, size_t stride) {
    const PlaneId* planes = COLOUR_MODE_PLANES[mode];
    return tile_kernels().join_rgb_of_mode(mode, ws.planes[planes[0]], ws.planes[planes[1]],
                                           ws.planes[planes[2]], tw, rows, dst, stride);
}

// The chunks of a tile one after another: each read, decoded and rebuilt
// before the next is looked at. This is the reference order of every check.
Status read_colour_tile_in_turn(const uint8_t* payload, size_t length, size_t& pos, uint32_t tw,
                                uint32_t rows, TileReadWorkspace& ws, uint8_t* dst, size_t stride) {
    uint32_t mode = 0;
    for (uint32_t c = 0; c < 3; ++c) {
        // The mode is known only from the first chunk's header: peek at it.
        if (length - pos < 4) return Status::truncated_file;
        const uint32_t chunk_mode = chunk_colour_mode(load_le32(payload + pos));
        if (c == 0) mode = chunk_mode;
        if (chunk_mode >= COLOUR_MODE_COUNT || chunk_mode != mode) return Status::bad_chunk_header;
        ChunkHeader header = 0;
        const Status s =
            read_plane(payload, length, pos, tw, rows, COLOUR_MODE_PLANES[mode][c], header, ws);
        if (s != Status::ok) return s;
    }
    return store_colour_tile(ws, mode, tw, rows, dst, stride) ? Status::ok : Status::bad_sample;
}

// The chunks of `count` planes of one size (a colour tile's three, or up to
// three neighbouring gray tiles'), each header checked and each payload opened
// in order, then the entropy-coded byte chunks decoded side by side by
// tans_decode_streams, the word chunks side by side as well, any other chunk
// on its own. slot[c] names chunk c's symbol array: byte streams first, the
// others from the top. False, with nothing changed but the workspace, when a
// chunk fails to parse or decode.
bool decode_chunks_jointly(const uint8_t* payload, size_t length, size_t& pos, uint32_t tw,
                           uint32_t rows, uint32_t count, bool gray, TileReadWorkspace& ws,
                           ChunkHeader* headers, uint32_t* slot) {
    const uint32_t n = tw * rows - 1;
    const bool interior = has_interior(tw, rows);
    ByteStreamJob streams[3];
    uint32_t byte_streams = 0;
    WordStreamJob word_jobs[3];
    uint32_t word_streams = 0;
    for (uint32_t c = 0; c < count; ++c) {
        if (length - pos < 4) return false;
        const ChunkHeader header = load_le32(payload + pos);
        const uint32_t mode = chunk_colour_mode(header);
        // Gray tiles carry colour mode 1; a colour tile's three chunks, the first one's.
        const uint32_t expected = gray     ? GRAY_COLOUR_MODE
                                  : c == 0 ? mode
                                           : chunk_colour_mode(headers[0]);
        if (!plane_header_valid(header, interior) || mode >= COLOUR_MODE_COUNT || mode != expected)
            return false;
        headers[c] = header;
        pos += 4;
        size_t consumed = 0;
        if (chunk_stream_mode(header) == STREAM_ENTROPY && chunk_byte_symbols(header)) {
            slot[c] = byte_streams;
            ByteStreamJob& job = streams[byte_streams];
            if (open_entropy_payload(n, payload + pos, length - pos, ws.tables[byte_streams], job,
                                     consumed, ws.entropy) != Status::ok)
                return false;
            job.symbols = ws.symbols[byte_streams++];
        } else if (chunk_stream_mode(header) == STREAM_ENTROPY) {
            slot[c] = count - 1 - (c - byte_streams);  // from the top, below the byte streams
            WordStreamJob& job = word_jobs[word_streams++];
            if (open_entropy_payload(n, payload + pos, length - pos, ws.word_tables[slot[c]], job,
                                     consumed, ws.entropy) != Status::ok)
                return false;
            job.symbols = ws.symbols[slot[c]];
        } else {
            slot[c] = count - 1 - (c - byte_streams);
            if (read_chunk_payload(header, n, payload + pos, length - pos, ws.symbols[slot[c]],
                                   consumed, ws.entropy) != Status::ok)
                return false;
        }
        pos += consumed;
    }
    tans_decode_streams(streams, byte_streams, n);
    for (uint32_t k = 0; k < byte_streams; ++k)
        if (streams[k].status != Status::ok) return false;
    tans_decode_streams(word_jobs, word_streams, n);
    for (uint32_t k = 0; k < word_streams; ++k)
        if (word_jobs[k].status != Status::ok) return false;
    for (uint32_t c = 0; c < count; ++c)
        if (!symbol_width_needed(headers[c], ws.symbols[slot[c]], n)) return false;
    return true;
}

// A colour tile whose chunks are first all read (decode_chunks_jointly), then
// rebuilt. Returns false, having changed nothing but the workspace, when a
// chunk fails to parse or decode: the caller then reads the tile in turn,
// which meets every check in its own order. Whatever is found after all chunks
// decoded (a sample out of range) is what the in-turn reading would find
// first as well, so it is answered here.
bool read_colour_tile_jointly(const uint8_t* payload, size_t length, size_t pos_in, uint32_t tw,
                              uint32_t rows, TileReadWorkspace& ws, uint8_t* dst, size_t stride,
                              size_t& pos_out, Status& status) {
    ChunkHeader headers[3];
    uint32_t slot[3];
    size_t pos = pos_in;
    if (!decode_chunks_jointly(payload, length, pos, tw, rows, 3, false, ws, headers, slot))
        return false;
    const uint32_t mode = chunk_colour_mode(headers[0]);
    for (uint32_t c = 0; c < 3; ++c) {
        if (!rebuild_plane_of(ws.symbols[slot[c]], headers[c], tw, rows,
                              COLOUR_MODE_PLANES[mode][c], ws)) {
            status = Status::bad_sample;
            return true;
        }
    }
    status = store_colour_tile(ws, mode, tw, rows, dst, stride) ? Status::ok : Status::bad_sample;
    pos_out = pos;
    return true;
}

// Decodes a colour tile into dst (row stride `stride` bytes).
Status read_colour_tile(const uint8_t* payload, size_t length, size_t& pos, uint32_t tw,
                        uint32_t rows, TileReadWorkspace& ws, uint8_t* dst, size_t stride) {
    Status status = Status::ok;
    if (read_colour_tile_jointly(payload, length, pos, tw, rows, ws, dst, stride, pos, status))
        return status;
    return read_colour_tile_in_turn(payload, length, pos, tw, rows, ws, dst, stride);
}

// Up to three neighbouring gray tiles of one size (the encoder batches them
// so) read together: their entropy-coded chunks decoded side by side as a
// colour tile's are (decode_chunks_jointly), where one tile alone is one
// stream of one or two state chains bound by latency. The same terms as
// read_colour_tile_jointly: false, with nothing written, when a chunk fails to
// parse or decode (the caller then reads the tiles in turn, meeting every check
// in its own order); after that each tile is rebuilt and stored in order, and
// the first sample out of range is answered here, as the in-turn reading would
// find it there first.
bool read_gray_tiles_jointly(const uint8_t* payload, size_t length, size_t pos_in, uint32_t tw,
                             uint32_t rows, uint32_t count, TileReadWorkspace& ws,
                             uint8_t* const* dst, size_t stride, size_t& pos_out, Status& status) {
    ChunkHeader headers[3];
    uint32_t slot[3];
    size_t pos = pos_in;
    if (!decode_chunks_jointly(payload, length, pos, tw, rows, count, true, ws, headers, slot))
        return false;
    status = Status::ok;
    for (uint32_t c = 0; c < count; ++c) {
        if (!rebuild_plane_of(ws.symbols[slot[c]], headers[c], tw, rows, PLANE_R, ws)) {
            status = Status::bad_sample;
            return true;
        }
        tile_kernels().narrow_gray_tile(ws.planes[PLANE_R], tw, rows, dst[c], stride);
    }
    pos_out = pos;
    return true;
}

// The gray tiles of a strip, up to three of one size at a time read together.
Status decode_gray_strip(const uint8_t* payload, size_t length, const PieceList& tiles,
                         uint32_t rows, uint8_t* samples, size_t stride, size_t& pos,
                         TileReadWorkspace& ws) {
    for (uint32_t t = 0; t < tiles.count;) {
        const uint32_t tw = tiles.length[t];
        uint32_t count = 1;
        while (count < 3 && t + count < tiles.count && tiles.length[t + count] == tw) ++count;
        uint8_t* dst[3];
        for (uint32_t c = 0; c < count; ++c) dst[c] = samples + size_t(PIECE_LENGTH) * (t + c);
        Status status = Status::ok;
        if (count > 1 && read_gray_tiles_jointly(payload, length, pos, tw, rows, count, ws, dst,
                                                 stride, pos, status)) {
            if (status != Status::ok) return status;
            t += count;
            continue;
        }
        const Status s = decode_tile(payload, length, pos, tw, rows, 1, dst[0], stride, ws);
        if (s != Status::ok) return s;
        ++t;
    }
    return Status::ok;
}

// Pixels of `channels` bytes from `colour` = channels - 1 colour bytes a pixel
// (rows colour x tw apart) and the alpha plane.
void join_alpha(const uint8_t* colour_bytes, const int16_t* alpha, uint32_t tw, uint32_t rows,
                uint32_t channels, uint8_t* dst, size_t stride) {
    const uint32_t colour = channels - 1;
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* in = colour_bytes + size_t(y) * tw * colour;
        const int16_t* a = alpha + size_t(y) * PLANE_STRIDE;
        uint8_t* out = dst + y * stride;
        for (uint32_t x = 0; x < tw; ++x) {
            for (uint32_t c = 0; c < colour; ++c) out[x * channels + c] = in[x * colour + c];
            out[x * channels + colour] = static_cast<uint8_t>(a[x]);
        }
    }
}

// A chunk with the gray chunks' colour mode (a gray or an alpha plane, 0..255)
// rebuilt into plane `id`.
Status read_gray_plane(const uint8_t* payload, size_t length, size_t& pos, uint32_t tw,
                       uint32_t rows, PlaneId id, TileReadWorkspace& ws) {
    if (length - pos >= 4 && chunk_colour_mode(load_le32(payload + pos)) != GRAY_COLOUR_MODE)
        return Status::bad_chunk_header;
    ChunkHeader header = 0;
    return read_plane(payload, length, pos, tw, rows, id, header, ws);
}

// A gray + alpha tile: both chunks read together as two gray tiles' are
// (decode_chunks_jointly), or, when one fails, one after the other, which
// meets every check in its own order.
Status read_gray_alpha_tile(const uint8_t* payload, size_t length, size_t& pos, uint32_t tw,
                            uint32_t rows, TileReadWorkspace& ws, uint8_t* dst, size_t stride) {
    ChunkHeader headers[2];
    uint32_t slot[2];
    size_t joint = pos;
    if (decode_chunks_jointly(payload, length, joint, tw, rows, 2, true, ws, headers, slot)) {
        for (uint32_t c = 0; c < 2; ++c)
            if (!rebuild_plane_of(ws.symbols[slot[c]], headers[c], tw, rows, PlaneId(PLANE_R + c),
                                  ws))
                return Status::bad_sample;
        pos = joint;
    } else {
        Status s = read_gray_plane(payload, length, pos, tw, rows, PLANE_R, ws);
        if (s == Status::ok) s = read_gray_plane(payload, length, pos, tw, rows, PLANE_G, ws);
        if (s != Status::ok) return s;
    }
    tile_kernels().narrow_gray_tile(ws.planes[PLANE_R], tw, rows, ws.colour_bytes, tw);
    join_alpha(ws.colour_bytes, ws.planes[PLANE_G], tw, rows, 2, dst, stride);
    return Status::ok;
}

// A colour + alpha tile: the colour tile into R G B bytes, then its alpha chunk.
Status read_colour_alpha_tile(const uint8_t* payload, size_t length, size_t& pos, uint32_t tw,
                              uint32_t rows, TileReadWorkspace& ws, uint8_t* dst, size_t stride) {
    Status s =
        read_colour_tile(payload, length, pos, tw, rows, ws, ws.colour_bytes, size_t(tw) * 3);
    if (s == Status::ok) s = read_gray_plane(payload, length, pos, tw, rows, PLANE_R, ws);
    if (s != Status::ok) return s;
    join_alpha(ws.colour_bytes, ws.planes[PLANE_R], tw, rows, 4, dst, stride);
    return Status::ok;
}

}  // namespace

Status decode_tile(const uint8_t* payload, size_t length, size_t& pos, uint32_t tw, uint32_t rows,
                   uint32_t channels, uint8_t* dst, size_t stride, TileReadWorkspace& ws) noexcept {
    if (channels == 3) return read_colour_tile(payload, length, pos, tw, rows, ws, dst, stride);
    if (channels == 2) return read_gray_alpha_tile(payload, length, pos, tw, rows, ws, dst, stride);
    if (channels == 4)
        return read_colour_alpha_tile(payload, length, pos, tw, rows, ws, dst, stride);
    const Status s = read_gray_plane(payload, length, pos, tw, rows, PLANE_R, ws);
    if (s != Status::ok) return s;
    tile_kernels().narrow_gray_tile(ws.planes[PLANE_R], tw, rows, dst, stride);
    return Status::ok;
}

Status decode_strip(const uint8_t* payload, size_t length, uint32_t width, uint32_t rows,
                    uint32_t channels, uint8_t* samples, TileReadWorkspace& ws) noexcept {
    const PieceList tiles = split_extent(width);
    size_t pos = 0;
    if (channels == 1) {
        const Status s = decode_gray_strip(payload, length, tiles, rows, samples, width, pos, ws);
        if (s != Status::ok) return s;
        return pos == length ? Status::ok : Status::bad_strip_length;
    }
    for (uint32_t t = 0; t < tiles.count; ++t) {
        const Status s = decode_tile(payload, length, pos, tiles.length[t], rows, channels,
                                     samples + size_t(PIECE_LENGTH) * t * channels,
                                     size_t(width) * channels, ws);
        if (s != Status::ok) return s;
    }
    return pos == length ? Status::ok : Status::bad_strip_length;
}

bool skip_tile_chunks(const uint8_t* payload, size_t length, size_t& pos, uint32_t tw,
                      uint32_t rows, uint32_t channels) noexcept {
    const uint32_t n = tw * rows - 1;
    size_t at = pos;
    for (uint32_t c = 0; c < channels; ++c) {
        const size_t bytes = chunk_bytes_at(payload, length, at, n);
        if (bytes == 0) return false;
        at += bytes;
    }
    pos = at;
    return true;
}

}  // namespace tovra
