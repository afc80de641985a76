// Throughput of the stream chunk writer on full 300 x 300 planes (89,999
// symbols): residual-like arrays (geometric magnitudes around 0, zigzagged)
// and flat ones. Each array is first written and read back once, so that the
// numbers are for output that decodes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "entropy/chunk_reader.hpp"
#include "entropy/chunk_writer.hpp"

namespace tovra {
namespace {

constexpr uint32_t N = MAX_PLANE_SYMBOLS;

std::vector<uint16_t> geometric(double mean, uint32_t max_symbol, uint32_t seed) {
    std::mt19937 rng(seed);
    std::geometric_distribution<uint32_t> magnitude(1.0 / (1.0 + mean));
    std::bernoulli_distribution negative(0.5);
    std::vector<uint16_t> out(N);
    for (auto& s : out) {
        const uint32_t m = magnitude(rng);
        const uint32_t z = m == 0 ? 0 : 2 * m - (negative(rng) ? 1 : 0);
        s = static_cast<uint16_t>(z > max_symbol ? max_symbol : z);
    }
    return out;
}

std::vector<uint16_t> flat(uint32_t max_symbol, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> pick(0, max_symbol);
    std::vector<uint16_t> out(N);
    for (auto& s : out) s = static_cast<uint16_t>(pick(rng));
    return out;
}

struct Buffers {
    EntropyWorkspace writer;
    EntropyDecodeWorkspace reader;
    uint8_t strip[2 * N + 64];
    uint16_t decoded[N];
};

Buffers& buffers() {
    static std::unique_ptr<Buffers> b(new Buffers);
    return *b;
}

// Writes one chunk, reads it back, aborts on any difference; returns its size.
template <typename Symbol>
uint32_t verified_chunk(const std::vector<Symbol>& symbols, ChunkHeader header) {
    Buffers& b = buffers();
    StripBuffer strip{b.strip, 0, sizeof b.strip};
    if constexpr (sizeof(Symbol) == 1)
        emit_byte_stream(symbols.data(), N, header, strip, b.writer);
    else
        emit_word_stream(symbols.data(), N, header, strip, b.writer);
    size_t consumed = 0;
    const Status status =
        read_chunk_payload(header, N, b.strip + 4, strip.length - 4, b.decoded, consumed, b.reader);
    bool same = status == Status::ok && consumed + 4 == strip.length;
    for (uint32_t i = 0; same && i < N; ++i) same = b.decoded[i] == symbols[i];
    if (!same) {
        std::fprintf(stderr, "chunk does not read back\n");
        std::abort();
    }
    return strip.length;
}

template <typename Symbol>
void run(benchmark::State& state, const std::vector<uint16_t>& source) {
    const std::vector<Symbol> symbols(source.begin(), source.end());
    const ChunkHeader initial = sizeof(Symbol) == 1 ? BYTE_SYMBOLS_BIT : 0u;
    const uint32_t chunk_bytes = verified_chunk(symbols, initial);
    Buffers& b = buffers();
    for (auto _ : state) {
        StripBuffer strip{b.strip, 0, sizeof b.strip};
        ChunkHeader header = initial;
        uint32_t r;
        if constexpr (sizeof(Symbol) == 1)
            r = emit_byte_stream(symbols.data(), N, header, strip, b.writer);
        else
            r = emit_word_stream(symbols.data(), N, header, strip, b.writer);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N);
    state.counters["bits_per_symbol"] = 8.0 * chunk_bytes / N;
}

void BM_emit_byte_stream_geometric(benchmark::State& s) {
    run<uint8_t>(s, geometric(2.0, 255, 1));
}
void BM_emit_byte_stream_flat64(benchmark::State& s) {
    run<uint8_t>(s, flat(63, 2));
}
void BM_emit_byte_stream_flat256(benchmark::State& s) {
    run<uint8_t>(s, flat(255, 3));
}
void BM_emit_word_stream_geometric(benchmark::State& s) {
    run<uint16_t>(s, geometric(20.0, 1024, 4));
}
void BM_emit_word_stream_flat1025(benchmark::State& s) {
    run<uint16_t>(s, flat(1024, 5));
}

BENCHMARK(BM_emit_byte_stream_geometric);
BENCHMARK(BM_emit_byte_stream_flat64);
BENCHMARK(BM_emit_byte_stream_flat256);  // too flat to code: counted, then stored
BENCHMARK(BM_emit_word_stream_geometric);
BENCHMARK(BM_emit_word_stream_flat1025);

}  // namespace
}  // namespace tovra

