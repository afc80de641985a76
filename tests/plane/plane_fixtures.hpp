// Sample planes for the plane coder's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "format/format.hpp"
#include "plane/plane_layout.hpp"
#include "plane/select_predictor.hpp"

namespace tovra {

using Plane = std::vector<int16_t>;  // PLANE_CELLS samples, row stride PLANE_STRIDE

inline int16_t& at(Plane& plane, uint32_t r, uint32_t c) {
    return plane[r * PLANE_STRIDE + c];
}

// Uniform samples in [lo, hi] over the whole 300 x 300 array.
inline Plane random_plane(int32_t lo, int32_t hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> sample(lo, hi);
    Plane plane(PLANE_CELLS);
    for (int16_t& s : plane) s = static_cast<int16_t>(sample(rng));
    return plane;
}

// The sample of a trial-grid position and its three neighbours.
struct Neighbourhood {
    int32_t w, n, nw, x;
};

// A width x height plane of random noise in which trial-grid position number
// i (grid order) and its neighbours W, N and NW are `recipe(i)`. No two grid
// positions share a neighbour and no neighbour is itself on the grid, so each
// position is set on its own; the noise shows that nothing else is looked at.
inline Plane plane_with_grid(uint32_t width, uint32_t height,
                             const std::function<Neighbourhood(uint32_t)>& recipe) {
    Plane plane = random_plane(-255, 255, 99);
    uint32_t i = 0;
    for (uint32_t r = 1; r < height; r += TRIAL_GRID_STEP) {
        for (uint32_t c = 1; c < width; c += TRIAL_GRID_STEP) {
            const Neighbourhood v = recipe(i++);
            at(plane, r, c - 1) = static_cast<int16_t>(v.w);
            at(plane, r - 1, c) = static_cast<int16_t>(v.n);
            at(plane, r - 1, c - 1) = static_cast<int16_t>(v.nw);
            at(plane, r, c) = static_cast<int16_t>(v.x);
        }
    }
    return plane;
}

}  // namespace tovra
