// The reading side of the tiling: a strip record's chunks back into samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/chunk_reader.hpp"
#include "format/format.hpp"
#include "tiling/copy_list.hpp"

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
    // The coding tools the file may use (TOOL_* bits; 0 in layout 1), set by
    // the image decoder before it decodes with this workspace.
    uint32_t tools = 0;
    // The current tile's copies, while a tile that a copy block opens is
    // read: its chunks then carry the symbols of the other pixels only.
    CopyList copies;
    uint8_t list_bytes[MAX_PLANE_SYMBOLS];  // a coded list's bytes
    bool copying = false;
    uint32_t copied = 0;  // the pixels the copies cover
};

// The size of a tile (or of a whole strip): its columns and rows.
struct TileShape {
    uint32_t width = 0;
    uint32_t rows = 0;
};

// Where a tile's samples go: row y at ptr + y x stride.
struct TileTarget {
    uint8_t* ptr = nullptr;
    size_t stride = 0;
};

// Samples of a colour-mode plane: the differences span -255..255, the others 0..255.
inline bool is_difference_plane(PlaneId id) {
    return id == PLANE_R_MINUS_G || id == PLANE_R_MINUS_B || id == PLANE_G_MINUS_B;
}

// Decodes the chunks of one tile of `shape` (pixels of `channels` samples:
// its colour or gray chunks, then its alpha chunk when channels is 2 or 4)
// at the cursor into `dst`, and moves the cursor past them. decode_strip is
// this for each tile in turn; tiles whose starts are known can so be decoded
// in any order.
Status decode_tile(ChunkCursor& chunks, TileShape shape, uint32_t channels, TileTarget dst,
                   TileReadWorkspace& ws) noexcept;

// Moves the cursor past the chunks of one tile by their size fields alone (no
// other field is checked) and returns true, or returns false when they do not
// fit in the record (`tools`: the file's). Where decode_tile succeeds, it
// ends where this does.
bool skip_tile_chunks(ChunkCursor& chunks, TileShape shape, uint32_t channels,
                      uint32_t tools) noexcept;

// Decodes the payload of one strip record (the chunks of its tiles) into
// strip.rows x strip.width x channels samples, row after row.
Status decode_strip(ChunkCursor record, TileShape strip, uint32_t channels, uint8_t* samples,
                    TileReadWorkspace& ws) noexcept;

}  // namespace tovra
