/*
 * Runs the vector versions of the tile kernels on random tiles and requires the same result as the
 * scalar reference, over whole buffers and not just the tile. Planes hold 16-bit samples in rows
 * PLANE_STRIDE apart, while strips hold bytes with a row length chosen by each test. Both outputs
 * are filled with the same pattern before a call, so a stray write shows up as a difference. Tests
 * of a single kernel are skipped when there is no vector version; the one-pass colour store still
 * runs, since it also checks the scalar kernel against the separate restore and join steps.
 */
#include "tiling/tile_kernels.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "reference/reference.hpp"
#include "simd_versions.hpp"
#include "tiling/strip_reader.hpp"

namespace tovra {
namespace {

using test::versions_of;
using Plane = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

// Tile widths around the 8-, 16-, 32- and 64-lane blocks and the tile limits,
// with the row counts they are tried with.
constexpr uint32_t WIDTHS[] = {9, 15, 16, 17, 24, 31, 32, 33, 63, 64, 65, 200, 201, 300};
constexpr uint32_t ROWS[] = {9, 14, 300};

// The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
// platform and a failure can be repeated.
Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// The whole plane is filled, including cells beyond the tile under test. Both limits are inclusive
// and must fit in 16 bits, as the cast below does not check them.
Plane random_plane(int32_t lo, int32_t hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> sample(lo, hi);
    Plane plane(PLANE_CELLS);
    for (int16_t& s : plane) s = static_cast<int16_t>(sample(rng));
    return plane;
}

// Outputs start as a pattern that no kernel writes, so comparing whole arrays
// also shows that nothing outside the tile was touched.
Plane blank_plane() {
    // Samples lie in 0 to 255 and their differences in -255 to 255, so -30000 cannot be mistaken
    // for a result.
    return Plane(PLANE_CELLS, int16_t(-30000));
}

TEST(TileKernels, widening_copies_match_the_reference_and_stay_inside_the_tile) {
    const auto gray = versions_of(&TileKernels::widen_gray_tile);
    const auto rgb = versions_of(&TileKernels::split_rgb_tile);
    if (gray.empty()) GTEST_SKIP() << "no vector instructions";
    for (uint32_t tw : WIDTHS) {
        for (uint32_t rows : ROWS) {
            // The tile sits 7 pixels into a strip 2 pixels wider than itself.
            const size_t width = tw + 9;
            // The buffer is sized for three bytes a pixel and serves both kernels; the gray calls
            // use just its first third. Rows stay below 1000, so each pair of width and row count
            // has its own seed, such as 9014 for 9 x 14.
            const Bytes strip = random_bytes(width * rows * 3, tw * 1000 + rows);
            Plane want = blank_plane();
            scalar::tile_kernels.widen_gray_tile(strip.data() + 7, width, tw, rows, want.data());
            for (const auto& v : gray) {
                // A fresh plane for each version keeps the results of the one before from hiding
                // cells that this one failed to write.
                Plane got = blank_plane();
                v.fn(strip.data() + 7, width, tw, rows, got.data());
                ASSERT_EQ(got, want) << v.name << " gray " << tw << " x " << rows;
            }
            Plane r = blank_plane(), g = blank_plane(), b = blank_plane();
            // The same 7-pixel offset is 21 bytes here, and the row length triples as well.
            scalar::tile_kernels.split_rgb_tile(strip.data() + 21, width * 3, tw, rows, r.data(),
                                                g.data(), b.data());
            for (const auto& v : rgb) {
                Plane vr = blank_plane(), vg = blank_plane(), vb = blank_plane();
                v.fn(strip.data() + 21, width * 3, tw, rows, vr.data(), vg.data(), vb.data());
                ASSERT_EQ(vr, r) << v.name << " red " << tw << " x " << rows;
                ASSERT_EQ(vg, g) << v.name << " green " << tw << " x " << rows;
                ASSERT_EQ(vb, b) << v.name << " blue " << tw << " x " << rows;
            }
        }
    }
}

TEST(TileKernels, derived_colour_planes_match_the_reference) {
    const auto versions = versions_of(&TileKernels::derive_colour_planes);
    if (versions.empty()) GTEST_SKIP() << "no vector instructions";
    // Three different seeds keep the components independent, so a kernel that swapped two of them
    // would give different planes.
    const Plane r = random_plane(0, 255, 1), g = random_plane(0, 255, 2),
                b = random_plane(0, 255, 3);
    for (uint32_t tw : WIDTHS) {
        for (uint32_t rows : ROWS) {
            // The outputs are, in order, R minus G, R minus B, G minus B and Y; the plane number
            // in a failure message follows this order.
            Plane want[4] = {blank_plane(), blank_plane(), blank_plane(), blank_plane()};
            scalar::tile_kernels.derive_colour_planes(r.data(), g.data(), b.data(), tw, rows,
                                                      want[0].data(), want[1].data(),
                                                      want[2].data(), want[3].data());
            for (const auto& v : versions) {
                Plane got[4] = {blank_plane(), blank_plane(), blank_plane(), blank_plane()};
                v.fn(r.data(), g.data(), b.data(), tw, rows, got[0].data(), got[1].data(),
                     got[2].data(), got[3].data());
                for (int p = 0; p < 4; ++p)
                    ASSERT_EQ(got[p], want[p])
                        << v.name << " plane " << p << " " << tw << " x " << rows;
            }
        }
    }
}

TEST(TileKernels, stores_of_decoded_gray_samples_match_the_reference_and_stay_inside_the_tile) {
    const auto gray = versions_of(&TileKernels::narrow_gray_tile);
    if (gray.empty()) GTEST_SKIP() << "no vector instructions";
    const Plane r = random_plane(0, 255, 4);
    for (uint32_t tw : WIDTHS) {
        for (uint32_t rows : ROWS) {
            const size_t width = tw + 9;
            // 0xEE marks the bytes around the tile, which both stores must leave alone. It is also
            // a valid sample, 238, so a byte skipped inside the tile goes unnoticed only where the
            // sample has that value.
            Bytes want(width * rows * 3, 0xEE);
            scalar::tile_kernels.narrow_gray_tile(r.data(), tw, rows, want.data() + 7, width);
            for (const auto& v : gray) {
                Bytes got(want.size(), 0xEE);
                v.fn(r.data(), tw, rows, got.data() + 7, width);
                ASSERT_EQ(got, want) << v.name << " gray " << tw << " x " << rows;
            }
        }
    }
}

// The one-pass store of every colour mode against the reference restore_rgb
// followed by join_rgb_tile: on the planes of real samples (all in range), and with one
// difference sample pushed to an extreme, which mostly sends a component out
// of range (the verdict must agree; the bytes then do not matter).
TEST(TileKernels, one_pass_colour_stores_match_restoring_then_joining_in_every_mode) {
    std::unique_ptr<TileReadWorkspace> ws(new TileReadWorkspace);
    // An empty list does not skip this test, because the scalar one-pass kernel is compared with
    // the reference steps in any case.
    const auto versions = versions_of(&TileKernels::join_rgb_of_mode);
    const Plane r = random_plane(0, 255, 11), g = random_plane(0, 255, 12),
                b = random_plane(0, 255, 13);
    Plane derived[PLANE_ID_COUNT];
    for (Plane& p : derived) p = blank_plane();
    derived[PLANE_R] = r, derived[PLANE_G] = g, derived[PLANE_B] = b;
    // The planes are derived once at full size. Each smaller tile below is their top left corner,
    // which works because the row stride does not depend on the tile width.
    scalar::tile_kernels.derive_colour_planes(
        r.data(), g.data(), b.data(), PLANE_STRIDE, MAX_PIECE_LENGTH,
        derived[PLANE_R_MINUS_G].data(), derived[PLANE_R_MINUS_B].data(),
        derived[PLANE_G_MINUS_B].data(), derived[PLANE_Y].data());
    // One generator serves all rounds, so adding a width or row count changes which cells are
    // damaged in the rounds after it.
    std::mt19937 rng(14);
    for (uint32_t mode = 0; mode < COLOUR_MODE_COUNT; ++mode) {
        const PlaneId* ids = COLOUR_MODE_PLANES[mode];
        for (uint32_t tw : {9u, 16u, 33u, 201u}) {
            for (uint32_t rows : {9u, 14u}) {
                for (int damaged = 0; damaged < 2; ++damaged) {
                    // These are copies, so the damage of one round does not reach the next or the
                    // shared derived planes.
                    Plane planes[3] = {derived[ids[0]], derived[ids[1]], derived[ids[2]]};
                    if (damaged) {
                        const size_t at = size_t(rng() % rows) * PLANE_STRIDE + rng() % tw;
                        // Where a component is rebuilt as G = R - d, R = 100 with d = 255 gives
                        // -155, which must be refused. R = 255 gives 0, which is still valid, so
                        // the expected verdict has to come from restore_rgb and cannot be assumed.
                        planes[2][at] = int16_t(rng() & 1 ? 255 : -255);
                        if (ids[2] == PLANE_R || ids[2] == PLANE_G || ids[2] == PLANE_B)
                            planes[2][at] = 255;  // a component plane stays in range
                    }
                    // The workspace is refilled in each round because restore_rgb leaves the
                    // rebuilt components in its R, G and B planes, from where the join reads them.
                    for (uint32_t c = 0; c < 3; ++c)
                        std::copy(planes[c].begin(), planes[c].end(), ws->planes[ids[c]]);
                    const bool restored = restore_rgb(*ws, mode, tw, rows);
                    // A row has 7 spare pixels before the tile and 2 after it. For a width of 9
                    // that is 54 bytes, with the tile in bytes 21 to 47.
                    const size_t stride = size_t(tw + 9) * 3;
                    Bytes want(stride * rows, 0xEE);
                    join_rgb_tile(ws->planes[PLANE_R], ws->planes[PLANE_G], ws->planes[PLANE_B], tw,
                                  rows, want.data() + 21, stride);
                    Bytes got(want.size(), 0xEE);
                    const bool joined = scalar::tile_kernels.join_rgb_of_mode(
                        mode, planes[0].data(), planes[1].data(), planes[2].data(), tw, rows,
                        got.data() + 21, stride);
                    // The verdicts are compared first, since they decide whether the bytes mean
                    // anything.
                    ASSERT_EQ(joined, restored) << "mode " << mode << " " << tw << " x " << rows;
                    if (restored) {
                        ASSERT_EQ(got, want) << "mode " << mode;
                    }
                    // Vector versions are measured against the two-step reference, not against the
                    // scalar one-pass result.
                    for (const auto& v : versions) {
                        Bytes vector_bytes(want.size(), 0xEE);
                        const bool ok =
                            v.fn(mode, planes[0].data(), planes[1].data(), planes[2].data(), tw,
                                 rows, vector_bytes.data() + 21, stride);
                        ASSERT_EQ(ok, restored) << v.name << " mode " << mode;
                        if (ok) {
                            ASSERT_EQ(vector_bytes, want) << v.name << " mode " << mode;
                        }
                    }
                }
            }
        }
    }
    // A mode number of 17 must be turned down through the return value. The same plane is passed
    // three times because its contents are not what is being tested, and `out` is far larger than
    // the 9 rows of 48 bytes need.
    const Plane& p = derived[PLANE_R];
    Bytes out(64 * 9 * 3);
    EXPECT_FALSE(scalar::tile_kernels.join_rgb_of_mode(17, p.data(), p.data(), p.data(), 16, 9,
                                                       out.data(), 48));
}

}  // namespace
}  // namespace tovra
