// The stream chunk writer: one plane's symbol array becomes one plane chunk,
// appended to the strip's buffer:
//
//   [ChunkHeader u32, stream_mode set]  then by mode:
//     0 stored          the n symbols: u8 each (byte path) or u16 each (word path)
//     1 single-symbol   the one symbol: u8 or u16
//     2 entropy-coded   S u32, then S bytes: count header, then tANS bitstream
//                       (with cheap tables: S a varint, the count header's
//                       compact form where shorter)
//
// The entropy-coded form is kept only when it beats the stored one:
// S < n - 1 on the byte path, S < 2n - 2 on the word path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/histogram.hpp"
#include "entropy/normalise.hpp"
#include "entropy/stream_arrays.hpp"
#include "entropy/tans_encoder.hpp"
#include "format/format.hpp"

namespace tovra {

// One strip's compressed bytes, as the chunk writer appends them. `bytes`
// points STRIP_LENGTH_BYTES past the start of the owning allocation, so that
// the strip record (length, then the bytes) is contiguous once the length is
// stored in front of them.
struct StripBuffer {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    size_t capacity = 0;
};

// Scratch for one entropy-coded payload. The byte path's size lets both the
// count header (at most 355 bytes there) and a bitstream of up to n + n/128 + 12
// bytes be written without end checks; the word path's is checked throughout.
inline uint32_t byte_scratch_capacity(uint32_t n) {
    return n + n / 128 + 524;
}
inline uint32_t word_scratch_capacity(uint32_t n) {
    return static_cast<uint32_t>(2.2 * static_cast<double>(n));
}
inline constexpr uint32_t BYTE_SCRATCH_MAX = MAX_PLANE_SYMBOLS + MAX_PLANE_SYMBOLS / 128 + 524;
inline constexpr uint32_t WORD_SCRATCH_MAX = (22u * MAX_PLANE_SYMBOLS) / 10;  // floor(2.2 x 89,999)
static_assert(static_cast<uint32_t>(2.2 * double(MAX_PLANE_SYMBOLS)) == WORD_SCRATCH_MAX,
              "the word scratch capacity must not outgrow its array");

// The most chunks handed over at once: the three planes of a colour tile.
inline constexpr uint32_t MAX_TILE_CHUNKS = 3;
inline constexpr uint32_t SCRATCH_MAX =
    WORD_SCRATCH_MAX > BYTE_SCRATCH_MAX ? WORD_SCRATCH_MAX : BYTE_SCRATCH_MAX;

// Working arrays of the chunk writer, allocated once per run and reused for
// every chunk (nothing is allocated per call). Each chunk of a batch has its
// own table and payload scratch; the tables are consecutive so that the
// two-stream kernel reaches both of its tables through one pointer.
struct EntropyWorkspace {
    uint32_t counts[WORD_ALPHABET];
    LaneCounts lanes;
    WordLaneCounts word_lanes;
    int16_t norm[WORD_ALPHABET];
    TableScratch table_scratch;
    EncodingTable tables[MAX_TILE_CHUNKS];
    uint8_t scratch[MAX_TILE_CHUNKS][SCRATCH_MAX];
    // The coding tools of the file (TOOL_* bits; 0 in layout 1): with cheap
    // tables the size fields are varints, and each entropy-coded chunk takes
    // the shorter of the two count header forms.
    uint32_t tools = 0;
};

// The chunks of one tile (or of neighbouring gray tiles of one size), handed
// over together so that two of their bitstreams can be coded in one loop.
// Chunk k's symbols start at bytes + k * PLANE_CELLS (when
// byte_symbols[k]) or words + k * PLANE_CELLS: the plane coder's arrays.
struct ChunkBatch {
    uint32_t count = 0;  // 1..MAX_TILE_CHUNKS
    uint32_t n = 0;      // symbols of every chunk
    const uint8_t* bytes = nullptr;
    const uint16_t* words = nullptr;
    bool byte_symbols[MAX_TILE_CHUNKS] = {};
    ChunkHeader header[MAX_TILE_CHUNKS] = {};  // each receives its chunk's stream_mode
};

// Appends the batch's chunks in their order, each byte for byte as a batch of
// that chunk alone would append it.
void emit_streams(ChunkBatch& batch, StripBuffer& strip, EntropyWorkspace& ws) noexcept;

}  // namespace tovra
