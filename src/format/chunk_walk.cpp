/*
 * Measures the parts of a strip record from header words and size fields, without decoding
 * symbols. A tile is taken in order: its copy block, the symbols that block leaves, then a palette
 * head or plane chunks. Each size gives the position of the next part, and the symbol count
 * decides how long stored chunks are. A size of 0 means absent or unusable.
 */
#include "format/chunk_walk.hpp"

#include "tiling/copy_list.hpp"
#include "tiling/palette_tile.hpp"

namespace tovra {

size_t size_field_bytes(uint32_t value, uint32_t tools) noexcept {
    return (tools & TOOL_CHEAP_TABLES) != 0 ? varint_bytes(value) : 4;
}

size_t write_size_field(uint8_t* out, uint32_t value, uint32_t tools) noexcept {
    if ((tools & TOOL_CHEAP_TABLES) != 0) return write_varint(out, value);
    store_le32(out, value);
    return 4;
}

size_t read_size_field(const uint8_t* data, size_t room, uint32_t tools, uint32_t& value) noexcept {
    if ((tools & TOOL_CHEAP_TABLES) != 0) return read_varint(data, room, SIZE_VARINT_BYTES, value);
    if (room < 4) return 0;
    value = load_le32(data);
    return 4;
}

size_t chunk_bytes_at(const uint8_t* record, size_t length, size_t pos, uint32_t n,
                      uint32_t tools) noexcept {
    // The position is tested first, because length - pos would wrap for a position past the end.
    if (pos > length || length - pos < 4) return 0;
    const ChunkHeader header = load_le32(record + pos);
    const size_t symbol_bytes = chunk_byte_symbols(header) ? 1 : 2;
    const size_t room = length - pos - 4;
    size_t payload = 0;
    switch (chunk_stream_mode(header)) {
        case STREAM_STORED:
            // Only this form depends on n: 100 symbols of 16 bits take 200 bytes, 204 with the
            // header word.
            payload = symbol_bytes * n;
            break;
        case STREAM_SINGLE_SYMBOL:
            payload = symbol_bytes;
            break;
        case STREAM_ENTROPY:
        case STREAM_ZERO_RUNS: {
            // A zero-run chunk's T comes before its S.
            const uint8_t* field = record + pos + 4;
            uint32_t value = 0;
            size_t fields = 0;
            if (chunk_stream_mode(header) == STREAM_ZERO_RUNS) {
                fields = read_size_field(field, room, tools, value);
                if (fields == 0) return 0;
            }
            // S overwrites T in value, as the token count adds nothing to the chunk's length.
            const size_t s_bytes = read_size_field(field + fields, room - fields, tools, value);
            if (s_bytes == 0) return 0;
            payload = fields + s_bytes + size_t(value);
            break;
        }
        default:
            return 0;
    }
    return payload <= room ? 4 + payload : 0;
}

size_t tile_copy_block_bytes(const uint8_t* record, size_t length, size_t pos,
                             uint32_t tools) noexcept {
    if ((tools & TOOL_COPIES) == 0 || pos > length || length - pos < 4) return 0;
    const ChunkHeader word = load_le32(record + pos);
    if (chunk_stream_mode(word) != STREAM_COPIES) return 0;
    // The low bits of the marker word hold the list's length, which leaves out the word's own 4
    // bytes.
    const size_t list = word & COPY_LIST_LENGTH_MASK;
    return list <= length - pos - 4 ? 4 + list : 0;
}

// Needs a block already measured by tile_copy_block_bytes: with fewer than 4 bytes, the
// subtraction below would wrap.
uint32_t symbols_after_copy_block(const uint8_t* block, size_t bytes, uint32_t n) noexcept {
    const uint8_t* at = block + 4;
    size_t left = bytes - 4;
    uint64_t copied = 0;
    if ((load_le32(block) & COPY_LIST_CODED) != 0) {
        // A coded list says how many pixels it covers, after its length.
        uint32_t length = 0, covered = 0;
        const uint32_t used = read_varint(at, left, 3, length);
        // If either field cannot be read, copied stays 0 and the full n is returned.
        if (used != 0 && read_varint(at + used, left - used, 3, covered) != 0) copied = covered;
        return copied <= n ? uint32_t(n - copied) : 0;
    }
    // Per span: gap, (length - MIN_COPY_SPAN) << 2 | kind, for kind 0 a distance.
    for (uint32_t field = 0; left > 0; field = field == 2 ? 0 : field + 1) {
        uint32_t value = 0;
        const uint32_t used = read_varint(at, left, 3, value);
        // An unreadable field ends the count, keeping the spans added so far.
        if (used == 0) break;
        at += used, left -= used;
        if (field == 1) {
            // A value of 9 is 2 << 2 | 1: it adds MIN_COPY_SPAN + 2 pixels, and its kind 1 makes
            // the next field a gap.
            copied += MIN_COPY_SPAN + (value >> 2);
            if ((value & 3u) != 0) field = 2;  // a distance by kind: none follows
        }
    }
    // The 64-bit total is compared before it is narrowed, so spans covering more than n give 0
    // rather than a wrapped count.
    return copied <= n ? uint32_t(n - copied) : 0;
}

size_t palette_tile_head_at(const FileHeader& header, const uint8_t* record, size_t length,
                            size_t pos) noexcept {
    const uint32_t channels = header.info.channels;
    // The length tests come before the marker is loaded, which keeps that read inside the record.
    if (channels < 2 || (header.tools & TOOL_PALETTE_TILES) == 0 || pos > length ||
        length - pos < 5 || load_le32(record + pos) != PALETTE_MARKER)
        return 0;
    // Filled by the call but dropped here, since the walk needs just the head's size.
    uint32_t colours = 0;
    return palette_head_at(record, length, pos, channels, colours);
}

}  // namespace tovra
