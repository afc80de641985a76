// Speed of the plane coder's passes on one 200 x 200 photo-like plane:
// the predictor trial, the residual symbols per predictor, and their inverse,
// through the dispatch and per instruction set (scalar, sse4.1, avx2).
// Rates are in samples of the plane per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "plane/plane_coder.hpp"
#include "plane/residual_kernels.hpp"
#include "plane/select_predictor.hpp"
#include "support/cpu.hpp"

namespace tovra {
namespace {

// Measures choosing a predictor, turning a plane into residual symbols and rebuilding it, on one
// synthetic plane that is made once and shared. The benchmarks without a level argument call the
// kernels the dispatch selects; the others fetch one instruction set's function and are skipped
// where the processor lacks it. Those that make or consume symbols compare a rebuilt plane with
// the original after the timing loop, and report an error in place of a rate if it differs.
constexpr uint32_t SIDE = 200;

// Smooth shading, a few hard edges and sensor-like noise, in 0..255.
std::vector<int16_t> photo_like_plane() {
    // Adds a wave, a ramp, a darker disc and a brighter corner, then noise, so that the predictors
    // meet both smooth areas and sharp edges.
    std::vector<int16_t> plane(PLANE_CELLS, 0);
    std::mt19937 rng(2024);
    std::normal_distribution<double> noise(0.0, 2.5);
    for (uint32_t r = 0; r < SIDE; ++r) {
        for (uint32_t c = 0; c < SIDE; ++c) {
            double v = 110.0 + 60.0 * std::sin(r * 0.031) * std::cos(c * 0.023) + 0.2 * c;
            // A disc of radius 40 around row 120, column 70. The constants are doubles, so r -
            // 120.0 goes below zero properly where unsigned arithmetic would wrap.
            if ((r - 120.0) * (r - 120.0) + (c - 70.0) * (c - 70.0) < 40.0 * 40.0) v -= 55.0;
            if (c > 150 && r < 90) v += 40.0;
            v += noise(rng);
            // Rows lie PLANE_STRIDE cells apart, not SIDE; cells outside the image keep their 0.
            // The value is clamped before rounding, so it stays within 0..255.
            plane[r * PLANE_STRIDE + c] =
                static_cast<int16_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
        }
    }
    return plane;
}

const std::vector<int16_t>& bench_plane() {
    static const std::vector<int16_t> plane = photo_like_plane();
    return plane;
}

// Rebuilds into a fresh buffer with the dispatched kernel. The first sample has no symbol of its
// own and is passed separately, zigzagged; 0 and 255 are the limits the plane was clamped to. Only
// the 200 x 200 samples are compared, not the padding.
bool round_trips(const std::vector<int16_t>& plane, uint32_t kind, const uint16_t* words) {
    std::vector<int16_t> rebuilt(PLANE_CELLS, 0);
    if (!residual_kernels().rebuild_plane(words, SIDE, SIDE, kind, zigzag16(plane[0]), 0, 255,
                                          rebuilt.data()))
        return false;
    for (uint32_t r = 0; r < SIDE; ++r)
        for (uint32_t c = 0; c < SIDE; ++c)
            if (rebuilt[r * PLANE_STRIDE + c] != plane[r * PLANE_STRIDE + c]) return false;
    return true;
}

void BM_select_predictor(benchmark::State& state) {
    const std::vector<int16_t>& plane = bench_plane();
    for (auto _ : state) benchmark::DoNotOptimize(select_predictor(plane.data(), SIDE, SIDE));
    state.SetItemsProcessed(int64_t(state.iterations()) * SIDE * SIDE);
    // Called once more outside the timing loop to show which predictor won.
    state.SetLabel("chooses " + std::to_string(select_predictor(plane.data(), SIDE, SIDE)));
}
BENCHMARK(BM_select_predictor);

void BM_make_residual_symbols(benchmark::State& state) {
    const std::vector<int16_t>& plane = bench_plane();
    const uint32_t kind = static_cast<uint32_t>(state.range(0));
    std::vector<uint16_t> words(MAX_PLANE_SYMBOLS);
    std::vector<uint8_t> bytes(MAX_PLANE_SYMBOLS);
    for (auto _ : state) {
        // Each call fills the same two buffers, so after the loop words holds the symbols of the
        // last iteration, ready for the check.
        benchmark::DoNotOptimize(residual_kernels().residual_symbols(plane.data(), SIDE, SIDE, kind,
                                                                     words.data(), bytes.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SIDE * SIDE);
    if (!round_trips(plane, kind, words.data()))
        state.SkipWithError("symbols do not rebuild the plane");
}
// DenseRange includes both ends, so it runs every predictor number from PRED_MED to PRED_ZERO.
BENCHMARK(BM_make_residual_symbols)->DenseRange(PRED_MED, PRED_ZERO);

void BM_reconstruct_plane(benchmark::State& state) {
    const std::vector<int16_t>& plane = bench_plane();
    const uint32_t kind = static_cast<uint32_t>(state.range(0));
    std::vector<uint16_t> words(MAX_PLANE_SYMBOLS);
    std::vector<uint8_t> bytes(MAX_PLANE_SYMBOLS);
    // The symbols are made once, before the loop, so only the inverse is timed.
    residual_kernels().residual_symbols(plane.data(), SIDE, SIDE, kind, words.data(), bytes.data());
    std::vector<int16_t> rebuilt(PLANE_CELLS, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(residual_kernels().rebuild_plane(
            words.data(), SIDE, SIDE, kind, zigzag16(plane[0]), 0, 255, rebuilt.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SIDE * SIDE);
    if (!round_trips(plane, kind, words.data()))
        state.SkipWithError("symbols do not rebuild the plane");
}
BENCHMARK(BM_reconstruct_plane)->DenseRange(PRED_MED, PRED_ZERO);

// Each version of the residual kernel: range(0) the version (0 scalar, 1
// sse4.1, 2 avx2, 3 avx512), range(1) the predictor.
void BM_residual_symbols(benchmark::State& state) {
    using Fn = bool(const int16_t*, uint32_t, uint32_t, uint32_t, uint16_t*, uint8_t*) noexcept;
    const auto level = static_cast<SimdLevel>(state.range(0));
    if (!simd_level_available(level)) return state.SkipWithError("not on this processor");
    // The pointer is fetched before the loop, which keeps the lookup out of the timing.
    Fn* const fn = residual_kernels_for(level).residual_symbols;
    const std::vector<int16_t>& plane = bench_plane();
    const uint32_t kind = static_cast<uint32_t>(state.range(1));
    std::vector<uint16_t> words(MAX_PLANE_SYMBOLS);
    std::vector<uint8_t> bytes(MAX_PLANE_SYMBOLS);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(plane.data(), SIDE, SIDE, kind, words.data(), bytes.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SIDE * SIDE);
    state.SetLabel(simd_level_name(level));
    // The check rebuilds with the dispatched kernel, not this level's, so the symbols must also
    // suit another instruction set's inverse.
    if (!round_trips(plane, kind, words.data()))
        state.SkipWithError("symbols do not rebuild the plane");
}
// Four levels times four predictors: 16 runs.
BENCHMARK(BM_residual_symbols)
    ->ArgsProduct({{0, 1, 2, 3}, {PRED_MED, PRED_MEAN3, PRED_AVERAGE, PRED_ZERO}});

// Each version of the reader's rebuild, arguments as above.
void BM_rebuild_plane(benchmark::State& state) {
    using Fn = bool(const uint16_t*, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, int32_t,
                    int16_t*) noexcept;
    const auto level = static_cast<SimdLevel>(state.range(0));
    if (!simd_level_available(level)) return state.SkipWithError("not on this processor");
    Fn* const fn = residual_kernels_for(level).rebuild_plane;
    const std::vector<int16_t>& plane = bench_plane();
    const uint32_t kind = static_cast<uint32_t>(state.range(1));
    std::vector<uint16_t> words(MAX_PLANE_SYMBOLS);
    std::vector<uint8_t> bytes(MAX_PLANE_SYMBOLS);
    // Made by the dispatched kernel, so each version of the rebuild gets the same input.
    residual_kernels().residual_symbols(plane.data(), SIDE, SIDE, kind, words.data(), bytes.data());
    std::vector<int16_t> rebuilt(PLANE_CELLS, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            fn(words.data(), SIDE, SIDE, kind, zigzag16(plane[0]), 0, 255, rebuilt.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SIDE * SIDE);
    state.SetLabel(simd_level_name(level));
    // Compares the buffer the timed function itself filled; round_trips would rebuild with the
    // dispatched kernel and say nothing about this version.
    for (uint32_t r = 0; r < SIDE; ++r)
        for (uint32_t c = 0; c < SIDE; ++c)
            if (rebuilt[r * PLANE_STRIDE + c] != plane[r * PLANE_STRIDE + c])
                return state.SkipWithError("the rebuilt plane differs");
}
BENCHMARK(BM_rebuild_plane)
    ->ArgsProduct({{0, 1, 2, 3}, {PRED_MED, PRED_MEAN3, PRED_AVERAGE, PRED_ZERO}});

}  // namespace
}  // namespace tovra
