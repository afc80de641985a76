#include "support/cpu.hpp"

#include <gtest/gtest.h>

#include <string>

#include "entropy/histogram.hpp"
#include "entropy/tans_encoder.hpp"
#include "format/adler32.hpp"
#include "plane/deep_kernels.hpp"
#include "plane/residual_kernels.hpp"
#include "tiling/tile_kernels.hpp"

namespace tovra {
namespace {

// A benchmark that asks for a lower level must get exactly it; one that asks
// for more than the processor has, or misspells the level, must not be given
// kernels the processor cannot run.
TEST(SimdLevelCap, lowers_to_the_named_level_and_never_raises) {
    using L = SimdLevel;
    const struct {
        const char* setting;
        L detected;
        L expected;
    } cases[] = {
        {nullptr, L::avx512, L::avx512}, {"", L::avx2, L::avx2},
        {"plain", L::avx512, L::scalar}, {"scalar", L::avx2, L::scalar},
        {"sse4.1", L::avx512, L::sse41}, {"sse41", L::avx2, L::sse41},
        {"avx2", L::avx512, L::avx2},    {"avx512", L::avx512, L::avx512},
        {"avx512", L::avx2, L::avx2},    {"avx2", L::sse41, L::sse41},
        {"avx2", L::scalar, L::scalar},  {"AVX2", L::avx512, L::avx512},
        {"avx", L::avx512, L::avx512},   {"avx2 ", L::avx512, L::avx512},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capped_simd_level(c.setting, c.detected), c.expected)
            << (c.setting ? c.setting : "(unset)") << " on " << simd_level_name(c.detected);
    }
}

TEST(SimdLevelCap, every_level_name_is_read_back_as_that_level) {
    for (uint32_t l = 0; l < SIMD_LEVEL_COUNT; ++l) {
        const auto level = static_cast<SimdLevel>(l);
        EXPECT_EQ(capped_simd_level(simd_level_name(level), SimdLevel::avx512), level);
    }
}

// tests/CMakeLists.txt defines TOVRA_TEST_SCALAR_BUILD where the library is
// built with TOVRA_FORCE_SCALAR (make test-scalar), so that this build
// cannot pass while a vector set runs: the level, and the table every
// family picks, must be the plain ones whatever the processor has.
#ifdef TOVRA_TEST_SCALAR_BUILD
constexpr bool SCALAR_BUILD = true;
#else
constexpr bool SCALAR_BUILD = false;
#endif

TEST(KernelChoice, a_scalar_build_runs_the_plain_table_of_every_family) {
    if (!SCALAR_BUILD) GTEST_SKIP() << "the library is not built with TOVRA_FORCE_SCALAR";
    EXPECT_EQ(simd_level_name(simd_level()), std::string("scalar"));
    EXPECT_EQ(&tile_kernels(), &tile_kernels_for(SimdLevel::scalar));
    EXPECT_EQ(&residual_kernels(), &residual_kernels_for(SimdLevel::scalar));
    EXPECT_EQ(&tans_encoder_kernels(), &tans_encoder_kernels_for(SimdLevel::scalar));
    EXPECT_EQ(&histogram_kernels(), &histogram_kernels_for(SimdLevel::scalar));
    EXPECT_EQ(&adler32_kernels(), &adler32_kernels_for(SimdLevel::scalar));
    EXPECT_EQ(&deep_kernels(), &deep_kernels_for(SimdLevel::scalar));
}

}  // namespace
}  // namespace tovra
