// Micro-benchmarks of the tiling stage: the widening copy of strip bytes into
// 16-bit planes (gray and colour), the derived colour planes and the colour
// mode choice.
//
// The copies and the derivation of the four extra planes are file-local to
// src/tiling, so they are measured through the nearest public function and a
// twin benchmark that does the same work without them:
//   copy        = *_strip_copy_and_coding  - *_strip_coding_alone
//   derivation  = colour_tile_derive_choose_and_code - colour_tile_coding_of_chosen_planes
//                 - plane_activities_on_trial_grid - colour_mode_choice
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "format/format.hpp"
#include "reference/reference.hpp"
#include "tiling/tiling.hpp"

namespace tovra {
namespace {

// A photo-like strip: smooth ramps per channel plus small noise.
std::vector<uint8_t> photo_like_strip(uint32_t width, uint32_t rows, uint32_t channels) {
    std::vector<uint8_t> bytes(size_t(width) * rows * channels);
    uint32_t noise = 12345;
    size_t i = 0;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < channels; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const uint32_t ramp = (x * (c + 1) / 7 + y / 3 + 40 * c) & 0xFF;
                bytes[i++] = static_cast<uint8_t>((ramp + (noise >> 29)) & 0xFF);
            }
    return bytes;
}

// Working memory sized once, as the encoder does per run.
struct StripBench {
    uint32_t width, rows, channels;
    std::vector<uint8_t> samples;
    PieceList tiles;
    std::vector<std::unique_ptr<TileWorkspace>> tile_ws;  // one per tile: planes filled in advance
    std::unique_ptr<uint8_t[]> strip_bytes;
    StripBuffer strip;

    StripBench(uint32_t w, uint32_t r, uint32_t ch)
        : width(w),
          rows(r),
          channels(ch),
          samples(photo_like_strip(w, r, ch)),
          tiles(split_extent(w)) {
        strip.capacity = max_strip_length(w, r, ch);
        strip_bytes.reset(new uint8_t[strip.capacity]);
        strip.bytes = strip_bytes.get();
        for (uint32_t t = 0; t < tiles.count; ++t) {
            tile_ws.emplace_back(new TileWorkspace);
            widen_tile(t, *tile_ws.back());
        }
    }

    // The same widening as the encoder's, done here once so that the
    // "coding alone" benchmarks start from filled planes.
    void widen_tile(uint32_t t, TileWorkspace& ws) const {
        const uint32_t x0 = PIECE_LENGTH * t;
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < tiles.length[t]; ++x)
                for (uint32_t c = 0; c < channels; ++c)
                    ws.planes[c][y * PLANE_STRIDE + x] =
                        samples[(size_t(y) * width + x0 + x) * channels + c];
    }

    int64_t bytes_per_strip() const { return int64_t(samples.size()); }
};

void set_strip_counters(benchmark::State& state, const StripBench& b) {
    state.SetBytesProcessed(int64_t(state.iterations()) * b.bytes_per_strip());
    state.counters["tiles"] = double(b.tiles.count);
}

// ---- Widening copy, measured as a strip with and without it ---------------------

void strip_copy_and_coding(benchmark::State& state, uint32_t channels) {
    StripBench b(uint32_t(state.range(0)), uint32_t(state.range(1)), channels);
    for (auto _ : state) {
        encode_strip(b.samples.data(), b.width, b.rows, b.channels, b.strip, *b.tile_ws[0]);
        benchmark::DoNotOptimize(b.strip.length);
        benchmark::ClobberMemory();
    }
    set_strip_counters(state, b);
}

void strip_coding_alone(benchmark::State& state, uint32_t channels) {
    StripBench b(uint32_t(state.range(0)), uint32_t(state.range(1)), channels);
    for (auto _ : state) {
        b.strip.length = 0;
        for (uint32_t t = 0; t < b.tiles.count; ++t) {
            TileWorkspace& ws = *b.tile_ws[t];
            if (channels == 1) {
                ChunkHeader header = GRAY_COLOUR_MODE;
                // One plane coder scratch for every tile, as in encode_strip.
                encode_plane(ws.planes[PLANE_R], b.tiles.length[t], b.rows, header, b.strip,
                             b.tile_ws[0]->plane);
            } else {
                encode_colour_tile(ws, b.tiles.length[t], b.rows, b.strip);
            }
        }
        benchmark::DoNotOptimize(b.strip.length);
        benchmark::ClobberMemory();
    }
    set_strip_counters(state, b);
}

void gray_strip_copy_and_coding(benchmark::State& state) {
    strip_copy_and_coding(state, 1);
}
void gray_strip_coding_alone(benchmark::State& state) {
    strip_coding_alone(state, 1);
}
void colour_strip_copy_and_coding(benchmark::State& state) {
    strip_copy_and_coding(state, 3);
}
void colour_strip_coding_alone(benchmark::State& state) {
    strip_coding_alone(state, 3);
}

// Strip sizes: a typical 1000-column strip of 200 rows, and one 300 x 300 tile.
#define TOVRA_STRIP_SIZES ->Args({1000, 200})->Args({300, 300})
BENCHMARK(gray_strip_copy_and_coding) TOVRA_STRIP_SIZES;
BENCHMARK(gray_strip_coding_alone) TOVRA_STRIP_SIZES;
BENCHMARK(colour_strip_copy_and_coding) TOVRA_STRIP_SIZES;
BENCHMARK(colour_strip_coding_alone) TOVRA_STRIP_SIZES;

// ---- Derived colour planes and the colour mode choice, on one tile --------------

struct ColourTileBench {
    StripBench strip;
    uint32_t side;
    uint32_t mode;

    explicit ColourTileBench(uint32_t s) : strip(s, s, 3), side(s) {
        // One full run fills the four derived planes and tells the chosen mode.
        encode_colour_tile(ws(), side, side, strip.strip);
        uint32_t activity[PLANE_ID_COUNT];
        plane_activities(ws(), side, side, activity);
        uint32_t cost[COLOUR_MODE_COUNT];
        for (uint32_t k = 0; k < COLOUR_MODE_COUNT; ++k) cost[k] = colour_cost(activity, k);
        mode = choose_colour_mode(cost);
    }
    TileWorkspace& ws() { return *strip.tile_ws[0]; }
    int64_t tile_bytes() const { return int64_t(side) * side * 3; }
};

void colour_tile_derive_choose_and_code(benchmark::State& state) {
    ColourTileBench b(uint32_t(state.range(0)));
    for (auto _ : state) {
        b.strip.strip.length = 0;
        encode_colour_tile(b.ws(), b.side, b.side, b.strip.strip);
        benchmark::DoNotOptimize(b.strip.strip.length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * b.tile_bytes());
}

void colour_tile_coding_of_chosen_planes(benchmark::State& state) {
    ColourTileBench b(uint32_t(state.range(0)));
    for (auto _ : state) {
        b.strip.strip.length = 0;
        ChunkHeader header = b.mode;
        for (PlaneId id : COLOUR_MODE_PLANES[b.mode])
            encode_plane(b.ws().planes[id], b.side, b.side, header, b.strip.strip, b.ws().plane);
        benchmark::DoNotOptimize(b.strip.strip.length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * b.tile_bytes());
}

void plane_activities_on_trial_grid(benchmark::State& state) {
    ColourTileBench b(uint32_t(state.range(0)));
    uint32_t activity[PLANE_ID_COUNT];
    for (auto _ : state) {
        plane_activities(b.ws(), b.side, b.side, activity);
        benchmark::DoNotOptimize(activity);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * b.tile_bytes());
}

void colour_mode_choice(benchmark::State& state) {
    ColourTileBench b(uint32_t(state.range(0)));
    uint32_t activity[PLANE_ID_COUNT];
    plane_activities(b.ws(), b.side, b.side, activity);
    for (auto _ : state) {
        benchmark::DoNotOptimize(activity);
        uint32_t cost[COLOUR_MODE_COUNT];
        for (uint32_t k = 0; k < COLOUR_MODE_COUNT; ++k) cost[k] = colour_cost(activity, k);
        uint32_t mode = choose_colour_mode(cost);
        benchmark::DoNotOptimize(mode);
    }
}

#define TOVRA_TILE_SIDES ->Arg(200)->Arg(300)
BENCHMARK(colour_tile_derive_choose_and_code) TOVRA_TILE_SIDES;
BENCHMARK(colour_tile_coding_of_chosen_planes) TOVRA_TILE_SIDES;
BENCHMARK(plane_activities_on_trial_grid) TOVRA_TILE_SIDES;
BENCHMARK(colour_mode_choice) TOVRA_TILE_SIDES;

}  // namespace
}  // namespace tovra
