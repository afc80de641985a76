// `tovra info`: what a compressed file holds, strip by strip and tile by tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tovra/tovra.hpp"

namespace tovra::cli {

struct ChunkFacts {
    uint32_t predictor;    // 0..3
    uint32_t stream_mode;  // 0 stored, 1 single-symbol, 2 entropy-coded, 3 zero runs
    uint32_t symbol_bits;  // 8 or 16
    uint32_t bytes;        // the whole chunk, header word included
};

struct TileFacts {
    uint32_t first_column, columns;
    uint32_t colour_mode;  // gray files: 1
    std::vector<ChunkFacts> chunks;
};

struct StripFacts {
    uint32_t first_row, rows;
    uint32_t bytes;  // the strip's payload, without its length field
    std::vector<TileFacts> tiles;
};

struct FileFacts {
    ImageInfo info;
    uint64_t bytes = 0;
    std::vector<StripFacts> strips;
    bool decoded = true;  // false: laid out from the size fields alone (inspect_layout)
    // Layout 2: what each tool the header names saves (measured when decoded),
    // and the bytes of each metadata block (0: absent).
    ToolSavings savings;
    uint64_t icc_profile_bytes = 0, exif_bytes = 0, xmp_bytes = 0;
};

// Checks the file as strictly as decoding does (with `canonical`, as
// DecodeOptions::canonical does), then lays out its structure. Returns the
// failure's message, or an empty string.
std::string inspect_file(const uint8_t* data, size_t size, bool canonical, FileFacts& facts);

// Lays out the structure from the header and the size fields alone, without
// decoding a chunk: for a file too large to check in reasonable time. Returns
// the failure's message (a layout that does not add up), or an empty string.
std::string inspect_layout(const uint8_t* data, size_t size, FileFacts& facts);

// The facts as indented text, and as one JSON object, for the file called
// `name`: the header and a summary, and with `tiles` every strip, tile and chunk.
std::string facts_text(const std::string& name, const FileFacts& facts, bool tiles);
std::string facts_json(const std::string& name, const FileFacts& facts, bool tiles);
std::string json_string(const std::string& text);

}  // namespace tovra::cli
