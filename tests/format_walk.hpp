// Walks a compressed file by the format's own rules, without decoding any
// entropy-coded payload: header, strip records, chunk headers and sizes.
#pragma once

#include <string>
#include <vector>

#include "format/format.hpp"

namespace tovra::test {

struct WalkedChunk {
    ChunkHeader header;
    uint32_t tile_width, tile_height;
    size_t offset;  // of the header word in the file
    size_t bytes;   // the whole chunk
};

struct WalkedFile {
    std::string error;  // empty when every field is in range and every length adds up
    ImageInfo info;
    std::vector<WalkedChunk> chunks;
    size_t strips = 0;
};

inline WalkedFile walk_file(const std::vector<uint8_t>& f) {
    WalkedFile w;
    auto fail = [&](std::string why) {
        w.error = why;
        return w;
    };
    if (f.size() < FILE_HEADER_BYTES || std::string(f.begin(), f.begin() + 11) != "TOVRA 0.7.2")
        return fail("signature");
    const bool colour = f[11] == 'P' && f[12] == '6';
    if (!colour && !(f[11] == 'P' && f[12] == '5')) return fail("magic");
    w.info.channels = colour ? 3 : 1;
    w.info.width = load_le16(&f[13]);
    w.info.height = load_le16(&f[15]);
    if (w.info.width < MIN_IMAGE_SIDE || w.info.height < MIN_IMAGE_SIDE) return fail("size");
    const PieceList strips = split_extent(w.info.height), tiles = split_extent(w.info.width);
    size_t pos = FILE_HEADER_BYTES;
    for (uint32_t s = 0; s < strips.count; ++s, ++w.strips) {
        if (pos + 4 > f.size()) return fail("strip length missing");
        const size_t end = pos + 4 + load_le32(&f[pos]);
        if (end > f.size()) return fail("strip past end");
        pos += 4;
        for (uint32_t t = 0; t < tiles.count; ++t) {
            for (uint32_t c = 0; c < w.info.channels; ++c) {
                if (pos + 4 > end) return fail("chunk header past strip");
                const ChunkHeader h = load_le32(&f[pos]);
                const uint32_t n = uint32_t(tiles.length[t]) * strips.length[s] - 1;
                const size_t width = chunk_byte_symbols(h) ? 1 : 2;
                size_t bytes = 4;
                switch (chunk_stream_mode(h)) {
                    case STREAM_STORED:
                        bytes += width * n;
                        break;
                    case STREAM_SINGLE_SYMBOL:
                        bytes += width;
                        break;
                    case STREAM_ENTROPY:
                        if (pos + 8 > end) return fail("payload size past strip");
                        bytes += 4 + load_le32(&f[pos + 4]);
                        break;
                    default:
                        return fail("stream mode");
                }
                if (h & CHUNK_RESERVED_MASK) return fail("reserved bits");
                if (chunk_predictor(h) > 3) return fail("predictor");
                if (chunk_first_sample(h) > 510) return fail("first sample");
                const uint32_t mode = chunk_colour_mode(h);
                if (colour ? mode > 16 : mode != 1) return fail("colour mode");
                if (c > 0 && mode != chunk_colour_mode(w.chunks.back().header))
                    return fail("colour mode differs within a tile");
                if (pos + bytes > end) return fail("chunk past strip");
                w.chunks.push_back({h, tiles.length[t], strips.length[s], pos, bytes});
                pos += bytes;
            }
        }
        if (pos != end) return fail("strip length is not the sum of its chunks");
    }
    if (pos != f.size()) return fail("bytes after the last strip");
    return w;
}

}  // namespace tovra::test
