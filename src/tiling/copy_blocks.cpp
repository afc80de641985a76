#include "tiling/copy_blocks.hpp"

#include <algorithm>
#include <cstring>

#include "format/file_header.hpp"

namespace tovra {

namespace {

uint32_t cells_across(TileShape shape) {
    return (shape.width + COPY_CELL - 1) / COPY_CELL;
}

uint32_t cell_count(TileShape shape) {
    return cells_across(shape) * ((shape.rows + COPY_CELL - 1) / COPY_CELL);
}

// A cell's first column and row, and its size clipped to the tile.
struct CellRect {
    uint32_t x, y, w, h;
};

CellRect cell_rect(uint32_t cell, TileShape shape) {
    const uint32_t across = cells_across(shape);
    const uint32_t x = cell % across * COPY_CELL, y = cell / across * COPY_CELL;
    return CellRect{x, y, std::min(COPY_CELL, shape.width - x),
                    std::min(COPY_CELL, shape.rows - y)};
}

// The source lies in the tile, in pixels restored before the cell's.
bool source_allowed(const CellRect& r, int32_t dx, int32_t dy, TileShape shape) {
    const int64_t sx = int64_t(r.x) + dx, sy = int64_t(r.y) + dy;
    if (sx < 0 || sy < 0 || sx + r.w > shape.width || dy > 0) return false;
    return dy + int32_t(r.h) <= 0 || dx + int32_t(r.w) <= 0;
}

uint32_t zigzag32(int32_t v) {
    return v >= 0 ? uint32_t(v) << 1 : (uint32_t(-(v + 1)) << 1) | 1u;
}

int32_t unzigzag32(uint32_t z) {
    return (z & 1u) != 0 ? -int32_t(z >> 1) - 1 : int32_t(z >> 1);
}

// Whether `count` pixels at `row` all equal the pixel at `pixel`.
bool repeats_pixel(const uint8_t* row, uint32_t count, const uint8_t* pixel, uint32_t channels) {
    uint8_t differ = 0;
    for (uint32_t i = 0; i < count * channels; ++i)
        differ = uint8_t(differ | (row[i] ^ pixel[i % channels]));
    return differ == 0;
}

// Whether every row of the cell at `r` in the decoded tile holds its fill.
bool holds_fill(const CellRect& r, uint32_t channels, TileTarget tile) {
    const size_t bytes = size_t(r.w) * channels;
    for (uint32_t y = r.y; y < r.y + r.h; ++y) {
        const uint8_t* at = tile.ptr + y * tile.stride + size_t(r.x) * channels;
        const bool held = r.x > 0 ? repeats_pixel(at, r.w, at - channels, channels)
                                  : std::memcmp(at, at - tile.stride, bytes) == 0;
        if (!held) return false;
    }
    return true;
}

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
    for (uint32_t y = 0; y < shape.rows; y += COPY_CELL) {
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

constexpr uint32_t HASH_BASE = 0x01000193u;
constexpr uint32_t HASH_BASE_7 =
    HASH_BASE * HASH_BASE * HASH_BASE * HASH_BASE * HASH_BASE * HASH_BASE * HASH_BASE;

uint32_t bucket(uint32_t hash) {
    return (hash * 0x9E3779B1u) >> (32 - COPY_HASH_BITS);
}

// Hashes of the 8-pixel pieces of row y starting at x = 0 .. width - 8.
void hash_row_pieces(const uint8_t* row, uint32_t width, uint32_t channels, uint32_t* hashes) {
    uint32_t h = 0;
    for (uint32_t x = 0; x < COPY_CELL; ++x)
        h = h * HASH_BASE + pixel_word(row + x * channels, channels);
    hashes[0] = h;
    for (uint32_t x = 1; x + COPY_CELL <= width; ++x) {
        h = (h - pixel_word(row + (x - 1) * channels, channels) * HASH_BASE_7) * HASH_BASE +
            pixel_word(row + (x + COPY_CELL - 1) * channels, channels);
        hashes[x] = h;
    }
}

bool cell_equals(const uint8_t* tile, size_t stride, uint32_t channels, const CellRect& r,
                 int32_t dx, int32_t dy) {
    const size_t bytes = size_t(r.w) * channels;
    for (uint32_t y = r.y; y < r.y + r.h; ++y) {
        const uint8_t* at = tile + y * stride + size_t(r.x) * channels;
        const uint8_t* from = tile + (int64_t(y) + dy) * stride + (int64_t(r.x) + dx) * channels;
        if (std::memcmp(at, from, bytes) != 0) return false;
    }
    return true;
}

bool cell_is_flat(const uint8_t* tile, size_t stride, uint32_t channels, const CellRect& r) {
    const uint8_t* first = tile + r.y * stride + size_t(r.x) * channels;
    for (uint32_t y = r.y; y < r.y + r.h; ++y)
        if (!repeats_pixel(tile + y * stride + size_t(r.x) * channels, r.w, first, channels))
            return false;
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
    const uint32_t cells = cell_count(shape);
    int64_t cell = -1;
    int32_t dx = 0, dy = 0;
    list.count = 0;
    while (left > 0) {
        uint32_t code = 0, used = read_varint(at, left, 3, code);
        if (used == 0) return Status::bad_chunk_header;
        at += used, left -= used;
        cell += 1 + (code >> 1);
        if (cell >= cells) return Status::bad_chunk_header;
        const bool same = (code & 1u) != 0;
        if (same && list.count == 0) return Status::bad_chunk_header;
        if (!same) {
            uint32_t zx = 0, up = 0;
            used = read_varint(at, left, 3, zx);
            if (used == 0) return Status::bad_chunk_header;
            at += used, left -= used;
            used = read_varint(at, left, 3, up);
            if (used == 0 || up > MAX_PIECE_LENGTH) return Status::bad_chunk_header;
            at += used, left -= used;
            const int32_t next_dx = unzigzag32(zx), next_dy = -int32_t(up);
            // An offset repeated has one form: the same flag.
            if (list.count > 0 && next_dx == dx && next_dy == dy) return Status::bad_chunk_header;
            dx = next_dx, dy = next_dy;
        }
        const CellRect r = cell_rect(uint32_t(cell), shape);
        if (!source_allowed(r, dx, dy, shape)) return Status::bad_chunk_header;
        list.copies[list.count++] = CellCopy{uint16_t(cell), int16_t(dx), int16_t(dy)};
    }
    chunks.pos += bytes;
    return Status::ok;
}

Status apply_copies(const CopyList& list, TileShape shape, uint32_t channels,
                    TileTarget tile) noexcept {
    for (uint32_t i = 0; i < list.count; ++i)
        if (!holds_fill(cell_rect(list.copies[i].cell, shape), channels, tile))
            return Status::bad_chunk_header;
    for (uint32_t i = 0; i < list.count; ++i) {
        const CellCopy& c = list.copies[i];
        const CellRect r = cell_rect(c.cell, shape);
        for (uint32_t y = r.y; y < r.y + r.h; ++y) {
            uint8_t* at = tile.ptr + y * tile.stride + size_t(r.x) * channels;
            const uint8_t* from =
                at + int64_t(c.dy) * int64_t(tile.stride) + int64_t(c.dx) * channels;
            std::memcpy(at, from, size_t(r.w) * channels);
        }
    }
    return Status::ok;
}

uint32_t find_copies(const uint8_t* tile, size_t stride, TileShape shape, uint32_t channels,
                     CopySearch& search, CopyList& list) noexcept {
    list.count = 0;
    if (shape.width < COPY_CELL || shape.rows < COPY_CELL ||
        !worth_searching(tile, stride, shape, channels))
        return 0;
    if (++search.generation >> (32 - COPY_PLACE_BITS) != 0) {
        std::memset(search.table, 0, sizeof search.table);
        search.generation = 1;
    }
    const uint32_t stamp = search.generation << COPY_PLACE_BITS;
    uint32_t hashes[MAX_PIECE_LENGTH];
    const uint32_t cells = cell_count(shape);
    const uint32_t pieces = shape.width - COPY_CELL + 1;
    int32_t dx = 0, dy = 0;
    uint32_t rows_in = 0;  // rows whose pieces are all in the table
    for (uint32_t cell = 0; cell < cells; ++cell) {
        const CellRect r = cell_rect(cell, shape);
        if (r.x == 0) {
            for (; rows_in < r.y; ++rows_in) {
                hash_row_pieces(tile + rows_in * stride, shape.width, channels, hashes);
                for (uint32_t x = 0; x < pieces; ++x)
                    search.table[bucket(hashes[x])] = stamp | (rows_in * MAX_PIECE_LENGTH + x + 1);
            }
            hash_row_pieces(tile + r.y * stride, shape.width, channels, hashes);
        }
        // Pieces of the cell's own first row that end left of it.
        const uint32_t from = r.x >= 2 * COPY_CELL ? r.x - 2 * COPY_CELL + 1 : 0;
        for (uint32_t x = from; x + COPY_CELL <= r.x; ++x)
            search.table[bucket(hashes[x])] = stamp | (r.y * MAX_PIECE_LENGTH + x + 1);
        if (r.w < COPY_CELL || r.h < COPY_CELL || cell_is_flat(tile, stride, channels, r)) continue;
        bool found = list.count > 0 && source_allowed(r, dx, dy, shape) &&
                     cell_equals(tile, stride, channels, r, dx, dy);
        if (!found) {
            const uint32_t entry = search.table[bucket(hashes[r.x])];
            if ((entry & ~((1u << COPY_PLACE_BITS) - 1)) != stamp) continue;
            const uint32_t place = entry & ((1u << COPY_PLACE_BITS) - 1);
            const int32_t cx = int32_t((place - 1) % MAX_PIECE_LENGTH) - int32_t(r.x);
            const int32_t cy = int32_t((place - 1) / MAX_PIECE_LENGTH) - int32_t(r.y);
            if (!source_allowed(r, cx, cy, shape) ||
                !cell_equals(tile, stride, channels, r, cx, cy))
                continue;
            dx = cx, dy = cy;
        }
        list.copies[list.count++] = CellCopy{uint16_t(cell), int16_t(dx), int16_t(dy)};
    }
    return list.count;
}

void fill_copied_cells(const uint8_t* tile, size_t stride, TileShape shape, uint32_t channels,
                       const CopyList& list, uint8_t* out) noexcept {
    const size_t row_bytes = size_t(shape.width) * channels;
    for (uint32_t y = 0; y < shape.rows; ++y)
        std::memcpy(out + y * row_bytes, tile + y * stride, row_bytes);
    for (uint32_t i = 0; i < list.count; ++i) {
        const CellRect r = cell_rect(list.copies[i].cell, shape);
        for (uint32_t y = r.y; y < r.y + r.h; ++y) {
            uint8_t* row = out + y * row_bytes;
            for (uint32_t x = r.x; x < r.x + r.w; ++x) {
                const uint8_t* fill = r.x > 0 ? row + size_t(r.x - 1) * channels
                                              : row - row_bytes + size_t(x) * channels;
                std::memcpy(row + size_t(x) * channels, fill, channels);
            }
        }
    }
}

size_t write_copy_block(const CopyList& list, uint8_t* out) noexcept {
    size_t n = 4;
    int64_t previous = -1;
    for (uint32_t i = 0; i < list.count; ++i) {
        const CellCopy& c = list.copies[i];
        const bool same = i > 0 && c.dx == list.copies[i - 1].dx && c.dy == list.copies[i - 1].dy;
        const uint32_t skip = uint32_t(int64_t(c.cell) - previous - 1);
        n += write_varint(out + n, (skip << 1) | (same ? 1u : 0u));
        if (!same) {
            n += write_varint(out + n, zigzag32(c.dx));
            n += write_varint(out + n, uint32_t(-c.dy));
        }
        previous = c.cell;
    }
    store_le32(out, with_stream_mode(uint32_t(n - 4), STREAM_COPIES));
    return n;
}

}  // namespace tovra
