// The reading side of the tiling: a strip record's chunks back into samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/chunk_reader.hpp"
#include "format/format.hpp"

namespace tovra {

struct TileReadWorkspace {
    int16_t planes[PLANE_ID_COUNT][PLANE_CELLS];
    // One symbol array and table per chunk of a tile decoded side by side;
    // a chunk read alone uses the first.
    uint16_t symbols[MAX_JOINT_STREAMS][PLANE_CELLS];
    ByteDecodingTable tables[MAX_JOINT_STREAMS];
    WordDecodingTable word_tables[MAX_JOINT_STREAMS];  // for the word streams, by symbol array
    EntropyDecodeWorkspace entropy;
    // The R G B bytes of a colour + alpha tile before its alpha joins them,
    // rows 3 x tile width apart.
    uint8_t colour_bytes[3 * PLANE_CELLS];
};

// Samples of a colour-mode plane: the differences span -255..255, the others 0..255.
inline bool is_difference_plane(PlaneId id) {
    return id == PLANE_R_MINUS_G || id == PLANE_R_MINUS_B || id == PLANE_G_MINUS_B;
}

// Decodes the chunks of one tile (tw x rows pixels of `channels` samples, its
// colour or gray chunks followed by its alpha chunk when channels is 2 or 4) that start at
// payload[pos], `length` bytes being the strip record's payload, into dst (rows `stride` bytes
// apart), and moves pos past them. decode_strip is this for each tile in turn; tiles whose starts
// are known can so be decoded in any order.
Status decode_tile(const uint8_t* payload, size_t length, size_t& pos, uint32_t tw, uint32_t rows,
                   uint32_t channels, uint8_t* dst, size_t stride, TileReadWorkspace& ws) noexcept;

// Moves pos past the chunks of one tile by their size fields alone (no other
// field is checked) and returns true, or returns false when they do not fit in
// `length`. Where decode_tile succeeds, it ends where this does.
bool skip_tile_chunks(const uint8_t* payload, size_t length, size_t& pos, uint32_t tw,
                      uint32_t rows, uint32_t channels) noexcept;

// Decodes the payload of one strip record (`length` bytes, the chunks of its
// tiles) into rows x width x channels samples.
Status decode_strip(const uint8_t* payload, size_t length, uint32_t width, uint32_t rows,
                    uint32_t channels, uint8_t* samples, TileReadWorkspace& ws) noexcept;

}  // namespace tovra
