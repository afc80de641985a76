// The two file headers: layout 1's 17 bytes (format.hpp) and layout 2's
// header, which names the samples, the coding tools the file may use and its
// metadata blocks. Both start with the same 11-byte signature; the magic tells
// them apart, and a reader of layout 1 refuses layout 2's "TV" at the header.
//
//   Layout2Header := "TOVRA 0.7.2"  11 bytes
//                    "TV"           2 bytes
//                    samples   u8   bits 0..1  channels - 1 (gray, gray + alpha,
//                                              colour, colour + alpha)
//                                   bits 2..5  bits per sample - 1: 7 (8 bits) or
//                                              8..15 (9..16 bits); others refused
//                                   bit  6     metadata: a blocks byte follows
//                                   bit  7     0
//                    tools     u8   bit 0 zero runs, 1 cheap tables, 2 palette
//                                   tiles, 3 copies; bits 4..7 0 (refused)
//                    width - 1      varint (1..3 bytes)     sides 1..65535
//                    height - 1     varint (1..3 bytes)
//                    [maxval   u16  only when bits per sample > 8:
//                                   2^(bits-1) <= maxval <= 2^bits - 1]
//                    [blocks   u8   only when the metadata bit is set: bit 0 ICC
//                                   profile, 1 EXIF, 2 XMP; bits 3..7 0; not 0
//                     length        varint (1..4 bytes, 1..2^28-1) per block set,
//                                   in bit order]
//                    block bytes    each block set, in bit order
//   then the strip records of layout 1, then
//   Trailer       := Adler-32 u32   of the image's samples, row by row
//
// A varint holds 7 bits a byte, low group first, bit 7 set on every byte but
// the last; the last byte of a value of two or more bytes is never 0 (one
// form per value). A 16 x 16 image without metadata has a 17-byte header, as
// in layout 1. docs/format-next.md gives worked examples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/adler32.hpp"
#include "format/format.hpp"

namespace tovra {

inline constexpr uint32_t LAYOUT_1 = 1;  // the 17-byte header's files: "P5", "P6", "T1".."T4"
inline constexpr uint32_t LAYOUT_2 = 2;  // the "TV" files

inline constexpr char LAYOUT_2_MAGIC[2] = {'T', 'V'};
// Both headers have at least 17 bytes; a layout 2 header at most this many
// before its blocks' bytes: 15 + 3 + 3 + 2 + 1 + 3 x 4.
inline constexpr size_t MIN_FILE_HEADER_BYTES = 17;
inline constexpr size_t MAX_LAYOUT_2_FIXED_BYTES = 36;
inline constexpr size_t TRAILER_BYTES = 4;

inline constexpr uint32_t SAMPLES_CHANNELS_MASK = 0x03u;
inline constexpr uint32_t SAMPLES_BITS_SHIFT = 2, SAMPLES_BITS_MASK = 0x0Fu;
inline constexpr uint32_t SAMPLES_METADATA_BIT = 1u << 6;
inline constexpr uint32_t SAMPLES_RESERVED_MASK = 0x80u;

inline constexpr uint32_t MIN_DEEP_BITS = 9, MAX_SAMPLE_BITS = 16;

// The coding tools a layout 2 file may use are the bits of its tools byte
// (TOOL_ZERO_RUNS .. TOOL_COPIES, tovra.hpp); those this library decodes.
inline constexpr uint32_t TOOLS_DEFINED_MASK = 0x0Fu;
inline constexpr uint32_t TOOLS_DECODED =
    TOOL_ZERO_RUNS | TOOL_CHEAP_TABLES | TOOL_COPIES | TOOL_PALETTE_TILES;
// In every layout 2 file.
inline constexpr uint32_t TOOLS_WRITTEN = TOOL_ZERO_RUNS | TOOL_CHEAP_TABLES | TOOL_COPIES;
// Those a layout 2 file of 8-bit samples names: palette tiles in kinds of
// two or more channels (gray tiles never take the form).
inline uint32_t tools_written(uint32_t channels) {
    return channels > 1 ? TOOLS_WRITTEN | TOOL_PALETTE_TILES : TOOLS_WRITTEN;
}

// The metadata blocks, as the bits of the blocks byte and their order in the file.
enum MetadataKind : uint32_t { METADATA_ICC = 0, METADATA_EXIF, METADATA_XMP, METADATA_KINDS };
inline constexpr uint32_t BLOCKS_DEFINED_MASK = (1u << METADATA_KINDS) - 1;
inline constexpr uint32_t MAX_BLOCK_BYTES = (1u << 28) - 1;

struct FileHeader {
    ImageInfo info;
    uint32_t layout = LAYOUT_1;
    uint32_t bits_per_sample = 8;
    uint32_t maxval = 255;
    uint32_t tools = 0;
    uint32_t block_bytes[METADATA_KINDS] = {};  // 0: the block is absent
    // Where each block's bytes start, from the start of the file.
    size_t block_offset[METADATA_KINDS] = {};
    // The header's bytes: where the first strip record starts.
    size_t bytes = FILE_HEADER_BYTES;
};

// The header's length before the blocks' bytes, and in all.
size_t layout_2_fixed_bytes(const FileHeader& header) noexcept;
size_t file_header_bytes(const FileHeader& header) noexcept;

// Writes the header of `header.layout` without the blocks' bytes, which
// follow it: layout_2_fixed_bytes(header) bytes (17 for layout 1). The
// description must be valid (check_file_header gives ok).
size_t write_any_file_header(const FileHeader& header,
                             uint8_t out[MAX_LAYOUT_2_FIXED_BYTES]) noexcept;

// Whether a description can be written: a valid image, layout 1 with 8 bits
// and no tools or blocks, or layout 2 with 8 or 9..16 bits, a maxval that
// needs exactly those bits, defined tools and blocks of 1..2^28-1 bytes.
Status check_file_header(const FileHeader& header) noexcept;

// Reads either header from the first `size` bytes of a file. truncated_file
// when they end before the header does, with `needed` set to the bytes a next
// call needs to go further and never more than the header holds, so that a
// stream reads that many and calls again. Errors: not_tovra_file (signature), truncated_file,
// bad_file_header (a layout 1 header read_file_header refuses, a reserved bit or value set, a
// varint not in its one form), image_too_large (a side above 65535).
Status read_any_file_header(const uint8_t* data, size_t size, FileHeader& header,
                            size_t& needed) noexcept;

// The same without the blocks' bytes: ok once the fields before them are
// read, `needed` (and header.bytes) then the bytes of the whole header, so
// that a stream can skip the blocks.
Status read_header_fields(const uint8_t* data, size_t size, FileHeader& header,
                          size_t& needed) noexcept;

// Whether this library decodes every tool of a tools byte: of 8-bit
// samples, those of TOOLS_DECODED; of deep samples, none yet.
inline bool tools_decoded(uint32_t tools, uint32_t bits_per_sample = 8) {
    return (tools & ~(bits_per_sample > 8 ? 0u : TOOLS_DECODED)) == 0;
}
inline bool tools_decoded(const FileHeader& header) {
    return tools_decoded(header.tools, header.bits_per_sample);
}

// read_any_file_header for a file in memory, refusing (bad_file_header) a
// header that names a tool this library does not decode.
Status read_decodable_header(const uint8_t* data, size_t size, FileHeader& header) noexcept;

// The caller's metadata block of a kind (METADATA_ICC .. METADATA_XMP).
const MetadataBlock& metadata_block(const Metadata& metadata, uint32_t kind) noexcept;

// Sets the header's block lengths from the caller's metadata: invalid_argument
// for a block with bytes but no data, metadata_not_held for one of more than
// MAX_BLOCK_BYTES or any block in a layout 1 header (which cannot hold them).
Status set_metadata_blocks(FileHeader& header, const Metadata& metadata) noexcept;

// The blocks of a header read from `data` (which holds header.bytes bytes at least).
Metadata metadata_of(const FileHeader& header, const uint8_t* data) noexcept;

// Varints: the bytes a value takes, and the value read from `data` within
// `size` bytes and `max_bytes` (0 when the bytes end first, the form is not
// the one of its value, or it needs more than max_bytes).
uint32_t varint_bytes(uint32_t value) noexcept;
uint32_t write_varint(uint8_t* out, uint32_t value) noexcept;
uint32_t read_varint(const uint8_t* data, size_t size, uint32_t max_bytes,
                     uint32_t& value) noexcept;

}  // namespace tovra
