/*
 * Holds the choice of a colour tile's mode, and the chunks coded from it, against simpler
 * reference routes. The choice rule is first fed costs made by hand. The activities that costs are
 * summed from are then computed twice, from interleaved R G B bytes and from seven separate
 * planes, and must agree. Whole tiles are coded both ways as well and must give equal bytes.
 * Random samples come from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "reference/reference.hpp"
#include "tiling/tile_kernels.hpp"
#include "tiling/tiling.hpp"

namespace tovra {
namespace {

// Fills the cost of each mode with `rest`, then overwrites the first ones in list order: {1000,
// 979} with 5000 gives mode 0 a cost of 1000, mode 1 979 and the others 5000. The list must not be
// longer than COLOUR_MODE_COUNT.
uint32_t choose(std::initializer_list<uint32_t> leading, uint32_t rest) {
    uint32_t cost[COLOUR_MODE_COUNT];
    for (auto& c : cost) c = rest;
    uint32_t k = 0;
    for (uint32_t c : leading) cost[k++] = c;
    return choose_colour_mode(cost);
}

TEST(ColourMode, a_later_mode_must_beat_the_current_best_by_two_percent) {
    EXPECT_EQ(choose({0}, 0), 0u);             // nothing is below 0.98 x 0
    EXPECT_EQ(choose({1000, 980}, 5000), 0u);  // 980 is not below 980
    EXPECT_EQ(choose({1000, 979}, 5000), 1u);
    EXPECT_EQ(choose({1000, 979, 960}, 5000), 1u);  // 960 is not below 959.42
    EXPECT_EQ(choose({1000, 979, 960, 959}, 5000), 3u);
    EXPECT_EQ(choose({1000}, 1000), 0u);                  // equal costs never move on
    EXPECT_EQ(choose({1000, 500, 1000, 490}, 1000), 1u);  // against the best, not mode 0
    // Mode 1 brings the bound down to 0.98 x 500 = 490. Mode 2 at 1000 leaves it there, and 489
    // passes where 490 did not.
    EXPECT_EQ(choose({1000, 500, 1000, 489}, 1000), 3u);
}

TEST(ColourMode, integer_rule_agrees_with_the_double_product_on_every_small_cost) {
    // The bound is a whole number when best is a multiple of 50, which is where rounding could tip
    // the result: for best = 50 it is 49, so a cost of 49 keeps mode 0 and 48 takes mode 1.
    for (uint32_t best = 0; best <= 3000; ++best)
        for (uint32_t cost = 0; cost <= best; ++cost) {
            uint32_t costs[COLOUR_MODE_COUNT] = {best, cost};
            // The other modes must stay out of the contest. 67108863 is far above every cost tried
            // here, yet can still be multiplied by 64 within 32 bits.
            for (uint32_t k = 2; k < COLOUR_MODE_COUNT; ++k) costs[k] = UINT32_MAX / 64;
            ASSERT_EQ(choose_colour_mode(costs), double(cost) < 0.98 * double(best) ? 1u : 0u);
        }
}

TEST(ColourMode, nine_by_nine_tile_with_one_red_step_takes_mode_one) {
    auto ws = std::make_unique<TileWorkspace>();
    for (auto p : {PLANE_R, PLANE_G, PLANE_B})
        for (uint32_t i = 0; i < PLANE_CELLS; ++i) ws->planes[p][i] = 0;
    // Row 1, column 1 is the first point of the trial grid and its left neighbour is 0, so this
    // one sample gives red its whole activity of 100.
    ws->planes[PLANE_R][1 * PLANE_STRIDE + 1] = 100;
    std::vector<uint8_t> bytes(4096);
    StripBuffer strip{bytes.data(), 0, bytes.size()};
    encode_colour_tile(*ws, 9, 9, strip);
    EXPECT_EQ(chunk_colour_mode(load_le32(bytes.data())), 1u);

    // The derived planes are left in the workspace: check the activities behind the choice.
    uint32_t activity[PLANE_ID_COUNT];
    plane_activities(*ws, 9, 9, activity);
    const uint32_t expected[PLANE_ID_COUNT] = {100, 0, 0, 100, 100, 0, 25};
    for (uint32_t p = 0; p < PLANE_ID_COUNT; ++p) EXPECT_EQ(activity[p], expected[p]) << p;
    // Mode 0 adds Y, R-G and G-B: 25 + 100 + 0. Mode 1 costs 100, below 0.98 x 125 = 122.5, and so
    // replaces it; a later mode would then have to cost less than 98.
    EXPECT_EQ(colour_cost(activity, 0), 125u);
    EXPECT_EQ(colour_cost(activity, 1), 100u);
}

// The activities are read from the R G B bytes alone; they must equal the
// sums of |P[y][x] - P[y][x-1]| over the grid of each of the seven planes.
TEST(ColourMode, activities_equal_the_grid_sums_of_each_of_the_seven_planes) {
    auto ws = std::make_unique<TileWorkspace>();
    std::mt19937 rng(17);
    // Relies on R, G and B being planes 0 to 2. Samples stay within 0..255 because they are joined
    // into bytes below.
    for (int p = 0; p < 3; ++p)
        for (int16_t& s : ws->planes[p]) s = static_cast<int16_t>(rng() % 256);
    std::vector<uint8_t> pixels(3 * size_t(PLANE_CELLS));
    for (const auto& size : {std::pair{9u, 9u}, {37u, 121u}, {200u, 200u}, {300u, 300u}}) {
        const auto [w, h] = size;
        scalar::tile_kernels.derive_colour_planes(
            ws->planes[PLANE_R], ws->planes[PLANE_G], ws->planes[PLANE_B], w, h,
            ws->planes[PLANE_R_MINUS_G], ws->planes[PLANE_R_MINUS_B], ws->planes[PLANE_G_MINUS_B],
            ws->planes[PLANE_Y]);
        join_rgb_tile(ws->planes[PLANE_R], ws->planes[PLANE_G], ws->planes[PLANE_B], w, h,
                      pixels.data(), 3 * size_t(w));
        uint32_t activity[PLANE_ID_COUNT];
        pixel_activities(pixels.data(), 3 * size_t(w), w, h, activity);
        for (uint32_t p = 0; p < PLANE_ID_COUNT; ++p) {
            uint32_t sum = 0;
            // Both loops start at 1, which gives every grid point a left neighbour. Difference
            // planes hold negative samples, so the subtraction is done in int before the absolute
            // value is taken.
            for (uint32_t y = 1; y < h; y += TRIAL_GRID_STEP)
                for (uint32_t x = 1; x < w; x += TRIAL_GRID_STEP)
                    sum += uint32_t(std::abs(ws->planes[p][y * PLANE_STRIDE + x] -
                                             ws->planes[p][y * PLANE_STRIDE + x - 1]));
            EXPECT_EQ(activity[p], sum) << "plane " << p << " of " << w << " x " << h;
        }
    }
}

// Interleaved R G B bytes of a w x h tile inside rows `stride` bytes apart.
// Channel c is base + c x spread + noise, so spread and noise steer the mode.
std::vector<uint8_t> pixel_rows(uint32_t w, uint32_t h, size_t stride, int spread, int noise,
                                uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> pixels(stride * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int base = int((x * 3 + y * 2) % 128);
            for (int c = 0; c < 3; ++c) {
                // A sum above 255 wraps when stored: base 126 with c = 2, spread 90 and no noise
                // is 306, kept as 50. The modulus is noise + 1, so zero noise is allowed and adds
                // nothing.
                const int v = base + c * spread + int(rng() % uint32_t(noise + 1));
                pixels[y * stride + 3 * x + size_t(c)] = static_cast<uint8_t>(v & 255);
            }
        }
    return pixels;
}

TEST(ColourMode, pixel_activities_equal_the_activities_of_the_split_planes) {
    auto ws = std::make_unique<TileWorkspace>();
    for (const auto& size : {std::pair{9u, 9u}, {37u, 121u}, {300u, 300u}}) {
        const auto [w, h] = size;
        // Seven spare bytes end each row, so code that stepped by 3 x w instead of the stride
        // would read the wrong pixels from the second row on.
        const size_t stride = 3 * size_t(w) + 7;
        const std::vector<uint8_t> pixels = pixel_rows(w, h, stride, 5, 200, w);
        scalar::tile_kernels.split_rgb_tile(pixels.data(), stride, w, h, ws->planes[PLANE_R],
                                            ws->planes[PLANE_G], ws->planes[PLANE_B]);
        scalar::tile_kernels.derive_colour_planes(
            ws->planes[PLANE_R], ws->planes[PLANE_G], ws->planes[PLANE_B], w, h,
            ws->planes[PLANE_R_MINUS_G], ws->planes[PLANE_R_MINUS_B], ws->planes[PLANE_G_MINUS_B],
            ws->planes[PLANE_Y]);
        uint32_t from_planes[PLANE_ID_COUNT], from_pixels[PLANE_ID_COUNT];
        plane_activities(*ws, w, h, from_planes);
        pixel_activities(pixels.data(), stride, w, h, from_pixels);
        for (uint32_t p = 0; p < PLANE_ID_COUNT; ++p)
            EXPECT_EQ(from_pixels[p], from_planes[p]) << "plane " << p << " of " << w << " x " << h;
    }
}

// The row-by-row path must append exactly the chunks of split + encode_colour_tile,
// whichever mode wins, also when the workspace still holds an earlier tile's planes.
TEST(ColourMode, tile_coded_from_pixels_matches_the_tile_coded_from_split_planes) {
    auto split_ws = std::make_unique<TileWorkspace>();
    auto pixel_ws = std::make_unique<TileWorkspace>();
    std::vector<uint8_t> expected(4 * PLANE_CELLS), actual(4 * PLANE_CELLS);
    bool saw_rgb_mode = false, saw_derived_mode = false;
    struct Case {
        uint32_t w, h;
        int spread, noise;
    };
    // Strong noise drawn separately for each channel favours coding R, G and B themselves. A
    // shared ramp with little noise leaves the difference planes nearly flat: spread 40 and noise
    // 3 keep R-G between -43 and -37.
    const Case cases[] = {{9, 9, 0, 255},   {300, 300, 40, 3}, {200, 123, 0, 255},
                          {17, 300, 90, 1}, {300, 16, 0, 0},   {255, 97, 7, 30}};
    uint32_t seed = 1;
    for (const Case& c : cases) {
        const size_t stride = 3 * size_t(c.w) + 12;
        const std::vector<uint8_t> pixels = pixel_rows(c.w, c.h, stride, c.spread, c.noise, seed++);
        tile_kernels().split_rgb_tile(pixels.data(), stride, c.w, c.h, split_ws->planes[PLANE_R],
                                      split_ws->planes[PLANE_G], split_ws->planes[PLANE_B]);
        StripBuffer want{expected.data(), 0, expected.size()};
        encode_colour_tile(*split_ws, c.w, c.h, want);
        StripBuffer got{actual.data(), 0, actual.size()};
        encode_colour_pixels(pixels.data(), stride, c.w, c.h, got, *pixel_ws);
        // Equal lengths are asserted first because the comparison below covers only got.length
        // bytes; what lies behind them may be left from an earlier, longer tile.
        ASSERT_EQ(got.length, want.length) << c.w << " x " << c.h;
        EXPECT_TRUE(std::equal(actual.begin(), actual.begin() + got.length, expected.begin()))
            << c.w << " x " << c.h;
        const uint32_t mode = chunk_colour_mode(load_le32(expected.data()));
        (mode == 1 ? saw_rgb_mode : saw_derived_mode) = true;
    }
    // Without both kinds of mode among the cases, the byte comparison would say nothing about the
    // kind that never won.
    EXPECT_TRUE(saw_rgb_mode);
    EXPECT_TRUE(saw_derived_mode);
}

TEST(ColourMode, planes_of_each_mode_follow_the_table) {
    EXPECT_EQ(COLOUR_MODE_PLANES[0][0], PLANE_Y);
    EXPECT_EQ(COLOUR_MODE_PLANES[0][1], PLANE_R_MINUS_G);
    EXPECT_EQ(COLOUR_MODE_PLANES[0][2], PLANE_G_MINUS_B);
    EXPECT_EQ(COLOUR_MODE_PLANES[13][0], PLANE_B);
    EXPECT_EQ(COLOUR_MODE_PLANES[13][1], PLANE_R_MINUS_G);
    EXPECT_EQ(COLOUR_MODE_PLANES[13][2], PLANE_G_MINUS_B);
    // Every mode's three planes determine R, G and B: each mode is a distinct set
    // of planes, and a mode without R, G or B among them would not be invertible.
    for (uint32_t a = 0; a < COLOUR_MODE_COUNT; ++a) {
        // One bit per plane id: three set bits mean that no plane is repeated within a mode. The
        // masks ignore order, so two modes listing the same planes in a different order count as
        // equal and fail.
        uint32_t mask_a = 0;
        for (PlaneId p : COLOUR_MODE_PLANES[a]) mask_a |= 1u << p;
        EXPECT_EQ(__builtin_popcount(mask_a), 3) << a;
        for (uint32_t b = a + 1; b < COLOUR_MODE_COUNT; ++b) {
            uint32_t mask_b = 0;
            for (PlaneId p : COLOUR_MODE_PLANES[b]) mask_b |= 1u << p;
            EXPECT_NE(mask_a, mask_b) << a << " " << b;
        }
    }
}

}  // namespace
}  // namespace tovra
