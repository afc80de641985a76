// Speed of each tiling kernel, per instruction set (range(0): 0 scalar,
// 1 sse4.1, 2 avx2, 3 avx512), on one 200 x 200 tile of a 1000-pixel-wide strip.
// Rates are in samples per second (pixels x channels).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "support/cpu.hpp"
#include "tiling/tile_kernels.hpp"

namespace tovra {
namespace {

constexpr uint32_t SIDE = 200;
constexpr uint32_t STRIP_WIDTH = 1000;

struct TileData {
    std::vector<uint8_t> strip = std::vector<uint8_t>(size_t(STRIP_WIDTH) * SIDE * 3);
    std::vector<int16_t> planes[7];
    TileData() {
        std::mt19937 rng(5);
        for (uint8_t& b : strip) b = static_cast<uint8_t>(rng() % 200);
        for (auto& p : planes) p.assign(PLANE_CELLS, 0);
        scalar::tile_kernels.split_rgb_tile(strip.data(), STRIP_WIDTH * 3, SIDE, SIDE,
                                            planes[0].data(), planes[1].data(), planes[2].data());
        scalar::tile_kernels.derive_colour_planes(
            planes[0].data(), planes[1].data(), planes[2].data(), SIDE, SIDE, planes[3].data(),
            planes[4].data(), planes[5].data(), planes[6].data());
    }
    int16_t* p(int i) { return planes[i].data(); }
};

TileData& data() {
    static TileData d;
    return d;
}

// Runs `body(level)` and labels the rate; skips levels the processor lacks.
template <typename Body>
void run(benchmark::State& state, uint32_t channels, const Body& body) {
    const auto level = static_cast<SimdLevel>(state.range(0));
    if (!simd_level_available(level)) return state.SkipWithError("not on this processor");
    for (auto _ : state) {
        body(level);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SIDE * SIDE * channels);
    state.SetLabel(simd_level_name(level));
}

#define TOVRA_PICK(level, fn) (tile_kernels_for(level).fn)

void BM_widen_gray_tile(benchmark::State& state) {
    TileData& d = data();
    run(state, 1, [&](SimdLevel l) {
        TOVRA_PICK(l, widen_gray_tile)(d.strip.data(), STRIP_WIDTH, SIDE, SIDE, d.p(0));
    });
}
void BM_split_rgb_tile(benchmark::State& state) {
    TileData& d = data();
    run(state, 3, [&](SimdLevel l) {
        TOVRA_PICK(l, split_rgb_tile)
        (d.strip.data(), STRIP_WIDTH * 3, SIDE, SIDE, d.p(0), d.p(1), d.p(2));
    });
}
void BM_derive_colour_planes(benchmark::State& state) {
    TileData& d = data();
    run(state, 3, [&](SimdLevel l) {
        TOVRA_PICK(l, derive_colour_planes)
        (d.p(0), d.p(1), d.p(2), SIDE, SIDE, d.p(3), d.p(4), d.p(5), d.p(6));
    });
}
void BM_narrow_gray_tile(benchmark::State& state) {
    TileData& d = data();
    run(state, 1, [&](SimdLevel l) {
        TOVRA_PICK(l, narrow_gray_tile)(d.p(0), SIDE, SIDE, d.strip.data(), STRIP_WIDTH);
    });
}
// The decoder's colour store: mode 0's R, G and B from Y, R - G and G - B,
// interleaved into the strip in one pass.
void BM_join_rgb_of_mode(benchmark::State& state) {
    TileData& d = data();
    run(state, 3, [&](SimdLevel l) {
        benchmark::DoNotOptimize(TOVRA_PICK(l, join_rgb_of_mode)(
            0, d.p(6), d.p(3), d.p(5), SIDE, SIDE, d.strip.data(), STRIP_WIDTH * 3));
    });
}

#define TOVRA_LEVELS ->DenseRange(0, SIMD_LEVEL_COUNT - 1)
BENCHMARK(BM_widen_gray_tile) TOVRA_LEVELS;
BENCHMARK(BM_split_rgb_tile) TOVRA_LEVELS;
BENCHMARK(BM_derive_colour_planes) TOVRA_LEVELS;
BENCHMARK(BM_narrow_gray_tile) TOVRA_LEVELS;
BENCHMARK(BM_join_rgb_of_mode) TOVRA_LEVELS;

}  // namespace
}  // namespace tovra
