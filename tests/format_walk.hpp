// Walks a compressed file by the format's own rules, without decoding any
// entropy-coded payload: the chunk walk of the library (header, strip records,
// chunk sizes), then each chunk header's fields checked against its place.
#pragma once

#include <string>
#include <vector>

#include "format/chunk_walk.hpp"
#include "format/format.hpp"

namespace tovra::test {

struct WalkedChunk {
    ChunkHeader header;
    uint32_t tile_width, tile_height;
    size_t offset;   // of the header word in the file
    size_t bytes;    // the whole chunk
    uint32_t plane;  // within its tile: the colour planes, then alpha
};

struct WalkedFile {
    std::string error;  // empty when every field is in range and every length adds up
    ImageInfo info;
    std::vector<WalkedChunk> chunks;
    size_t strips = 0;
};

inline const char* walk_stop_text(WalkStop stop) {
    switch (stop) {
        case WalkStop::end:
            return "";
        case WalkStop::file_header:
            return "file header";
        case WalkStop::checksum_missing:
            return "checksum missing";
        case WalkStop::strip_length_missing:
            return "strip length missing";
        case WalkStop::strip_past_end:
            return "strip past end";
        case WalkStop::chunk_past_strip:
            return "chunk past strip";
        case WalkStop::strip_length_differs:
            return "strip length is not the sum of its chunks";
        case WalkStop::trailing_bytes:
            return "bytes after the last strip";
    }
    return "?";
}

// The fields of one chunk header that its place fixes; empty when they hold.
inline std::string chunk_field_error(const ImageInfo& info, const ChunkPlace& c,
                                     const WalkedChunk* previous) {
    const ChunkHeader h = c.header;
    if (h & CHUNK_RESERVED_MASK) return "reserved bits";
    if (chunk_predictor(h) > 3) return "predictor";
    if (chunk_first_sample(h) > 510) return "first sample";
    const uint32_t mode = chunk_colour_mode(h);
    const bool colour_plane = colour_channels(info.channels) == 3 && c.plane < 3;
    if (colour_plane ? mode > 16 : mode != GRAY_COLOUR_MODE) return "colour mode";
    if (colour_plane && c.plane > 0 && mode != chunk_colour_mode(previous->header))
        return "colour mode differs within a tile";
    return "";
}

inline WalkedFile walk_file(const std::vector<uint8_t>& f) {
    WalkedFile w;
    const WalkStop stop = walk_chunks(
        f.data(), f.size(), w.info, [&](uint32_t, size_t, uint32_t, size_t) { ++w.strips; },
        [&](const ChunkPlace& c) {
            if (!w.error.empty()) return;
            w.error = chunk_field_error(w.info, c, w.chunks.empty() ? nullptr : &w.chunks.back());
            w.chunks.push_back({c.header, c.tile_width, c.tile_height, c.offset, c.bytes, c.plane});
        });
    if (w.error.empty()) w.error = walk_stop_text(stop);
    return w;
}

}  // namespace tovra::test
