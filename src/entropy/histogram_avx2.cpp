// The chunk writer's byte count in 256-bit vectors (histogram_simd.inc);
// built with AVX2 (see src/CMakeLists.txt).
#include <cstring>

#include "entropy/histogram.hpp"
#include "support/vec_avx2.hpp"

namespace tovra::avx2 {
namespace {

// 16 registers: the accumulators of 0..7 beside the block and its compares
// (16 would spill them).
constexpr uint32_t SMALL_VALUES = 8;
constexpr uint32_t PROBE_LARGE = 1024 * 3 / 8;

// AVX2 has no byte compress: a block's large bytes are found from its mask
// and counted one by one, each in the lane of its position.
struct LargeBytes {
    void add(const uint8_t* block, U8, ByteMask large, uint32_t&, LaneCounts& lanes) noexcept {
        for (; large != 0; large &= large - 1) {
            const uint32_t at = static_cast<uint32_t>(__builtin_ctz(large));
            ++lanes.lane[at & 3][block[at]];
        }
    }
    void finish(uint32_t, LaneCounts&) noexcept {}
};

}  // namespace

#include "entropy/histogram_simd.inc"

const HistogramKernels histogram_kernels = {count_byte_symbols};

}  // namespace tovra::avx2
