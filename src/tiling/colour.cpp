// Colour decorrelation: of 17 fixed choices of three planes among R, G, B,
// R-G, R-B, G-B and Y = (R + 2G + B) >> 2, pick the one with the least
// horizontal activity on the sparse trial grid, favouring earlier modes.
#include "tiling/tiling.hpp"

#include "tiling/tile_kernels.hpp"

namespace tovra {

const PlaneId COLOUR_MODE_PLANES[COLOUR_MODE_COUNT][3] = {
    {PLANE_Y, PLANE_R_MINUS_G, PLANE_G_MINUS_B},          // 0  reversible colour transform
    {PLANE_R, PLANE_G, PLANE_B},                          // 1  as is
    {PLANE_R, PLANE_G, PLANE_R_MINUS_B},                  // 2
    {PLANE_R, PLANE_G, PLANE_G_MINUS_B},                  // 3
    {PLANE_R, PLANE_B, PLANE_R_MINUS_G},                  // 4
    {PLANE_R, PLANE_B, PLANE_G_MINUS_B},                  // 5
    {PLANE_G, PLANE_B, PLANE_R_MINUS_G},                  // 6
    {PLANE_G, PLANE_B, PLANE_R_MINUS_B},                  // 7
    {PLANE_R, PLANE_R_MINUS_G, PLANE_R_MINUS_B},          // 8
    {PLANE_G, PLANE_R_MINUS_G, PLANE_R_MINUS_B},          // 9
    {PLANE_B, PLANE_R_MINUS_G, PLANE_R_MINUS_B},          // 10
    {PLANE_R, PLANE_R_MINUS_G, PLANE_G_MINUS_B},          // 11
    {PLANE_G, PLANE_R_MINUS_G, PLANE_G_MINUS_B},          // 12
    {PLANE_B, PLANE_R_MINUS_G, PLANE_G_MINUS_B},          // 13
    {PLANE_R, PLANE_R_MINUS_B, PLANE_G_MINUS_B},          // 14
    {PLANE_G, PLANE_R_MINUS_B, PLANE_G_MINUS_B},          // 15
    {PLANE_B, PLANE_R_MINUS_B, PLANE_G_MINUS_B},          // 16
};

static void derive_planes(TileWorkspace& ws, uint32_t width, uint32_t height) noexcept {
    derive_colour_planes(ws.planes[PLANE_R], ws.planes[PLANE_G], ws.planes[PLANE_B], width, height,
                         ws.planes[PLANE_R_MINUS_G], ws.planes[PLANE_R_MINUS_B],
                         ws.planes[PLANE_G_MINUS_B], ws.planes[PLANE_Y]);
}

// Each derived sample is a function of r, g and b at its own position, so the
// grid reads R, G and B only (6 samples per position instead of 14) and the
// four derived planes need not be filled yet.
void plane_activities(const TileWorkspace& ws, uint32_t width, uint32_t height,
                      uint32_t activity[PLANE_ID_COUNT]) noexcept {
    const int16_t* red = ws.planes[PLANE_R];
    const int16_t* green = ws.planes[PLANE_G];
    const int16_t* blue = ws.planes[PLANE_B];
    uint32_t sum[PLANE_ID_COUNT] = {};
    const auto add = [&sum](PlaneId id, int32_t here, int32_t west) {
        const int32_t d = here - west;
        sum[id] += static_cast<uint32_t>(d < 0 ? -d : d);
    };
    for (uint32_t y = 1; y < height; y += TRIAL_GRID_STEP) {
        const size_t row = size_t(y) * PLANE_STRIDE;
        for (size_t i = row + 1; i < row + width; i += TRIAL_GRID_STEP) {
            const int32_t r = red[i], g = green[i], b = blue[i];
            const int32_t rw = red[i - 1], gw = green[i - 1], bw = blue[i - 1];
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

static bool uses_derived_plane(uint32_t mode) noexcept {
    const PlaneId* ids = COLOUR_MODE_PLANES[mode];
    for (uint32_t k = 0; k < 3; ++k)
        if (ids[k] != PLANE_R && ids[k] != PLANE_G && ids[k] != PLANE_B) return true;
    return false;
}

// The choice reads R, G and B only, so the derived planes are filled after it
// and only when the chosen mode codes one of them: mode 1 (R, G, B as is)
// skips the four planes' writes, 720 KB a tile that also pushed the tile's
// working set out of L2.
void encode_colour_tile(TileWorkspace& ws, uint32_t width, uint32_t height,
                        StripBuffer& strip) noexcept {
    uint32_t activity[PLANE_ID_COUNT];
    plane_activities(ws, width, height, activity);
    uint32_t cost[COLOUR_MODE_COUNT];
    for (uint32_t k = 0; k < COLOUR_MODE_COUNT; ++k) cost[k] = colour_cost(activity, k);
    const uint32_t mode = choose_colour_mode(cost);
    if (uses_derived_plane(mode)) derive_planes(ws, width, height);

    const PlaneId* ids = COLOUR_MODE_PLANES[mode];
    const int16_t* planes[3] = {ws.planes[ids[0]], ws.planes[ids[1]], ws.planes[ids[2]]};
    encode_planes(planes, 3, width, height, mode, strip, ws.plane);
}

}  // namespace tovra
