#include "tiling/strip_reader.hpp"

#include <cstring>

#include "entropy/zero_runs.hpp"
#include "format/chunk_walk.hpp"
#include "plane/predict.hpp"
#include "plane/residual_kernels.hpp"
#include "tiling/copy_blocks.hpp"
#include "tiling/palette_tile.hpp"
#include "tiling/tile_kernels.hpp"

namespace tovra {

namespace {

// The fields a header word can carry wrongly on its own: reserved bits,
// stream mode and predictor; a plane without interior (one row or one column)
// has predictor 0, the one the writer gives it. (The colour mode is checked
// against the tile.)
bool plane_header_valid(ChunkHeader header, bool interior, uint32_t tools) {
    const uint32_t predictor = chunk_predictor(header);
    const uint32_t last_mode = (tools & TOOL_ZERO_RUNS) != 0 ? STREAM_ZERO_RUNS : STREAM_ENTROPY;
    return (header & CHUNK_RESERVED_MASK) == 0 && chunk_stream_mode(header) <= last_mode &&
           predictor <= PRED_ZERO && (interior || predictor == PRED_MED);
}

bool has_interior(TileShape shape) {
    return shape.width > 1 && shape.rows > 1;
}

// The symbols a plane chunk of a tile carries: one a pixel but the first and
// those the tile's copies cover.
uint32_t plane_symbols(TileShape shape, uint32_t copied = 0) {
    return shape.width * shape.rows - 1 - copied;
}

uint32_t tile_symbols(TileShape shape, const TileReadWorkspace& ws) {
    return plane_symbols(shape, ws.copying ? ws.copied : 0);
}

// A plane rebuilt from its chunk's symbols, around the tile's copies when it has them.
bool rebuild_samples(const uint16_t* symbols, ChunkHeader header, TileShape shape, int32_t lo,
                     int32_t hi, int16_t* plane, const TileReadWorkspace& ws) {
    if (ws.copying)
        return rebuild_plane_with_copies(symbols, shape, chunk_predictor(header),
                                         chunk_first_sample(header), lo, hi, ws.copies, plane);
    return residual_kernels().rebuild_plane(symbols, shape.width, shape.rows,
                                            chunk_predictor(header), chunk_first_sample(header), lo,
                                            hi, plane);
}

// The target of the tile whose first column is `column`, in a strip of
// pixels of `channels` samples.
TileTarget tile_at(TileTarget strip, uint32_t column, uint32_t channels) {
    return TileTarget{strip.ptr + size_t(column) * channels, strip.stride};
}

// Rebuilds plane `id` from its chunk's symbols, its samples checked to the
// range of that plane.
bool rebuild_plane_of(const uint16_t* symbols, ChunkHeader header, TileShape shape, PlaneId id,
                      TileReadWorkspace& ws) {
    const int32_t lo = is_difference_plane(id) ? -255 : 0;
    return rebuild_samples(symbols, header, shape, lo, 255, ws.planes[id], ws);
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

// Reads one plane chunk at the cursor into the plane `id`; a palette tile's
// indices (samples up to `index_max`) into plane R.
Status read_plane(ChunkCursor& chunks, TileShape shape, PlaneId id, ChunkHeader& header,
                  TileReadWorkspace& ws, int32_t index_max = -1) {
    if (chunks.left() < 4) return Status::truncated_file;
    header = load_le32(chunks.here());
    chunks.pos += 4;
    if (!plane_header_valid(header, has_interior(shape), ws.tools)) return Status::bad_chunk_header;
    const uint32_t n = tile_symbols(shape, ws);
    size_t consumed = 0;
    const Status read = read_chunk_payload(header, n, chunks.here(), chunks.left(), ws.symbols[0],
                                           consumed, ws.entropy);
    if (read != Status::ok) return read;
    if (!symbol_width_needed(header, ws.symbols[0], n)) return Status::bad_chunk_header;
    chunks.pos += consumed;
    const bool rebuilt = index_max < 0 ? rebuild_plane_of(ws.symbols[0], header, shape, id, ws)
                                       : rebuild_samples(ws.symbols[0], header, shape, 0, index_max,
                                                         ws.planes[PLANE_R], ws);
    return rebuilt ? Status::ok : Status::bad_sample;
}

// R, G and B from the mode's planes, written straight into the strip's bytes.
Status store_colour_tile(const TileReadWorkspace& ws, uint32_t mode, TileShape shape,
                         TileTarget dst) {
    const PlaneId* planes = COLOUR_MODE_PLANES[mode];
    return tile_kernels().join_rgb_of_mode(mode, ws.planes[planes[0]], ws.planes[planes[1]],
                                           ws.planes[planes[2]], shape.width, shape.rows, dst.ptr,
                                           dst.stride)
               ? Status::ok
               : Status::bad_sample;
}

// The chunks of a tile one after another: each read, decoded and rebuilt
// before the next is looked at. This is the reference order of every check.
Status read_colour_tile_in_turn(ChunkCursor& chunks, TileShape shape, TileTarget dst,
                                TileReadWorkspace& ws) {
    uint32_t mode = 0;
    for (uint32_t c = 0; c < 3; ++c) {
        // The mode is known only from the first chunk's header: peek at it.
        if (chunks.left() < 4) return Status::truncated_file;
        const uint32_t chunk_mode = chunk_colour_mode(load_le32(chunks.here()));
        if (c == 0) mode = chunk_mode;
        if (chunk_mode >= COLOUR_MODE_COUNT || chunk_mode != mode) return Status::bad_chunk_header;
        ChunkHeader header = 0;
        const Status s = read_plane(chunks, shape, COLOUR_MODE_PLANES[mode][c], header, ws);
        if (s != Status::ok) return s;
    }
    return store_colour_tile(ws, mode, shape, dst);
}

// Chunks of planes of one size read side by side: a colour tile's three, a
// gray + alpha tile's two, or up to three neighbouring gray tiles'.
struct JointChunks {
    uint32_t count = 0;
    bool gray = false;  // every chunk of the gray chunks' colour mode
    ChunkHeader headers[MAX_JOINT_STREAMS] = {};
    uint32_t slot[MAX_JOINT_STREAMS] = {};  // chunk c's symbol array: ws.symbols[slot[c]]
};

// The tokens of the zero-run chunk of symbol array `slot` while the joint
// chunks are decoded: the planes are not read or written until every chunk
// is decoded and expanded, so plane `slot` holds them.
uint16_t* joint_run_tokens(TileReadWorkspace& ws, uint32_t slot) {
    static_assert(PLANE_ID_COUNT >= MAX_JOINT_STREAMS, "a plane for each joint chunk's tokens");
    return reinterpret_cast<uint16_t*>(ws.planes[slot]);
}

// The joint chunks' headers, each checked, and their payloads opened in
// order, then the entropy-coded byte chunks decoded side by side by
// tans_decode_streams, the word chunks and the zero-run chunks' tokens side
// by side as well (the tokens then expanded), any other chunk on its own.
// Byte streams take the symbol arrays from the first, the others from the
// top. Returns ok with the cursor past the chunks, or the first
// failure met in this order, with nothing changed but the workspace: the
// chunks are then read in turn, which meets every check in its own order.
Status decode_chunks_jointly(ChunkCursor& chunks, TileShape shape, JointChunks& joint,
                             TileReadWorkspace& ws) {
    const uint32_t n = tile_symbols(shape, ws);
    const bool interior = has_interior(shape);
    ChunkCursor at = chunks;
    ByteStreamJob streams[MAX_JOINT_STREAMS];
    uint32_t byte_streams = 0;
    WordStreamJob word_jobs[MAX_JOINT_STREAMS];
    uint32_t word_counts[MAX_JOINT_STREAMS];  // each word stream's symbols (tokens)
    uint32_t word_streams = 0;
    uint32_t run_chunk[MAX_JOINT_STREAMS];  // the zero-run chunks, by word stream (else count)
    for (uint32_t c = 0; c < joint.count; ++c) {
        if (at.left() < 4) return Status::truncated_file;
        const ChunkHeader header = load_le32(at.here());
        const uint32_t mode = chunk_colour_mode(header);
        // Gray tiles carry colour mode 1; a colour tile's three chunks, the first one's.
        const uint32_t expected = joint.gray ? GRAY_COLOUR_MODE
                                  : c == 0   ? mode
                                             : chunk_colour_mode(joint.headers[0]);
        if (!plane_header_valid(header, interior, ws.tools) || mode >= COLOUR_MODE_COUNT ||
            mode != expected)
            return Status::bad_chunk_header;
        joint.headers[c] = header;
        at.pos += 4;
        size_t consumed = 0;
        Status opened = Status::ok;
        if (chunk_stream_mode(header) == STREAM_ENTROPY && chunk_byte_symbols(header)) {
            joint.slot[c] = byte_streams;
            ByteStreamJob& job = streams[byte_streams];
            opened = open_entropy_payload(n, at.here(), at.left(), ws.tables[byte_streams], job,
                                          consumed, ws.entropy);
            job.symbols = ws.symbols[byte_streams++];
        } else if (chunk_stream_mode(header) == STREAM_ENTROPY) {
            // From the top, below the byte streams.
            const uint32_t slot = joint.count - 1 - (c - byte_streams);
            joint.slot[c] = slot;
            WordStreamJob& job = word_jobs[word_streams];
            opened = open_entropy_payload(n, at.here(), at.left(), ws.word_tables[slot], job,
                                          consumed, ws.entropy);
            job.symbols = ws.symbols[slot];
            word_counts[word_streams] = n;
            run_chunk[word_streams++] = joint.count;
        } else if (chunk_stream_mode(header) == STREAM_ZERO_RUNS) {
            const uint32_t slot = joint.count - 1 - (c - byte_streams);
            joint.slot[c] = slot;
            WordStreamJob& job = word_jobs[word_streams];
            opened = open_zero_run_payload(n, at.here(), at.left(), ws.word_tables[slot], job,
                                           word_counts[word_streams], consumed, ws.entropy);
            job.symbols = joint_run_tokens(ws, slot);
            run_chunk[word_streams++] = c;
        } else {
            const uint32_t slot = joint.count - 1 - (c - byte_streams);
            joint.slot[c] = slot;
            opened = read_chunk_payload(header, n, at.here(), at.left(), ws.symbols[slot], consumed,
                                        ws.entropy);
        }
        if (opened != Status::ok) return opened;
        at.pos += consumed;
    }
    tans_decode_streams(streams, byte_streams, n);
    for (uint32_t k = 0; k < byte_streams; ++k)
        if (streams[k].status != Status::ok) return streams[k].status;
    tans_decode_streams(word_jobs, word_streams, word_counts);
    for (uint32_t k = 0; k < word_streams; ++k) {
        if (word_jobs[k].status != Status::ok) return word_jobs[k].status;
        const uint32_t c = run_chunk[k];
        if (c == joint.count) continue;
        const uint32_t base = run_token_base(chunk_byte_symbols(joint.headers[c]));
        if (!expand_zero_run_tokens(word_jobs[k].symbols, word_counts[k], base,
                                    ws.symbols[joint.slot[c]], n))
            return Status::bad_bitstream;
    }
    for (uint32_t c = 0; c < joint.count; ++c)
        if (!symbol_width_needed(joint.headers[c], ws.symbols[joint.slot[c]], n))
            return Status::bad_chunk_header;
    chunks = at;
    return Status::ok;
}

// Rebuilds joint chunk c into plane `id`.
bool rebuild_joint_plane(const JointChunks& joint, uint32_t c, TileShape shape, PlaneId id,
                         TileReadWorkspace& ws) {
    return rebuild_plane_of(ws.symbols[joint.slot[c]], joint.headers[c], shape, id, ws);
}

// A colour tile: its three chunks first all read (decode_chunks_jointly),
// then rebuilt; when a chunk fails to parse or decode, read in turn instead.
// Whatever is found after all chunks decoded (a sample out of range) is what
// the reading in turn would find first as well, so it is answered here.
Status read_colour_tile(ChunkCursor& chunks, TileShape shape, TileTarget dst,
                        TileReadWorkspace& ws) {
    JointChunks joint;
    joint.count = 3;
    ChunkCursor ahead = chunks;
    if (decode_chunks_jointly(ahead, shape, joint, ws) != Status::ok)
        return read_colour_tile_in_turn(chunks, shape, dst, ws);
    chunks = ahead;
    const uint32_t mode = chunk_colour_mode(joint.headers[0]);
    for (uint32_t c = 0; c < 3; ++c)
        if (!rebuild_joint_plane(joint, c, shape, COLOUR_MODE_PLANES[mode][c], ws))
            return Status::bad_sample;
    return store_colour_tile(ws, mode, shape, dst);
}

// A chunk with the gray chunks' colour mode (a gray or an alpha plane, 0..255)
// rebuilt into plane `id`.
Status read_gray_plane(ChunkCursor& chunks, TileShape shape, PlaneId id, TileReadWorkspace& ws) {
    if (chunks.left() >= 4 && chunk_colour_mode(load_le32(chunks.here())) != GRAY_COLOUR_MODE)
        return Status::bad_chunk_header;
    ChunkHeader header = 0;
    return read_plane(chunks, shape, id, header, ws);
}

// A gray tile on its own.
Status read_gray_tile(ChunkCursor& chunks, TileShape shape, TileTarget dst, TileReadWorkspace& ws) {
    const Status s = read_gray_plane(chunks, shape, PLANE_R, ws);
    if (s != Status::ok) return s;
    tile_kernels().narrow_gray_tile(ws.planes[PLANE_R], shape.width, shape.rows, dst.ptr,
                                    dst.stride);
    return Status::ok;
}

// The gray tiles of a strip, up to three neighbours of one size (the encoder
// batches them so) read together: their entropy-coded chunks decoded side by
// side as a colour tile's are (decode_chunks_jointly), where one tile alone
// is one stream of one or two state chains bound by latency. When a chunk
// fails to parse or decode, the tiles are read one by one instead, meeting
// every check in its own order; after a joint reading each tile is rebuilt
// and stored in order, and the first sample out of range is answered here,
// as the reading one by one would find it there first.
Status decode_gray_strip(ChunkCursor& chunks, const PieceList& tiles, uint32_t rows,
                         TileTarget strip, TileReadWorkspace& ws) {
    for (uint32_t t = 0; t < tiles.count;) {
        const TileShape shape{tiles.length[t], rows};
        JointChunks joint;
        joint.count = 1;
        joint.gray = true;
        while (joint.count < 3 && t + joint.count < tiles.count &&
               tiles.length[t + joint.count] == shape.width)
            ++joint.count;
        ChunkCursor ahead = chunks;
        if (joint.count == 1 || decode_chunks_jointly(ahead, shape, joint, ws) != Status::ok) {
            const Status s = decode_tile(chunks, shape, 1, tile_at(strip, PIECE_LENGTH * t, 1), ws);
            if (s != Status::ok) return s;
            ++t;
            continue;
        }
        chunks = ahead;
        for (uint32_t c = 0; c < joint.count; ++c, ++t) {
            if (!rebuild_joint_plane(joint, c, shape, PLANE_R, ws)) return Status::bad_sample;
            const TileTarget dst = tile_at(strip, PIECE_LENGTH * t, 1);
            tile_kernels().narrow_gray_tile(ws.planes[PLANE_R], shape.width, shape.rows, dst.ptr,
                                            dst.stride);
        }
    }
    return Status::ok;
}

// Pixels of C bytes from C - 1 colour bytes a pixel (rows that many times the
// tile width apart) and the alpha plane: copies of constant size, so that a
// pixel is a load and a store or two rather than a byte at a time.
template <uint32_t C>
void join_alpha(const uint8_t* colour_bytes, const int16_t* alpha, TileShape shape,
                TileTarget dst) {
    constexpr uint32_t colour = C - 1;
    for (uint32_t y = 0; y < shape.rows; ++y) {
        const uint8_t* in = colour_bytes + size_t(y) * shape.width * colour;
        const int16_t* a = alpha + size_t(y) * PLANE_STRIDE;
        uint8_t* out = dst.ptr + y * dst.stride;
        for (uint32_t x = 0; x < shape.width; ++x) {
            std::memcpy(out + size_t(x) * C, in + size_t(x) * colour, colour);
            out[size_t(x) * C + colour] = static_cast<uint8_t>(a[x]);
        }
    }
}

// RGBA pixels from the R G B bytes (rows 3 x the tile width apart) and the
// alpha plane: each pixel's three bytes are read with the next one's first as
// a little-endian word, whose top byte the alpha replaces, and stored as one
// word. The tile's very last pixel, which no byte follows, goes by join_alpha.
void join_rgba(const uint8_t* colour_bytes, const int16_t* alpha, TileShape shape, TileTarget dst) {
    for (uint32_t y = 0; y < shape.rows; ++y) {
        const uint8_t* in = colour_bytes + size_t(y) * shape.width * 3;
        const int16_t* a = alpha + size_t(y) * PLANE_STRIDE;
        uint8_t* out = dst.ptr + y * dst.stride;
        const uint32_t words = y + 1 < shape.rows ? shape.width : shape.width - 1;
        for (uint32_t x = 0; x < words; ++x)
            store_le32(out + size_t(x) * 4, (load_le32(in + size_t(x) * 3) & 0xffffffu) |
                                                uint32_t(static_cast<uint8_t>(a[x])) << 24);
    }
    const uint32_t x = shape.width - 1, y = shape.rows - 1;
    join_alpha<4>(colour_bytes + (size_t(y) * shape.width + x) * 3,
                  alpha + size_t(y) * PLANE_STRIDE + x, TileShape{1, 1},
                  TileTarget{dst.ptr + y * dst.stride + size_t(x) * 4, 4});
}

// A gray + alpha tile: both chunks read together as two gray tiles' are
// (decode_chunks_jointly), or, when one fails, one after the other, which
// meets every check in its own order.
Status read_gray_alpha_tile(ChunkCursor& chunks, TileShape shape, TileTarget dst,
                            TileReadWorkspace& ws) {
    JointChunks joint;
    joint.count = 2;
    joint.gray = true;
    ChunkCursor ahead = chunks;
    if (decode_chunks_jointly(ahead, shape, joint, ws) == Status::ok) {
        for (uint32_t c = 0; c < 2; ++c)
            if (!rebuild_joint_plane(joint, c, shape, PlaneId(PLANE_R + c), ws))
                return Status::bad_sample;
        chunks = ahead;
    } else {
        Status s = read_gray_plane(chunks, shape, PLANE_R, ws);
        if (s == Status::ok) s = read_gray_plane(chunks, shape, PLANE_G, ws);
        if (s != Status::ok) return s;
    }
    tile_kernels().narrow_gray_tile(ws.planes[PLANE_R], shape.width, shape.rows, ws.colour_bytes,
                                    shape.width);
    join_alpha<2>(ws.colour_bytes, ws.planes[PLANE_G], shape, dst);
    return Status::ok;
}

// A colour + alpha tile: the colour tile into R G B bytes, then its alpha chunk.
Status read_colour_alpha_tile(ChunkCursor& chunks, TileShape shape, TileTarget dst,
                              TileReadWorkspace& ws) {
    const TileTarget colour{ws.colour_bytes, size_t(shape.width) * 3};
    Status s = read_colour_tile(chunks, shape, colour, ws);
    if (s == Status::ok) s = read_gray_plane(chunks, shape, PLANE_R, ws);
    if (s != Status::ok) return s;
    join_rgba(ws.colour_bytes, ws.planes[PLANE_R], shape, dst);
    return Status::ok;
}

// A palette tile (tiling/palette_tile.hpp): its colours checked to ascend,
// its indices to stay below their count, and every colour to be named.
Status read_palette_tile(ChunkCursor& chunks, TileShape shape, uint32_t channels, TileTarget dst,
                         TileReadWorkspace& ws) {
    uint32_t k = 0;
    const size_t head = palette_head_at(chunks.data, chunks.size, chunks.pos, channels, k);
    if (head == 0) return Status::truncated_file;
    const uint8_t* colours = chunks.here() + 5;
    if (!palette_colours_ascend(colours, k, channels)) return Status::bad_chunk_header;
    chunks.pos += head;
    if (chunks.left() >= 4 && chunk_colour_mode(load_le32(chunks.here())) != GRAY_COLOUR_MODE)
        return Status::bad_chunk_header;
    ChunkHeader header = 0;
    const Status s = read_plane(chunks, shape, PLANE_R, header, ws, int32_t(k) - 1);
    if (s != Status::ok) return s;
    return paint_palette_tile(ws.planes[PLANE_R], shape.width, shape.rows, colours, k, channels,
                              dst.ptr, dst.stride)
               ? Status::ok
               : Status::bad_sample;
}

bool at_palette_tile(const ChunkCursor& chunks, uint32_t tools) {
    return (tools & TOOL_PALETTE_TILES) != 0 && chunks.left() >= 4 &&
           load_le32(chunks.here()) == PALETTE_MARKER;
}

// The tile's chunks alone.
Status decode_tile_chunks(ChunkCursor& chunks, TileShape shape, uint32_t channels, TileTarget dst,
                          TileReadWorkspace& ws) {
    if (channels > 1 && at_palette_tile(chunks, ws.tools))
        return read_palette_tile(chunks, shape, channels, dst, ws);
    switch (channels) {
        case 2:
            return read_gray_alpha_tile(chunks, shape, dst, ws);
        case 3:
            return read_colour_tile(chunks, shape, dst, ws);
        case 4:
            return read_colour_alpha_tile(chunks, shape, dst, ws);
        default:
            return read_gray_tile(chunks, shape, dst, ws);
    }
}

}  // namespace

Status decode_tile(ChunkCursor& chunks, TileShape shape, uint32_t channels, TileTarget dst,
                   TileReadWorkspace& ws) noexcept {
    ws.entropy.tools = ws.tools;
    if (!at_copy_block(chunks)) return decode_tile_chunks(chunks, shape, channels, dst, ws);
    if ((ws.tools & TOOL_COPIES) == 0) return Status::bad_chunk_header;
    Status s = read_copy_block(chunks, shape, ws);
    if (s != Status::ok) return s;
    ws.copying = true;
    ws.copied = copied_pixels(ws.copies);
    s = decode_tile_chunks(chunks, shape, channels, dst, ws);
    ws.copying = false;
    return s;
}

Status decode_strip(ChunkCursor record, TileShape strip, uint32_t channels, uint8_t* samples,
                    TileReadWorkspace& ws) noexcept {
    const PieceList tiles = split_extent(strip.width);
    const TileTarget rows{samples, size_t(strip.width) * channels};
    ws.entropy.tools = ws.tools;
    if (channels == 1) {
        const Status s = decode_gray_strip(record, tiles, strip.rows, rows, ws);
        if (s != Status::ok) return s;
        return record.left() == 0 ? Status::ok : Status::bad_strip_length;
    }
    for (uint32_t t = 0; t < tiles.count; ++t) {
        const Status s = decode_tile(record, TileShape{tiles.length[t], strip.rows}, channels,
                                     tile_at(rows, PIECE_LENGTH * t, channels), ws);
        if (s != Status::ok) return s;
    }
    return record.left() == 0 ? Status::ok : Status::bad_strip_length;
}

bool skip_tile_chunks(ChunkCursor& chunks, TileShape shape, uint32_t channels,
                      uint32_t tools) noexcept {
    uint32_t n = plane_symbols(shape);
    size_t at = chunks.pos;
    if (at_copy_block(chunks)) {
        const size_t copies = copy_block_bytes(chunks.data, chunks.size, at);
        if (copies == 0) return false;
        n = symbols_after_copy_block(chunks.data + at, copies, n);
        at += copies;
    }
    uint32_t colours = 0;
    if (channels > 1 && at + 4 <= chunks.size && load_le32(chunks.data + at) == PALETTE_MARKER) {
        const size_t head = palette_head_at(chunks.data, chunks.size, at, channels, colours);
        if (head == 0) return false;
        at += head;
        channels = 1;  // the index chunk
    }
    for (uint32_t c = 0; c < channels; ++c) {
        const size_t bytes = chunk_bytes_at(chunks.data, chunks.size, at, n, tools);
        if (bytes == 0) return false;
        at += bytes;
    }
    chunks.pos = at;
    return true;
}

}  // namespace tovra
