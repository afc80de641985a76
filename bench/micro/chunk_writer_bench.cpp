// Throughput of the stream chunk writer on full 300 x 300 planes (89,999
// symbols): residual-like arrays (geometric magnitudes around 0, zigzagged)
// and flat ones. Each array is first written and read back once, so that the
// numbers are for output that decodes.
//
// Below them, the tANS coders on their own (M symbols/s = items_per_second),
// on 200 x 200 tiles (39,999 symbols), the common plane size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "entropy/chunk_reader.hpp"
#include "entropy/chunk_writer.hpp"
#include "entropy/count_header.hpp"
#include "entropy/tans_decoder.hpp"
#include "entropy/tans_encoder.hpp"
#include "reference/reference.hpp"

namespace tovra {
namespace {

// Times the entropy stage from the outside in: whole chunks through the emit calls, then table
// coding, symbol counting and table building by themselves. Seeded generators produce the symbol
// arrays; run() or coded_array() encodes one, decodes it and compares the result with the source,
// and a mismatch aborts the program. For the coding benchmarks, timing starts only after that
// check, on data and tables prepared outside the loop. The large workspaces sit in one shared
// Buffers object and the coded arrays in function statics built on first use, so two of these
// benchmarks must not run at once.
constexpr uint32_t N = MAX_PLANE_SYMBOLS;

// Draws n magnitudes and folds a random sign into each. A geometric distribution with p = 1 / (1 +
// mean) has exactly that mean, so mean 2 gives p = 1/3. The fixed seed makes every run with the
// same standard library work on the same array.
std::vector<uint16_t> geometric(double mean, uint32_t max_symbol, uint32_t seed, uint32_t n = N) {
    std::mt19937 rng(seed);
    std::geometric_distribution<uint32_t> magnitude(1.0 / (1.0 + mean));
    std::bernoulli_distribution negative(0.5);
    std::vector<uint16_t> out(n);
    for (auto& s : out) {
        const uint32_t m = magnitude(rng);
        // Zigzag: magnitude 3 becomes 6, or 5 when negative. Zero has no sign, so it draws nothing
        // from the generator for one.
        const uint32_t z = m == 0 ? 0 : 2 * m - (negative(rng) ? 1 : 0);
        // The tail is clamped, not redrawn: with max_symbol 255, magnitude 200 gives 400 and is
        // stored as 255. The top symbol therefore collects all larger values, and no symbol leaves
        // the alphabet the caller asked for.
        s = static_cast<uint16_t>(z > max_symbol ? max_symbol : z);
    }
    return out;
}

// Both ends of the distribution are inclusive, so max_symbol 63 gives 64 equally likely values,
// which cost about 6 bits each however good the coder is.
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
    // Two bytes for each of the N symbols plus 64 spare, so an array of 16-bit symbols fits even
    // at its raw size.
    uint8_t strip[2 * N + 64];
    // 16 bits wide for byte symbols too, because the reader delivers both kinds as words.
    uint16_t decoded[N];
};

// Allocated on the heap at the first call, since the arrays are too big to put on the stack with
// confidence, and kept until the program ends. Each caller overwrites what the last one left
// there.
Buffers& buffers() {
    static std::unique_ptr<Buffers> b(new Buffers);
    return *b;
}

// Writes one chunk, reads it back, aborts on any difference; returns its size.
template <typename Symbol>
uint32_t verified_chunk(const std::vector<Symbol>& symbols, ChunkHeader header) {
    Buffers& b = buffers();
    // The length starts at 0 and the emit call advances it, so afterwards it is the size of this
    // one chunk.
    StripBuffer strip{b.strip, 0, sizeof b.strip};
    if constexpr (sizeof(Symbol) == 1)
        emit_byte_stream(symbols.data(), N, header, strip, b.writer);
    else
        emit_word_stream(symbols.data(), N, header, strip, b.writer);
    size_t consumed = 0;
    // The payload begins 4 bytes into the strip, so the reader gets the remaining length and its
    // consumed count is compared with the 4 added back. A payload that decodes but leaves bytes
    // unread is also a failure.
    const Status status =
        read_chunk_payload(header, N, b.strip + 4, strip.length - 4, b.decoded, consumed, b.reader);
    bool same = status == Status::ok && consumed + 4 == strip.length;
    // The loop does not start if the read failed, so stale contents of decoded are never compared,
    // and it stops at the first difference.
    for (uint32_t i = 0; same && i < N; ++i) same = b.decoded[i] == symbols[i];
    if (!same) {
        std::fprintf(stderr, "chunk does not read back\n");
        std::abort();
    }
    return strip.length;
}

// Narrows the source to the symbol type, checks one chunk, then times the emit call alone. With
// uint8_t the source must not exceed 255, or the conversion would drop the high bits before the
// check could see them.
template <typename Symbol>
void run(benchmark::State& state, const std::vector<uint16_t>& source) {
    const std::vector<Symbol> symbols(source.begin(), source.end());
    // The header has to agree with the symbol width: the byte flag goes with emit_byte_stream and
    // a zero header with emit_word_stream.
    const ChunkHeader initial = sizeof(Symbol) == 1 ? BYTE_SYMBOLS_BIT : 0u;
    const uint32_t chunk_bytes = verified_chunk(symbols, initial);
    Buffers& b = buffers();
    for (auto _ : state) {
        // Strip and header are made anew in each iteration. With the strip kept, chunks would pile
        // up behind each other until the capacity ran out.
        StripBuffer strip{b.strip, 0, sizeof b.strip};
        ChunkHeader header = initial;
        uint32_t r;
        if constexpr (sizeof(Symbol) == 1)
            r = emit_byte_stream(symbols.data(), N, header, strip, b.writer);
        else
            r = emit_word_stream(symbols.data(), N, header, strip, b.writer);
        // The result is marked as used and memory as observed, which keeps the compiler from
        // dropping the writes to a strip nobody reads afterwards.
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N);
    // Taken from the checked chunk, including its first 4 bytes. A chunk of 45,000 bytes would
    // show as 8 * 45,000 / 89,999, about 4.0 bits.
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
    // With a mean magnitude of 20 the zigzagged values often pass 40 and the tail goes beyond 255,
    // so this array needs word symbols.
    run<uint16_t>(s, geometric(20.0, 1024, 4));
}
void BM_emit_word_stream_flat1025(benchmark::State& s) {
    // 1025 equally likely values need just over 10 bits each, so little can be gained on the raw
    // 16 bits beyond the unused high ones.
    run<uint16_t>(s, flat(1024, 5));
}

BENCHMARK(BM_emit_byte_stream_geometric);
BENCHMARK(BM_emit_byte_stream_flat64);
BENCHMARK(BM_emit_byte_stream_flat256);  // too flat to code: counted, then stored
BENCHMARK(BM_emit_word_stream_geometric);
BENCHMARK(BM_emit_word_stream_flat1025);

// ---- The tANS coders alone ---------------------------------------------------

constexpr uint32_t TILE_N = 200 * 200 - 1;

// One symbol array with its tables and its encoded stream, checked to decode.
struct CodedArray {
    std::vector<uint16_t> words;
    // The source narrowed to 8 bits. It is filled for word arrays as well, but has lost the high
    // bits there, so only arrays made with byte_symbols should be read through it.
    std::vector<uint8_t> bytes;
    // Normalised counts for symbols 0 to the largest one present, so size() - 1 is that largest
    // symbol.
    std::vector<int16_t> norm;
    std::unique_ptr<EncodingTable> encoding{new EncodingTable};
    // Both decoding tables are allocated, but only the one that matches byte_symbols is built; the
    // other must not be used for decoding.
    std::unique_ptr<ByteDecodingTable> byte_decoding{new ByteDecodingTable};
    std::unique_ptr<WordDecodingTable> word_decoding{new WordDecodingTable};
    // Keeps its full allocated size after encoding. The benchmarks take size() as an output
    // capacity and stream_size as the length of the coded data.
    std::vector<uint8_t> stream;
    uint32_t stream_size = 0;
};

// Goes through the steps in the order they depend on each other: counts give the table log, both
// give the normalised counts, and from these come the encoding and decoding tables. Encoder and
// decoder must get the same norm, max_symbol and L, or the stream cannot be read back. Any step
// that fails aborts, so callers get a usable array or none.
std::unique_ptr<CodedArray> coded_array(const std::vector<uint16_t>& source, bool byte_symbols,
                                        uint32_t cap) {
    std::unique_ptr<CodedArray> c(new CodedArray);
    c->words = source;
    c->bytes.assign(source.begin(), source.end());
    const uint32_t n = uint32_t(source.size());
    // Sized for the word alphabet in both cases, because the 16-bit source is what gets counted,
    // even for byte symbols.
    std::vector<uint32_t> counts(WORD_ALPHABET);
    HistogramSummary h;
    if (!count_word_symbols(source.data(), n, counts.data(), h)) std::abort();
    const uint32_t L = choose_table_log(n, h.max_symbol, cap);
    // One entry more than the largest symbol, since symbol 0 counts too: a largest symbol of 255
    // gives 256 entries.
    c->norm.resize(h.max_symbol + 1);
    if (!normalise_counts(c->norm.data(), L, counts.data(), n, h.max_symbol)) std::abort();
    std::unique_ptr<TableScratch> scratch(new TableScratch);
    build_encoding_table(*c->encoding, c->norm.data(), h.max_symbol, L, *scratch);
    if (byte_symbols)
        build_decoding_table(*c->byte_decoding, c->norm.data(), h.max_symbol, L, *scratch);
    else
        build_decoding_table(*c->word_decoding, c->norm.data(), h.max_symbol, L, *scratch);
    // Three bytes a symbol plus 64, well above the two bytes of a raw word: 120,061 bytes for a
    // tile of 39,999 symbols.
    c->stream.resize(3 * size_t(n) + 64);
    const TansEncoderKernels& tans = tans_encoder_kernels();
    c->stream_size = byte_symbols ? tans.encode_bytes(c->stream.data(), c->stream.size(),
                                                      c->bytes.data(), n, *c->encoding, true)
                                  : tans.encode_words(c->stream.data(), c->stream.size(),
                                                      source.data(), n, *c->encoding);
    std::vector<uint16_t> decoded(n);
    const Status status = byte_symbols ? tans_decode_stream(c->stream.data(), c->stream_size,
                                                            *c->byte_decoding, decoded.data(), n)
                                       : tans_decode_stream(c->stream.data(), c->stream_size,
                                                            *c->word_decoding, decoded.data(), n);
    // A size of 0 counts as failure. The comparison is with the 16-bit source, so a byte array
    // whose source held a value above 255 is caught here as well.
    if (c->stream_size == 0 || status != Status::ok || decoded != source) {
        std::fprintf(stderr, "stream does not read back\n");
        std::abort();
    }
    return c;
}

// A table points into itself and is never copied: the multi-stream inputs
// build their own from the same counts.
void build_table_like(EncodingTable& table, const CodedArray& c) {
    // One scratch area is reused by all calls, so this function must not be called from two
    // threads.
    static TableScratch scratch;
    // Same counts, largest symbol and table log as the original, so the new table codes the same
    // symbols to the same bytes. The multi-stream benchmarks rely on that when they compare their
    // output with c.stream.
    build_encoding_table(table, c.norm.data(), c.encoding->max_symbol, c.encoding->table_log,
                         scratch);
}

// Built and checked at the first call, then shared, so the benchmarks that use it work on the same
// symbols and their rates can be compared.
const CodedArray& photo_bytes() {
    static auto c = coded_array(geometric(2.0, 255, 11, TILE_N), true, BYTE_TABLE_LOG_CAP);
    return *c;
}
// The word counterpart: symbols up to 1024 and the table log cap for words.
const CodedArray& photo_words() {
    static auto c = coded_array(geometric(20.0, 1024, 12, TILE_N), false, WORD_TABLE_LOG_CAP);
    return *c;
}

// Argument: 0 the plain kernels, 1 the BMI2 ones (the AVX2 set's; skipped
// where not supported).
bool use_kernels(benchmark::State& state, const TansEncoderKernels*& kernels) {
    const SimdLevel level = state.range(0) == 0 ? SimdLevel::scalar : SimdLevel::avx2;
    kernels = &tans_encoder_kernels_for(level);
    // The kernel pointer is already set here, but may only be called when this returns true. On
    // false the benchmark is marked as skipped and the caller has to return before its timing
    // loop.
    if (simd_level_available(level)) return true;
    state.SkipWithError("kernels not supported on this processor");
    return false;
}

void BM_tans_encode_bytes(benchmark::State& state) {
    const TansEncoderKernels* kernels = nullptr;
    if (!use_kernels(state, kernels)) return;
    const CodedArray& c = photo_bytes();
    // The same capacity the checked encode had, so the stream is known to fit.
    std::vector<uint8_t> out(c.stream.size());
    for (auto _ : state) {
        const uint32_t size = kernels->encode_bytes(out.data(), out.size(), c.bytes.data(), TILE_N,
                                                    *c.encoding, true);
        benchmark::DoNotOptimize(size);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N);
}

// Two tiles' streams in one loop, as the chunk writer codes the planes of a tile.
struct PairInput {
    // The kernel is handed only symbols[0] and finds the second plane behind it, so the planes
    // must stay in one array, PLANE_CELLS apart, although only TILE_N symbols of each are filled.
    uint8_t symbols[2][PLANE_CELLS];
    EncodingTable tables[2];
};

void BM_tans_encode_byte_pair(benchmark::State& state) {
    const TansEncoderKernels* kernels = nullptr;
    if (!use_kernels(state, kernels)) return;
    // A wider spread than photo_bytes (mean 3 against 2), so the two streams differ in table and
    // in length. Being static, it is coded once, not again each time the library calls the
    // function.
    static const auto second =
        coded_array(geometric(3.0, 255, 14, TILE_N), true, BYTE_TABLE_LOG_CAP);
    const CodedArray* arrays[2] = {&photo_bytes(), second.get()};
    std::unique_ptr<PairInput> in(new PairInput);
    std::vector<uint8_t> out[2];
    StreamPairJob job;
    for (uint32_t k = 0; k < 2; ++k) {
        std::memcpy(in->symbols[k], arrays[k]->bytes.data(), TILE_N);
        // The tables must lie next to each other for the kernel, so they are built in place;
        // copying the ones in arrays[k] would leave pointers into the old tables.
        build_table_like(in->tables[k], *arrays[k]);
        out[k].resize(arrays[k]->stream.size());
        job.dst[k] = out[k].data();
        job.capacity[k] = out[k].size();
    }
    // One untimed call to check the kernel: coding streams together must give exactly the bytes
    // that coding each alone gave.
    kernels->encode_byte_pair(job, in->symbols[0], TILE_N, in->tables, 1);
    // The size is compared first, so memcmp runs only over a length that both buffers hold.
    for (uint32_t k = 0; k < 2; ++k)
        if (job.size[k] != arrays[k]->stream_size ||
            std::memcmp(out[k].data(), arrays[k]->stream.data(), job.size[k]) != 0)
            std::abort();
    for (auto _ : state) {
        kernels->encode_byte_pair(job, in->symbols[0], TILE_N, in->tables, 1);
        benchmark::DoNotOptimize(job.size[0]);
        benchmark::ClobberMemory();
    }
    // Each iteration codes both tiles, 79,998 symbols, so the rate compares directly with the
    // single-stream benchmark.
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N * 2);
}

// A colour tile's three byte planes in one loop (the chunk writer's usual
// case on photos), against the pair above plus BM_tans_encode_bytes.
void BM_tans_encode_byte_triple(benchmark::State& state) {
    const TansEncoderKernels* kernels = nullptr;
    if (!use_kernels(state, kernels)) return;
    // Same mean and seed as the second array of the pair benchmark, so pair and triple differ only
    // by the third stream.
    static const auto second =
        coded_array(geometric(3.0, 255, 14, TILE_N), true, BYTE_TABLE_LOG_CAP);
    static const auto third =
        coded_array(geometric(6.0, 255, 17, TILE_N), true, BYTE_TABLE_LOG_CAP);
    const CodedArray* arrays[3] = {&photo_bytes(), second.get(), third.get()};
    // Laid out like PairInput with a third plane and table, and put on the heap because of its
    // size.
    struct Input {
        uint8_t symbols[3][PLANE_CELLS];
        EncodingTable tables[3];
    };
    std::unique_ptr<Input> in(new Input);
    std::vector<uint8_t> out[3];
    StreamTripleJob job;
    for (uint32_t k = 0; k < 3; ++k) {
        std::memcpy(in->symbols[k], arrays[k]->bytes.data(), TILE_N);
        build_table_like(in->tables[k], *arrays[k]);
        out[k].resize(arrays[k]->stream.size());
        job.dst[k] = out[k].data();
        job.capacity[k] = out[k].size();
    }
    // Checked against the three single streams before timing, as for the pair.
    kernels->encode_byte_triple(job, in->symbols[0], TILE_N, in->tables);
    for (uint32_t k = 0; k < 3; ++k)
        if (job.size[k] != arrays[k]->stream_size ||
            std::memcmp(out[k].data(), arrays[k]->stream.data(), job.size[k]) != 0)
            std::abort();
    for (auto _ : state) {
        kernels->encode_byte_triple(job, in->symbols[0], TILE_N, in->tables);
        benchmark::DoNotOptimize(job.size[0]);
        benchmark::ClobberMemory();
    }
    // Three tiles an iteration: 119,997 symbols.
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N * 3);
}

// Uses the tables made by photo_words, so the loop times coding alone, without counting or table
// building.
void BM_tans_encode_words(benchmark::State& state) {
    const TansEncoderKernels* kernels = nullptr;
    if (!use_kernels(state, kernels)) return;
    const CodedArray& c = photo_words();
    std::vector<uint8_t> out(c.stream.size());
    for (auto _ : state) {
        const uint32_t size =
            kernels->encode_words(out.data(), out.size(), c.words.data(), TILE_N, *c.encoding);
        benchmark::DoNotOptimize(size);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N);
}

// Two word streams in one loop, against BM_tans_encode_words.
struct WordPairInput {
    // Like PairInput, with two bytes a symbol: the spacing between the planes is PLANE_CELLS
    // symbols, not bytes.
    uint16_t symbols[2][PLANE_CELLS];
    EncodingTable tables[2];
};

void BM_tans_encode_word_pair(benchmark::State& state) {
    const TansEncoderKernels* kernels = nullptr;
    if (!use_kernels(state, kernels)) return;
    // Mean 8 beside the 20 of photo_words, so the two streams end at different sizes.
    static const auto second =
        coded_array(geometric(8.0, 1024, 15, TILE_N), false, WORD_TABLE_LOG_CAP);
    const CodedArray* arrays[2] = {&photo_words(), second.get()};
    std::unique_ptr<WordPairInput> in(new WordPairInput);
    std::vector<uint8_t> out[2];
    StreamPairJob job;
    for (uint32_t k = 0; k < 2; ++k) {
        // memcpy counts bytes: 39,999 symbols are 79,998 bytes.
        std::memcpy(in->symbols[k], arrays[k]->words.data(), TILE_N * sizeof(uint16_t));
        build_table_like(in->tables[k], *arrays[k]);
        out[k].resize(arrays[k]->stream.size());
        job.dst[k] = out[k].data();
        job.capacity[k] = out[k].size();
    }
    kernels->encode_word_pair(job, in->symbols[0], TILE_N, in->tables, 1);
    for (uint32_t k = 0; k < 2; ++k)
        if (job.size[k] != arrays[k]->stream_size ||
            std::memcmp(out[k].data(), arrays[k]->stream.data(), job.size[k]) != 0)
            std::abort();
    for (auto _ : state) {
        kernels->encode_word_pair(job, in->symbols[0], TILE_N, in->tables, 1);
        benchmark::DoNotOptimize(job.size[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N * 2);
}

// Word version of the triple: means 20, 8 and 40 give three different tables. The second array has
// the pair's mean and seed, so the step from two streams to three is the only change.
void BM_tans_encode_word_triple(benchmark::State& state) {
    const TansEncoderKernels* kernels = nullptr;
    if (!use_kernels(state, kernels)) return;
    static const auto second =
        coded_array(geometric(8.0, 1024, 15, TILE_N), false, WORD_TABLE_LOG_CAP);
    static const auto third =
        coded_array(geometric(40.0, 1024, 16, TILE_N), false, WORD_TABLE_LOG_CAP);
    const CodedArray* arrays[3] = {&photo_words(), second.get(), third.get()};
    struct Input {
        uint16_t symbols[3][PLANE_CELLS];
        EncodingTable tables[3];
    };
    std::unique_ptr<Input> in(new Input);
    std::vector<uint8_t> out[3];
    StreamTripleJob job;
    for (uint32_t k = 0; k < 3; ++k) {
        std::memcpy(in->symbols[k], arrays[k]->words.data(), TILE_N * sizeof(uint16_t));
        build_table_like(in->tables[k], *arrays[k]);
        out[k].resize(arrays[k]->stream.size());
        job.dst[k] = out[k].data();
        job.capacity[k] = out[k].size();
    }
    kernels->encode_word_triple(job, in->symbols[0], TILE_N, in->tables);
    for (uint32_t k = 0; k < 3; ++k)
        if (job.size[k] != arrays[k]->stream_size ||
            std::memcmp(out[k].data(), arrays[k]->stream.data(), job.size[k]) != 0)
            std::abort();
    for (auto _ : state) {
        kernels->encode_word_triple(job, in->symbols[0], TILE_N, in->tables);
        benchmark::DoNotOptimize(job.size[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N * 3);
}

// Word counting on one and on four lanes. Argument 0: runs of one symbol (a
// flat block of colour gives a tile of zeros with a few edges), 1: spread
// residuals.
const std::vector<uint16_t>& count_input(int64_t form) {
    static const std::vector<uint16_t> runs = [] {
        std::vector<uint16_t> x(TILE_N, 0);
        // Sets 200 of the 39,999 symbols: positions 0, 200, 400, 600 and 800 get 1, 201, 401, 601
        // and 801, and from position 1000 the values repeat. Runs of 199 zeros lie between them.
        for (uint32_t i = 0; i < TILE_N; i += 200) x[i] = uint16_t(i % 1000 + 1);
        return x;
    }();
    return form == 0 ? runs : photo_words().words;
}

// Counts into the shared workspace, so the table of counts is not allocated in the timed loop.
void BM_count_word_symbols(benchmark::State& state) {
    const std::vector<uint16_t>& x = count_input(state.range(0));
    Buffers& b = buffers();
    HistogramSummary h;
    for (auto _ : state) {
        benchmark::DoNotOptimize(count_word_symbols(x.data(), TILE_N, b.writer.counts, h));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N);
}

// Same input and same destination as the benchmark above; only the extra lane workspace is added,
// so a difference in rate comes from the counting method.
void BM_count_word_symbols_4lane(benchmark::State& state) {
    const std::vector<uint16_t>& x = count_input(state.range(0));
    Buffers& b = buffers();
    HistogramSummary h;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            count_word_symbols_4lane(x.data(), TILE_N, b.writer.counts, h, b.writer.word_lanes));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N);
}

void BM_tans_decode_bytes(benchmark::State& state) {
    const CodedArray& c = photo_bytes();
    std::vector<uint16_t> out(TILE_N);
    for (auto _ : state) {
        // Passes stream_size, not stream.size(): the buffer is longer than the coded data, and the
        // decoder must be told where the stream really ends.
        const Status s = tans_decode_stream(c.stream.data(), c.stream_size, *c.byte_decoding,
                                            out.data(), TILE_N);
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N);
}

void BM_tans_decode_words(benchmark::State& state) {
    const CodedArray& c = photo_words();
    std::vector<uint16_t> out(TILE_N);
    for (auto _ : state) {
        // Same call with the word table, the only one of the two that photo_words has built.
        const Status s = tans_decode_stream(c.stream.data(), c.stream_size, *c.word_decoding,
                                            out.data(), TILE_N);
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N);
}

// The byte count of each kernel set: range(0) the level (0 plain .. 3
// avx512), range(1) the mean magnitude of the geometric residuals (1 and 2: a photo's
// usual plane, 6 and 20: noisier ones, with fewer symbols below 16).
void BM_count_byte_symbols(benchmark::State& state) {
    const auto level = static_cast<SimdLevel>(state.range(0));
    // Tested before the kernels are fetched and run, since instructions the processor lacks would
    // end the program.
    if (!simd_level_available(level)) return state.SkipWithError("not on this processor");
    const auto spread = static_cast<double>(state.range(1));
    // Made anew for each call because the spread is an argument. The clamp at 255 makes the
    // narrowing to bytes below lossless.
    const std::vector<uint16_t> words = geometric(spread, 255, 21, TILE_N);
    const std::vector<uint8_t> bytes(words.begin(), words.end());
    Buffers& b = buffers();
    const HistogramKernels& kernels = histogram_kernels_for(level);
    for (auto _ : state) {
        const HistogramSummary h =
            kernels.count_byte_symbols(bytes.data(), TILE_N, b.writer.counts, b.writer.lanes);
        benchmark::DoNotOptimize(h);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N);
    state.SetLabel(simd_level_name(level));
}

BENCHMARK(BM_tans_encode_bytes)->Arg(0)->Arg(1);
BENCHMARK(BM_tans_encode_byte_pair)->Arg(0)->Arg(1);
BENCHMARK(BM_tans_encode_byte_triple)->Arg(0)->Arg(1);
BENCHMARK(BM_tans_encode_words)->Arg(0)->Arg(1);
BENCHMARK(BM_tans_encode_word_pair)->Arg(0)->Arg(1);
BENCHMARK(BM_tans_encode_word_triple)->Arg(0)->Arg(1);
BENCHMARK(BM_count_word_symbols)->Arg(0)->Arg(1);
BENCHMARK(BM_count_word_symbols_4lane)->Arg(0)->Arg(1);
BENCHMARK(BM_tans_decode_bytes);
BENCHMARK(BM_tans_decode_words);
// Per chunk: the encoding table of a photo-like byte array (table log 11).
void BM_build_encoding_table(benchmark::State& state) {
    const CodedArray& c = photo_bytes();
    // Table and scratch are allocated once and overwritten in each iteration, so the allocator
    // stays out of the figure. No item count is set: the result is the time for one table.
    std::unique_ptr<EncodingTable> table(new EncodingTable);
    std::unique_ptr<TableScratch> scratch(new TableScratch);
    // norm has one entry for each symbol from 0, so its last index is the largest symbol.
    const uint32_t max_symbol = uint32_t(c.norm.size() - 1);
    for (auto _ : state) {
        build_encoding_table(*table, c.norm.data(), max_symbol, c.encoding->table_log, *scratch);
        benchmark::ClobberMemory();
    }
}

// Three levels times six spreads, 18 runs in all; level 1 is not among them.
BENCHMARK(BM_count_byte_symbols)->ArgsProduct({{0, 2, 3}, {1, 2, 3, 4, 6, 20}});
BENCHMARK(BM_build_encoding_table);

}  // namespace
}  // namespace tovra
