#include "tiling/copy_blocks.hpp"

#include <algorithm>
#include <cstring>

#include "entropy/chunk_reader.hpp"
#include "format/file_header.hpp"
#include "plane/plane_layout.hpp"
#include "plane/predict.hpp"

namespace tovra {

namespace {

// The shortest distance (the pixel to the left, a run), as the list stores
// distances above it.
constexpr uint32_t MIN_COPY_DISTANCE = 1;

uint32_t pixel_word(const uint8_t* p, uint32_t channels) {
    switch (channels) {
        case 4:
            return load_le32(p);
        case 3:
            return load_le16(p) | uint32_t(p[2]) << 16;
        case 2:
            return load_le16(p);
        default:
            return p[0];
    }
}

// Sharp images repeat pixels side by side; a tile where a quarter of the
// pixels of every eighth row do not equal their left neighbour holds too
// few repeats to search.
bool worth_searching(const uint8_t* tile, size_t stride, TileShape shape, uint32_t channels) {
    uint32_t sampled = 0, repeats = 0;
    for (uint32_t y = 0; y < shape.rows; y += 8) {
        const uint8_t* row = tile + y * stride;
        uint32_t left = pixel_word(row, channels);
        for (uint32_t x = 1; x < shape.width; ++x) {
            const uint32_t here = pixel_word(row + x * channels, channels);
            repeats += here == left;
            left = here;
        }
        sampled += shape.width - 1;
    }
    return repeats * 4 >= sampled;
}

// The table slot of the four pixels from `p` on.
uint32_t piece_bucket(const uint32_t* pixels, uint32_t p) {
    uint32_t h = pixels[p] * 0x9E3779B1u;
    h = (h ^ (h >> 15) ^ pixels[p + 1]) * 0x85EBCA77u;
    h = (h ^ (h >> 13) ^ pixels[p + 2]) * 0xC2B2AE3Du;
    h = (h ^ (h >> 16) ^ pixels[p + 3]) * 0x27D4EB2Fu;
    return h >> (32 - COPY_HASH_BITS);
}

// The distances a span may name by a kind instead of in full: the latest
// span's, the row above, and the latest other one before it; 0 when none.
struct RecentDistances {
    uint32_t latest = 0, before = 0;

    void note(uint32_t distance) {
        if (distance != latest) before = latest, latest = distance;
    }
};

enum DistanceKind : uint32_t {
    DISTANCE_GIVEN = 0,
    DISTANCE_LATEST = 1,
    DISTANCE_ROW = 2,
    DISTANCE_BEFORE = 3
};
constexpr uint32_t DISTANCE_KIND_BITS = 2;

// The kind a distance is written with: the first of latest, row above and
// before that it equals, else given in full.
uint32_t distance_kind(uint32_t distance, const RecentDistances& recent, uint32_t width) {
    if (distance == recent.latest) return DISTANCE_LATEST;
    if (distance == width) return DISTANCE_ROW;
    if (distance == recent.before) return DISTANCE_BEFORE;
    return DISTANCE_GIVEN;
}

// Each 64 places in a row that copy nothing lengthen the search's stride by one.
constexpr uint32_t MISS_STRIDE_SHIFT = 6;

// How many pixels from p on equal those `distance` before them, up to `limit`.
uint32_t match_length(const uint32_t* pixels, uint32_t p, uint32_t distance, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && pixels[p + n] == pixels[p + n - distance]) ++n;
    return n;
}

}  // namespace

bool at_copy_block(const ChunkCursor& chunks) noexcept {
    return chunks.left() >= 4 && chunk_stream_mode(load_le32(chunks.here())) == STREAM_COPIES;
}

size_t copy_block_bytes(const uint8_t* record, size_t length, size_t pos) noexcept {
    if (pos > length || length - pos < 4) return 0;
    const size_t list = load_le32(record + pos) & COPY_LIST_LENGTH_MASK;
    return list <= length - pos - 4 ? 4 + list : 0;
}

namespace {

// The spans of a list of `left` bytes at `at`, each checked against the tile.
Status parse_span_list(const uint8_t* at, size_t left, TileShape shape, CopyList& list) {
    const uint32_t pixels = shape.width * shape.rows;
    uint32_t end = 0;
    RecentDistances recent;
    list.count = 0;
    while (left > 0) {
        uint32_t fields[3] = {};
        for (uint32_t f = 0; f < 3; ++f) {
            // A distance follows only a code of kind DISTANCE_GIVEN.
            if (f == 2 && (fields[1] & ((1u << DISTANCE_KIND_BITS) - 1)) != DISTANCE_GIVEN) break;
            const uint32_t used = read_varint(at, left, 3, fields[f]);
            if (used == 0) return Status::bad_chunk_header;
            at += used, left -= used;
        }
        const uint32_t kind = fields[1] & ((1u << DISTANCE_KIND_BITS) - 1);
        const uint32_t distance = kind == DISTANCE_GIVEN    ? fields[2] + MIN_COPY_DISTANCE
                                  : kind == DISTANCE_LATEST ? recent.latest
                                  : kind == DISTANCE_ROW    ? shape.width
                                                            : recent.before;
        // Each distance has one form: the first kind that names it.
        if (distance == 0 || distance_kind(distance, recent, shape.width) != kind)
            return Status::bad_chunk_header;
        const uint64_t start = uint64_t(end) + fields[0];
        const uint64_t stop = start + MIN_COPY_SPAN + (fields[1] >> DISTANCE_KIND_BITS);
        if (stop > pixels || start < distance) return Status::bad_chunk_header;
        list.spans[list.count++] = SpanCopy{uint32_t(start), uint32_t(stop - start), distance};
        recent.note(distance);
        end = uint32_t(stop);
    }
    return list.count > 0 ? Status::ok : Status::bad_chunk_header;
}

// The chunk header a coded list's byte chunk carries: byte symbols and a
// stream mode of the three the list's writer uses, every other field 0.
bool list_chunk_header_valid(ChunkHeader header) {
    return (header & ~field_mask(CHUNK_STREAM_MODE)) == BYTE_SYMBOLS_BIT &&
           chunk_stream_mode(header) <= STREAM_ENTROPY;
}

// A coded list: varint M (its bytes), varint C (the pixels its spans cover),
// then the byte chunk of its M bytes, shorter than they are.
Status read_coded_list(const uint8_t* at, size_t left, TileShape shape, TileReadWorkspace& ws) {
    const size_t total = left;
    uint32_t bytes = 0, covered = 0;
    uint32_t used = read_varint(at, left, 3, bytes);
    if (used == 0) return Status::bad_chunk_header;
    at += used, left -= used;
    used = read_varint(at, left, 3, covered);
    if (used == 0 || bytes < 2 || bytes > MAX_PLANE_SYMBOLS || total >= bytes)
        return Status::bad_chunk_header;
    at += used, left -= used;
    if (left < 4) return Status::truncated_file;
    const ChunkHeader header = load_le32(at);
    if (!list_chunk_header_valid(header)) return Status::bad_chunk_header;
    size_t consumed = 0;
    const Status read =
        read_chunk_payload(header, bytes, at + 4, left - 4, ws.symbols[0], consumed, ws.entropy);
    if (read != Status::ok) return read;
    if (4 + consumed != left) return Status::bad_chunk_header;
    for (uint32_t i = 0; i < bytes; ++i) ws.list_bytes[i] = static_cast<uint8_t>(ws.symbols[0][i]);
    const Status parsed = parse_span_list(ws.list_bytes, bytes, shape, ws.copies);
    if (parsed != Status::ok) return parsed;
    return copied_pixels(ws.copies) == covered ? Status::ok : Status::bad_chunk_header;
}

}  // namespace

Status read_copy_block(ChunkCursor& chunks, TileShape shape, TileReadWorkspace& ws) noexcept {
    const size_t bytes = copy_block_bytes(chunks.data, chunks.size, chunks.pos);
    if (bytes == 0) return Status::truncated_file;
    const ChunkHeader word = load_le32(chunks.here());
    const ChunkHeader form = word & (COPY_LIST_LENGTH_MASK | COPY_LIST_CODED);
    if (word != with_stream_mode(form, STREAM_COPIES) || bytes == 4)
        return Status::bad_chunk_header;
    const Status s = (word & COPY_LIST_CODED) != 0
                         ? read_coded_list(chunks.here() + 4, bytes - 4, shape, ws)
                         : parse_span_list(chunks.here() + 4, bytes - 4, shape, ws.copies);
    if (s != Status::ok) return s;
    chunks.pos += bytes;
    return Status::ok;
}

uint32_t copied_pixels(const CopyList& list) noexcept {
    uint32_t pixels = 0;
    for (uint32_t i = 0; i < list.count; ++i) pixels += list.spans[i].length;
    return pixels;
}

void mark_copied_pixels(const CopyList& list, TileShape shape, uint8_t* skip) noexcept {
    std::memset(skip, 0, size_t(shape.width) * shape.rows);
    for (uint32_t i = 0; i < list.count; ++i)
        std::memset(skip + list.spans[i].start, 1, list.spans[i].length);
}

namespace {

// A plane's samples x0 .. x1 - 1 of row y copied from the samples
// `distance` pixels before each (in raster order), a row piece of the source
// at a time: one memcpy where the source ends before the piece starts, else
// sample by sample, forward, as a run repeats.
void copy_samples(int16_t* plane, uint32_t w, uint32_t y, uint32_t x0, uint32_t x1,
                  uint32_t distance) {
    int16_t* at = plane + size_t(y) * PLANE_STRIDE + x0;
    const uint32_t from = y * w + x0 - distance;
    uint32_t sx = from % w;
    const int16_t* src = plane + size_t(from / w) * PLANE_STRIDE + sx;
    for (uint32_t left = x1 - x0; left > 0;) {
        const uint32_t piece = std::min(left, w - sx);
        if (distance >= piece) {
            std::memcpy(at, src, size_t(piece) * sizeof(int16_t));
        } else {
            // The source overlaps the piece in its own row: the samples
            // repeat with period `distance`, so each memcpy takes all
            // written since the source's start, doubling as it goes.
            size_t done = 0, chunk = distance;
            while (done < piece) {
                const size_t n = std::min(chunk, piece - done);
                std::memcpy(at + done, src, n * sizeof(int16_t));
                done += n;
                chunk *= 2;
            }
        }
        at += piece, left -= piece;
        src += PLANE_STRIDE - sx;  // the next source row's first sample
        sx = 0;
    }
}

// Whether v lies outside [lo, hi], as one unsigned compare.
inline uint32_t outside(int32_t v, int32_t lo, int32_t hi) {
    return uint32_t(v - lo) > uint32_t(hi - lo) ? 1u : 0u;
}

// Samples x0 .. x1 - 1 of row 0, each predicted from its left neighbour;
// false when one lies outside [lo, hi]. The check is gathered over the piece
// so that the loop carries no branch (the plane is unspecified on failure).
inline bool rebuild_row0_piece(int16_t* row, uint32_t x0, uint32_t x1, const uint16_t*& symbols,
                               int32_t lo, int32_t hi) {
    const uint16_t* at = symbols;
    int32_t west = row[x0 - 1];
    uint32_t bad = 0;
    for (uint32_t x = x0; x < x1; ++x) {
        west = wrap16(west + unzigzag16(*at++));
        bad |= outside(west, lo, hi);
        row[x] = int16_t(west);
    }
    symbols = at;
    return bad == 0;
}

// predict_as<PRED_MED>(w, n, nw) with d = n - nw, which does not wait for w:
// for d >= 0 the clamp of w + d to [min(w, n), max(w, n)] is
// max(w, min(w + d, n)), for d < 0 min(w, max(w + d, n)), a shorter chain
// from one west sample to the next.
inline int32_t median_from_west(int32_t w, int32_t n, int32_t d) {
    return d >= 0 ? std::max(w, std::min(w + d, n)) : std::min(w, std::max(w + d, n));
}

// Samples x0 .. x1 - 1 (x0 >= 1) of an interior row, predicted from their
// true neighbours, the west one kept in a register; false as above.
template <uint32_t Kind>
bool rebuild_interior_piece(int16_t* row, const int16_t* up, uint32_t x0, uint32_t x1,
                            const uint16_t*& symbols, int32_t lo, int32_t hi) {
    const uint16_t* at = symbols;
    int32_t west = row[x0 - 1];
    uint32_t bad = 0;
    for (uint32_t x = x0; x < x1; ++x) {
        const int32_t predicted = Kind == PRED_MED
                                      ? median_from_west(west, up[x], up[x] - up[x - 1])
                                      : predict_as<Kind>(west, up[x], up[x - 1]);
        west = wrap16(predicted + unzigzag16(*at++));
        bad |= outside(west, lo, hi);
        row[x] = int16_t(west);
    }
    symbols = at;
    return bad == 0;
}

// One plane rebuilt in raster order from the symbols of the pixels not
// copied: three cursors into the symbols (row 0, column 0, the interior), and
// each row walked in pieces, copied or predicted from the true neighbours.
template <uint32_t Kind>
bool rebuild_around_copies(const uint16_t* symbols, TileShape shape, int32_t lo, int32_t hi,
                           const CopyList& list, int16_t* plane) {
    const uint32_t w = shape.width, h = shape.rows;
    // Symbols of row 0 and of column 0 that the copies leave.
    uint32_t row0 = w - 1, column0 = h - 1;
    for (uint32_t i = 0; i < list.count; ++i) {
        const SpanCopy& s = list.spans[i];
        const uint32_t end = s.start + s.length;
        if (s.start < w) row0 -= std::min(end, w) - s.start;
        const uint32_t first_row = (s.start + w - 1) / w, last_row = (end - 1) / w;
        if (last_row >= first_row) column0 -= last_row - first_row + 1;
    }
    const uint16_t* at_row0 = symbols;
    const uint16_t* at_column0 = symbols + row0;
    const uint16_t* at_interior = at_column0 + column0;
    const uint32_t pixels = w * h;
    uint32_t span = 0;
    for (uint32_t y = 0; y < h; ++y) {
        int16_t* row = plane + size_t(y) * PLANE_STRIDE;
        const int16_t* up = y > 0 ? row - PLANE_STRIDE : row;
        for (uint32_t x = y == 0 ? 1 : 0; x < w;) {
            const uint32_t p = y * w + x;
            while (span < list.count && list.spans[span].start + list.spans[span].length <= p)
                ++span;
            const bool copied = span < list.count && list.spans[span].start <= p;
            const uint32_t until = copied ? list.spans[span].start + list.spans[span].length
                                   : span < list.count ? list.spans[span].start
                                                       : pixels;
            const uint32_t x1 = std::min(w, x + (until - p));
            if (copied) {
                copy_samples(plane, w, y, x, x1, list.spans[span].distance);
                x = x1;
                continue;
            }
            if (y == 0) {
                if (!rebuild_row0_piece(row, x, x1, at_row0, lo, hi)) return false;
                x = x1;
                continue;
            }
            if (x == 0) {
                const int16_t v = wrap16(up[0] + unzigzag16(*at_column0++));
                if (v < lo || v > hi) return false;
                row[0] = v;
                x = 1;
            }
            if (!rebuild_interior_piece<Kind>(row, up, x, x1, at_interior, lo, hi)) return false;
            x = x1;
        }
    }
    return true;
}

}  // namespace

bool rebuild_plane_with_copies(const uint16_t* symbols, TileShape shape, uint32_t predictor,
                               uint32_t first_sample_zigzag, int32_t lo, int32_t hi,
                               const CopyList& list, int16_t* plane) noexcept {
    const int16_t first = wrap16(unzigzag16(first_sample_zigzag));
    if (predictor >= PREDICTOR_KIND_COUNT || first < lo || first > hi) return false;
    plane[0] = first;
    switch (predictor) {
        case PRED_MED:
            return rebuild_around_copies<PRED_MED>(symbols, shape, lo, hi, list, plane);
        case PRED_MEAN3:
            return rebuild_around_copies<PRED_MEAN3>(symbols, shape, lo, hi, list, plane);
        case PRED_AVERAGE:
            return rebuild_around_copies<PRED_AVERAGE>(symbols, shape, lo, hi, list, plane);
        default:
            return rebuild_around_copies<PRED_ZERO>(symbols, shape, lo, hi, list, plane);
    }
}

// Spans shorter than this on average at the checkpoint are a photo's flat
// areas, whose residuals cost little already: their copy block outweighs
// what copying them saves.
constexpr uint32_t SHORT_SPANS_MEAN = 6;

uint32_t find_copies(const uint8_t* tile, size_t stride, TileShape shape, uint32_t channels,
                     uint32_t min_length, CopySearch& search, CopyList& list) noexcept {
    list.count = 0;
    const uint32_t n = shape.width * shape.rows;
    min_length = std::max(min_length, MIN_COPY_SPAN);
    if (shape.width < 2 || shape.rows < 2 || n < 2 * min_length ||
        !worth_searching(tile, stride, shape, channels))
        return 0;
    if (++search.generation >> (32 - COPY_PLACE_BITS) != 0) {
        std::memset(search.table, 0, sizeof search.table);
        search.generation = 1;
    }
    const uint32_t stamp = search.generation << COPY_PLACE_BITS;
    constexpr uint32_t PLACE_MASK = (1u << COPY_PLACE_BITS) - 1;
    uint32_t* pixels = search.pixels;
    for (uint32_t y = 0; y < shape.rows; ++y)
        for (uint32_t x = 0; x < shape.width; ++x)
            pixels[y * shape.width + x] = pixel_word(tile + y * stride + x * channels, channels);
    const uint32_t last_piece = n - MIN_COPY_SPAN;  // the last place a 4-pixel piece starts
    RecentDistances recent;
    uint32_t covered = 0;
    // A tile whose first sixteenth (at least 2048 pixels) is not a
    // thirty-second copies, or is copied in short spans, is given up there.
    const uint32_t checkpoint = std::max(n / 16, 2048u);
    bool checked = false;
    uint32_t misses = 0;
    for (uint32_t p = 0; p + min_length <= n;) {
        if (!checked && p >= checkpoint) {
            if (covered * 32 < p || covered < SHORT_SPANS_MEAN * list.count) {
                list.count = 0;
                return 0;
            }
            checked = true;
        }
        const uint32_t slot = piece_bucket(pixels, p);
        const uint32_t entry = search.table[slot];
        const uint32_t candidates[4] = {
            recent.latest, shape.width, recent.before,
            (entry & ~PLACE_MASK) == stamp ? p - ((entry & PLACE_MASK) - 1) : 0};
        uint32_t best = 0, distance = 0;
        for (const uint32_t d : candidates) {
            if (d < MIN_COPY_DISTANCE || d > p) continue;
            const uint32_t length = match_length(pixels, p, d, n - p);
            if (length >= min_length && length > best) best = length, distance = d;
        }
        // Past a run of places that copy nothing the search strides further,
        // so that pixels with no repeats cost less.
        const bool taken = best > 0;
        misses = taken ? 0 : misses + 1;
        const uint32_t step = taken ? best : 1 + (misses >> MISS_STRIDE_SHIFT);
        if (taken) {
            list.spans[list.count++] = SpanCopy{p, best, distance};
            recent.note(distance);
            covered += best;
        }
        search.table[slot] = stamp | (p + 1);
        const uint32_t stop = p++ + step;
        if (taken) {
            for (; p < stop; ++p)
                if (p <= last_piece) search.table[piece_bucket(pixels, p)] = stamp | (p + 1);
        }
        p = stop;
    }
    return covered;
}

size_t write_copy_block(const CopyList& list, TileShape shape, uint8_t* out) noexcept {
    size_t n = 4;
    uint32_t end = 0;
    RecentDistances recent;
    for (uint32_t i = 0; i < list.count; ++i) {
        const SpanCopy& s = list.spans[i];
        const uint32_t kind = distance_kind(s.distance, recent, shape.width);
        n += write_varint(out + n, s.start - end);
        n += write_varint(out + n, (s.length - MIN_COPY_SPAN) << DISTANCE_KIND_BITS | kind);
        if (kind == DISTANCE_GIVEN) n += write_varint(out + n, s.distance - MIN_COPY_DISTANCE);
        recent.note(s.distance);
        end = s.start + s.length;
    }
    store_le32(out, with_stream_mode(uint32_t(n - 4), STREAM_COPIES));
    return n;
}

size_t code_copy_block(uint8_t* block, size_t bytes, uint32_t copied, PlaneWorkspace& ws,
                       uint8_t* scratch, size_t capacity) noexcept {
    const size_t list = bytes - 4;
    if (list < 2 || list > MAX_PLANE_SYMBOLS) return bytes;
    uint8_t* list_bytes = ws.byte_symbols[0];
    uint16_t* words = ws.word_symbols[0];
    for (size_t i = 0; i < list; ++i) {
        list_bytes[i] = block[4 + i];
        words[i] = block[4 + i];
    }
    size_t n = write_varint(scratch, uint32_t(list));
    n += write_varint(scratch + n, copied);
    ChunkBatch batch;
    batch.count = 1;
    batch.n = uint32_t(list);
    batch.bytes = list_bytes;
    batch.words = words;
    batch.byte_symbols[0] = true;
    batch.header[0] = BYTE_SYMBOLS_BIT;
    StripBuffer chunk;
    chunk.bytes = scratch + n;
    chunk.capacity = uint32_t(capacity - n);
    chunk.length = 0;
    emit_streams(batch, chunk, ws.entropy);
    n += chunk.length;
    if (n >= list) return bytes;
    std::memcpy(block + 4, scratch, n);
    store_le32(block, with_stream_mode(uint32_t(n) | COPY_LIST_CODED, STREAM_COPIES));
    return 4 + n;
}

}  // namespace tovra
