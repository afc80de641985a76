// The structure-aware mutator of the chunks fuzz target: a file parsed into
// strips and chunks, one thing changed, and the file written out again with
// every payload size and strip length made to agree. Random bytes rarely get
// past the strip and chunk lengths; these mutations reach the entropy coder
// and the colour transforms with damaged data. LLVMFuzzerMutate (libFuzzer's
// own byte mutations) changes the byte ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "entropy/count_header.hpp"
#include "entropy/histogram.hpp"
#include "format/chunk_walk.hpp"
#include "format/file_header.hpp"
#include "plane/deep_plane.hpp"
#include "tiling/image_decoder.hpp"
#include "tiling/palette_tile.hpp"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace tovra::fuzz {
using Bytes = std::vector<uint8_t>;

struct Chunk {
    ChunkHeader header = 0;
    uint32_t symbols = 0;     // w*h - 1 of its tile
    Bytes body;               // after the header word; an entropy payload without its size fields
    uint32_t tokens = 0;      // T of a zero-run chunk
    bool copy_block = false;  // a tile's copy block: the header its word, the body its list
    bool palette_head =
        false;  // a palette tile's head: the marker, then its colours; never mutated
};

struct Strip {
    std::vector<Chunk> chunks;
    Bytes rest;  // bytes of the record that do not parse as chunks, kept as they are
};

struct ParsedFile {
    Bytes header;        // the file header (layout 2: with its blocks' bytes)
    uint32_t tools = 0;  // the header's, which fix the size fields' form
    std::vector<Strip> strips;
    Bytes rest;  // bytes after the last strip that parsed
};

// A random number in [0, n).
inline uint32_t below(std::minstd_rand& rng, size_t n) {
    return uint32_t(rng() % n);
}

inline size_t symbol_bytes(ChunkHeader h) {
    return chunk_byte_symbols(h) ? 1 : 2;
}

// Whether a chunk's payload is entropy-coded: its own symbols', or a zero-run chunk's tokens.
inline bool coded(const Chunk& chunk) {
    const uint32_t mode = chunk_stream_mode(chunk.header);
    return !chunk.copy_block && !chunk.palette_head &&
           (mode == STREAM_ENTROPY || mode == STREAM_ZERO_RUNS);
}

// The chunk at `pos` of a strip record of `length` bytes in a file of
// `tools`, when its lengths fit.
inline bool parse_chunk(const uint8_t* p, size_t length, size_t& pos, uint32_t symbols,
                        uint32_t tools, Chunk& chunk) {
    const size_t bytes = chunk_bytes_at(p, length, pos, symbols, tools);
    if (bytes == 0) return false;
    chunk.header = load_le32(p + pos);
    chunk.symbols = symbols;
    size_t start = pos + 4;
    if (coded(chunk)) {
        uint32_t size = 0;
        if (chunk_stream_mode(chunk.header) == STREAM_ZERO_RUNS)
            start += read_size_field(p + start, length - start, tools, chunk.tokens);
        start += read_size_field(p + start, length - start, tools, size);
    }
    chunk.body.assign(p + start, p + pos + bytes);
    pos += bytes;
    return true;
}

// The chunks of one strip record, as far as they parse; the rest kept raw.
inline Strip parse_strip(const uint8_t* p, size_t length, const PieceList& tiles, uint32_t rows,
                         uint32_t channels, uint32_t tools) {
    Strip strip;
    size_t pos = 0;
    bool parsed = true;
    for (uint32_t t = 0; t < tiles.count && parsed; ++t) {
        uint32_t symbols = uint32_t(tiles.length[t]) * rows - 1;
        if (const size_t copies = tile_copy_block_bytes(p, length, pos, tools)) {
            // The tile's chunks carry no symbols for the pixels its spans cover.
            symbols = symbols_after_copy_block(p + pos, copies, symbols);
            Chunk block;
            block.header = load_le32(p + pos);
            block.body.assign(p + pos + 4, p + pos + copies);
            block.copy_block = true;
            strip.chunks.push_back(std::move(block));
            pos += copies;
        }
        // A palette tile's head (marker, colour count, colours) is a chunk of
        // its own, kept whole; its index chunk follows.
        uint32_t planes = channels;
        FileHeader kind;
        kind.info.channels = channels;
        kind.tools = tools;
        if (const size_t head = palette_tile_head_at(kind, p, length, pos)) {
            Chunk palette;
            palette.header = PALETTE_MARKER;
            palette.palette_head = true;
            palette.body.assign(p + pos + 4, p + pos + head);
            strip.chunks.push_back(std::move(palette));
            pos += head;
            planes = 1;
        }
        for (uint32_t c = 0; c < planes && parsed; ++c) {
            Chunk chunk;
            parsed = parse_chunk(p, length, pos, symbols, tools, chunk);
            if (parsed) strip.chunks.push_back(std::move(chunk));
        }
    }
    strip.rest.assign(p + pos, p + length);
    return strip;
}

// Files of 8-bit samples of either layout; a layout 2 file's checksum is
// kept in `rest`.
inline bool parse_file(const uint8_t* data, size_t size, ParsedFile& file) {
    FileHeader header;
    size_t needed = 0;
    if (read_any_file_header(data, size, header, needed) != Status::ok ||
        header.bits_per_sample > 8)
        return false;
    const ImageInfo& info = header.info;
    file.header.assign(data, data + header.bytes);
    file.tools = header.tools;
    const PieceList strips = split_extent(info.height);
    const PieceList tiles = split_extent(info.width);
    size_t pos = header.bytes;
    const size_t end =
        header.layout == LAYOUT_2 && size - pos >= TRAILER_BYTES ? size - TRAILER_BYTES : size;
    for (uint32_t s = 0; s < strips.count; ++s) {
        if (end - pos < 4) break;
        const size_t length = load_le32(data + pos);
        if (length > end - pos - 4) break;
        file.strips.push_back(parse_strip(data + pos + 4, length, tiles, strips.length[s],
                                          info.channels, header.tools));
        pos += 4 + length;
    }
    file.rest.assign(data + pos, data + size);
    return !file.strips.empty();
}

inline void append_le32(Bytes& out, uint32_t v) {
    uint8_t b[4];
    store_le32(b, v);
    out.insert(out.end(), b, b + 4);
}

// The file again, every payload size and strip length from what it holds.
inline Bytes serialise(const ParsedFile& file) {
    Bytes out = file.header;
    for (const Strip& strip : file.strips) {
        Bytes record;
        for (const Chunk& chunk : strip.chunks) {
            const uint32_t list = uint32_t(chunk.body.size()) & COPY_LIST_LENGTH_MASK;
            append_le32(record, chunk.copy_block ? (chunk.header & ~COPY_LIST_LENGTH_MASK) | list
                                                 : chunk.header);
            uint8_t field[8];
            size_t fields = 0;
            if (coded(chunk) && chunk_stream_mode(chunk.header) == STREAM_ZERO_RUNS)
                fields += write_size_field(field, chunk.tokens, file.tools);
            if (coded(chunk))
                fields += write_size_field(field + fields, uint32_t(chunk.body.size()), file.tools);
            record.insert(record.end(), field, field + fields);
            record.insert(record.end(), chunk.body.begin(), chunk.body.end());
        }
        record.insert(record.end(), strip.rest.begin(), strip.rest.end());
        append_le32(out, uint32_t(record.size()));
        out.insert(out.end(), record.begin(), record.end());
    }
    out.insert(out.end(), file.rest.begin(), file.rest.end());
    return out;
}

// The size of the count header at the start of an entropy payload, or 0.
inline size_t count_header_size(const Chunk& chunk, uint32_t tools) {
    static int16_t norm[WORD_ALPHABET];
    CountHeader ch;
    const bool bytes =
        chunk_byte_symbols(chunk.header) && chunk_stream_mode(chunk.header) == STREAM_ENTROPY;
    const bool cheap = (tools & TOOL_CHEAP_TABLES) != 0;
    if (read_count_header(chunk.body.data(), chunk.body.size(),
                          bytes ? BYTE_ALPHABET : WORD_ALPHABET, norm, ch, cheap) != Status::ok)
        return 0;
    return ch.size;
}

// Lets libFuzzer's own mutations loose on body[from, to), which may grow or shrink.
inline void mutate_range(Bytes& body, size_t from, size_t to) {
    Bytes part(body.begin() + long(from), body.begin() + long(to));
    const size_t room = part.size() + 16;
    part.resize(room);
    part.resize(LLVMFuzzerMutate(part.data(), to - from, room));
    body.erase(body.begin() + long(from), body.begin() + long(to));
    body.insert(body.begin() + long(from), part.begin(), part.end());
}

// A new body for a chunk whose stream mode or symbol width changed, made
// from the old one's bytes so that it stays a plausible payload.
inline void refit_body(Chunk& chunk) {
    size_t want = 0;
    switch (chunk_stream_mode(chunk.header)) {
        case STREAM_STORED:
            want = symbol_bytes(chunk.header) * chunk.symbols;
            break;
        case STREAM_SINGLE_SYMBOL:
            want = symbol_bytes(chunk.header);
            break;
        default:
            return;  // an entropy payload or an invalid mode: any length
    }
    if (chunk.body.empty()) chunk.body.push_back(0);
    Bytes body(want);
    for (size_t i = 0; i < want; ++i) body[i] = chunk.body[i % chunk.body.size()];
    chunk.body.swap(body);
}

// One field of a chunk header set to a value just inside or outside its range.
inline void mutate_header_field(Chunk& chunk, std::minstd_rand& rng) {
    ChunkHeader& h = chunk.header;
    const ChunkHeader before = h;
    switch (below(rng, 6)) {
        case 0:
            h = with_chunk_field(h, CHUNK_COLOUR_MODE, below(rng, 18));
            break;
        case 1:
            h = with_chunk_field(h, CHUNK_PREDICTOR, below(rng, 5));
            break;
        case 2: {
            const uint32_t v = below(rng, 4) == 0 ? 509 + below(rng, 4) : below(rng, 511);
            h = with_chunk_field(h, CHUNK_FIRST_SAMPLE, v);
            break;
        }
        case 3:
            h ^= BYTE_SYMBOLS_BIT;
            break;
        case 4:
            h = with_stream_mode(h, below(rng, 4));
            break;
        default:
            h ^= 1u << (23 + below(rng, 9));
            break;  // a reserved bit
    }
    if (chunk_stream_mode(h) != chunk_stream_mode(before) ||
        chunk_byte_symbols(h) != chunk_byte_symbols(before))
        refit_body(chunk);
}

// The first field of a count header: its table log one up or down, or
// (with cheap tables) its form switched, the bits behind it kept.
inline void mutate_table_field(Chunk& chunk, std::minstd_rand& rng, uint32_t tools) {
    if (chunk.body.empty()) return;
    uint8_t& first = chunk.body[0];
    const uint32_t field = first & 0xFu;
    const uint32_t changed = (tools & TOOL_CHEAP_TABLES) != 0 && below(rng, 2) ? field ^ 8u
                             : below(rng, 2)                                   ? field + 1
                                                                               : field - 1;
    first = static_cast<uint8_t>((first & 0xF0u) | (changed & 0xFu));
}

inline void mutate_entropy_payload(Chunk& chunk, std::minstd_rand& rng, uint32_t tools) {
    const size_t header = count_header_size(chunk, tools);
    if (chunk_stream_mode(chunk.header) == STREAM_ZERO_RUNS && below(rng, 4) == 0) {
        chunk.tokens += below(rng, 2) ? 1u : uint32_t(-1);  // T one off
    } else if (below(rng, 5) == 0) {
        mutate_table_field(chunk, rng, tools);
    } else if (header > 0 && below(rng, 2) == 0) {
        mutate_range(chunk.body, 0, header);  // the counts
    } else if (chunk.body.size() > header) {
        // The bitstream: mostly its last bytes, where the final state lies.
        const size_t last4 = chunk.body.size() - header > 4 ? chunk.body.size() - 4 : header;
        const size_t from = below(rng, 2) ? header : last4;
        mutate_range(chunk.body, from, chunk.body.size());
    } else {
        mutate_range(chunk.body, 0, chunk.body.size());
    }
}

// The image's width or height moved to a nearby size or a tile boundary, or
// another magic: the strips stay as they were.
inline void mutate_image_header(Bytes& header, std::minstd_rand& rng) {
    static const uint32_t sizes[] = {0, 1, 2, 8, 9, 10, 199, 200, 201, 300, 301, 401, 65535};
    static const char magics[][3] = {"P5", "P6", "T1", "T2", "T3", "T4"};
    uint8_t* field = header.data() + (below(rng, 2) ? 13 : 15);
    const uint32_t step = below(rng, 2) ? 1u : 0xFFFFu;  // one up or one down
    switch (below(rng, 3)) {
        case 0:
            store_le16(field, load_le16(field) + step);
            break;
        case 1:
            store_le16(field, sizes[below(rng, sizeof sizes / sizeof sizes[0])]);
            break;
        default: {
            const char* magic = magics[below(rng, sizeof magics / sizeof magics[0])];
            header[11] = uint8_t(magic[0]);
            header[12] = uint8_t(magic[1]);
            break;
        }
    }
}

inline Chunk* pick_chunk(ParsedFile& file, std::minstd_rand& rng) {
    size_t total = 0;
    for (const Strip& s : file.strips)
        for (const Chunk& c : s.chunks) total += !c.palette_head;
    if (total == 0) return nullptr;
    size_t k = below(rng, total);
    for (Strip& s : file.strips)
        for (Chunk& c : s.chunks) {
            if (c.palette_head) continue;
            if (k == 0) return &c;
            --k;
        }
    return nullptr;
}

// What mutate_structure changed. Only the last two (and a header field set
// to the invalid stream mode 3) leave lengths that disagree with the layout.
enum class Mutation {
    none,
    header_field,
    entropy_payload,
    symbol,
    chunk_copied,
    copy_span,
    image_header,
    strip_end,
};

// One field of one span of a copy block's list (a gap, a length and kind,
// or a distance) moved by one or set to 0, the list written again in
// varints, so that the reader's checks of places, sources and fills are met
// by lists that still parse.
inline void mutate_copy_span(Chunk& block, std::minstd_rand& rng) {
    // The varints as far as they parse (a coded list's M and C, then bytes
    // of its chunk); the rest is kept as it is.
    std::vector<uint32_t> fields;
    const uint8_t* at = block.body.data();
    size_t left = block.body.size();
    while (left > 0) {
        uint32_t value = 0;
        const uint32_t used = read_varint(at, left, 3, value);
        if (used == 0) break;
        fields.push_back(value);
        at += used, left -= used;
    }
    if (fields.empty()) return;
    const std::vector<uint8_t> rest(at, at + left);
    uint32_t& field = fields[below(rng, uint32_t(fields.size()))];
    // Each way changes the value: one up, one down, or to 0 (from 0, to 2).
    const uint32_t how = below(rng, 3);
    field = how == 0 ? field + 1 : how == 1 ? (field > 0 ? field - 1 : 1) : (field > 0 ? 0 : 2);
    block.body.clear();
    for (const uint32_t value : fields) {
        uint8_t bytes[5];
        const uint32_t n = write_varint(bytes, value);
        block.body.insert(block.body.end(), bytes, bytes + n);
    }
    block.body.insert(block.body.end(), rest.begin(), rest.end());
}

// Changes one thing in the parsed file.
inline Mutation mutate_structure(ParsedFile& file, std::minstd_rand& rng) {
    Chunk* chunk = pick_chunk(file, rng);
    const uint32_t choice = below(rng, 16);
    if (choice == 0) {
        mutate_image_header(file.header, rng);
        return Mutation::image_header;
    }
    if (!chunk) return Mutation::none;
    if (choice <= 3) {
        mutate_header_field(*chunk, rng);
        return Mutation::header_field;
    }
    if (choice <= 10 && chunk->copy_block) {
        mutate_copy_span(*chunk, rng);
        return Mutation::copy_span;
    }
    if (choice <= 10 && coded(*chunk)) {
        mutate_entropy_payload(*chunk, rng, file.tools);
        return Mutation::entropy_payload;
    }
    if (choice <= 12 && !chunk->body.empty()) {
        // A stored or single symbol, or any byte of a payload, changed in place.
        const size_t at = below(rng, chunk->body.size());
        const uint32_t flipped = chunk->body[at] ^ (1u << below(rng, 8));
        chunk->body[at] = static_cast<uint8_t>(below(rng, 3) == 0 ? flipped : below(rng, 256));
        return Mutation::symbol;
    }
    if (choice <= 14) {
        // Another chunk's header and payload in this one's place.
        const Chunk* other = pick_chunk(file, rng);
        // A copy block opens a tile: one in a plane's place would move the tile's framing.
        if (other->copy_block != chunk->copy_block) return Mutation::none;
        const uint32_t symbols = chunk->symbols;
        *chunk = *other;
        chunk->symbols = symbols;
        if (chunk_stream_mode(chunk->header) == STREAM_STORED) refit_body(*chunk);
        return Mutation::chunk_copied;
    }
    // The strip ends early or holds bytes its chunks do not account for.
    Strip& strip = file.strips[below(rng, file.strips.size())];
    if (!strip.chunks.empty() && below(rng, 2)) {
        strip.chunks.pop_back();
    } else {
        strip.rest.push_back(static_cast<uint8_t>(below(rng, 256)));
    }
    return Mutation::strip_end;
}

// ---- Files of deep samples ----------------------------------------------------
//
// A layout 2 file of 9..16 bits: the header, strip records of deep chunks,
// the checksum. The checksum is checked last, so a change inside a strip
// still reaches the token chunks, the raw bits, the predictors, the colour
// modes and the shifts; the mutations keep every strip length in agreement.

struct DeepFile {
    Bytes header;               // with its blocks' bytes
    std::vector<Bytes> strips;  // each record's bytes after its length field
    Bytes trailer;              // the checksum, and anything after it
};

inline bool parse_deep_file(const uint8_t* data, size_t size, DeepFile& file) {
    FileHeader header;
    size_t needed = 0;
    if (read_any_file_header(data, size, header, needed) != Status::ok ||
        header.bits_per_sample <= 8)
        return false;
    file.header.assign(data, data + header.bytes);
    size_t pos = header.bytes;
    const PieceList strips = split_extent(header.info.height);
    for (uint32_t i = 0; i < strips.count; ++i) {
        if (size - pos < STRIP_LENGTH_BYTES) return false;
        const uint32_t length = load_le32(data + pos);
        if (size - pos - STRIP_LENGTH_BYTES < length) return false;
        file.strips.emplace_back(data + pos + 4, data + pos + 4 + length);
        pos += STRIP_LENGTH_BYTES + length;
    }
    file.trailer.assign(data + pos, data + size);
    return true;
}

inline Bytes serialise(const DeepFile& file) {
    Bytes out = file.header;
    for (const Bytes& strip : file.strips) {
        append_le32(out, uint32_t(strip.size()));
        out.insert(out.end(), strip.begin(), strip.end());
    }
    out.insert(out.end(), file.trailer.begin(), file.trailer.end());
    return out;
}

// Changes one thing: a field of a strip's first chunk word (colour mode,
// predictor, shift, first sample), a byte of a strip, a run of bytes through
// libFuzzer's mutations, or the maxval; false when the file has no strip.
inline bool mutate_deep_file(DeepFile& file, std::minstd_rand& rng) {
    if (file.strips.empty()) return false;
    Bytes& strip = file.strips[below(rng, file.strips.size())];
    const uint32_t choice = below(rng, 8);
    if (choice == 0 && file.header.size() >= 19 && (file.header[13] >> 2 & 0xFu) + 1 > 8) {
        file.header[17 + below(rng, 2)] ^= uint8_t(1u << below(rng, 8));  // the maxval
        return true;
    }
    if (choice <= 3 && strip.size() >= 4) {
        static const uint32_t fields[][2] = {
            {0, 5}, {5, 2}, {DEEP_SHIFT_SHIFT, 4}, {DEEP_FIRST_SHIFT, 19}};
        const auto& field = fields[below(rng, 4)];
        uint32_t word = load_le32(strip.data());
        word ^= (1u << (field[0] + below(rng, field[1])));
        store_le32(strip.data(), word);
        return true;
    }
    if (choice <= 5 && !strip.empty()) {
        strip[below(rng, strip.size())] ^= uint8_t(1u << below(rng, 8));
        return true;
    }
    const size_t size = strip.size();
    strip.resize(size + 16 + size / 8);
    strip.resize(LLVMFuzzerMutate(strip.data(), size, strip.size()));
    return true;
}

}  // namespace tovra::fuzz
