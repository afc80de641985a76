// Shared helpers of the entropy tests: symbol arrays of known shape, and one
// call of a chunk writer or reader with its buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "entropy/chunk_reader.hpp"
#include "entropy/chunk_writer.hpp"
#include "reference/reference.hpp"

namespace tovra {
namespace fixtures {

inline uint32_t below(std::mt19937& rng, uint32_t bound) {
    return uint32_t(rng() % bound);
}

// Residual-like symbols: a magnitude drawn geometrically with mean `spread`,
// signed at random and zigzag-mapped, cut to `max_symbol`.
inline std::vector<uint16_t> geometric_symbols(uint32_t n, double spread, uint32_t max_symbol,
                                               uint32_t seed) {
    std::mt19937 rng(seed);
    std::geometric_distribution<uint32_t> magnitude(1.0 / (1.0 + spread));
    std::bernoulli_distribution negative(0.5);
    std::vector<uint16_t> out(n);
    for (auto& s : out) {
        const uint32_t m = magnitude(rng);
        const uint32_t z = m == 0 ? 0 : 2 * m - (negative(rng) ? 1 : 0);
        s = static_cast<uint16_t>(z > max_symbol ? max_symbol : z);
    }
    return out;
}

// Every value in 0..max_symbol equally likely.
inline std::vector<uint16_t> flat_symbols(uint32_t n, uint32_t max_symbol, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> pick(0, max_symbol);
    std::vector<uint16_t> out(n);
    for (auto& s : out) s = static_cast<uint16_t>(pick(rng));
    return out;
}

inline std::vector<uint8_t> narrow(const std::vector<uint16_t>& words) {
    return std::vector<uint8_t>(words.begin(), words.end());
}

// A strip buffer with room for the largest chunk of n symbols, plus a
// sentinel-filled margin behind it to show that nothing is written past the chunk.
struct Strip {
    std::vector<uint8_t> bytes;
    StripBuffer buffer;
    explicit Strip(uint32_t n) : bytes(2 * size_t(n) + 5 + 64, 0xA5) {
        buffer.bytes = bytes.data();
        buffer.length = 0;
        buffer.capacity = bytes.size();
    }
    std::vector<uint8_t> chunk() const {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + buffer.length);
    }
};

struct Emitted {
    std::vector<uint8_t> chunk;  // header word + payload
    ChunkHeader header = 0;      // the caller's word after the call
    uint32_t result = 0;
};

inline EntropyWorkspace& writer_workspace() {
    static std::unique_ptr<EntropyWorkspace> ws(new EntropyWorkspace);
    return *ws;
}

inline EntropyDecodeWorkspace& reader_workspace() {
    static std::unique_ptr<EntropyDecodeWorkspace> ws(new EntropyDecodeWorkspace);
    return *ws;
}

inline Emitted emit_bytes(const std::vector<uint8_t>& symbols, ChunkHeader header = 0x00080001) {
    const uint32_t n = static_cast<uint32_t>(symbols.size());
    Strip strip(n);
    Emitted e;
    e.header = header;
    e.result = emit_byte_stream(symbols.data(), n, e.header, strip.buffer, writer_workspace());
    e.chunk = strip.chunk();
    return e;
}

inline Emitted emit_words(const std::vector<uint16_t>& symbols, ChunkHeader header = 0x00000001) {
    const uint32_t n = static_cast<uint32_t>(symbols.size());
    Strip strip(n);
    Emitted e;
    e.header = header;
    e.result = emit_word_stream(symbols.data(), n, e.header, strip.buffer, writer_workspace());
    e.chunk = strip.chunk();
    return e;
}

struct Read {
    Status status = Status::ok;
    std::vector<uint16_t> symbols;
    size_t consumed = 0;
};

// Reads a whole chunk (header word + payload) as the decoder will.
inline Read read_chunk(const std::vector<uint8_t>& chunk, uint32_t n) {
    Read r;
    r.symbols.assign(n, 0xFFFF);
    const ChunkHeader header = load_le32(chunk.data());
    r.status = read_chunk_payload(header, n, chunk.data() + 4, chunk.size() - 4, r.symbols.data(),
                                  r.consumed, reader_workspace());
    return r;
}

inline uint32_t chunk_mode(const Emitted& e) {
    return chunk_stream_mode(e.header);
}

}  // namespace fixtures
}  // namespace tovra
