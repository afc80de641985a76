// The compressed layout. Every multi-byte integer is unsigned little-endian.
//
//   File       := FileHeader StripRecord*          (one record per strip, top to bottom;
//                                                   nothing after the last)
//   FileHeader := "TOVRA 0.7.2" (11 bytes, no terminator)
//                 magic   2 bytes  the kind of image:
//                           "P5" gray, "P6" colour (R, G, B)      both sides 9..65535
//                           "T1" gray, "T3" colour                a side of 1..8
//                           "T2" gray + alpha, "T4" colour + alpha  any sides 1..65535
//                 width   u16
//                 height  u16                       (17 bytes in all)
//   StripRecord:= length  u32                       L = the sum of the chunk sizes
//                 chunks  L bytes                   tiles left to right; 1 chunk per gray
//                                                   tile, 3 per colour tile in mode order,
//                                                   then the alpha chunk of an alpha kind
//   PlaneChunk := ChunkHeader u32, then by stream_mode:
//                   0 stored          N symbols, u8 each (byte_symbols=1) or u16 each
//                   1 single-symbol   the one symbol, u8 or u16
//                   2 entropy-coded   S u32, then S bytes: count header + tANS bitstream
//
//   ChunkHeader bits (bit 0 = least significant):
//      31........23 22..20       19            18.........8  7..5       4....0
//     [  reserved  |stream_mode|byte_symbols|first_sample | predictor |colour_mode]
//         9 x 0      0..2         0/1          zigzag 0..510   0..3       gray: 1, colour 0..16
//
// Strips are split_extent(height) rows tall, tiles split_extent(width) columns
// wide; a plane of a w x h tile carries N = w*h - 1 symbols: row 0 (columns
// 1..w-1), then column 0 (rows 1..h-1), then the interior row by row. The
// alpha plane is coded as a gray plane (colour_mode 1). A 1 x 1 tile has
// N = 0: its chunk is the header word alone (stored, byte_symbols 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tovra/tovra.hpp"

namespace tovra {

inline constexpr char FILE_SIGNATURE[] = "TOVRA 0.7.2";
inline constexpr size_t FILE_SIGNATURE_BYTES = sizeof FILE_SIGNATURE - 1;  // no terminator
static_assert(FILE_SIGNATURE_BYTES == 11, "the signature is 11 bytes");
inline constexpr size_t FILE_HEADER_BYTES = 17;
inline constexpr size_t STRIP_LENGTH_BYTES = 4;

// The sides of an image the "P5"/"P6" kinds hold; the others take 1..8 too.
inline constexpr uint32_t MIN_IMAGE_SIDE = 9;
inline constexpr uint32_t MAX_IMAGE_SIDE = 65535;
inline constexpr uint32_t MAX_CHANNELS = 4;  // gray, gray + alpha, colour, colour + alpha

inline constexpr uint32_t PIECE_LENGTH = 200;
inline constexpr uint32_t MERGE_LIMIT = 100;
inline constexpr uint32_t MAX_PIECE_LENGTH = PIECE_LENGTH + MERGE_LIMIT;  // 300
inline constexpr uint32_t MAX_PIECES = 328;                               // split_extent(65535)

// The most symbols a plane chunk carries: those of a 300 x 300 tile.
inline constexpr uint32_t MAX_PLANE_SYMBOLS = MAX_PIECE_LENGTH * MAX_PIECE_LENGTH - 1;  // 89,999

// ---- Colour modes and their planes -----------------------------------------

inline constexpr uint32_t COLOUR_MODE_COUNT = 17;

// The seven planes a colour tile can be coded from.
enum PlaneId : uint8_t {
    PLANE_R = 0,
    PLANE_G,
    PLANE_B,
    PLANE_R_MINUS_G,
    PLANE_R_MINUS_B,
    PLANE_G_MINUS_B,
    PLANE_Y,
    PLANE_ID_COUNT
};

// The three planes of each colour mode, in coding order.
extern const PlaneId COLOUR_MODE_PLANES[COLOUR_MODE_COUNT][3];

// ---- Symbol alphabets and table logs ----------------------------------------

inline constexpr uint32_t BYTE_ALPHABET = 256;
inline constexpr uint32_t WORD_SYMBOL_MAX = 1024;  // the word coder's largest symbol
inline constexpr uint32_t WORD_ALPHABET = WORD_SYMBOL_MAX + 1;

inline constexpr uint32_t MIN_TABLE_LOG = 5;
inline constexpr uint32_t MAX_TABLE_LOG = 12;
inline constexpr uint32_t BYTE_TABLE_LOG_CAP = 11;
inline constexpr uint32_t WORD_TABLE_LOG_CAP = 12;

// The smallest table log whose table gives every occurring symbol a slot.
uint32_t minimum_table_log(uint32_t total, uint32_t max_symbol) noexcept;

// The table log of an entropy-coded chunk of n >= 2 symbols up to max_symbol
// (cap: BYTE_ or WORD_TABLE_LOG_CAP): coarser for short arrays, never too
// small to hold every symbol present, within 5..12. The writer uses it and
// the reader refuses any other.
uint32_t choose_table_log(uint32_t n, uint32_t max_symbol, uint32_t cap) noexcept;

// ---- Pieces of an extent -------------------------------------------------

struct PieceList {
    uint32_t count = 0;
    uint16_t length[MAX_PIECES] = {};
};

// Cuts n rows or columns into pieces of 200; a remainder of at most 100 is
// merged into the last piece, a longer one forms a piece of its own.
PieceList split_extent(uint32_t n) noexcept;

// The longest piece of a list: only the last piece differs from the others.
inline uint32_t longest_piece(const PieceList& pieces) noexcept {
    if (pieces.count == 0) return 0;
    const uint32_t last = pieces.length[pieces.count - 1];
    return last > pieces.length[0] ? last : pieces.length[0];
}

// ---- ChunkHeader ---------------------------------------------------------

using ChunkHeader = uint32_t;

inline constexpr uint32_t COLOUR_MODE_SHIFT = 0, COLOUR_MODE_MASK = 0x1Fu;
inline constexpr uint32_t PREDICTOR_SHIFT = 5, PREDICTOR_MASK = 0x7u;
inline constexpr uint32_t FIRST_SAMPLE_SHIFT = 8, FIRST_SAMPLE_MASK = 0x7FFu;
inline constexpr uint32_t BYTE_SYMBOLS_BIT = 1u << 19;
inline constexpr uint32_t STREAM_MODE_SHIFT = 20, STREAM_MODE_MASK = 0x7u;
inline constexpr uint32_t CHUNK_RESERVED_MASK = 0xFF800000u;  // bits 23..31
inline constexpr uint32_t GRAY_COLOUR_MODE = 1;

enum StreamMode : uint32_t { STREAM_STORED = 0, STREAM_SINGLE_SYMBOL = 1, STREAM_ENTROPY = 2 };

inline uint32_t chunk_colour_mode(ChunkHeader h) {
    return (h >> COLOUR_MODE_SHIFT) & COLOUR_MODE_MASK;
}
inline uint32_t chunk_predictor(ChunkHeader h) {
    return (h >> PREDICTOR_SHIFT) & PREDICTOR_MASK;
}
inline uint32_t chunk_first_sample(ChunkHeader h) {
    return (h >> FIRST_SAMPLE_SHIFT) & FIRST_SAMPLE_MASK;
}
inline bool chunk_byte_symbols(ChunkHeader h) {
    return (h & BYTE_SYMBOLS_BIT) != 0;
}
inline uint32_t chunk_stream_mode(ChunkHeader h) {
    return (h >> STREAM_MODE_SHIFT) & STREAM_MODE_MASK;
}

// The plane coder's fields: bits 5..19 cleared, predictor into 5..7 and the
// zigzagged first sample (cut to 12 bits) into 8..19.
inline ChunkHeader with_plane_fields(ChunkHeader h, uint32_t predictor,
                                     uint32_t first_sample_zigzag) {
    return (h & ~0x000FFFE0u) | (predictor << PREDICTOR_SHIFT) |
           ((first_sample_zigzag & 0xFFFu) << FIRST_SAMPLE_SHIFT);
}
inline ChunkHeader with_byte_symbols(ChunkHeader h, bool byte_symbols) {
    return (h & ~0x00180000u) | (byte_symbols ? BYTE_SYMBOLS_BIT : 0u);
}
inline ChunkHeader with_stream_mode(ChunkHeader h, uint32_t mode) {
    return (h & 0xFF8FFFFFu) | (mode << STREAM_MODE_SHIFT);
}

// ---- Little-endian stores and loads --------------------------------------

inline void store_le16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
// One unaligned 8-byte access each (the tANS coders' flushes and refills).
inline void store_le64(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    std::memcpy(p, &v, 8);
}
inline uint32_t load_le16(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t load_le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// ---- File header ----------------------------------------------------------

// Checks an image description: 1..4 channels (gray, gray + alpha, colour,
// colour + alpha), sides 1..65535 (invalid_image for 0 channels, more than
// four, or a side of 0).
Status validate_image_info(const ImageInfo& info) noexcept;

// Whether an image has the chunks of an alpha plane: gray + alpha or colour + alpha.
inline bool has_alpha(uint32_t channels) {
    return channels == 2 || channels == 4;
}
// The samples of a pixel that are not alpha: 1 (gray) or 3 (colour).
inline uint32_t colour_channels(uint32_t channels) {
    return channels >= 3 ? 3 : 1;
}

// Whether the image is one of the two kinds named by a PNM magic ("P5", "P6"):
// gray or colour without alpha, both sides 9..65535.
bool has_pnm_magic(const ImageInfo& info) noexcept;

// The two characters of the header's magic field for an image: "P5" or "P6"
// where has_pnm_magic, else "T" and the channel count.
const char* header_magic(const ImageInfo& info) noexcept;

void write_file_header(const ImageInfo& info, uint8_t out[FILE_HEADER_BYTES]) noexcept;

// Checks the 17-byte file header and fills `info`: bad_file_header for an
// unknown magic, a side of 0, "P5"/"P6" with a side below 9, or "T1"/"T3"
// with both sides 9 or more (those images are written as "P5"/"P6").
Status read_file_header(const uint8_t* data, size_t size, ImageInfo& info) noexcept;

// ---- Strip length ----------------------------------------------------------

// The longest strip (its record's L) of `rows` x `width` samples a file may
// hold, and the reader accepts: every chunk is at most 2 x tile samples + 3
// bytes (16-bit symbols stored, or an entropy-coded payload that is kept only
// when shorter than that).
size_t max_strip_length(uint32_t width, uint32_t rows, uint32_t channels) noexcept;

}  // namespace tovra
