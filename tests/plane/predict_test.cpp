/*
 * Pins down the predictor formulas and the zigzag mapping with hand-worked values, then checks all
 * 65536 symbols exhaustively. The tables call predict and zigzag16 directly, with no plane or
 * shared state between tests. The rounding rows matter most, because a writer and a reader that
 * round differently would rebuild other samples.
 */
#include "plane/predict.hpp"

#include <gtest/gtest.h>

namespace tovra {
namespace {

// The neighbours are W (left), N (above) and NW (above left). Expected is 32 bits wide because a
// mean can leave the 16-bit range: (2 * 32767 + 2 * 32767 + 32768) / 3 = 54612.
struct PredictionCase {
    PredictorKind kind;
    int32_t w, n, nw;
    int32_t expected;
};

TEST(Predict, gives_the_value_of_each_formula_including_its_rounding) {
    const PredictionCase cases[] = {
        // Median edge detector: min, max, or the planar value between them.
        {PRED_MED, 10, 20, 25, 10},
        {PRED_MED, 10, 20, 20, 10},
        {PRED_MED, 10, 20, 5, 20},
        {PRED_MED, 10, 20, 10, 20},
        {PRED_MED, 10, 20, 15, 15},
        {PRED_MED, 20, 10, 15, 15},
        {PRED_MED, 7, 7, -300, 7},
        {PRED_MED, 7, 7, 7, 7},
        {PRED_MED, 7, 7, 300, 7},
        {PRED_MED, -32768, 32767, 0, -1},
        // Mean of W, N and the planar value: division truncates toward zero.
        {PRED_MEAN3, 0, 0, 1, 0},
        {PRED_MEAN3, 0, 0, 4, -1},
        {PRED_MEAN3, 1, 1, 0, 1},
        {PRED_MEAN3, 255, 255, -255, 425},
        {PRED_MEAN3, -255, -255, 255, -425},
        {PRED_MEAN3, 32767, 32767, -32768, 54612},
        // Average: halves round up, also below zero.
        {PRED_AVERAGE, 1, 2, 99, 2},
        {PRED_AVERAGE, -1, -2, 99, -1},
        {PRED_AVERAGE, -2, -3, 99, -2},
        {PRED_AVERAGE, -255, -255, 0, -255},
        {PRED_AVERAGE, 32767, 32767, 0, 32767},
        {PRED_ZERO, 100, -100, 5, 0},
    };
    for (const PredictionCase& c : cases) {
        EXPECT_EQ(predict(c.kind, c.w, c.n, c.nw), c.expected)
            << "kind " << c.kind << " W " << c.w << " N " << c.n << " NW " << c.nw;
    }
}

TEST(Predict, zero_predictor_leaves_the_sample_as_residual) {
    const int32_t sample = -3;
    EXPECT_EQ(sample - predict(PRED_ZERO, 17, 18, 19), -3);
}

// Reduction comes first, so 65535 becomes -1 and then symbol 1, while 32768 becomes -32768 and
// then 65535.
TEST(Zigzag16, interleaves_signs_after_reducing_to_16_bits) {
    const struct {
        int32_t residual;
        uint16_t symbol;
    } cases[] = {
        {0, 0},          {-1, 1},     {1, 2},       {-2, 3},     {2, 4},         {255, 510},
        {-255, 509},     {510, 1020}, {-680, 1359}, {-128, 255}, {128, 256},     {32767, 65534},
        {-32768, 65535}, {65535, 1},  {65536, 0},   {-65537, 1}, {32768, 65535},
    };
    for (const auto& c : cases) EXPECT_EQ(zigzag16(c.residual), c.symbol) << c.residual;
}

TEST(Zigzag16, is_undone_by_unzigzag16_for_every_symbol) {
    // The counter is 32 bits wide because a 16-bit one would wrap at 0xFFFF and never end the
    // loop.
    for (uint32_t s = 0; s <= 0xFFFF; ++s) {
        const int32_t d = unzigzag16(s);
        ASSERT_GE(d, -32768);
        ASSERT_LE(d, 32767);
        ASSERT_EQ(zigzag16(d), s);
    }
}

}  // namespace
}  // namespace tovra
