// Colour decorrelation: of 17 fixed choices of three planes among R, G, B,
// R-G, R-B, G-B and Y = (R + 2G + B) >> 2, pick the one with the least
// horizontal activity on the sparse trial grid, favouring earlier modes.
#include "tiling/tile_kernels.hpp"
#include "tiling/tiling.hpp"

namespace tovra {

// Each derived sample is a function of r, g and b at its own position, so the
// grid reads R, G and B only (6 samples per position instead of 14) and the
// four derived planes need not be filled yet. sample(i, c) gives channel c of
// the i-th sample of row y's grid walk, as the layout at hand stores it.
template <typename Sample>
static void grid_activities(uint32_t width, uint32_t height, const Sample& sample,
                            uint32_t activity[PLANE_ID_COUNT]) noexcept {
    uint32_t sum[PLANE_ID_COUNT] = {};
    const auto add = [&sum](PlaneId id, int32_t here, int32_t west) {
        const int32_t d = here - west;
        sum[id] += static_cast<uint32_t>(d < 0 ? -d : d);
    };
    for (uint32_t y = 1; y < height; y += TRIAL_GRID_STEP) {
        for (uint32_t x = 1; x < width; x += TRIAL_GRID_STEP) {
            const int32_t r = sample(y, x, 0), g = sample(y, x, 1), b = sample(y, x, 2);
            const int32_t rw = sample(y, x - 1, 0), gw = sample(y, x - 1, 1),
                          bw = sample(y, x - 1, 2);
            add(PLANE_R, r, rw);
            add(PLANE_G, g, gw);
            add(PLANE_B, b, bw);
            add(PLANE_R_MINUS_G, r - g, rw - gw);
            add(PLANE_R_MINUS_B, r - b, rw - bw);
            add(PLANE_G_MINUS_B, g - b, gw - bw);
            add(PLANE_Y, (r + 2 * g + b) >> 2, (rw + 2 * gw + bw) >> 2);
        }
    }
    for (uint32_t p = 0; p < PLANE_ID_COUNT; ++p) activity[p] = sum[p];
}

void pixel_activities(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height,
                      uint32_t activity[PLANE_ID_COUNT]) noexcept {
    const auto sample = [pixels, stride](uint32_t y, uint32_t x, uint32_t c) -> int32_t {
        return pixels[y * stride + 3 * size_t(x) + c];
    };
    grid_activities(width, height, sample, activity);
}

uint32_t colour_cost(const uint32_t activity[PLANE_ID_COUNT], uint32_t mode) noexcept {
    const PlaneId* planes = COLOUR_MODE_PLANES[mode];
    return activity[planes[0]] + activity[planes[1]] + activity[planes[2]];
}

// A later mode must beat the current best by more than 2 %: cost < 0.98 x best.
// For every cost that can occur (at most 3 x 510 x 1156) the double product
// decides exactly as the integer test 50 x cost < 49 x best used here.
uint32_t choose_colour_mode(const uint32_t cost[COLOUR_MODE_COUNT]) noexcept {
    uint32_t chosen = 0;
    uint64_t best = cost[0];
    for (uint32_t k = 1; k < COLOUR_MODE_COUNT; ++k) {
        if (50 * uint64_t(cost[k]) < 49 * best) {
            best = cost[k];
            chosen = k;
        }
    }
    return chosen;
}

// Asks for the cache lines of bytes [p, p + n) ahead of their use.
static void prefetch_bytes(const uint8_t* p, size_t n) noexcept {
    for (size_t k = 0; k < n; k += 64) __builtin_prefetch(p + k);
}

static bool uses_derived_plane(uint32_t mode) noexcept {
    const PlaneId* ids = COLOUR_MODE_PLANES[mode];
    for (uint32_t k = 0; k < 3; ++k)
        if (ids[k] != PLANE_R && ids[k] != PLANE_G && ids[k] != PLANE_B) return true;
    return false;
}

static uint32_t mode_from_activities(const uint32_t activity[PLANE_ID_COUNT]) noexcept {
    uint32_t cost[COLOUR_MODE_COUNT];
    for (uint32_t k = 0; k < COLOUR_MODE_COUNT; ++k) cost[k] = colour_cost(activity, k);
    return choose_colour_mode(cost);
}

// The mode is chosen from the pixel bytes first; then each row is split and
// derived while it is in L1, and only the mode's three planes are written
// whole: the four planes it does not code go to one reused row each. Filling
// all seven planes of a 300 x 300 tile (1.26 MB, R, G and B read back)
// overflowed a 512 KB L2 between the split and the derivation.
void encode_colour_pixels(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height,
                          StripBuffer& strip, TileWorkspace& ws) noexcept {
    uint32_t activity[PLANE_ID_COUNT];
    pixel_activities(pixels, stride, width, height, activity);
    const uint32_t mode = mode_from_activities(activity);
    bool coded[PLANE_ID_COUNT] = {};
    for (uint32_t k = 0; k < 3; ++k) coded[COLOUR_MODE_PLANES[mode][k]] = true;
    const bool derive = uses_derived_plane(mode);
    for (uint32_t y = 0; y < height; ++y) {
        int16_t* row[PLANE_ID_COUNT];
        for (uint32_t p = 0; p < PLANE_ID_COUNT; ++p)
            row[p] = coded[p] ? ws.planes[p] + size_t(y) * PLANE_STRIDE : ws.row_scratch[p];
        const uint8_t* in = pixels + y * stride;
        // The split kernel's own look-ahead needs several rows per call.
        if (y + 4 < height) prefetch_bytes(in + 4 * stride, 3 * size_t(width));
        tile_kernels().split_rgb_tile(in, stride, width, 1, row[PLANE_R], row[PLANE_G],
                                      row[PLANE_B]);
        if (derive)
            tile_kernels().derive_colour_planes(row[PLANE_R], row[PLANE_G], row[PLANE_B], width, 1,
                                                row[PLANE_R_MINUS_G], row[PLANE_R_MINUS_B],
                                                row[PLANE_G_MINUS_B], row[PLANE_Y]);
    }
    const PlaneId* ids = COLOUR_MODE_PLANES[mode];
    const int16_t* planes[3] = {ws.planes[ids[0]], ws.planes[ids[1]], ws.planes[ids[2]]};
    encode_planes(planes, 3, width, height, mode, strip, ws.plane);
}

}  // namespace tovra
