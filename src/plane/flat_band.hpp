// Flat bands of the vector plane rebuild: 16 rows whose interior residuals are
// all zero, below a row of one value v, with v in column 0 of each row. The
// median, mean-of-three and average predictors all give v from W = N = NW = v,
// so every interior sample of such a band is v and the band is filled instead
// of run through the wavefront, whose steps cost the same whatever the data.
// Flat areas (backgrounds, margins, the chroma of gray content) make most of
// the bands of a sharp image.
//
// The functions have internal linkage: each kernel file gets its own copy,
// compiled for its instruction set (no copy can be linked in place of another).
#pragma once

#include <cstdint>

namespace tovra {

inline constexpr uint32_t FLAT_BAND_ROWS = 16;

// Whether the band is flat as above. `above` is the finished row over the
// band (columns 0..columns), rows[i] each band row (column 0 set), symbols[i]
// the `columns` interior symbols of each band row. The checks go from the
// cheapest to the dearest, so a textured band is told apart within a few loads.
static inline bool band_is_flat(const int16_t* above, int16_t* const* rows,
                                const uint16_t* const* symbols, uint32_t columns) noexcept {
    const int16_t v = above[0];
    for (uint32_t i = 0; i < FLAT_BAND_ROWS; ++i)
        if (rows[i][0] != v) return false;
    int16_t differ = 0;
    for (uint32_t c = 1; c <= columns; ++c) differ = static_cast<int16_t>(differ | (above[c] ^ v));
    if (differ != 0) return false;
    for (uint32_t i = 0; i < FLAT_BAND_ROWS; ++i) {
        uint16_t seen = 0;
        for (uint32_t c = 0; c < columns; ++c) seen = static_cast<uint16_t>(seen | symbols[i][c]);
        if (seen != 0) return false;
    }
    return true;
}

// Columns 1..columns of every band row set to the band's value.
static inline void fill_flat_band(int16_t* const* rows, uint32_t columns) noexcept {
    const int16_t v = rows[0][0];
    for (uint32_t i = 0; i < FLAT_BAND_ROWS; ++i)
        for (uint32_t c = 1; c <= columns; ++c) rows[i][c] = v;
}

}  // namespace tovra
