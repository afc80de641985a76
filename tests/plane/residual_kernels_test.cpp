#include "plane/residual_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "plane/plane_fixtures.hpp"
#include "plane/predict.hpp"
#include "simd_versions.hpp"

namespace tovra {
namespace {

using test::versions_of;

auto residual_versions() {
    return versions_of(&ResidualKernels::residual_symbols);
}

// A photo-like plane: a random walk along each row, pulled toward the row
// above, in [lo, hi]; its residuals stay small, so its symbols fit in bytes.
Plane smooth_plane(int32_t lo, int32_t hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> step(-3, 3);
    Plane plane(PLANE_CELLS);
    for (uint32_t r = 0; r < MAX_PIECE_LENGTH; ++r) {
        for (uint32_t c = 0; c < PLANE_STRIDE; ++c) {
            const int32_t w = c > 0 ? at(plane, r, c - 1) : (lo + hi) / 2;
            const int32_t n = r > 0 ? at(plane, r - 1, c) : w;
            at(plane, r, c) = static_cast<int16_t>(std::clamp((w + n) / 2 + step(rng), lo, hi));
        }
    }
    return plane;
}

// Sentinels behind the w*h-1 symbols show that nothing is written past them.
struct SymbolArrays {
    std::vector<uint16_t> words = std::vector<uint16_t>(MAX_PLANE_SYMBOLS + 16, 0xBEEF);
    std::vector<uint8_t> bytes = std::vector<uint8_t>(MAX_PLANE_SYMBOLS + 16, 0xA5);
    bool fit = false;
};

template <typename Fn>
SymbolArrays run(Fn* fn, const Plane& plane, uint32_t w, uint32_t h, uint32_t kind) {
    SymbolArrays s;
    s.fit = fn(plane.data(), w, h, kind, s.words.data(), s.bytes.data());
    return s;
}

void expect_same_as_reference(const Plane& plane, uint32_t w, uint32_t h) {
    for (uint32_t kind = 0; kind < PREDICTOR_KIND_COUNT; ++kind) {
        const SymbolArrays want = run(scalar::residual_kernels.residual_symbols, plane, w, h, kind);
        for (const auto& version : residual_versions()) {
            const SymbolArrays got = run(version.fn, plane, w, h, kind);
            ASSERT_EQ(got.words, want.words)
                << version.name << " kind " << kind << " " << w << "x" << h;
            ASSERT_EQ(got.fit, want.fit)
                << version.name << " kind " << kind << " " << w << "x" << h;
            // Bytes are the writer's input only when every symbol fits; past
            // the w*h-1 symbols nothing is written either way.
            const size_t n = size_t(w) * h - 1;
            if (got.fit) {
                ASSERT_TRUE(
                    std::equal(got.bytes.begin(), got.bytes.begin() + n, want.bytes.begin()))
                    << version.name << " kind " << kind << " " << w << "x" << h;
            }
            ASSERT_TRUE(std::all_of(got.bytes.begin() + n, got.bytes.end(),
                                    [](uint8_t b) { return b == 0xA5; }));
        }
    }
}

TEST(ResidualKernels, vector_versions_give_the_reference_symbols_for_every_size_and_range) {
    if (residual_versions().empty()) GTEST_SKIP() << "no vector instructions";
    const struct { int32_t lo, hi; } ranges[] = {{0, 255}, {-255, 255}, {-32768, 32767}};
    const struct {
        uint32_t w, h;
    } sizes[] = {{2, 2},  {8, 3},   {9, 9},   {16, 9},  {17, 10}, {18, 11}, {23, 31},  {32, 12},
                 {33, 9}, {34, 17}, {65, 18}, {199, 4}, {200, 3}, {201, 5}, {300, 300}};
    uint32_t seed = 1;
    for (const auto& range : ranges) {
        const Plane noise = random_plane(range.lo, range.hi, seed++);
        const Plane smooth = smooth_plane(range.lo, range.hi, seed++);
        for (const auto& size : sizes) {
            expect_same_as_reference(noise, size.w, size.h);
            expect_same_as_reference(smooth, size.w, size.h);
        }
    }
}

TEST(ResidualKernels, one_symbol_of_256_anywhere_makes_every_version_report_words) {
    if (residual_versions().empty()) GTEST_SKIP() << "no vector instructions";
    // Positions on row 0, column 0, the first and last interior blocks and
    // the moved-back last block of a row (columns 190..199 of a 201-wide tile).
    const struct {
        uint32_t r, c;
    } spikes[] = {{0, 1},  {0, 200},  {1, 0},    {44, 0}, {1, 1},
                  {7, 17}, {20, 190}, {44, 200}, {3, 195}};
    const Plane smooth = smooth_plane(10, 120, 7);  // PRED_ZERO symbols below 256 too
    for (uint32_t kind = 0; kind < PREDICTOR_KIND_COUNT; ++kind) {
        ASSERT_TRUE(run(scalar::residual_kernels.residual_symbols, smooth, 201, 45, kind).fit)
            << kind;
        for (const auto& spike : spikes) {
            Plane plane = smooth;
            at(plane, spike.r, spike.c) = static_cast<int16_t>(at(plane, spike.r, spike.c) + 200);
            const SymbolArrays want =
                run(scalar::residual_kernels.residual_symbols, plane, 201, 45, kind);
            ASSERT_FALSE(want.fit);
            for (const auto& version : residual_versions()) {
                const SymbolArrays got = run(version.fn, plane, 201, 45, kind);
                EXPECT_FALSE(got.fit)
                    << version.name << " kind " << kind << " at " << spike.r << ", " << spike.c;
                EXPECT_EQ(got.words, want.words) << version.name;
            }
        }
    }
}

TEST(ResidualKernels, division_by_three_truncates_toward_zero_for_every_mean3_dividend) {
    // 2W + 2N - NW of 16-bit samples spans -163,839 .. 163,839; the multiplier
    // holds up to 2^19, checked here a little past that range too.
    std::vector<int32_t> dividends;
    for (int32_t s = -200000; s <= 200000; ++s) dividends.push_back(s);
    const uint32_t count = static_cast<uint32_t>(dividends.size());
    for (int32_t s = 0; s < (1 << 19); ++s) {
        const uint64_t q = (uint64_t(s) * DIV3_MULTIPLIER) >> DIV3_SHIFT;
        ASSERT_EQ(q, uint64_t(s / 3)) << s;
    }
    for (const auto& version : versions_of(&ResidualKernels::divide_by_three)) {
        std::vector<int32_t> quotients(count);
        version.fn(dividends.data(), count, quotients.data());
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(quotients[i], dividends[i] / 3) << version.name << " " << dividends[i];
    }
}

// ---- The reader's rebuild ---------------------------------------------------

auto rebuild_versions() {
    return versions_of(&ResidualKernels::rebuild_plane);
}

// Rebuilds with every version from the symbols of `plane`; each must give the
// reference's verdict, and on success the plane itself.
void expect_rebuilt_like_the_reference(const Plane& plane, uint32_t w, uint32_t h, uint32_t kind,
                                       int32_t lo, int32_t hi) {
    SymbolArrays s = run(scalar::residual_kernels.residual_symbols, plane, w, h, kind);
    const uint32_t first = zigzag16(plane[0]);
    Plane want(PLANE_CELLS, 0);
    const bool ok = scalar::residual_kernels.rebuild_plane(s.words.data(), w, h, kind, first, lo,
                                                           hi, want.data());
    for (const auto& version : rebuild_versions()) {
        Plane got(PLANE_CELLS, 0);
        ASSERT_EQ(version.fn(s.words.data(), w, h, kind, first, lo, hi, got.data()), ok)
            << version.name << " kind " << kind << " " << w << "x" << h << " range " << lo;
        if (ok) {
            ASSERT_EQ(got, want) << version.name << " kind " << kind << " " << w << "x" << h;
        }
    }
}

TEST(RebuildKernels, vector_versions_rebuild_the_reference_plane_for_every_size_and_range) {
    if (rebuild_versions().empty()) GTEST_SKIP() << "no vector instructions";
    // Heights around the 16-row band (and its moved-up last band), widths
    // around the lanes and the inner steps of the wavefront.
    const struct {
        uint32_t w, h;
    } sizes[] = {{9, 9},     {9, 17},    {12, 40},   {16, 16}, {17, 17}, {24, 18},
                 {25, 33},   {31, 47},   {33, 17},   {34, 33}, {40, 31}, {49, 20},
                 {200, 200}, {201, 101}, {300, 300}, {300, 9}, {9, 300}};
    const struct {
        int32_t lo, hi;
    } ranges[] = {{0, 255}, {-255, 255}, {-6553, 6553}, {-32768, 32767}};
    uint32_t seed = 40;
    for (const auto& range : ranges) {
        const Plane noise = random_plane(range.lo, range.hi, seed++);
        const Plane smooth = smooth_plane(range.lo, range.hi, seed++);
        for (const auto& size : sizes) {
            for (uint32_t kind = 0; kind < PREDICTOR_KIND_COUNT; ++kind) {
                expect_rebuilt_like_the_reference(noise, size.w, size.h, kind, range.lo, range.hi);
                expect_rebuilt_like_the_reference(smooth, size.w, size.h, kind, range.lo, range.hi);
            }
        }
    }
}

// The plane that zero interior residuals give under `kind`, from row 0 all
// `flat` and column 0 stepping up by 5 at row `step` and down by 7 four rows
// further (when that lies inside).
Plane column0_steps_plane(uint32_t w, uint32_t h, uint32_t kind, int32_t flat, uint32_t step) {
    std::vector<uint16_t> symbols(size_t(w) * h - 1, 0);
    const size_t column0 = w - 1;
    symbols[column0 + step - 1] = zigzag16(5);
    if (step + 4 < h) symbols[column0 + step + 3] = zigzag16(-7);
    Plane plane(PLANE_CELLS, 0);
    scalar::residual_kernels.rebuild_plane(symbols.data(), w, h, kind, zigzag16(flat), -32768,
                                           32767, plane.data());
    return plane;
}

// Flat rows (zero residuals below a row of one value, the same value in
// column 0) are filled without the wavefront, and a row that is not flat
// starts a band of 16 rows. A step to another value from a column or a row on
// leaves the median and average residuals zero but the rows not all flat; a
// single sample off makes a few residuals nonzero; steps down column 0 over
// zero interior residuals make rows of their column-0 value under the median,
// and rows that ease back to the value above under the others. Each at a band's edges (the row
// above it, its column 0, its first and last column, flat rows after it, the moved-up last band)
// must still be rebuilt where it is.
TEST(RebuildKernels, flat_planes_with_a_step_or_one_sample_off_rebuild_like_the_reference) {
    if (rebuild_versions().empty()) GTEST_SKIP() << "no vector instructions";
    const struct { uint32_t w, h; } sizes[] = {{200, 200}, {201, 45}, {17, 33}};
    const struct { int32_t lo, hi, flat; } ranges[] = {{0, 255, 100}, {-255, 255, -200}};
    enum Change { none, sample, columns_from, rows_from, column0_steps };
    for (const auto& size : sizes) {
        const uint32_t w = size.w, h = size.h;
        const struct {
            Change change;
            uint32_t r, c;
        } cases[] = {{none, 0, 0},           {sample, 0, w - 1},       {sample, 1, 1},
                     {sample, 16, w - 1},    {sample, h - 1, w - 1},   {sample, h - 16, 1},
                     {sample, 20, w / 2},    {columns_from, 0, 1},     {columns_from, 0, w - 1},
                     {rows_from, 1, 0},      {rows_from, 16, 0},       {rows_from, 17, 0},
                     {rows_from, h - 16, 0}, {rows_from, h - 1, 0},    {column0_steps, 1, 0},
                     {column0_steps, 17, 0}, {column0_steps, h - 1, 0}};
        for (const auto& range : ranges) {
            for (const auto& one : cases) {
                Plane plane(PLANE_CELLS, int16_t(range.flat));
                for (uint32_t r = 0; r < h; ++r) {
                    for (uint32_t c = 0; c < w; ++c) {
                        const bool off = (one.change == sample && r == one.r && c == one.c) ||
                                         (one.change == columns_from && c >= one.c) ||
                                         (one.change == rows_from && r >= one.r);
                        if (off) at(plane, r, c) = int16_t(range.flat + 1);
                    }
                }
                for (uint32_t kind = 0; kind < PREDICTOR_KIND_COUNT; ++kind) {
                    if (one.change == column0_steps)
                        plane = column0_steps_plane(w, h, kind, range.flat, one.r);
                    expect_rebuilt_like_the_reference(plane, w, h, kind, range.lo, range.hi);
                }
            }
        }
    }
}

TEST(RebuildKernels, a_sample_outside_the_range_anywhere_is_refused_by_every_version) {
    if (rebuild_versions().empty()) GTEST_SKIP() << "no vector instructions";
    // Positions in the first steps of a band, its inner steps, its last
    // steps, the moved-up last band and the last sample.
    const struct {
        uint32_t r, c;
    } spots[] = {{1, 1},    {2, 1},    {16, 3},   {17, 1},  {5, 100},
                 {30, 180}, {40, 199}, {44, 120}, {44, 199}};
    const Plane smooth = smooth_plane(10, 120, 8);
    for (uint32_t kind = 0; kind < PREDICTOR_KIND_COUNT; ++kind) {
        for (const auto& spot : spots) {
            Plane plane = smooth;
            at(plane, spot.r, spot.c) = -1;
            const SymbolArrays s =
                run(scalar::residual_kernels.residual_symbols, plane, 200, 45, kind);
            const uint32_t first = zigzag16(plane[0]);
            Plane rebuilt(PLANE_CELLS, 0);
            ASSERT_FALSE(scalar::residual_kernels.rebuild_plane(s.words.data(), 200, 45, kind,
                                                                first, 0, 255, rebuilt.data()));
            for (const auto& version : rebuild_versions()) {
                EXPECT_FALSE(
                    version.fn(s.words.data(), 200, 45, kind, first, 0, 255, rebuilt.data()))
                    << version.name << " kind " << kind << " at " << spot.r << ", " << spot.c;
                EXPECT_TRUE(
                    version.fn(s.words.data(), 200, 45, kind, first, -255, 255, rebuilt.data()))
                    << version.name << " kind " << kind << " at " << spot.r << ", " << spot.c;
                for (uint32_t r = 0; r < 45; ++r)
                    for (uint32_t c = 0; c < 200; ++c)
                        ASSERT_EQ(at(rebuilt, r, c), at(plane, r, c))
                            << version.name << " " << r << ", " << c;
            }
        }
    }
}

}  // namespace
}  // namespace tovra
