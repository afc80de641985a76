// Inverse of the residual symbols: row 0 from the west neighbour, column 0
// from the north neighbour, the interior from the chunk's predictor.
#include "plane/plane_reader.hpp"

namespace tovra {

static bool inside(int32_t v, int32_t lo, int32_t hi) noexcept {
    return v >= lo && v <= hi;
}

// Each sample depends on its west neighbour just rebuilt, so these loops are
// sequential by nature; the range test costs one predictable branch.
template <uint32_t Kind>
static bool rebuild_interior(const uint16_t* symbols, uint32_t width, uint32_t height, int32_t lo,
                             int32_t hi, int16_t* plane) noexcept {
    for (uint32_t r = 1; r < height; ++r) {
        int16_t* row = plane + size_t(r) * PLANE_STRIDE;
        const int16_t* up = row - PLANE_STRIDE;
        for (uint32_t c = 1; c < width; ++c) {
            const int32_t p = predict_as<Kind>(row[c - 1], up[c], up[c - 1]);
            const int16_t x = wrap16(p + unzigzag16(*symbols++));
            if (!inside(x, lo, hi)) return false;
            row[c] = x;
        }
    }
    return true;
}

bool reconstruct_plane(const uint16_t* symbols, uint32_t width, uint32_t height, uint32_t predictor,
                       uint32_t first_sample_zigzag, int32_t lo, int32_t hi,
                       int16_t* plane) noexcept {
    if (predictor >= PREDICTOR_KIND_COUNT) return false;
    const int16_t first = wrap16(unzigzag16(first_sample_zigzag));
    if (!inside(first, lo, hi)) return false;
    plane[0] = first;

    for (uint32_t c = 1; c < width; ++c) {
        const int16_t x = wrap16(plane[c - 1] + unzigzag16(*symbols++));
        if (!inside(x, lo, hi)) return false;
        plane[c] = x;
    }
    for (uint32_t r = 1; r < height; ++r) {
        const size_t at = size_t(r) * PLANE_STRIDE;
        const int16_t x = wrap16(plane[at - PLANE_STRIDE] + unzigzag16(*symbols++));
        if (!inside(x, lo, hi)) return false;
        plane[at] = x;
    }
    switch (predictor) {
        case PRED_MED:
            return rebuild_interior<PRED_MED>(symbols, width, height, lo, hi, plane);
        case PRED_MEAN3:
            return rebuild_interior<PRED_MEAN3>(symbols, width, height, lo, hi, plane);
        case PRED_AVERAGE:
            return rebuild_interior<PRED_AVERAGE>(symbols, width, height, lo, hi, plane);
        default:
            return rebuild_interior<PRED_ZERO>(symbols, width, height, lo, hi, plane);
    }
}

}  // namespace tovra
