// The deep plane coder: every predictor's chunk gives its samples back at
// every shape (the reader rebuilds bands of four rows, then pairs, then
// one), raw bits end where a chunk says, and every kernel set gives the
// plain set's costs, tokens, raw fields and their pairs.
#include "plane/deep_plane.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "plane/deep_kernels.hpp"

namespace tovra {
namespace {

// A plane of one value under `predictor`: row 0 and column 0 hold it, the
// interior too but under PRED_ZERO, where it holds 0. Every residual is zero,
// so every token is (the reader fills such planes without the rebuild).
std::vector<int32_t> flat_samples(uint32_t w, uint32_t h, uint32_t predictor, int32_t value) {
    // Widening w before the multiplication keeps the product from being computed in 32 bits.
    std::vector<int32_t> x(size_t(w) * h, value);
    if (predictor == PRED_ZERO)
        for (uint32_t r = 1; r < h; ++r)
            for (uint32_t c = 1; c < w; ++c) x[size_t(r) * w + c] = 0;
    return x;
}

// Samples in low..high: smooth with noise, or the two extremes at random
// (residuals near 2^18, the largest token).
std::vector<int32_t> plane_samples(uint32_t w, uint32_t h, int32_t low, int32_t high, bool extremes,
                                   uint32_t seed) {
    // The standard fixes the sequence this generator gives for a seed, so a failing plane can be
    // made again from its seed on another platform.
    std::mt19937 random(seed);
    std::vector<int32_t> x(size_t(w) * h);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            // The smooth kind adds at most 899 + 63 = 962 to low. Its ramp drops back to 0 at 900,
            // so large planes also contain sharp steps.
            int32_t v = extremes ? (random() % 2 ? high : low)
                                 : low + int32_t((r * 37 + c * 11) % 900) + int32_t(random() % 64);
            // Just the upper end needs a clamp, since the smooth kind adds nothing negative to low
            // and the extremes are the two bounds themselves.
            x[size_t(r) * w + c] = v > high ? high : v;
        }
    return x;
}

TEST(DeepPlane, every_predictor_and_shape_gives_its_samples_back) {
    auto ws = std::make_unique<DeepPlaneWorkspace>();
    // The heights cover the ways rows are grouped after row 0: 5 rows leave one band of four, 8
    // leave 7 = 4 + 2 + 1, 12 leave 11 = 4 + 4 + 2 + 1, and 201 leave fifty bands with no rest.
    const struct {
        uint32_t w, h;
    } shapes[] = {{1, 1}, {2, 1}, {1, 2}, {1, 7}, {2, 2},  {3, 2},
                  {2, 3}, {5, 4}, {7, 5}, {4, 8}, {9, 12}, {200, 201}};
    uint32_t seed = 1;
    for (const auto& shape : shapes)
        for (uint32_t predictor = 0; predictor < PREDICTOR_KIND_COUNT; ++predictor)
            for (const char* kind : {"smooth", "extremes", "flat"}) {
                // A plane one sample wide or high has no interior for predictors to differ on, so
                // it is tested with predictor 0 alone.
                const bool line = shape.w < 2 || shape.h < 2;
                if (line && predictor != 0) continue;
                SCOPED_TRACE(testing::Message() << shape.w << "x" << shape.h << " predictor "
                                                << predictor << " " << kind);
                const int32_t low = -65535, high = 65535;
                const bool extremes = kind[0] == 'e', flat = kind[0] == 'f';
                // Just one branch of the choice is evaluated, so the seed advances for the random
                // planes and not for the flat ones.
                const std::vector<int32_t> x =
                    flat ? flat_samples(shape.w, shape.h, predictor, -40000)
                         : plane_samples(shape.w, shape.h, low, high, extremes, seed++);
                // The size bound takes one less than the number of samples, so a 1x1 plane passes
                // 0.
                const uint32_t n = shape.w * shape.h - 1;
                // The slack is room beyond the bound, and the written size is checked against the
                // bound without it. The 0xAA fill keeps bytes the writer leaves alone from looking
                // like zeros it wrote.
                std::vector<uint8_t> chunk(max_deep_chunk_bytes(n) + DEEP_CHUNK_SLACK, 0xAA);
                DeepPlaneFields fields;
                fields.predictor = predictor;
                fields.shift = 3;
                const size_t bytes = write_deep_chunk(
                    DeepPlane{x.data(), shape.w, shape.h, low, high}, fields, chunk.data(), *ws);
                // This must stop the test on failure, because the size is used next to form an
                // iterator range into the buffer.
                ASSERT_LE(bytes, max_deep_chunk_bytes(n));
                // A chunk at the very end of its bytes: no read past them.
                const std::vector<uint8_t> exact(chunk.begin(), chunk.begin() + long(bytes));
                // No plane here contains 12345: the smooth samples end at -65535 + 962 = -64573,
                // and the others hold -65535, 65535, -40000 or 0. A sample the reader skipped
                // therefore shows up in the comparison.
                std::vector<int32_t> back(x.size(), 12345);
                DeepPlaneFields read;
                size_t consumed = 0;
                ASSERT_EQ(read_deep_chunk(exact.data(), exact.size(), back.data(), shape.w, shape.h,
                                          low, high, read, consumed, *ws),
                          Status::ok);
                EXPECT_EQ(consumed, bytes);
                EXPECT_EQ(back, x);
                EXPECT_EQ(read.predictor, predictor);
                EXPECT_EQ(read.shift, 3u);
                // The cut read reuses back, read and consumed, so it has to come after the checks
                // of the full read. Any status but ok passes, as the place where the data runs out
                // decides which error is met first.
                if (bytes > 8) {
                    EXPECT_NE(read_deep_chunk(exact.data(), bytes - 1, back.data(), shape.w,
                                              shape.h, low, high, read, consumed, *ws),
                              Status::ok)
                        << "a chunk cut by one byte";
                }
            }
}

TEST(DeepPlane, samples_outside_the_range_a_chunk_allows_are_refused) {
    auto ws = std::make_unique<DeepPlaneWorkspace>();
    // Samples of at most 336 but the last, 4000: in the last row of a band
    // of four (5 rows) or in a row of its own after one (6 rows), it alone
    // leaves 0..3999.
    for (const uint32_t h : {5u, 6u}) {
        // The largest smooth sample is at row 5, column 8 of the taller plane: 5 * 37 + 8 * 11 +
        // 63 = 336.
        std::vector<int32_t> x = plane_samples(9, h, 0, 4095, false, h);
        x.back() = 4000;
        const uint32_t n = 9 * h - 1;
        std::vector<uint8_t> chunk(max_deep_chunk_bytes(n) + DEEP_CHUNK_SLACK);
        // The chunk is written under the wide range 0..4095 and read under narrower ones, so the
        // refusal has to come from the reader's own check of the rebuilt samples.
        const size_t bytes = write_deep_chunk(DeepPlane{x.data(), 9, h, 0, 4095}, DeepPlaneFields{},
                                              chunk.data(), *ws);
        std::vector<int32_t> back(x.size());
        DeepPlaneFields read;
        size_t consumed = 0;
        // A limit of 100 is already broken in row 3, whose samples are at least 3 * 37 = 111,
        // while 3999 is broken by the last sample alone.
        for (const int32_t high : {int32_t(100), int32_t(3999)})
            EXPECT_EQ(read_deep_chunk(chunk.data(), bytes, back.data(), 9, h, 0, high, read,
                                      consumed, *ws),
                      Status::bad_sample)
                << h << " rows, high " << high;
        // The same chunk is accepted once high equals the largest sample, which shows that the
        // bound is inclusive and that the chunk itself was sound.
        EXPECT_EQ(
            read_deep_chunk(chunk.data(), bytes, back.data(), 9, h, 0, 4000, read, consumed, *ws),
            Status::ok);
    }
}

TEST(DeepPlane, flat_planes_outside_the_range_a_chunk_allows_are_refused) {
    auto ws = std::make_unique<DeepPlaneWorkspace>();
    // A first sample outside the range, or under PRED_ZERO an interior of 0
    // outside it; a 1-row plane has no interior.
    const struct {
        // These low and high are given to the reader; the writer below gets 0..4095 for every
        // case. Under PRED_ZERO with value 500, the range 1..4095 admits the border but not the
        // interior's 0, so it is refused, and 0..4095 admits both.
        uint32_t w, h, predictor;
        int32_t value, low, high;
        Status status;
    } cases[] = {
        {9, 6, PRED_MED, 500, 501, 4095, Status::bad_sample},
        {9, 6, PRED_AVERAGE, 500, 0, 499, Status::bad_sample},
        {200, 200, PRED_MEAN3, 500, 0, 499, Status::bad_sample},
        {9, 6, PRED_ZERO, 500, 1, 4095, Status::bad_sample},
        {9, 6, PRED_ZERO, 500, 0, 4095, Status::ok},
        {9, 1, PRED_MED, 500, 1, 4095, Status::ok},
        {1, 1, PRED_MED, 500, 501, 4095, Status::bad_sample},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " predictor " << c.predictor
                                        << " range " << c.low << ".." << c.high);
        const std::vector<int32_t> x = flat_samples(c.w, c.h, c.predictor, c.value);
        std::vector<uint8_t> chunk(max_deep_chunk_bytes(c.w * c.h - 1) + DEEP_CHUNK_SLACK);
        DeepPlaneFields fields;
        fields.predictor = c.predictor;
        const size_t bytes =
            write_deep_chunk(DeepPlane{x.data(), c.w, c.h, 0, 4095}, fields, chunk.data(), *ws);
        std::vector<int32_t> back(x.size());
        DeepPlaneFields read;
        size_t consumed = 0;
        EXPECT_EQ(read_deep_chunk(chunk.data(), bytes, back.data(), c.w, c.h, c.low, c.high, read,
                                  consumed, *ws),
                  c.status);
        // A refused chunk promises nothing about the output, so samples are compared just for the
        // accepted cases.
        if (c.status == Status::ok) {
            EXPECT_EQ(back, x);
        }
    }
}

// The scalar set serves as the reference, so this test shows agreement between sets, not that the
// shared answer is right; the round trips above cover that side.
TEST(DeepKernelSets, every_set_gives_the_plain_costs_tokens_and_raw_fields) {
    const DeepKernels& plain = deep_kernels_for(SimdLevel::scalar);
    uint32_t seed = 11;
    for (uint32_t l = 1; l < SIMD_LEVEL_COUNT; ++l) {
        const auto level = static_cast<SimdLevel>(l);
        // A set the processor lacks is skipped, since running its instructions could crash the
        // test. On a machine with no other set, the test passes without comparing anything.
        if (!simd_level_available(level)) continue;
        SCOPED_TRACE(simd_level_name(level));
        const DeepKernels& set = deep_kernels_for(level);
        // The interior of a row is one sample shorter than its width, so these give 1, 2, 8, 16,
        // 32 and 299 samples: full groups of eight or more as well as rows that leave a remainder.
        for (const uint32_t w : {2u, 3u, 9u, 17u, 33u, 300u})
            for (const bool extremes : {false, true}) {
                const uint32_t h = 9;
                const std::vector<int32_t> x = plane_samples(w, h, -65535, 65535, extremes, seed++);
                uint64_t expected[PREDICTOR_KIND_COUNT], got[PREDICTOR_KIND_COUNT];
                plain.predictor_costs(x.data(), w, h, expected);
                set.predictor_costs(x.data(), w, h, got);
                for (uint32_t k = 0; k < PREDICTOR_KIND_COUNT; ++k)
                    EXPECT_EQ(got[k], expected[k]) << "width " << w << " predictor " << k;
                for (uint32_t k = 0; k < PREDICTOR_KIND_COUNT; ++k) {
                    // Both sides start as zeros, so an element neither set writes compares equal,
                    // while one written by a single set with a nonzero value is caught.
                    std::vector<uint8_t> tokens_a(w), tokens_b(w);
                    std::vector<uint32_t> fields_a(w), fields_b(w);
                    // Row 1 is coded here, with row 0 passed as the row above it.
                    plain.row_tokens(x.data() + w, x.data(), w, k, tokens_a.data(),
                                     fields_a.data());
                    set.row_tokens(x.data() + w, x.data(), w, k, tokens_b.data(), fields_b.data());
                    EXPECT_EQ(tokens_a, tokens_b) << "width " << w << " predictor " << k;
                    EXPECT_EQ(fields_a, fields_b) << "width " << w << " predictor " << k;
                    // The w - 1 fields make at most w / 2 pairs, rounded down: 8 fields at width 9
                    // make 4, and the single field at width 2 makes 1. One spare element is left
                    // at the end.
                    std::vector<uint64_t> pairs_a(w / 2 + 1), pairs_b(w / 2 + 1);
                    const uint32_t count =
                        plain.pair_fields(fields_a.data(), w - 1, pairs_a.data());
                    EXPECT_EQ(set.pair_fields(fields_a.data(), w - 1, pairs_b.data()), count);
                    EXPECT_EQ(pairs_a, pairs_b) << "width " << w << " predictor " << k;
                }
            }
    }
}

TEST(DeepKernelSets, every_set_copies_channels_to_planes_and_back_as_the_plain_set) {
    const DeepKernels& plain = deep_kernels_for(SimdLevel::scalar);
    std::mt19937 random(5);
    for (uint32_t l = 1; l < SIMD_LEVEL_COUNT; ++l) {
        const auto level = static_cast<SimdLevel>(l);
        if (!simd_level_available(level)) continue;
        SCOPED_TRACE(simd_level_name(level));
        const DeepKernels& set = deep_kernels_for(level);
        for (const uint32_t step : {1u, 2u, 3u, 4u})
            for (const uint32_t width : {1u, 7u, 33u, 300u}) {
                SCOPED_TRACE(testing::Message() << "step " << step << " width " << width);
                std::vector<uint16_t> samples(size_t(width) * step);
                // Clearing the low four bits lets the later shift down by 4 and back up lose
                // nothing: 0xABC0 becomes 0xABC and then 0xABC0 again.
                for (uint16_t& v : samples) v = uint16_t(random() & 0xFFF0u);
                const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
                std::vector<int32_t> a(width), b(width);
                // The value is passed in as well as out, so both sides must start alike; starting
                // at 7 rather than 0 can reveal a set that treats the incoming value differently.
                uint32_t largest_a = 7, largest_b = 7;
                EXPECT_EQ(set.gather_row(bytes, step, width, b.data(), largest_b),
                          plain.gather_row(bytes, step, width, a.data(), largest_a));
                EXPECT_EQ(a, b);
                EXPECT_EQ(largest_a, largest_b);
                // Both place_row calls below read from a, which is enough because b was just found
                // equal to it.
                for (int32_t& v : a) v >>= 4;
                // The fill of 1 cannot be a placed sample, as those are multiples of 16. It marks
                // the other channels' positions, so a set that writes between the steps differs
                // from one that does not.
                std::vector<uint16_t> back_a(samples.size(), 1), back_b(samples.size(), 1);
                EXPECT_EQ(set.place_row(a.data(), width, 4, step,
                                        reinterpret_cast<uint8_t*>(back_b.data())),
                          plain.place_row(a.data(), width, 4, step,
                                          reinterpret_cast<uint8_t*>(back_a.data())));
                EXPECT_EQ(back_a, back_b);
                // Comparing with the original samples catches an error that both sets share. With
                // step 3, column 32 is checked at index 96.
                for (uint32_t c = 0; c < width; ++c) EXPECT_EQ(back_b[c * step], samples[c * step]);
            }
    }
}

TEST(DeepKernelSets, every_set_checks_tokens_and_values_as_the_plain_set) {
    const DeepKernels& plain = deep_kernels_for(SimdLevel::scalar);
    std::mt19937 random(8);
    for (uint32_t l = 1; l < SIMD_LEVEL_COUNT; ++l) {
        const auto level = static_cast<SimdLevel>(l);
        if (!simd_level_available(level)) continue;
        SCOPED_TRACE(simd_level_name(level));
        const DeepKernels& set = deep_kernels_for(level);
        // The counts include one below 16, an exact multiple of it, and 1000 = 62 * 16 + 8, so
        // both whole groups and leftovers are exercised.
        for (const uint32_t n : {1u, 15u, 64u, 1000u}) {
            // Tokens of every kind, one above the last at the end.
            std::vector<uint16_t> tokens(n);
            for (uint16_t& t : tokens) t = uint16_t(random() % DEEP_TOKEN_COUNT);
            // Being last, the out-of-range token falls among the leftovers for counts such as 15
            // and 1000, where a vector loop hands over to its tail.
            tokens.back() = uint16_t(DEEP_TOKEN_COUNT + random() % 200);
            uint32_t largest_a = 0, largest_b = 0;
            EXPECT_EQ(set.raw_bits_of_tokens(tokens.data(), n, largest_b),
                      plain.raw_bits_of_tokens(tokens.data(), n, largest_a))
                << n;
            EXPECT_EQ(largest_a, largest_b) << n;
            std::vector<int32_t> values(n);
            // Values below 2^19 unfold to residuals of magnitude up to 2^18, the scale of the
            // largest ones the planes above produce.
            for (int32_t& v : values) v = int32_t(random() % (1u << 19));
            // The kernel works in place, so each set needs its own copy of the input.
            std::vector<int32_t> residuals_a(values), residuals_b(values);
            plain.unzigzag(residuals_a.data(), n);
            set.unzigzag(residuals_b.data(), n);
            EXPECT_EQ(residuals_a, residuals_b) << n;
            for (int32_t& v : values) v = int32_t(random() % 2001) - 1000;
            for (const int32_t edge : {-1000, -999, 999, 1000}) {
                // Edges from earlier rounds stay unless overwritten. With n = 1 the edge is the
                // sole value: -1000 and 1000 fit just the wider range, -999 and 999 fit both.
                // Longer arrays put the edge at a random position, so it can land in a whole group
                // or in the tail.
                values[random() % n] = edge;
                for (const auto& range : {std::pair<int32_t, int32_t>{-1000, 1000}, {-999, 999}})
                    EXPECT_EQ(set.values_within(values.data(), n, range.first, range.second),
                              plain.values_within(values.data(), n, range.first, range.second))
                        << n << " values, edge " << edge;
            }
        }
    }
}

}  // namespace
}  // namespace tovra
