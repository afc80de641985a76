// Choice of one predictor per plane from a sparse trial.
//
// Each predictor is tried on the trial grid only: rows and columns 1, 10, 19,
// ... (step TRIAL_GRID_STEP) inside the tile, about one sample in 81. The low
// byte of each trial residual (not zigzagged: -1 counts as 255) is counted in
// a 256-bin histogram, whose entropy is estimated with a quadratic stand-in
// for log2 of the mantissa. The lowest estimate wins; ties keep the lower kind.
//
// A reader never repeats this choice, but the same plane must always get the
// same predictor, so the floating-point steps are fixed to the last rounding.
#pragma once

#include <cstdint>

#include "format/format.hpp"
#include "plane/plane_layout.hpp"
#include "plane/predict.hpp"

namespace tovra {

// Double nearest 1/3 and nearest -2/3, given by their bit patterns.
inline constexpr uint64_t LOG2_K_THIRD_BITS = 0x3FD5555555555555ull;
inline constexpr uint64_t LOG2_K_MINUS_TWO_THIRDS_BITS = 0xBFE5555555555555ull;
extern const double LOG2_K_THIRD;
extern const double LOG2_K_MINUS_TWO_THIRDS;

inline constexpr uint32_t HISTOGRAM_BINS = 256;

// The encoder's sparse trial grid: rows and columns 1, 10, 19, ... of a tile,
// where the predictor trial here and the colour mode's cost (tiling/colour.cpp)
// sample the tile. A choice of the encoder only: a reader never repeats it,
// but the files' bytes depend on it.
inline constexpr uint32_t TRIAL_GRID_STEP = 9;

// Number of trial-grid positions of a width x height plane (both at least 2).
inline uint32_t trial_grid_count(uint32_t width, uint32_t height) noexcept {
    return ((height - 2) / TRIAL_GRID_STEP + 1) * ((width - 2) / TRIAL_GRID_STEP + 1);
}

// Counts the low bytes of predictor `kind`'s residuals on the trial grid.
void trial_histogram(const int16_t* plane, uint32_t width, uint32_t height, uint32_t kind,
                     uint32_t histogram[HISTOGRAM_BINS]) noexcept;

// Estimated entropy, in bits per symbol, of n counted bytes (n > 0). Per bin,
// p = count x (1 / n) and, with p = m x 2^(E - 1023) split by its bit pattern,
//   term = (((m x 1/3) - 2) x m - ((E - 1024) + -2/3)) x p,
// each operation rounded on its own. Bin i goes to partial sum i mod 8; the
// eight sums combine as ((S0+S4) + (S2+S6)) + ((S1+S5) + (S3+S7)).
double estimate_entropy(const uint32_t histogram[HISTOGRAM_BINS], uint32_t n) noexcept;

// The kind with the lowest of the four estimates; only a strictly lower
// estimate displaces an earlier kind.
uint32_t lowest_estimate(const double estimates[PREDICTOR_KIND_COUNT]) noexcept;

// The predictor for a whole plane (width and height 9..300); reads only the plane.
uint32_t select_predictor(const int16_t* plane, uint32_t width, uint32_t height) noexcept;

}  // namespace tovra
