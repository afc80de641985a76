/*
 * Codes strips of 16-bit samples into tiles side by side and decodes them again, each tile a run
 * of plane chunks: one gray or three colour, then alpha if there is one. Encoding gathers a tile's
 * channels into the workspace's planes, shifts out their common low zero bits, picks a colour mode
 * and predictors, and writes the chunks. Decoding reads the planes back, rebuilds R, G and B, and
 * refuses shifts the encoder would not have chosen. Each tile overwrites the workspace's planes,
 * so a workspace serves one tile at a time. The last functions size the output and write or read
 * the file header around the strips.
 */
#include "tiling/deep_codec.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "plane/deep_kernels.hpp"
#include "plane/deep_plane.hpp"
#include "plane/predict.hpp"
#include "tiling/tiling.hpp"

namespace tovra {
namespace {

// One tile's planes: the seven a colour tile can be coded from, then alpha.
constexpr uint32_t ALPHA_PLANE = PLANE_ID_COUNT;

// The common low zero bits of an OR of samples: 0 for none or for all zero.
inline uint32_t zero_bits(uint32_t any) noexcept {
    // __builtin_ctz has no defined result for 0, so all-zero samples must leave here.
    if (any == 0) return 0;
    // An OR of 24 (binary 11000) gives 3: every sample divides by 8. The cap keeps the shift
    // within its field of the chunk word.
    return std::min<uint32_t>(static_cast<uint32_t>(__builtin_ctz(any)), DEEP_SHIFT_MASK);
}

// The Adler-32 of rows as little-endian 16-bit words.
uint32_t adler32_rows(uint32_t adler, const uint8_t* rows, size_t bytes) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // Bytes are swapped in pairs, so `bytes` must be even; the buffer's even size keeps a sample
    // from being split between two parts.
    uint8_t swapped[512];
    for (size_t done = 0; done < bytes;) {
        const size_t part = std::min(sizeof swapped, bytes - done);
        for (size_t i = 0; i < part; i += 2) {
            swapped[i] = rows[done + i + 1];
            swapped[i + 1] = rows[done + i];
        }
        adler = adler32_update(adler, swapped, part);
        done += part;
    }
    return adler;
#else
    return adler32_update(adler, rows, bytes);
#endif
}

// The range of one plane's samples when the tile's samples reach `top`.
inline void plane_range(uint32_t id, int32_t top, int32_t& low, int32_t& high) noexcept {
    // Two samples in 0..top differ by -top..top. PLANE_Y stays in 0..top, since (top + 2 x top +
    // top) >> 2 is top.
    const bool difference = id == PLANE_R_MINUS_G || id == PLANE_R_MINUS_B || id == PLANE_G_MINUS_B;
    low = difference ? -top : 0;
    high = top;
}

// ---- Tiles --------------------------------------------------------------------

struct TileGeometry {
    uint32_t x = 0, width = 0, rows = 0;
    size_t stride = 0;  // bytes between the strip's rows
    uint32_t channels = 0;
};

// Samples take two bytes and channels are interleaved: with x = 64, c = 2, three channels and k =
// 1, the offset in the row is (66 x 3 + 1) x 2 = 398 bytes.
inline const uint8_t* sample_at(const uint8_t* rows, const TileGeometry& g, uint32_t r, uint32_t c,
                                uint32_t k) noexcept {
    return rows + r * g.stride + (size_t(g.x + c) * g.channels + k) * 2;
}

// Copies channel k of the tile into `plane`; returns the OR of its samples
// and the largest.
uint32_t gather_channel(const uint8_t* rows, const TileGeometry& g, uint32_t k, int32_t* plane,
                        uint32_t& largest) noexcept {
    // `largest` is carried on from the caller's value, not reset, so one variable can follow
    // several channels. The plane's rows are packed g.width apart, whatever the strip's stride.
    const DeepKernels& kernels = deep_kernels();
    uint32_t any = 0;
    for (uint32_t r = 0; r < g.rows; ++r) {
        const uint8_t* src = sample_at(rows, g, r, 0, k);
        int32_t* dst = plane + size_t(r) * g.width;
        any |= kernels.gather_row(src, g.channels, g.width, dst, largest);
    }
    return any;
}

// Loses nothing as long as `shift` came from the OR of these same samples: 8 and 24 with shift 3
// become 1 and 3.
void shift_plane(int32_t* plane, size_t cells, uint32_t shift) noexcept {
    if (shift == 0) return;
    for (size_t i = 0; i < cells; ++i) plane[i] >>= shift;
}

// Expects the channels already gathered and shifted. encode_tile stores them by channel number, so
// PLANE_R, PLANE_G and PLANE_B have to be 0, 1 and 2. R 10, G 7, B 5 give differences 3, 5 and 2,
// and Y = 29 >> 2 = 7.
void make_colour_planes(DeepWorkspace& ws, size_t cells) noexcept {
    const int32_t* r = ws.planes[PLANE_R];
    const int32_t* g = ws.planes[PLANE_G];
    const int32_t* b = ws.planes[PLANE_B];
    for (size_t i = 0; i < cells; ++i) {
        ws.planes[PLANE_R_MINUS_G][i] = r[i] - g[i];
        ws.planes[PLANE_R_MINUS_B][i] = r[i] - b[i];
        ws.planes[PLANE_G_MINUS_B][i] = g[i] - b[i];
        ws.planes[PLANE_Y][i] = (r[i] + 2 * g[i] + b[i]) >> 2;
    }
}

// The colour mode of the smallest estimated cost, and each plane's predictor.
uint32_t choose_colour_mode(DeepWorkspace& ws, uint32_t w, uint32_t h,
                            uint32_t predictors[PLANE_ID_COUNT]) noexcept {
    // Modes share planes, so each plane is costed once and a mode's cost is the sum over its
    // three.
    uint64_t cost[PLANE_ID_COUNT];
    for (uint32_t id = 0; id < PLANE_ID_COUNT; ++id)
        predictors[id] = choose_deep_predictor(ws.planes[id], w, h, &cost[id]);
    uint32_t best = GRAY_COLOUR_MODE;
    uint64_t best_cost = std::numeric_limits<uint64_t>::max();
    for (uint32_t mode = 0; mode < COLOUR_MODE_COUNT; ++mode) {
        const PlaneId* ids = COLOUR_MODE_PLANES[mode];
        const uint64_t total = cost[ids[0]] + cost[ids[1]] + cost[ids[2]];
        // The strict comparison gives a tie to the lowest mode number. Changing that would change
        // the bytes written, and deep_strip_is_canonical compares bytes.
        if (total < best_cost) {
            best_cost = total;
            best = mode;
        }
    }
    return best;
}

// `top` is maxval after the tile's shift. ALPHA_PLANE lies past the plane ids, so alpha borrows
// PLANE_R's range, 0..top.
size_t write_plane(DeepWorkspace& ws, uint32_t id, uint32_t w, uint32_t h, int32_t top,
                   DeepPlaneFields fields, uint8_t* out) noexcept {
    DeepPlane plane{ws.planes[id], w, h, 0, 0};
    plane_range(id == ALPHA_PLANE ? uint32_t(PLANE_R) : id, top, plane.low, plane.high);
    return write_deep_chunk(plane, fields, out, ws.plane);
}

// Codes one tile's chunks at out; returns their bytes, or 0 when a sample
// lies above maxval.
size_t encode_tile(const uint8_t* rows, const TileGeometry& g, uint32_t maxval, DeepWorkspace& ws,
                   uint8_t* out) noexcept {
    const size_t cells = size_t(g.width) * g.rows;
    const uint32_t colours = colour_channels(g.channels);
    // The colour channels share one OR and so one shift; with separate shifts their differences
    // would mix scales.
    uint32_t any = 0, largest = 0;
    for (uint32_t k = 0; k < colours; ++k) any |= gather_channel(rows, g, k, ws.planes[k], largest);
    const uint32_t shift = zero_bits(any);
    size_t bytes = 0;
    DeepPlaneFields fields;
    fields.shift = shift;
    for (uint32_t k = 0; k < colours; ++k) shift_plane(ws.planes[k], cells, shift);
    // The limit shrinks with the samples: with maxval 1023 and shift 2, the largest possible
    // sample is 1020, stored as 255, which is 1023 >> 2.
    const int32_t top = static_cast<int32_t>(maxval >> shift);
    if (colours == 1) {
        fields.predictor = choose_deep_predictor(ws.planes[PLANE_R], g.width, g.rows);
        bytes += write_plane(ws, PLANE_R, g.width, g.rows, top, fields, out);
    } else {
        make_colour_planes(ws, cells);
        uint32_t predictors[PLANE_ID_COUNT];
        fields.colour_mode = choose_colour_mode(ws, g.width, g.rows, predictors);
        // The chunks follow the mode's plane order, and read_plane finds each chunk's plane by
        // that position. They share mode and shift; only the predictor changes between them.
        for (PlaneId id : COLOUR_MODE_PLANES[fields.colour_mode]) {
            fields.predictor = predictors[id];
            bytes += write_plane(ws, id, g.width, g.rows, top, fields, out + bytes);
        }
    }
    if (has_alpha(g.channels)) {
        const uint32_t alpha_any =
            gather_channel(rows, g, colours, ws.planes[ALPHA_PLANE], largest);
        // Alpha has a shift of its own, apart from the colours'. Its colour_mode keeps the
        // default, as a gray tile's does, and decode_tile accepts both only with GRAY_COLOUR_MODE,
        // so that default must stay the same.
        DeepPlaneFields alpha;
        alpha.shift = zero_bits(alpha_any);
        shift_plane(ws.planes[ALPHA_PLANE], cells, alpha.shift);
        alpha.predictor = choose_deep_predictor(ws.planes[ALPHA_PLANE], g.width, g.rows);
        bytes += write_plane(ws, ALPHA_PLANE, g.width, g.rows,
                             static_cast<int32_t>(maxval >> alpha.shift), alpha, out + bytes);
    }
    // The test waits until alpha, too, has been gathered into `largest`. A return of 0 can
    // therefore leave chunk bytes at `out`, which the caller must ignore.
    return largest > maxval ? 0 : bytes;
}

// R, G and B from the three planes of a colour mode.
void rebuild_colours(DeepWorkspace& ws, uint32_t mode, size_t cells) noexcept {
    int32_t* r = ws.planes[PLANE_R];
    int32_t* g = ws.planes[PLANE_G];
    int32_t* b = ws.planes[PLANE_B];
    const int32_t* rg = ws.planes[PLANE_R_MINUS_G];
    const int32_t* gb = ws.planes[PLANE_G_MINUS_B];
    // R + 2G + B equals 4G + (R - G) - (G - B), so Y = G + ((rg - gb) >> 2) exactly, and
    // subtracting that term restores G despite the bits Y dropped. With y 7, rg 3, gb 2: g = 7 -
    // (1 >> 2) = 7, r = 10, b = 5. The shift must round down for negative values here as in
    // make_colour_planes.
    if (mode == 0) {
        const int32_t* y = ws.planes[PLANE_Y];
        for (size_t i = 0; i < cells; ++i) {
            g[i] = y[i] - ((rg[i] - gb[i]) >> 2);
            r[i] = rg[i] + g[i];
            b[i] = g[i] - gb[i];
        }
        return;
    }
    bool known[PLANE_ID_COUNT] = {};
    for (PlaneId id : COLOUR_MODE_PLANES[mode]) known[id] = true;
    // Each difference gives the third of its samples from the other two;
    // three passes resolve every mode.
    for (int pass = 0; pass < 3; ++pass) {
        struct Relation {
            uint32_t minuend, subtrahend, difference;
        };
        for (const Relation rel : {Relation{PLANE_R, PLANE_G, PLANE_R_MINUS_G},
                                   Relation{PLANE_R, PLANE_B, PLANE_R_MINUS_B},
                                   Relation{PLANE_G, PLANE_B, PLANE_G_MINUS_B}}) {
            // A difference helps only when it was coded and exactly one of its samples is known.
            // If B, R - G and G - B are known, the first pass skips R - G, then gets G from G - B;
            // the second pass gets R.
            if (!known[rel.difference]) continue;
            int32_t* a = ws.planes[rel.minuend];
            int32_t* s = ws.planes[rel.subtrahend];
            const int32_t* d = ws.planes[rel.difference];
            if (known[rel.minuend] && !known[rel.subtrahend]) {
                for (size_t i = 0; i < cells; ++i) s[i] = a[i] - d[i];
                known[rel.subtrahend] = true;
            } else if (!known[rel.minuend] && known[rel.subtrahend]) {
                for (size_t i = 0; i < cells; ++i) a[i] = d[i] + s[i];
                known[rel.minuend] = true;
            }
        }
    }
}

// Which plane of a tile a chunk holds: the colour mode's first, second or
// third, the gray plane or alpha.
enum ChunkRole : uint32_t { COLOUR_FIRST = 0, GRAY_CHUNK = 3, ALPHA_CHUNK = 4 };

// Reads one chunk of the tile into its plane, the range from its own word.
Status read_plane(const uint8_t* src, size_t available, uint32_t role, uint32_t w, uint32_t h,
                  uint32_t maxval, DeepWorkspace& ws, DeepPlaneFields& fields,
                  size_t& consumed) noexcept {
    // The word is read here, ahead of read_deep_chunk, because its mode and shift decide the plane
    // and the range passed on.
    if (available < 4) return Status::truncated_file;
    const uint32_t word = load_le32(src);
    const uint32_t mode = chunk_colour_mode(word);
    // Must precede the lookup below, which indexes COLOUR_MODE_PLANES with the mode.
    if (mode >= COLOUR_MODE_COUNT) return Status::bad_chunk_header;
    // The plane follows this chunk's own mode, even if it differs from the tile's first chunk;
    // decode_tile compares the two only after the chunk is read.
    const uint32_t id = role == ALPHA_CHUNK  ? ALPHA_PLANE
                        : role == GRAY_CHUNK ? uint32_t(PLANE_R)
                                             : uint32_t(COLOUR_MODE_PLANES[mode][role]);
    const uint32_t shift = (word >> DEEP_SHIFT_SHIFT) & DEEP_SHIFT_MASK;
    int32_t low = 0, high = 0;
    plane_range(id == ALPHA_PLANE ? uint32_t(PLANE_R) : id, static_cast<int32_t>(maxval >> shift),
                low, high);
    return read_deep_chunk(src, available, ws.planes[id], w, h, low, high, fields, consumed,
                           ws.plane);
}

// Whether the samples could not have lost one more low zero bit: the
// writer's shift is the largest (none when all are zero).
bool shift_is_canonical(uint32_t any, uint32_t shift) noexcept {
    // `any` is the OR of the plane's values before they are shifted back. An OR of 6 with shift 1
    // is refused, since the writer would have used shift 2; at the largest shift an even OR is
    // allowed.
    return any == 0 ? shift == 0 : ((any & 1u) != 0 || shift == DEEP_SHIFT_MASK);
}

// `any` accumulates over calls, so the colour channels can be judged together against their one
// shift.
void place_channel(const int32_t* plane, const TileGeometry& g, uint32_t k, uint32_t shift,
                   uint8_t* rows, uint32_t& any) noexcept {
    const DeepKernels& kernels = deep_kernels();
    for (uint32_t r = 0; r < g.rows; ++r) {
        // sample_at serves reading and writing alike; `rows` is writable here, so the const it
        // adds can be cast away.
        uint8_t* dst = const_cast<uint8_t*>(sample_at(rows, g, r, 0, k));
        const int32_t* src = plane + size_t(r) * g.width;
        any |= kernels.place_row(src, g.width, shift, g.channels, dst);
    }
}

// `consumed` is set only on success. Samples are placed before the shift is checked, so a refused
// tile may already have written to `rows`.
Status decode_tile(const uint8_t* src, size_t available, const TileGeometry& g, uint32_t maxval,
                   DeepWorkspace& ws, uint8_t* rows, size_t& consumed) noexcept {
    const size_t cells = size_t(g.width) * g.rows;
    const uint32_t colours = colour_channels(g.channels);
    size_t used = 0, bytes = 0;
    DeepPlaneFields fields, first;
    if (colours == 1) {
        Status s =
            read_plane(src, available, GRAY_CHUNK, g.width, g.rows, maxval, ws, first, bytes);
        if (s != Status::ok) return s;
        if (first.colour_mode != GRAY_COLOUR_MODE) return Status::bad_chunk_header;
        used += bytes;
    } else {
        for (uint32_t k = 0; k < 3; ++k) {
            Status s = read_plane(src + used, available - used, COLOUR_FIRST + k, g.width, g.rows,
                                  maxval, ws, fields, bytes);
            if (s != Status::ok) return s;
            if (k == 0) first = fields;
            // The three chunks must agree on mode and shift, or the planes would not belong to one
            // set. Predictors may differ.
            if (fields.colour_mode != first.colour_mode || fields.shift != first.shift)
                return Status::bad_chunk_header;
            used += bytes;
        }
        rebuild_colours(ws, first.colour_mode, cells);
        // Planes within their own ranges can still give samples outside: G = 0 with R - G = -1
        // makes R = -1. Hence the rebuilt channels are checked before they are placed.
        const int32_t top = static_cast<int32_t>(maxval >> first.shift);
        for (uint32_t k = 0; k < 3; ++k)
            if (!deep_kernels().values_within(ws.planes[k], cells, 0, top))
                return Status::bad_sample;
    }
    uint32_t any = 0;
    for (uint32_t k = 0; k < colours; ++k)
        place_channel(ws.planes[k], g, k, first.shift, rows, any);
    if (!shift_is_canonical(any, first.shift)) return Status::bad_chunk_header;
    if (has_alpha(g.channels)) {
        DeepPlaneFields alpha;
        Status s = read_plane(src + used, available - used, ALPHA_CHUNK, g.width, g.rows, maxval,
                              ws, alpha, bytes);
        if (s != Status::ok) return s;
        if (alpha.colour_mode != GRAY_COLOUR_MODE) return Status::bad_chunk_header;
        used += bytes;
        uint32_t alpha_any = 0;
        place_channel(ws.planes[ALPHA_PLANE], g, colours, alpha.shift, rows, alpha_any);
        if (!shift_is_canonical(alpha_any, alpha.shift)) return Status::bad_chunk_header;
    }
    consumed = used;
    return Status::ok;
}

}  // namespace

// header.maxval takes the effective value, while header.info keeps the caller's, which may be 0.
FileHeader deep_file_header(const ImageInfo& info) noexcept {
    FileHeader header;
    header.info = info;
    header.layout = LAYOUT_2;
    header.bits_per_sample = info.bits_per_sample;
    header.maxval = effective_maxval(info);
    return header;
}

// ---- Strips -------------------------------------------------------------------

size_t max_deep_strip_length(const ImageInfo& info, uint32_t rows) noexcept {
    // Counts the chunks alone, without the strip's length word. `rows` must be at least 1, as the
    // unsigned pixel count less one would wrap at 0.
    const PieceList tiles = split_extent(info.width);
    const uint32_t chunks = colour_channels(info.channels) + (has_alpha(info.channels) ? 1 : 0);
    size_t length = 0;
    for (uint32_t t = 0; t < tiles.count; ++t)
        length += chunks * max_deep_chunk_bytes(uint32_t(tiles.length[t]) * rows - 1);
    return length;
}

// Room for writing exceeds the longest strip by DEEP_CHUNK_SLACK a chunk. The length word is not
// included, so a buffer for encode_deep_strip needs STRIP_LENGTH_BYTES more.
size_t deep_strip_room(const ImageInfo& info, uint32_t rows) noexcept {
    const PieceList tiles = split_extent(info.width);
    const uint32_t chunks = colour_channels(info.channels) + (has_alpha(info.channels) ? 1 : 0);
    return max_deep_strip_length(info, rows) + chunks * tiles.count * DEEP_CHUNK_SLACK;
}

// The same room for tiles first .. first + count - 1, which must exist in the split; over all of a
// strip's tiles it equals deep_strip_room.
size_t deep_tiles_room(const ImageInfo& info, uint32_t first, uint32_t count,
                       uint32_t rows) noexcept {
    const PieceList tiles = split_extent(info.width);
    const uint32_t chunks = colour_channels(info.channels) + (has_alpha(info.channels) ? 1 : 0);
    size_t room = 0;
    for (uint32_t t = first; t < first + count; ++t)
        room += chunks *
                (max_deep_chunk_bytes(uint32_t(tiles.length[t]) * rows - 1) + DEEP_CHUNK_SLACK);
    return room;
}

// Writes the tiles' chunks back to back with no length word. `rows` points at the strip's first
// column even when `first` is not 0, since g.x supplies the offset.
size_t encode_deep_tiles(const ImageInfo& info, const uint8_t* rows, size_t stride,
                         uint32_t strip_rows, uint32_t first, uint32_t count, uint32_t maxval,
                         DeepWorkspace& ws, uint8_t* out) noexcept {
    const PieceList tiles = split_extent(info.width);
    size_t length = 0;
    TileGeometry g;
    g.rows = strip_rows;
    g.stride = stride;
    g.channels = info.channels;
    for (uint32_t t = first; t < first + count; ++t) {
        // Holds only while split_extent makes every piece before the last PIECE_LENGTH long.
        g.x = t * PIECE_LENGTH;
        g.width = tiles.length[t];
        const size_t bytes = encode_tile(rows, g, maxval, ws, out + length);
        if (bytes == 0) return 0;
        length += bytes;
    }
    return length;
}

// The chunks go in behind a gap left for the length word, which is filled once their size is
// known. The stored length leaves out the word itself; the returned one includes it.
size_t encode_deep_strip(const ImageInfo& info, const uint8_t* rows, size_t stride,
                         uint32_t strip_rows, uint32_t maxval, DeepWorkspace& ws,
                         uint8_t* out) noexcept {
    const uint32_t tiles = split_extent(info.width).count;
    const size_t length = encode_deep_tiles(info, rows, stride, strip_rows, 0, tiles, maxval, ws,
                                            out + STRIP_LENGTH_BYTES);
    if (length == 0) return 0;
    store_le32(out, static_cast<uint32_t>(length));
    return STRIP_LENGTH_BYTES + length;
}

// `src` and `length` cover the chunks only, after the length word.
Status decode_deep_strip(const ImageInfo& info, const uint8_t* src, size_t length,
                         uint32_t strip_rows, uint32_t maxval, DeepWorkspace& ws, uint8_t* rows,
                         size_t stride) noexcept {
    const PieceList tiles = split_extent(info.width);
    size_t used = 0;
    TileGeometry g;
    g.rows = strip_rows;
    g.stride = stride;
    g.channels = info.channels;
    for (uint32_t t = 0; t < tiles.count; ++t) {
        g.x = t * PIECE_LENGTH;
        g.width = tiles.length[t];
        size_t bytes = 0;
        const Status s = decode_tile(src + used, length - used, g, maxval, ws, rows, bytes);
        // A chunk cut short here ran out of the strip's stated length, not of the file, so the
        // status is changed to say so.
        if (s != Status::ok) return s == Status::truncated_file ? Status::bad_strip_length : s;
        used += bytes;
    }
    // Bytes left over after the last tile are refused as well.
    return used == length ? Status::ok : Status::bad_strip_length;
}

// Encodes the decoded rows again into `record`, which needs the encoder's full room, and compares.
// A failed encoding returns 0 and cannot match. The sizes are compared first, so memcmp reads only
// bytes that were written. The workspace's planes are overwritten.
bool deep_strip_is_canonical(const ImageInfo& info, const uint8_t* chunks, size_t length,
                             const uint8_t* rows, size_t stride, uint32_t strip_rows,
                             uint32_t maxval, DeepWorkspace& ws, uint8_t* record) noexcept {
    const size_t bytes = encode_deep_strip(info, rows, stride, strip_rows, maxval, ws, record);
    return bytes == STRIP_LENGTH_BYTES + length &&
           std::memcmp(record + STRIP_LENGTH_BYTES, chunks, length) == 0;
}

uint32_t deep_strip_adler32(const uint8_t* rows, size_t row_bytes, size_t stride,
                            uint32_t strip_rows) noexcept {
    // Rows back to back are summed at once (a short row is mostly the
    // kernel's tail and its reductions).
    if (stride == row_bytes) return adler32_rows(ADLER_START, rows, row_bytes * strip_rows);
    // Adler-32 is a running sum, so chaining it row by row gives the value of the rows joined,
    // with the gaps between them left out.
    uint32_t adler = ADLER_START;
    for (uint32_t r = 0; r < strip_rows; ++r)
        adler = adler32_rows(adler, rows + r * stride, row_bytes);
    return adler;
}

// A maxval of 0 stands for the full range of the bit depth: 10 bits give 1023. Depths outside
// 1..16 give 0, which also avoids an oversized shift.
uint32_t effective_maxval(const ImageInfo& info) noexcept {
    if (info.maxval != 0) return info.maxval;
    return info.bits_per_sample >= 1 && info.bits_per_sample <= 16
               ? (1u << info.bits_per_sample) - 1
               : 0;
}

// The image info is validated before a header is built from it. Any failure of the header check,
// or too few bits, is reported as invalid_image.
Status check_deep_info(const ImageInfo& info) noexcept {
    const Status valid = validate_image_info(info);
    if (valid != Status::ok) return valid;
    return check_file_header(deep_file_header(info)) == Status::ok &&
                   info.bits_per_sample >= MIN_DEEP_BITS
               ? Status::ok
               : Status::invalid_image;
}

// Returns 0 for an image that cannot be coded and for a bound too large for size_t, which is why
// the sum is kept in 64 bits. Metadata blocks are not counted.
size_t deep_encode_bound(const ImageInfo& info) noexcept {
    if (check_deep_info(info) != Status::ok) return 0;
    const FileHeader header = deep_file_header(info);
    const PieceList strips = split_extent(info.height);
    uint64_t bound = layout_2_fixed_bytes(header) + TRAILER_BYTES;
    for (uint32_t s = 0; s < strips.count; ++s)
        bound += STRIP_LENGTH_BYTES + max_deep_strip_length(info, strips.length[s]);
    if (bound > std::numeric_limits<size_t>::max()) return 0;
    return static_cast<size_t>(bound);
}

// Info and metadata are both checked before the first byte goes out. The blocks must be set in the
// header before it is serialised; their contents then follow in order of kind, empty ones skipped.
Status write_deep_file_head(const ImageInfo& info, const Metadata& metadata, ByteSink& out,
                            FileHeader& header) noexcept {
    const Status valid = check_deep_info(info);
    if (valid != Status::ok) return valid;
    header = deep_file_header(info);
    const Status blocks = set_metadata_blocks(header, metadata);
    if (blocks != Status::ok) return blocks;
    uint8_t head[MAX_LAYOUT_2_FIXED_BYTES];
    const size_t head_bytes = write_any_file_header(header, head);
    Status s = out.write(head, head_bytes);
    for (uint32_t kind = 0; kind < METADATA_KINDS && s == Status::ok; ++kind) {
        const MetadataBlock& block = metadata_block(metadata, kind);
        if (block.size != 0) s = out.write(block.data, block.size);
    }
    return s;
}

Status read_stream_file_header(ByteSource& in, FileHeader& header,
                               std::vector<uint8_t>* handed_out) noexcept try {
    // The fixed fields first, a few bytes at a time as they say how many
    // follow, then the blocks' bytes.
    std::vector<uint8_t> bytes;
    size_t needed = MIN_FILE_HEADER_BYTES;
    // Each round reads up to `needed` bytes and parses from the start again; read_any_file_header
    // raises `needed` while more is wanted.
    for (;;) {
        const size_t have = bytes.size();
        // Past the fixed fields, `needed` depends on sizes the header states, so it is held
        // against what the source has left before memory is allocated for it.
        if (needed > MAX_LAYOUT_2_FIXED_BYTES && in.remaining() != UNKNOWN_REMAINING &&
            in.remaining() < needed - have)
            return Status::truncated_file;
        bytes.resize(needed);
        size_t got = 0;
        const Status s = in.read(bytes.data() + have, needed - have, got);
        if (s != Status::ok) return s;
        // A read may return fewer bytes than asked for; the buffer is cut back so that the parser
        // sees only real ones.
        bytes.resize(have + got);
        const Status read = read_any_file_header(bytes.data(), bytes.size(), header, needed);
        // The caller's vector receives all bytes taken from the source, and only on success.
        if (read == Status::ok && handed_out != nullptr) {
            handed_out->swap(bytes);
            return read;
        }
        // Stops on success or a real error, at the end of the source, or when `needed` does not
        // exceed what is held; going on then would make no progress.
        if (read != Status::truncated_file || got == 0 || needed <= bytes.size()) return read;
    }
} catch (const std::bad_alloc&) {
    // The function is noexcept, so a failed allocation must be caught here or it would end the
    // program.
    return Status::out_of_memory;
}

}  // namespace tovra
