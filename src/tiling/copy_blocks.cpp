#include "tiling/copy_blocks.hpp"

#include <algorithm>
#include <cstring>

#include "format/file_header.hpp"

namespace tovra {

namespace {

// The shortest distance: 1 would copy the pixel to the left, which is the fill.
constexpr uint32_t MIN_COPY_DISTANCE = 2;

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

// Pixel p of a tile of `width` columns, rows `stride` bytes apart.
uint8_t* pixel_at(uint8_t* tile, size_t stride, uint32_t width, uint32_t channels, uint32_t p) {
    return tile + size_t(p / width) * stride + size_t(p % width) * channels;
}

// The pixel a span pixel p is filled with: its left neighbour, at column 0
// the pixel above it.
uint32_t fill_source(uint32_t p, uint32_t width) {
    return p % width != 0 ? p - 1 : p - width;
}

// Whether every span pixel of the decoded tile holds its fill.
bool holds_fills(const CopyList& list, TileShape shape, uint32_t channels, TileTarget tile) {
    for (uint32_t i = 0; i < list.count; ++i) {
        const SpanCopy& s = list.spans[i];
        for (uint32_t p = s.start; p < s.start + s.length; ++p) {
            const uint8_t* at = pixel_at(tile.ptr, tile.stride, shape.width, channels, p);
            const uint8_t* fill =
                pixel_at(tile.ptr, tile.stride, shape.width, channels, fill_source(p, shape.width));
            if (std::memcmp(at, fill, channels) != 0) return false;
        }
    }
    return true;
}

// Copies one span, a row piece at a time: where the source is `distance`
// pixels back and no closer than the piece is long, the piece is one memcpy;
// otherwise pixel by pixel, forward, as a run repeats.
void copy_span(const SpanCopy& s, TileShape shape, uint32_t channels, TileTarget tile) {
    uint32_t p = s.start;
    const uint32_t end = s.start + s.length;
    while (p < end) {
        const uint32_t from = p - s.distance;
        const uint32_t piece =
            std::min({end - p, shape.width - p % shape.width, shape.width - from % shape.width});
        uint8_t* at = pixel_at(tile.ptr, tile.stride, shape.width, channels, p);
        const uint8_t* src = pixel_at(tile.ptr, tile.stride, shape.width, channels, from);
        if (s.distance >= piece) {
            std::memcpy(at, src, size_t(piece) * channels);
        } else {
            for (uint32_t k = 0; k < piece * channels; ++k) at[k] = src[k];
        }
        p += piece;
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

// How many pixels from p on equal those `distance` before them, up to `limit`.
uint32_t match_length(const uint32_t* pixels, uint32_t p, uint32_t distance, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && pixels[p + n] == pixels[p + n - distance]) ++n;
    return n;
}

bool one_colour(const uint32_t* pixels, uint32_t p, uint32_t length) {
    for (uint32_t k = 1; k < length; ++k)
        if (pixels[p + k] != pixels[p]) return false;
    return true;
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

Status read_copy_block(ChunkCursor& chunks, TileShape shape, CopyList& list) noexcept {
    const size_t bytes = copy_block_bytes(chunks.data, chunks.size, chunks.pos);
    if (bytes == 0) return Status::truncated_file;
    const ChunkHeader word = load_le32(chunks.here());
    if (word != with_stream_mode(word & COPY_LIST_LENGTH_MASK, STREAM_COPIES) || bytes == 4)
        return Status::bad_chunk_header;
    const uint8_t* at = chunks.here() + 4;
    size_t left = bytes - 4;
    const uint32_t pixels = shape.width * shape.rows;
    uint32_t end = 0, distance = 0;
    list.count = 0;
    while (left > 0) {
        uint32_t fields[3] = {};
        for (uint32_t f = 0; f < 3; ++f) {
            if (f == 2 && (fields[1] & 1u) != 0) break;  // same: no distance follows
            const uint32_t used = read_varint(at, left, 3, fields[f]);
            if (used == 0) return Status::bad_chunk_header;
            at += used, left -= used;
        }
        const bool same = (fields[1] & 1u) != 0;
        if (same && list.count == 0) return Status::bad_chunk_header;
        if (!same) {
            const uint32_t next = fields[2] + MIN_COPY_DISTANCE;
            // A distance repeated has one form: the same flag.
            if (list.count > 0 && next == distance) return Status::bad_chunk_header;
            distance = next;
        }
        const uint64_t start = uint64_t(end) + fields[0];
        const uint64_t stop = start + MIN_COPY_SPAN + (fields[1] >> 1);
        if (stop > pixels || start < distance) return Status::bad_chunk_header;
        list.spans[list.count++] = SpanCopy{uint32_t(start), uint32_t(stop - start), distance};
        end = uint32_t(stop);
    }
    chunks.pos += bytes;
    return Status::ok;
}

Status apply_copies(const CopyList& list, TileShape shape, uint32_t channels,
                    TileTarget tile) noexcept {
    if (!holds_fills(list, shape, channels, tile)) return Status::bad_chunk_header;
    for (uint32_t i = 0; i < list.count; ++i) copy_span(list.spans[i], shape, channels, tile);
    return Status::ok;
}

uint32_t find_copies(const uint8_t* tile, size_t stride, TileShape shape, uint32_t channels,
                     uint32_t min_length, CopySearch& search, CopyList& list) noexcept {
    list.count = 0;
    const uint32_t n = shape.width * shape.rows;
    min_length = std::max(min_length, MIN_COPY_SPAN);
    if (n < 2 * min_length || !worth_searching(tile, stride, shape, channels)) return 0;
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
    uint32_t previous = 0, covered = 0;
    for (uint32_t p = 0; p + min_length <= n;) {
        const uint32_t slot = piece_bucket(pixels, p);
        const uint32_t entry = search.table[slot];
        const uint32_t candidates[3] = {
            previous, shape.width,
            (entry & ~PLACE_MASK) == stamp ? p - ((entry & PLACE_MASK) - 1) : 0};
        uint32_t best = 0, distance = 0;
        for (const uint32_t d : candidates) {
            if (d < MIN_COPY_DISTANCE || d > p) continue;
            const uint32_t length = match_length(pixels, p, d, n - p);
            if (length > best) best = length, distance = d;
        }
        const uint32_t step = best >= min_length ? best : 1;
        if (best >= min_length && !one_colour(pixels, p, best)) {
            list.spans[list.count++] = SpanCopy{p, best, distance};
            previous = distance;
            covered += best;
        }
        for (const uint32_t stop = p + step; p < stop; ++p)
            if (p <= last_piece) search.table[piece_bucket(pixels, p)] = stamp | (p + 1);
    }
    return covered;
}

void fill_copied_spans(const uint8_t* tile, size_t stride, TileShape shape, uint32_t channels,
                       const CopyList& list, uint8_t* out) noexcept {
    const size_t row_bytes = size_t(shape.width) * channels;
    for (uint32_t y = 0; y < shape.rows; ++y)
        std::memcpy(out + y * row_bytes, tile + y * stride, row_bytes);
    for (uint32_t i = 0; i < list.count; ++i) {
        const SpanCopy& s = list.spans[i];
        for (uint32_t p = s.start; p < s.start + s.length; ++p)
            std::memcpy(
                pixel_at(out, row_bytes, shape.width, channels, p),
                pixel_at(out, row_bytes, shape.width, channels, fill_source(p, shape.width)),
                channels);
    }
}

size_t write_copy_block(const CopyList& list, uint8_t* out) noexcept {
    size_t n = 4;
    uint32_t end = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        const SpanCopy& s = list.spans[i];
        const bool same = i > 0 && s.distance == list.spans[i - 1].distance;
        n += write_varint(out + n, s.start - end);
        n += write_varint(out + n, (s.length - MIN_COPY_SPAN) << 1 | (same ? 1u : 0u));
        if (!same) n += write_varint(out + n, s.distance - MIN_COPY_DISTANCE);
        end = s.start + s.length;
    }
    store_le32(out, with_stream_mode(uint32_t(n - 4), STREAM_COPIES));
    return n;
}

}  // namespace tovra
