// A prototype measurement of wider interleaving: the byte tables of a photo
// tile (three planes, table log 11) read by 8, 16 or 32 tANS states at once,
// eight a vector, with AVX2 gathers (and 16 a vector with AVX-512), beside
// the strip reader's loop of three streams of two states each.
//
// The prototype decodes random bits: every bit string is a valid tANS stream
// of some symbols, and the states then visit the table's positions as an
// encoded stream's do, so the bits a symbol takes and the loads are those of
// a real stream. The lanes of a vector share a stream of 16-bit words (each
// vector its own, so that the vectors' stream positions are not one chain):
// a lane whose buffer holds fewer than 16 bits takes the next word, in lane
// order (an expand load through a table of permutations). Items are symbols.
#include <benchmark/benchmark.h>

#if defined(__x86_64__)
// GCC 12's AVX-512 intrinsics start from an undefined vector, which it
// reports as uninitialised in a function of the avx512f target attribute.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "entropy/normalise.hpp"
#include "entropy/tans_decoder.hpp"
#include "format/format.hpp"
#include "support/cpu.hpp"

namespace tovra {
namespace {

constexpr uint32_t GATHER_TILE_N = 200 * 200 - 1;
constexpr uint32_t GATHER_TABLE_LOG = 11;

struct GatherTile {
    ByteDecodingTable tables[3];
    std::vector<uint16_t> words;  // random bits, enough for every plane
};

// Zigzagged geometric residuals with means 3, 4 and 5, as the side-by-side
// benchmark's photo tile has them (tans_decode_bench.cpp).
const GatherTile& gather_tile() {
    static const std::unique_ptr<GatherTile> tile = [] {
        std::unique_ptr<GatherTile> t(new GatherTile);
        std::unique_ptr<TableScratch> scratch(new TableScratch);
        for (uint32_t k = 0; k < 3; ++k) {
            std::mt19937 rng(17 + k);
            std::geometric_distribution<uint32_t> magnitude(1.0 / (3.0 + k));
            std::vector<uint32_t> counts(BYTE_ALPHABET, 0);
            for (uint32_t i = 0; i < GATHER_TILE_N; ++i) {
                const uint32_t m = magnitude(rng) % 127;
                ++counts[rng() & 1 ? 2 * m : (m ? 2 * m - 1 : 0)];
            }
            uint32_t max_symbol = 0;
            for (uint32_t s = 0; s < BYTE_ALPHABET; ++s) max_symbol = counts[s] ? s : max_symbol;
            std::vector<int16_t> norm(max_symbol + 1);
            if (!normalise_counts(norm.data(), GATHER_TABLE_LOG, counts.data(), GATHER_TILE_N,
                                  max_symbol))
                std::abort();
            build_decoding_table(t->tables[k], norm.data(), max_symbol, GATHER_TABLE_LOG, *scratch);
        }
        std::mt19937 rng(3);
        t->words.resize(6 * size_t(GATHER_TILE_N) +
                        64);  // each plane 2n words, 11 bits a symbol at most
        for (uint16_t& w : t->words) w = static_cast<uint16_t>(rng());
        return t;
    }();
    return *tile;
}

// For each mask of lanes that take a word, the permutation that hands the
// k-th taking lane the k-th word.
struct ExpandTable {
    alignas(32) uint32_t lanes[256][8];
    ExpandTable() {
        for (uint32_t m = 0; m < 256; ++m) {
            uint32_t next = 0;
            for (uint32_t l = 0; l < 8; ++l) lanes[m][l] = (m >> l & 1) ? next++ : 0;
        }
    }
};

const ExpandTable& expand_table() {
    static const ExpandTable table;
    return table;
}

// V vectors of eight states over one plane's table; returns the bits read.
template <uint32_t V>
__attribute__((target("avx2,bmi2,popcnt"))) size_t decode_plane_avx2(const ByteDecodingTable& table,
                                                                     const uint16_t* words,
                                                                     uint16_t* out, uint32_t n) {
    const int* entries = reinterpret_cast<const int*>(table.entries);
    const ExpandTable& expand = expand_table();
    const __m256i sixteen = _mm256_set1_epi32(16);
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    const __m256i low8 = _mm256_set1_epi32(0xff);
    const __m256i ones = _mm256_set1_epi32(-1);
    const __m256i sixty_three = _mm256_set1_epi32(63);
    __m256i state[V], bits[V], count[V];
    const uint16_t* next[V];
    const uint16_t* first[V];
    for (uint32_t v = 0; v < V; ++v) {
        next[v] = words + v * size_t(n) * 2 / V;
        state[v] = _mm256_and_si256(_mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)next[v])),
                                    _mm256_set1_epi32((1 << GATHER_TABLE_LOG) - 1));
        next[v] += 8;
        bits[v] = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)next[v]));
        next[v] += 8;
        count[v] = sixteen;
        first[v] = next[v];
    }
    for (uint32_t i = 0; i + 8 * V <= n; i += 8 * V) {
        for (uint32_t v = 0; v < V; ++v) {
            const __m256i e = _mm256_i32gather_epi32(entries, state[v], 4);
            const __m256i nb = _mm256_xor_si256(_mm256_srli_epi32(e, 24), sixty_three);
            const __m256i value = _mm256_andnot_si256(_mm256_sllv_epi32(ones, nb), bits[v]);
            state[v] = _mm256_add_epi32(_mm256_and_si256(e, low16), value);
            bits[v] = _mm256_srlv_epi32(bits[v], nb);
            count[v] = _mm256_sub_epi32(count[v], nb);
            const __m256i symbols = _mm256_and_si256(_mm256_srli_epi32(e, 16), low8);
            const __m256i packed =
                _mm256_permute4x64_epi64(_mm256_packus_epi32(symbols, symbols), 0x08);
            _mm_storeu_si128((__m128i*)(out + i + 8 * v), _mm256_castsi256_si128(packed));
            // Lanes below 16 bits take the next words, in lane order.
            const __m256i low = _mm256_cmpgt_epi32(sixteen, count[v]);
            const uint32_t mask = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(low)));
            const __m256i taken = _mm256_permutevar8x32_epi32(
                _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)next[v])),
                _mm256_load_si256((const __m256i*)expand.lanes[mask]));
            bits[v] = _mm256_or_si256(
                bits[v],
                _mm256_and_si256(_mm256_sllv_epi32(_mm256_and_si256(taken, low16), count[v]), low));
            count[v] = _mm256_add_epi32(count[v], _mm256_and_si256(low, sixteen));
            next[v] += _mm_popcnt_u32(mask);
        }
    }
    size_t words_read = 0;
    for (uint32_t v = 0; v < V; ++v) words_read += size_t(next[v] - first[v]);
    return words_read * 16;
}

// The same with sixteen states a vector and AVX-512's gathers and compress.
template <uint32_t V>
__attribute__((target("avx512f,avx512bw,avx512vl,bmi2,popcnt"))) size_t decode_plane_avx512(
    const ByteDecodingTable& table, const uint16_t* words, uint16_t* out, uint32_t n) {
    const int* entries = reinterpret_cast<const int*>(table.entries);
    const __m512i sixteen = _mm512_set1_epi32(16);
    const __m512i low16 = _mm512_set1_epi32(0xffff);
    const __m512i low8 = _mm512_set1_epi32(0xff);
    const __m512i ones = _mm512_set1_epi32(-1);
    const __m512i sixty_three = _mm512_set1_epi32(63);
    __m512i state[V], bits[V], count[V];
    const uint16_t* next[V];
    const uint16_t* first[V];
    for (uint32_t v = 0; v < V; ++v) {
        next[v] = words + v * size_t(n) * 2 / V;
        state[v] =
            _mm512_and_si512(_mm512_cvtepu16_epi32(_mm256_loadu_si256((const __m256i*)next[v])),
                             _mm512_set1_epi32((1 << GATHER_TABLE_LOG) - 1));
        next[v] += 16;
        bits[v] = _mm512_cvtepu16_epi32(_mm256_loadu_si256((const __m256i*)next[v]));
        next[v] += 16;
        count[v] = sixteen;
        first[v] = next[v];
    }
    for (uint32_t i = 0; i + 16 * V <= n; i += 16 * V) {
        for (uint32_t v = 0; v < V; ++v) {
            const __m512i e = _mm512_i32gather_epi32(state[v], entries, 4);
            const __m512i nb = _mm512_xor_si512(_mm512_srli_epi32(e, 24), sixty_three);
            const __m512i value = _mm512_andnot_si512(_mm512_sllv_epi32(ones, nb), bits[v]);
            state[v] = _mm512_add_epi32(_mm512_and_si512(e, low16), value);
            bits[v] = _mm512_srlv_epi32(bits[v], nb);
            count[v] = _mm512_sub_epi32(count[v], nb);
            _mm256_storeu_si256(
                (__m256i*)(out + i + 16 * v),
                _mm512_cvtepi32_epi16(_mm512_and_si512(_mm512_srli_epi32(e, 16), low8)));
            const __mmask16 low = _mm512_cmpgt_epi32_mask(sixteen, count[v]);
            const __m512i taken = _mm512_maskz_expand_epi32(
                low, _mm512_cvtepu16_epi32(_mm256_loadu_si256((const __m256i*)next[v])));
            bits[v] =
                _mm512_mask_or_epi32(bits[v], low, bits[v], _mm512_sllv_epi32(taken, count[v]));
            count[v] = _mm512_mask_add_epi32(count[v], low, count[v], sixteen);
            next[v] += _mm_popcnt_u32(low);
        }
    }
    size_t words_read = 0;
    for (uint32_t v = 0; v < V; ++v) words_read += size_t(next[v] - first[v]);
    return words_read * 16;
}

using PlaneDecoder = size_t (*)(const ByteDecodingTable&, const uint16_t*, uint16_t*, uint32_t);

// Arg: the states at once (8, 16 or 32); the tile's three planes one after
// another, each through all of them.
void run_gather(benchmark::State& state, PlaneDecoder decode, uint32_t lanes_per_vector) {
    const GatherTile& t = gather_tile();
    std::vector<uint16_t> out(3 * size_t(PLANE_CELLS));
    size_t bits = 0;
    for (auto _ : state) {
        bits = 0;
        for (uint32_t k = 0; k < 3; ++k)
            bits += decode(t.tables[k], t.words.data() + 2 * k * size_t(GATHER_TILE_N),
                           out.data() + k * PLANE_CELLS, GATHER_TILE_N);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    (void)lanes_per_vector;
    state.counters["bits_per_symbol"] = double(bits) / (3.0 * GATHER_TILE_N);
    state.SetItemsProcessed(int64_t(state.iterations()) * GATHER_TILE_N * 3);
}

void BM_tans_gather_avx2(benchmark::State& state) {
    if (uint32_t(detected_simd_level()) < uint32_t(SimdLevel::avx2))
        return state.SkipWithError("no AVX2");
    const PlaneDecoder decoders[] = {decode_plane_avx2<1>, decode_plane_avx2<2>,
                                     decode_plane_avx2<4>};
    const uint32_t states = static_cast<uint32_t>(state.range(0));
    run_gather(state, decoders[states == 8 ? 0 : states == 16 ? 1 : 2], 8);
}
BENCHMARK(BM_tans_gather_avx2)->Arg(8)->Arg(16)->Arg(32);

void BM_tans_gather_avx512(benchmark::State& state) {
    if (uint32_t(detected_simd_level()) < uint32_t(SimdLevel::avx512))
        return state.SkipWithError("no AVX-512");
    const PlaneDecoder decoders[] = {decode_plane_avx512<1>, decode_plane_avx512<2>};
    run_gather(state, decoders[state.range(0) == 16 ? 0 : 1], 16);
}
BENCHMARK(BM_tans_gather_avx512)->Arg(16)->Arg(32);

}  // namespace
}  // namespace tovra
#endif  // __x86_64__
