// The one walk of the compressed layout by its size fields alone: where each
// strip record and each plane chunk lies, without decoding anything. The
// decoder's planning pass, `tovra info`, the tests and the fuzz mutator all
// find chunks this way; the decoder checks every other field itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/file_header.hpp"
#include "format/format.hpp"

namespace tovra {

// The size fields of a chunk (S, and T of a zero-run chunk): u32, or in a
// file with cheap tables a varint of 1..3 bytes (values below 2^21) in its
// one form. The field's bytes; read_size_field gives 0 when it does not fit
// in `room` or is not in its form.
inline constexpr uint32_t SIZE_VARINT_BYTES = 3;
size_t size_field_bytes(uint32_t value, uint32_t tools) noexcept;
size_t write_size_field(uint8_t* out, uint32_t value, uint32_t tools) noexcept;
size_t read_size_field(const uint8_t* data, size_t room, uint32_t tools, uint32_t& value) noexcept;

// The bytes of the plane chunk whose header word starts `pos` bytes into a
// strip record of `length` bytes, for a plane of n symbols in a file of
// `tools`: the header word, then n or 2n stored bytes, the 1 or 2 bytes of a
// single symbol, the S field and S bytes of an entropy-coded payload, or the
// T and S fields and S bytes of a zero-run one. 0 when the chunk does not fit
// in the record, a size field is not in its form or its stream mode is none
// of the four.
size_t chunk_bytes_at(const uint8_t* record, size_t length, size_t pos, uint32_t n,
                      uint32_t tools) noexcept;

// The bytes of the copy block that opens a tile at `pos` in a file of
// `tools`: 0 when there is none, or when it does not fit (the chunk after
// it is then not found either).
size_t tile_copy_block_bytes(const uint8_t* record, size_t length, size_t pos,
                             uint32_t tools) noexcept;

// The symbols each plane chunk of a tile of n + 1 pixels carries after the
// copy block of `bytes` bytes at `block`: n less the pixels its spans cover
// (tiling/copy_blocks.hpp), by their length fields alone (a coded list's
// count of them); 0 when they cover more. The decoder checks the rest itself.
uint32_t symbols_after_copy_block(const uint8_t* block, size_t bytes, uint32_t n) noexcept;

// The bytes of the head of a palette tile at `pos` (tiling/palette_tile.hpp)
// in a file whose header allows them; 0 when there is none or it does not fit.
size_t palette_tile_head_at(const FileHeader& header, const uint8_t* record, size_t length,
                            size_t pos) noexcept;

// One chunk as the walk finds it (a palette tile's head and indices are one).
struct ChunkPlace {
    uint32_t strip, tile, plane;  // plane: 0 .. channels - 1 within its tile
    uint32_t row, column;         // of the tile's top-left sample
    uint32_t tile_width, tile_height;
    size_t offset;  // of the header word, from the start of the file
    size_t bytes;   // the whole chunk
    ChunkHeader header;
};

// Where the walk stopped, when it did not reach the end of the file cleanly.
enum class WalkStop : uint8_t {
    end,                   // every strip and chunk found, nothing after the last strip
    file_header,           // read_any_file_header refused the header
    checksum_missing,      // a layout 2 file too short for its checksum
    strip_length_missing,  // the file ends inside a strip's length field
    strip_past_end,        // a strip record runs past the end of the file
    chunk_past_strip,      // a chunk does not fit in its strip record (or has no stream mode)
    strip_length_differs,  // the chunks of a strip do not fill its record exactly
    trailing_bytes,        // bytes after the last strip record
};

// Walks a whole file: `info` from its header (of either layout; a layout 2
// file's strips end 4 bytes before it does, at its checksum), then on_strip(strip, offset of
// the record's payload, rows, length) before each strip's chunks and
// on_chunk(place) for each chunk, in file order, until the end or the first
// stop. The callbacks return nothing; they see only what fits.
template <class OnStrip, class OnChunk>
WalkStop walk_chunks(const uint8_t* data, size_t size, ImageInfo& info, OnStrip&& on_strip,
                     OnChunk&& on_chunk) {
    FileHeader header;
    size_t needed = 0;
    if (read_any_file_header(data, size, header, needed) != Status::ok)
        return WalkStop::file_header;
    info = header.info;
    if (header.layout == LAYOUT_2) {
        if (size - header.bytes < TRAILER_BYTES) return WalkStop::checksum_missing;
        size -= TRAILER_BYTES;
    }
    const PieceList strips = split_extent(info.height), tiles = split_extent(info.width);
    size_t pos = header.bytes;
    uint32_t row = 0;
    for (uint32_t s = 0; s < strips.count; row += strips.length[s], ++s) {
        if (size - pos < STRIP_LENGTH_BYTES) return WalkStop::strip_length_missing;
        const size_t length = load_le32(data + pos);
        pos += STRIP_LENGTH_BYTES;
        if (length > size - pos) return WalkStop::strip_past_end;
        const uint8_t* record = data + pos;
        on_strip(s, pos, uint32_t(strips.length[s]), length);
        size_t at = 0;
        for (uint32_t t = 0; t < tiles.count; ++t) {
            uint32_t n = uint32_t(tiles.length[t]) * strips.length[s] - 1;
            const size_t copies = tile_copy_block_bytes(record, length, at, header.tools);
            if (copies != 0) n = symbols_after_copy_block(record + at, copies, n);
            at += copies;
            // A palette tile is one place: its head and index chunk together.
            const size_t head = palette_tile_head_at(header, record, length, at);
            const uint32_t places = head != 0 ? 1 : info.channels;
            for (uint32_t c = 0; c < places; ++c) {
                const size_t bytes =
                    head + chunk_bytes_at(record, length, at + head, n, header.tools);
                if (bytes == head && head != 0) return WalkStop::chunk_past_strip;
                if (bytes == 0) return WalkStop::chunk_past_strip;
                on_chunk(ChunkPlace{s, t, c, row, PIECE_LENGTH * t, tiles.length[t],
                                    strips.length[s], pos + at, bytes, load_le32(record + at)});
                at += bytes;
            }
        }
        if (at != length) return WalkStop::strip_length_differs;
        pos += length;
    }
    return pos == size ? WalkStop::end : WalkStop::trailing_bytes;
}

}  // namespace tovra
