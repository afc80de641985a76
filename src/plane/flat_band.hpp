// Flat rows of the vector plane rebuild: a row whose interior residuals are
// all zero, below a row of one value v, with v in its column 0. The median,
// mean-of-three and average predictors all give v from W = N = NW = v, so
// every sample of such a row is v, and it is filled instead of run through
// the wavefront, whose steps cost the same whatever the data. Flat areas
// (backgrounds, margins, the chroma of gray content) make most of the rows of
// a sharp image; the other rows go through the wavefront in bands of 16.
//
// The functions have internal linkage: each kernel file gets its own copy,
// compiled for its instruction set (no copy can be linked in place of another).
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.hpp"
#include "plane/plane_layout.hpp"

namespace tovra {

inline constexpr uint32_t WAVEFRONT_ROWS = 16;

// Whether `row` (column 0 set) is flat under `above` (columns 0..columns),
// given its `columns` interior symbols; `above_even` says that the row above
// is known to hold one value. The checks go from the cheapest to the
// dearest, so a textured row is told apart within a load or two.
static inline bool row_is_flat(const int16_t* above, const int16_t* row, const uint16_t* symbols,
                               uint32_t columns, bool above_even) noexcept {
    const int16_t v = above[0];
    if (row[0] != v) return false;
    if (!above_even) {
        int16_t differ = 0;
        for (uint32_t c = 1; c <= columns; ++c)
            differ = static_cast<int16_t>(differ | (above[c] ^ v));
        if (differ != 0) return false;
    }
    uint16_t seen = 0;
    for (uint32_t c = 0; c < columns; ++c) seen = static_cast<uint16_t>(seen | symbols[c]);
    return seen == 0;
}

// Rebuilds the interior of rows 1..height-1 (height > WAVEFRONT_ROWS; row 0
// and column 0 done): flat rows filled, each other row starting a band of 16
// that run_band(first) rebuilds through the wavefront (rows first ..
// first+15). A band that would pass the last row is moved up to end there,
// redoing rows already rebuilt, with the same values.
template <class RunBand>
static inline void rebuild_interior_rows(const uint16_t* interior, uint32_t width, uint32_t height,
                                         int16_t* plane, const RunBand& run_band) noexcept {
    const uint32_t columns = width - 1;
    bool above_even = false;
    for (uint32_t r = 1; r < height;) {
        int16_t* row = plane + size_t(r) * PLANE_STRIDE;
        if (row_is_flat(row - PLANE_STRIDE, row, interior + size_t(r - 1) * columns, columns,
                        above_even)) {
            for (uint32_t c = 1; c <= columns; ++c) row[c] = row[0];
            above_even = true;
            ++r;
            continue;
        }
        const uint32_t first = r + WAVEFRONT_ROWS <= height ? r : height - WAVEFRONT_ROWS;
        run_band(first);
        r = first + WAVEFRONT_ROWS;
        above_even = false;
    }
}

}  // namespace tovra
