// The byte stream decoders on a colour tile's worth of photo-like residual
// symbols (three 200 x 200 planes): one stream after another, and the three
// side by side as the strip reader decodes them. Items are symbols.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "entropy/histogram.hpp"
#include "entropy/normalise.hpp"
#include "entropy/tans_decoder.hpp"
#include "entropy/tans_encoder.hpp"
#include "format/format.hpp"

namespace tovra {
namespace {

constexpr uint32_t TILE_N = 200 * 200 - 1;
constexpr uint32_t TABLE_LOG = 11;

struct Tile {
    std::vector<uint8_t> streams[3];
    ByteDecodingTable tables[3];
    std::vector<uint16_t> symbols[3];
    std::vector<int16_t> norms[3];
};

// Zigzagged geometric residuals with means 2, 3 and 4, the planes of a photo tile.
const Tile& photo_tile() {
    static const std::unique_ptr<Tile> tile = [] {
        std::unique_ptr<Tile> t(new Tile);
        std::unique_ptr<EncodingTable> encoding(new EncodingTable);
        std::unique_ptr<TableScratch> scratch(new TableScratch);
        for (uint32_t k = 0; k < 3; ++k) {
            std::mt19937 rng(17 + k);
            std::geometric_distribution<uint32_t> magnitude(1.0 / (3.0 + k));
            std::vector<uint8_t> x(TILE_N);
            std::vector<uint32_t> counts(BYTE_ALPHABET, 0);
            for (uint8_t& s : x) {
                const uint32_t m = magnitude(rng) % 127;
                s = static_cast<uint8_t>(rng() & 1 ? 2 * m : (m ? 2 * m - 1 : 0));
                ++counts[s];
            }
            uint32_t max_symbol = 0;
            for (uint32_t s = 0; s < BYTE_ALPHABET; ++s) max_symbol = counts[s] ? s : max_symbol;
            std::vector<int16_t> norm(max_symbol + 1);
            if (!normalise_counts(norm.data(), TABLE_LOG, counts.data(), TILE_N, max_symbol))
                std::abort();
            build_encoding_table(*encoding, norm.data(), max_symbol, TABLE_LOG, *scratch);
            build_decoding_table(t->tables[k], norm.data(), max_symbol, TABLE_LOG, *scratch);
            t->streams[k].resize(2 * size_t(TILE_N) + 64);
            const uint32_t size = tans_encoder_kernels().encode_bytes(
                t->streams[k].data(), t->streams[k].size(), x.data(), TILE_N, *encoding, true);
            if (size == 0) std::abort();
            t->streams[k].resize(size);
            t->symbols[k].assign(x.begin(), x.end());
            t->norms[k] = norm;
        }
        return t;
    }();
    return *tile;
}

void BM_tans_decode_three_streams_in_turn(benchmark::State& state) {
    const Tile& t = photo_tile();
    std::vector<uint16_t> out(3 * PLANE_CELLS);
    for (auto _ : state) {
        for (uint32_t k = 0; k < 3; ++k) {
            const Status s = tans_decode_stream(t.streams[k].data(), t.streams[k].size(),
                                                t.tables[k], out.data() + k * PLANE_CELLS, TILE_N);
            benchmark::DoNotOptimize(s);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N * 3);
}

void BM_tans_decode_three_streams_side_by_side(benchmark::State& state) {
    const Tile& t = photo_tile();
    std::vector<uint16_t> out(3 * PLANE_CELLS);
    ByteStreamJob jobs[3];
    for (auto _ : state) {
        for (uint32_t k = 0; k < 3; ++k)
            jobs[k] = {t.streams[k].data(), t.streams[k].size(), &t.tables[k],
                       out.data() + k * PLANE_CELLS, Status::ok};
        tans_decode_streams(jobs, 3, TILE_N);
        benchmark::DoNotOptimize(jobs[2].status);
        benchmark::ClobberMemory();
    }
    for (uint32_t k = 0; k < 3; ++k)
        if (jobs[k].status != Status::ok ||
            !std::equal(t.symbols[k].begin(), t.symbols[k].end(), out.begin() + k * PLANE_CELLS))
            state.SkipWithError("streams do not read back");
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N * 3);
}

// Three word streams of one tile, table log 12, each symbol drawn by
// draw(rng) for stream k. Items are symbols.
struct WordTile {
    std::vector<uint8_t> streams[3];
    WordDecodingTable tables[3];
    std::vector<uint16_t> symbols[3];
    std::vector<int16_t> norms[3];
};

template <class Draw>
std::unique_ptr<WordTile> word_tile(const Draw& draw) {
    std::unique_ptr<WordTile> t(new WordTile);
    std::unique_ptr<EncodingTable> encoding(new EncodingTable);
    std::unique_ptr<TableScratch> scratch(new TableScratch);
    constexpr uint32_t L = 12;
    for (uint32_t k = 0; k < 3; ++k) {
        std::mt19937 rng(41 + k);
        std::vector<uint16_t> x(TILE_N);
        std::vector<uint32_t> counts(WORD_ALPHABET, 0);
        for (uint16_t& s : x) ++counts[s = draw(rng, k)];
        uint32_t max_symbol = 0;
        for (uint32_t s = 0; s < WORD_ALPHABET; ++s) max_symbol = counts[s] ? s : max_symbol;
        std::vector<int16_t> norm(max_symbol + 1);
        if (!normalise_counts(norm.data(), L, counts.data(), TILE_N, max_symbol)) std::abort();
        build_encoding_table(*encoding, norm.data(), max_symbol, L, *scratch);
        build_decoding_table(t->tables[k], norm.data(), max_symbol, L, *scratch);
        t->streams[k].resize(4 * size_t(TILE_N) + 64);
        const uint32_t size = tans_encoder_kernels().encode_words(
            t->streams[k].data(), t->streams[k].size(), x.data(), TILE_N, *encoding);
        if (size == 0) std::abort();
        t->streams[k].resize(size);
        t->symbols[k] = x;
        t->norms[k] = norm;
    }
    return t;
}

// A screenshot-like tile: mostly zero residuals, the rest spread over the
// 16-bit alphabet's low few hundred symbols (edges of text and flat blocks).
const WordTile& screenshot_tile() {
    static const std::unique_ptr<WordTile> tile = word_tile([](std::mt19937& rng, uint32_t) {
        const uint32_t r = static_cast<uint32_t>(rng() % 100);
        return static_cast<uint16_t>(r < 70 ? 0 : r < 85 ? 1 + rng() % 8 : 9 + rng() % 500);
    });
    return *tile;
}

// A sharp tile, whose zero residuals take 90, 96 and 99 % of its three
// streams: the common symbol's zero-bit steps go through run entries.
const WordTile& sharp_tile() {
    static const std::unique_ptr<WordTile> tile = word_tile([](std::mt19937& rng, uint32_t k) {
        const uint32_t zeros[3] = {900, 960, 990};
        const uint32_t r = static_cast<uint32_t>(rng() % 1000);
        return static_cast<uint16_t>(r < zeros[k] ? 0 : 1 + rng() % 300);
    });
    return *tile;
}

void BM_tans_decode_three_word_streams_in_turn(benchmark::State& state) {
    const WordTile& t = screenshot_tile();
    std::vector<uint16_t> out(3 * PLANE_CELLS);
    for (auto _ : state) {
        for (uint32_t k = 0; k < 3; ++k) {
            const Status s = tans_decode_stream(t.streams[k].data(), t.streams[k].size(),
                                                t.tables[k], out.data() + k * PLANE_CELLS, TILE_N);
            benchmark::DoNotOptimize(s);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N * 3);
}

// Args: how many of the three streams go through one loop at most (2: a
// pair, then the third alone), and whether the tile is the sharp one.
void BM_tans_decode_word_streams_side_by_side(benchmark::State& state) {
    const WordTile& t = state.range(1) ? sharp_tile() : screenshot_tile();
    const uint32_t together = static_cast<uint32_t>(state.range(0));
    std::vector<uint16_t> out(3 * PLANE_CELLS);
    WordStreamJob jobs[3];
    for (auto _ : state) {
        for (uint32_t k = 0; k < 3; ++k)
            jobs[k] = {t.streams[k].data(), t.streams[k].size(), &t.tables[k],
                       out.data() + k * PLANE_CELLS, Status::ok};
        for (uint32_t first = 0; first < 3; first += together)
            tans_decode_streams(jobs + first, std::min(together, 3 - first), TILE_N);
        benchmark::DoNotOptimize(jobs[2].status);
        benchmark::ClobberMemory();
    }
    for (uint32_t k = 0; k < 3; ++k)
        if (jobs[k].status != Status::ok ||
            !std::equal(t.symbols[k].begin(), t.symbols[k].end(), out.begin() + k * PLANE_CELLS))
            state.SkipWithError("streams do not read back");
    state.SetItemsProcessed(int64_t(state.iterations()) * TILE_N * 3);
}

// The three word tables of a tile (Arg 1: the sharp one's, with run entries),
// as the strip reader builds them before the streams. Items are table entries.
void BM_build_word_decoding_tables(benchmark::State& state) {
    const WordTile& t = state.range(0) ? sharp_tile() : screenshot_tile();
    std::unique_ptr<WordDecodingTable[]> tables(new WordDecodingTable[3]);
    std::unique_ptr<TableScratch> scratch(new TableScratch);
    for (auto _ : state) {
        for (uint32_t k = 0; k < 3; ++k)
            build_decoding_table(tables[k], t.norms[k].data(),
                                 static_cast<uint32_t>(t.norms[k].size() - 1), 12, *scratch);
        benchmark::DoNotOptimize(tables.get());
    }
    if (tables[0].has_runs != (state.range(0) != 0)) state.SkipWithError("runs not as expected");
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * 4096);
}

// The three byte tables of a tile, built as the strip reader builds them
// before each tile's streams. Items are table entries.
void BM_build_byte_decoding_tables(benchmark::State& state) {
    const Tile& t = photo_tile();
    std::unique_ptr<ByteDecodingTable[]> tables(new ByteDecodingTable[3]);
    std::unique_ptr<TableScratch> scratch(new TableScratch);
    for (auto _ : state) {
        for (uint32_t k = 0; k < 3; ++k)
            build_decoding_table(tables[k], t.norms[k].data(),
                                 static_cast<uint32_t>(t.norms[k].size() - 1), TABLE_LOG, *scratch);
        benchmark::DoNotOptimize(tables.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * (int64_t(1) << TABLE_LOG));
}

BENCHMARK(BM_tans_decode_three_streams_in_turn);
BENCHMARK(BM_tans_decode_three_streams_side_by_side);
BENCHMARK(BM_build_byte_decoding_tables);
BENCHMARK(BM_tans_decode_three_word_streams_in_turn);
BENCHMARK(BM_tans_decode_word_streams_side_by_side)->ArgsProduct({{1, 2, 3}, {0, 1}});
BENCHMARK(BM_build_word_decoding_tables)->Arg(0)->Arg(1);

}  // namespace
}  // namespace tovra
