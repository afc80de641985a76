/*
 * Runs planes through the residual_kernels() table in both directions: residual_symbols turns
 * samples into symbols, and rebuild_plane must give the samples back or refuse. The first sample
 * travels apart from the symbol array, as its own zigzag symbol. One test covers exact round trips
 * over sizes, ranges and predictors, the other the two reasons for refusal.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plane/plane_coder.hpp"
#include "plane/plane_fixtures.hpp"
#include "plane/residual_kernels.hpp"

namespace tovra {
namespace {

// Both bounds are inclusive and go to random_plane as well as to the rebuild's range check.
struct SampleRange {
    const char* name;
    int32_t lo, hi;
};
const SampleRange RANGES[] = {
    {"samples 0..255", 0, 255},
    {"colour differences", -255, 255},
    {"any 16-bit value", -32768, 32767},  // residuals wrap in both directions
};

TEST(ReconstructPlane, rebuilds_random_planes_from_their_symbols) {
    const struct {
        uint32_t width, height;
    } sizes[] = {{9, 9}, {200, 200}, {300, 300}, {9, 300}, {300, 9}, {201, 199}};
    std::vector<uint16_t> words(MAX_PLANE_SYMBOLS);
    std::vector<uint8_t> bytes(MAX_PLANE_SYMBOLS);
    // Advancing the seed for each range and size gives every combination its own plane, and the
    // same planes on every run.
    uint32_t seed = 1;
    for (const SampleRange& range : RANGES) {
        for (const auto& size : sizes) {
            const Plane plane = random_plane(range.lo, range.hi, seed++);
            for (uint32_t kind = 0; kind < PREDICTOR_KIND_COUNT; ++kind) {
                // Only the words feed the rebuild. Over full 16-bit samples a residual may wrap:
                // 32767 predicted as -32768 gives 65535, which reduces to -1, and adding -1 back
                // wraps to 32767.
                residual_kernels().residual_symbols(plane.data(), size.width, size.height, kind,
                                                    words.data(), bytes.data());
                // A fresh zeroed plane for each predictor keeps samples left by the previous one
                // from passing the comparison.
                Plane rebuilt(PLANE_CELLS, 0);
                ASSERT_TRUE(residual_kernels().rebuild_plane(words.data(), size.width, size.height,
                                                             kind, zigzag16(plane[0]), range.lo,
                                                             range.hi, rebuilt.data()))
                    << range.name << " " << size.width << " x " << size.height << " kind " << kind;
                // Cells are PLANE_STRIDE apart from row to row whatever the width, and only those
                // inside the tile are compared.
                for (uint32_t r = 0; r < size.height; ++r)
                    for (uint32_t c = 0; c < size.width; ++c)
                        ASSERT_EQ(rebuilt[r * PLANE_STRIDE + c], plane[r * PLANE_STRIDE + c])
                            << range.name << " kind " << kind << " at " << r << ", " << c;
            }
        }
    }
}

TEST(ReconstructPlane, refuses_an_unknown_predictor_and_samples_outside_the_range) {
    // A gray-range plane with one sample of -1 placed in each symbol group in turn.
    const struct {
        const char* where;
        uint32_t r, c;
    } cases[] = {{"first sample", 0, 0}, {"row 0", 0, 5}, {"column 0", 7, 0}, {"interior", 8, 8}};
    std::vector<uint16_t> words(MAX_PLANE_SYMBOLS);
    std::vector<uint8_t> bytes(MAX_PLANE_SYMBOLS);
    Plane rebuilt(PLANE_CELLS);
    for (const auto& c : cases) {
        Plane plane = random_plane(0, 255, 21);
        at(plane, c.r, c.c) = -1;
        residual_kernels().residual_symbols(plane.data(), 9, 9, PRED_AVERAGE, words.data(),
                                            bytes.data());
        // Taken after the -1 is placed, so in the "first sample" case the bad value arrives
        // through this argument and not through the words.
        const uint32_t first = zigzag16(plane[0]);
        EXPECT_FALSE(residual_kernels().rebuild_plane(words.data(), 9, 9, PRED_AVERAGE, first, 0,
                                                      255, rebuilt.data()))
            << c.where;
        // The same symbols must pass once the range admits -1, which shows that the refusal above
        // came from the range alone.
        EXPECT_TRUE(residual_kernels().rebuild_plane(words.data(), 9, 9, PRED_AVERAGE, first, -255,
                                                     255, rebuilt.data()))
            << c.where;
    }
    // All-zero symbols rebuild a constant plane under any of the four predictors.
    const std::vector<uint16_t> zeros(80, 0);
    // Eighty zeros are the 9 * 9 - 1 symbols of the tile, and first symbol 14 stands for sample 7,
    // so the verdict turns on the predictor number: 0 to 3 pass, 4 to 7 are refused.
    for (uint32_t predictor = 0; predictor < 8; ++predictor)
        EXPECT_EQ(residual_kernels().rebuild_plane(zeros.data(), 9, 9, predictor, 14, 0, 255,
                                                   rebuilt.data()),
                  predictor < 4)
            << predictor;
}

}  // namespace
}  // namespace tovra
