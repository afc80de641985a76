// The decode target with a mutator that knows the file's structure. Random
// bytes rarely get past the strip and chunk lengths, so the plain decode
// target spends its time on framing errors. Here a valid file is parsed into
// strips and chunks, one field is changed (a chunk header's field, the bytes
// of a count header or of a bitstream, a stored symbol, a whole chunk copied
// from elsewhere, the image's size), and the file is written out again with
// every payload size and strip length made to agree, so that the decoder gets
// as far as the entropy coder and the colour transforms with damaged data.
// Each input is decoded on one thread and on three, which must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "entropy/count_header.hpp"
#include "entropy/histogram.hpp"
#include "format/format.hpp"
#include "parallel/parallel_coder.hpp"
#include "tiling/image_decoder.hpp"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

// Only a libFuzzer build mutates; the replay build runs the kept inputs.
#ifdef TOVRA_FUZZ_MUTATOR
namespace {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    tovra::ChunkHeader header = 0;
    uint32_t symbols = 0;  // w*h - 1 of its tile
    Bytes body;            // after the header word; an entropy payload without its size field
};

struct Strip {
    std::vector<Chunk> chunks;
    Bytes rest;  // bytes of the record that do not parse as chunks, kept as they are
};

struct ParsedFile {
    Bytes header;  // the 17-byte file header
    std::vector<Strip> strips;
    Bytes rest;  // bytes after the last strip that parsed
};

// A random number in [0, n).
uint32_t below(std::minstd_rand& rng, size_t n) { return uint32_t(rng() % n); }

size_t symbol_bytes(tovra::ChunkHeader h) { return tovra::chunk_byte_symbols(h) ? 1 : 2; }

// The chunk at `pos` of a strip record of `length` bytes, when its lengths fit.
bool parse_chunk(const uint8_t* p, size_t length, size_t& pos, uint32_t symbols, Chunk& chunk) {
    if (length - pos < 4) return false;
    chunk.header = tovra::load_le32(p + pos);
    chunk.symbols = symbols;
    size_t start = pos + 4, size = 0;
    switch (tovra::chunk_stream_mode(chunk.header)) {
        case tovra::STREAM_STORED: size = symbol_bytes(chunk.header) * symbols; break;
        case tovra::STREAM_SINGLE_SYMBOL: size = symbol_bytes(chunk.header); break;
        case tovra::STREAM_ENTROPY:
            if (length - start < 4) return false;
            size = tovra::load_le32(p + start);
            start += 4;
            break;
        default: return false;
    }
    if (size > length - start) return false;
    chunk.body.assign(p + start, p + start + size);
    pos = start + size;
    return true;
}

// The chunks of one strip record, as far as they parse; the rest kept raw.
Strip parse_strip(const uint8_t* p, size_t length, const tovra::PieceList& tiles, uint32_t rows,
                  uint32_t channels) {
    Strip strip;
    size_t pos = 0;
    bool parsed = true;
    for (uint32_t t = 0; t < tiles.count && parsed; ++t)
        for (uint32_t c = 0; c < channels && parsed; ++c) {
            Chunk chunk;
            parsed = parse_chunk(p, length, pos, uint32_t(tiles.length[t]) * rows - 1, chunk);
            if (parsed) strip.chunks.push_back(std::move(chunk));
        }
    strip.rest.assign(p + pos, p + length);
    return strip;
}

bool parse_file(const uint8_t* data, size_t size, ParsedFile& file) {
    tovra::ImageInfo info;
    if (tovra::read_file_header(data, size, info) != tovra::Status::ok) return false;
    file.header.assign(data, data + tovra::FILE_HEADER_BYTES);
    const tovra::PieceList strips = tovra::split_extent(info.height);
    const tovra::PieceList tiles = tovra::split_extent(info.width);
    size_t pos = tovra::FILE_HEADER_BYTES;
    for (uint32_t s = 0; s < strips.count; ++s) {
        if (size - pos < 4) break;
        const size_t length = tovra::load_le32(data + pos);
        if (length > size - pos - 4) break;
        file.strips.push_back(
            parse_strip(data + pos + 4, length, tiles, strips.length[s], info.channels));
        pos += 4 + length;
    }
    file.rest.assign(data + pos, data + size);
    return !file.strips.empty();
}

void append_le32(Bytes& out, uint32_t v) {
    uint8_t b[4];
    tovra::store_le32(b, v);
    out.insert(out.end(), b, b + 4);
}

// The file again, every payload size and strip length from what it holds.
Bytes serialise(const ParsedFile& file) {
    Bytes out = file.header;
    for (const Strip& strip : file.strips) {
        Bytes record;
        for (const Chunk& chunk : strip.chunks) {
            append_le32(record, chunk.header);
            if (tovra::chunk_stream_mode(chunk.header) == tovra::STREAM_ENTROPY)
                append_le32(record, uint32_t(chunk.body.size()));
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
size_t count_header_size(const Chunk& chunk) {
    static int16_t norm[tovra::WORD_ALPHABET];
    tovra::CountHeader ch;
    const uint32_t alphabet =
        tovra::chunk_byte_symbols(chunk.header) ? tovra::BYTE_ALPHABET : tovra::WORD_ALPHABET;
    if (tovra::read_count_header(chunk.body.data(), chunk.body.size(), alphabet, norm, ch) !=
        tovra::Status::ok)
        return 0;
    return ch.size;
}

// Lets libFuzzer's own mutations loose on body[from, to), which may grow or shrink.
void mutate_range(Bytes& body, size_t from, size_t to) {
    Bytes part(body.begin() + long(from), body.begin() + long(to));
    const size_t room = part.size() + 16;
    part.resize(room);
    part.resize(LLVMFuzzerMutate(part.data(), to - from, room));
    body.erase(body.begin() + long(from), body.begin() + long(to));
    body.insert(body.begin() + long(from), part.begin(), part.end());
}

// A new body for a chunk whose stream mode or symbol width changed, made
// from the old one's bytes so that it stays a plausible payload.
void refit_body(Chunk& chunk) {
    size_t want = 0;
    switch (tovra::chunk_stream_mode(chunk.header)) {
        case tovra::STREAM_STORED: want = symbol_bytes(chunk.header) * chunk.symbols; break;
        case tovra::STREAM_SINGLE_SYMBOL: want = symbol_bytes(chunk.header); break;
        default: return;  // an entropy payload or an invalid mode: any length
    }
    if (chunk.body.empty()) chunk.body.push_back(0);
    Bytes body(want);
    for (size_t i = 0; i < want; ++i) body[i] = chunk.body[i % chunk.body.size()];
    chunk.body.swap(body);
}

// One field of a chunk header set to a value just inside or outside its range.
void mutate_header_field(Chunk& chunk, std::minstd_rand& rng) {
    using namespace tovra;
    ChunkHeader& h = chunk.header;
    const ChunkHeader before = h;
    switch (below(rng, 6)) {
        case 0: h = (h & ~(COLOUR_MODE_MASK << COLOUR_MODE_SHIFT)) | (below(rng, 18)); break;
        case 1:
            h = (h & ~(PREDICTOR_MASK << PREDICTOR_SHIFT)) | (below(rng, 5) << PREDICTOR_SHIFT);
            break;
        case 2: {
            const uint32_t v = below(rng, 4) == 0 ? 509 + below(rng, 4) : below(rng, 511);
            h = (h & ~(FIRST_SAMPLE_MASK << FIRST_SAMPLE_SHIFT)) | (v << FIRST_SAMPLE_SHIFT);
            break;
        }
        case 3: h ^= BYTE_SYMBOLS_BIT; break;
        case 4: h = with_stream_mode(h, below(rng, 4)); break;
        default: h ^= 1u << (23 + below(rng, 9)); break;  // a reserved bit
    }
    if (chunk_stream_mode(h) != chunk_stream_mode(before) ||
        chunk_byte_symbols(h) != chunk_byte_symbols(before))
        refit_body(chunk);
}

void mutate_entropy_payload(Chunk& chunk, std::minstd_rand& rng) {
    const size_t header = count_header_size(chunk);
    if (header > 0 && below(rng, 2) == 0) {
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
// the other magic: the strips stay as they were.
void mutate_image_header(Bytes& header, std::minstd_rand& rng) {
    static const uint32_t sizes[] = {9, 10, 199, 200, 201, 300, 301, 401, 65535};
    uint8_t* field = header.data() + (below(rng, 2) ? 13 : 15);
    const uint32_t step = below(rng, 2) ? 1u : 0xFFFFu;  // one up or one down
    switch (below(rng, 3)) {
        case 0: tovra::store_le16(field, tovra::load_le16(field) + step); break;
        case 1: tovra::store_le16(field, sizes[below(rng, sizeof sizes / sizeof sizes[0])]); break;
        default: header[12] = header[12] == '6' ? '5' : '6'; break;
    }
}

Chunk* pick_chunk(ParsedFile& file, std::minstd_rand& rng) {
    size_t total = 0;
    for (const Strip& s : file.strips) total += s.chunks.size();
    if (total == 0) return nullptr;
    size_t k = below(rng, total);
    for (Strip& s : file.strips) {
        if (k < s.chunks.size()) return &s.chunks[k];
        k -= s.chunks.size();
    }
    return nullptr;
}

// Changes one thing in the parsed file. Returns false when nothing applied.
bool mutate_structure(ParsedFile& file, std::minstd_rand& rng) {
    Chunk* chunk = pick_chunk(file, rng);
    const uint32_t choice = below(rng, 16);
    if (choice == 0) {
        mutate_image_header(file.header, rng);
        return true;
    }
    if (!chunk) return false;
    if (choice <= 3) {
        mutate_header_field(*chunk, rng);
    } else if (choice <= 10 && tovra::chunk_stream_mode(chunk->header) == tovra::STREAM_ENTROPY) {
        mutate_entropy_payload(*chunk, rng);
    } else if (choice <= 12 && !chunk->body.empty()) {
        // A stored or single symbol, or any byte of a payload, changed in place.
        const size_t at = below(rng, chunk->body.size());
        const uint32_t flipped = chunk->body[at] ^ (1u << below(rng, 8));
        chunk->body[at] = static_cast<uint8_t>(below(rng, 3) == 0 ? flipped : below(rng, 256));
    } else if (choice <= 14) {
        // Another chunk's header and payload in this one's place.
        const Chunk* other = pick_chunk(file, rng);
        const uint32_t symbols = chunk->symbols;
        *chunk = *other;
        chunk->symbols = symbols;
        if (tovra::chunk_stream_mode(chunk->header) == tovra::STREAM_STORED) refit_body(*chunk);
    } else {
        // The strip ends early or holds bytes its chunks do not account for.
        Strip& strip = file.strips[below(rng, file.strips.size())];
        if (!strip.chunks.empty() && below(rng, 2)) {
            strip.chunks.pop_back();
        } else {
            strip.rest.push_back(static_cast<uint8_t>(below(rng, 256)));
        }
    }
    return true;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
    std::minstd_rand rng(seed);
    ParsedFile file;
    // Now and then, and whenever the input is no file, the plain byte mutations.
    if (below(rng, 10) == 0 || !parse_file(data, size, file) || !mutate_structure(file, rng))
        return LLVMFuzzerMutate(data, size, max_size);
    const Bytes out = serialise(file);
    if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}
#endif  // TOVRA_FUZZ_MUTATOR

// Decoded on one thread and on three: the status and the samples must agree
// (the tiles of a strip and the strips go to different threads on three).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tovra::DecodeSession one_thread, three_threads;
    static std::vector<uint8_t> samples, samples_threaded;
    tovra::ImageInfo info, info_threaded;
    const tovra::Status status =
        tovra::decode_image(one_thread, data, size, info, samples, tovra::DecodeOptions{1});
    if (status == tovra::Status::ok &&
        samples.size() != size_t(info.width) * info.height * info.channels)
        std::abort();
    const tovra::Status threaded = tovra::decode_image(three_threads, data, size, info_threaded,
                                                       samples_threaded, tovra::DecodeOptions{3});
    if (threaded != status || (status == tovra::Status::ok && samples_threaded != samples))
        std::abort();
    return 0;
}
