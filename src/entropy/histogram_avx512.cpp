// The chunk writer's byte count in 512-bit vectors (histogram_simd.inc);
// built with AVX-512 BW and VBMI2 (see src/CMakeLists.txt).
#include <cstring>

#include "entropy/histogram.hpp"
#include "support/vec_avx512.hpp"

namespace tovra::avx512 {
namespace {

// 32 registers: the accumulators of 0..15 beside the block.
constexpr uint32_t SMALL_VALUES = 16;
constexpr uint32_t PROBE_LARGE = 1024 / 2;

// A block's large bytes are packed together (store_selected) and counted by
// the plain four-lane loop a buffer at a time; `held` is how many wait.
struct LargeBytes {
    static constexpr uint32_t REST_BYTES = 4096;
    alignas(64) uint8_t rest[REST_BYTES + BYTE_LANES];

    void add(const uint8_t*, U8 x, ByteMask large, uint32_t& held, LaneCounts& lanes) noexcept {
        store_selected(rest + held, x, large);
        held += bits_set(large);
        if (held > REST_BYTES - BYTE_LANES) {
            add_to_byte_lanes(rest, held, lanes);
            held = 0;
        }
    }
    void finish(uint32_t held, LaneCounts& lanes) noexcept { add_to_byte_lanes(rest, held, lanes); }
};

}  // namespace

#include "entropy/histogram_simd.inc"

const HistogramKernels histogram_kernels = {count_byte_symbols};

}  // namespace tovra::avx512
