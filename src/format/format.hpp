// The compressed layout, every byte of a file. Integers are unsigned
// little-endian; bit 0 is the least significant. docs/format.md gives the
// rules behind each field and worked examples.
//
//   file := file header, then one strip record per strip, top to bottom,
//           and nothing after the last
//
//   file header (17 bytes)
//   0                      11          13         15         17
//   +----------------------+-----------+----------+----------+
//   |    "TOVRA 0.7.2"     |   magic   |  width   |  height  |
//   |    no terminator     |  2 bytes  |   u16    |   u16    |
//   +----------------------+-----------+----------+----------+
//     magic  "P5" gray, "P6" colour (R, G, B)         both sides 9..65535
//            "T1" gray, "T3" colour                   a side of 1..8
//            "T2" gray + alpha, "T4" colour + alpha   any sides 1..65535
//
//   strip record
//   0          4                                          4 + L
//   +----------+----------------------------------------------+
//   |  L  u32  | L bytes: the plane chunks of the strip's     |
//   |          | tiles, left to right, nothing between them   |
//   +----------+----------------------------------------------+
//     1 chunk a gray tile, 3 a colour tile in its colour mode's order, then
//     the alpha chunk of a kind with alpha (coded as a gray plane)
//
//   plane chunk, by the header's stream_mode and byte_symbols
//   0 stored          +--------+--------------------------------+
//                     | header | N symbols, u8 each or u16 each |
//                     +--------+--------------------------------+
//   1 single symbol   +--------+-----------------------+
//                     | header | the symbol, u8 or u16 |
//                     +--------+-----------------------+
//   2 entropy-coded   +--------+-------+--------------+----------------+
//                     | header | S u32 | count header | tANS bitstream |
//                     +--------+-------+--------------+----------------+
//                                      '---------- S bytes ----------'
//   3 zero runs       +--------+-------+-------+--------------+----------------+
//     (layout 2 only) | header | T u32 | S u32 | count header | tANS bitstream |
//                     +--------+-------+-------+--------------+----------------+
//                       T tokens, symbols and runs of zeros (entropy/zero_runs.hpp)
//     header: the ChunkHeader word, u32 (its bits below); T and S are varints
//     in a layout 2 file with cheap tables (format/chunk_walk.hpp)
//
// Strips are split_extent(height) rows tall, tiles split_extent(width) columns
// wide; a plane of a w x h tile carries N = w*h - 1 symbols: row 0 (columns
// 1..w-1), then column 0 (rows 1..h-1), then the interior row by row. A 1 x 1
// tile has N = 0: its chunk is the header word alone (stored, byte_symbols 1).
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

// The sides of an image the "P5"/"P6" kinds hold (up to MAX_IMAGE_SIDE, in
// tovra/tovra.hpp); the others take 1..8 too.
inline constexpr uint32_t MIN_IMAGE_SIDE = 9;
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
//
//   31          23 22         20       19       18           8 7         5 4           0
//  +--------------+-------------+--------------+--------------+-----------+-------------+
//  |   reserved   | stream_mode | byte_symbols | first_sample | predictor | colour_mode |
//  |  9 bits, 0   |     0..2    |    0 / 1     |    0..510    |    0..3   |    0..16    |
//  +--------------+-------------+--------------+--------------+-----------+-------------+
//    stream_mode   the chunk's form: 0 stored, 1 single symbol, 2 entropy-coded
//    byte_symbols  1: every symbol is a byte; 0: u16 symbols, one at least 256 or more
//    first_sample  zigzag16 of the plane's sample (0, 0)
//    predictor     the interior's predictor; 0 for a plane of one row or column
//    colour_mode   the tile's colour mode in its three colour chunks; 1 in gray and
//                  alpha chunks (GRAY_COLOUR_MODE)

using ChunkHeader = uint32_t;

// A field of the header word: `width` bits from bit `shift` up.
struct ChunkField {
    uint32_t shift;
    uint32_t width;
};

inline constexpr ChunkField CHUNK_COLOUR_MODE{0, 5};
inline constexpr ChunkField CHUNK_PREDICTOR{5, 3};
inline constexpr ChunkField CHUNK_FIRST_SAMPLE{8, 11};
inline constexpr ChunkField CHUNK_BYTE_SYMBOLS{19, 1};
inline constexpr ChunkField CHUNK_STREAM_MODE{20, 3};
inline constexpr ChunkField CHUNK_RESERVED{23, 9};

// A field's largest value, and its bits in place in the word.
constexpr uint32_t field_max(ChunkField f) {
    return (1u << f.width) - 1;
}
constexpr uint32_t field_mask(ChunkField f) {
    return field_max(f) << f.shift;
}
constexpr uint32_t field_end(ChunkField f) {
    return f.shift + f.width;
}
static_assert(CHUNK_COLOUR_MODE.shift == 0 &&
                  field_end(CHUNK_COLOUR_MODE) == CHUNK_PREDICTOR.shift &&
                  field_end(CHUNK_PREDICTOR) == CHUNK_FIRST_SAMPLE.shift &&
                  field_end(CHUNK_FIRST_SAMPLE) == CHUNK_BYTE_SYMBOLS.shift &&
                  field_end(CHUNK_BYTE_SYMBOLS) == CHUNK_STREAM_MODE.shift &&
                  field_end(CHUNK_STREAM_MODE) == CHUNK_RESERVED.shift &&
                  field_end(CHUNK_RESERVED) == 32,
              "the fields tile the word, each where the one below ends");

inline constexpr uint32_t BYTE_SYMBOLS_BIT = field_mask(CHUNK_BYTE_SYMBOLS);
inline constexpr uint32_t CHUNK_RESERVED_MASK = field_mask(CHUNK_RESERVED);
inline constexpr uint32_t GRAY_COLOUR_MODE = 1;

// STREAM_ZERO_RUNS: layout 2 files with the zero-runs tool only (entropy/zero_runs.hpp).
enum StreamMode : uint32_t {
    STREAM_STORED = 0,
    STREAM_SINGLE_SYMBOL = 1,
    STREAM_ENTROPY = 2,
    STREAM_ZERO_RUNS = 3
};
// Not a plane chunk: the word of a copy block (tiling/copy_blocks.hpp), which
// holds the length of its list in its low bits, in files with the copies tool.
inline constexpr uint32_t STREAM_COPIES = 4;
inline constexpr uint32_t COPY_LIST_LENGTH_MASK = (1u << 20) - 1;
inline constexpr uint32_t COPY_LIST_CODED = 1u << 23;  // the list as a byte chunk

constexpr uint32_t chunk_field(ChunkHeader h, ChunkField f) {
    return (h >> f.shift) & field_max(f);
}
// The word with field f set to `value` cut to the field's width: the other
// fields keep their bits, whatever the order the fields are set in.
constexpr ChunkHeader with_chunk_field(ChunkHeader h, ChunkField f, uint32_t value) {
    return (h & ~field_mask(f)) | ((value & field_max(f)) << f.shift);
}

inline uint32_t chunk_colour_mode(ChunkHeader h) {
    return chunk_field(h, CHUNK_COLOUR_MODE);
}
inline uint32_t chunk_predictor(ChunkHeader h) {
    return chunk_field(h, CHUNK_PREDICTOR);
}
inline uint32_t chunk_first_sample(ChunkHeader h) {
    return chunk_field(h, CHUNK_FIRST_SAMPLE);
}
inline bool chunk_byte_symbols(ChunkHeader h) {
    return chunk_field(h, CHUNK_BYTE_SYMBOLS) != 0;
}
inline uint32_t chunk_stream_mode(ChunkHeader h) {
    return chunk_field(h, CHUNK_STREAM_MODE);
}

// The encoder's stages, each setting its own fields of a word that starts as
// the tile's colour mode: the plane coder's predictor and zigzagged first
// sample, the symbol width the residuals came out in, the chunk writer's
// stream mode.
inline ChunkHeader with_plane_fields(ChunkHeader h, uint32_t predictor,
                                     uint32_t first_sample_zigzag) {
    return with_chunk_field(with_chunk_field(h, CHUNK_PREDICTOR, predictor), CHUNK_FIRST_SAMPLE,
                            first_sample_zigzag);
}
inline ChunkHeader with_byte_symbols(ChunkHeader h, bool byte_symbols) {
    return with_chunk_field(h, CHUNK_BYTE_SYMBOLS, byte_symbols ? 1u : 0u);
}
inline ChunkHeader with_stream_mode(ChunkHeader h, uint32_t mode) {
    return with_chunk_field(h, CHUNK_STREAM_MODE, mode);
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
