// The chunk writer's byte count in 256-bit vectors, built with AVX2 (see
// CMakeLists.txt).
//
// As in the AVX-512 count, the small residual bytes of a photo are counted in
// byte accumulators, one compare and one subtraction per value for 32 bytes,
// flushed before they can wrap; but AVX2 has 16 registers, so only the
// values 0..7 have accumulators (16 would spill them), and it has no byte
// compress, so the bytes of 8 and more are found from the block's mask and
// counted one by one into the four lanes of the plain count.
#include <immintrin.h>

#include <cstring>

#include "entropy/histogram.hpp"

namespace tovra::avx2 {
namespace {

constexpr uint32_t SMALL_VALUES = 8;  // counted in vectors: 0..7
constexpr uint32_t BLOCK = 32;
constexpr uint32_t FLUSH_BLOCKS = 255;  // byte accumulators hold up to 255
// After the first PROBE_BYTES, a plane with more than PROBE_LARGE of them 8
// or more goes on with the plain count, which is then as fast or faster.
constexpr uint32_t PROBE_BYTES = 1024;
constexpr uint32_t PROBE_LARGE = PROBE_BYTES * 3 / 8;

struct SmallCounts {
    __m256i lane[SMALL_VALUES];  // per byte position, up to 255
    uint64_t total[SMALL_VALUES];
};

void flush(SmallCounts& c) {
    for (uint32_t v = 0; v < SMALL_VALUES; ++v) {
        alignas(32) uint64_t sums[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums),
                           _mm256_sad_epu8(c.lane[v], _mm256_setzero_si256()));
        c.total[v] += sums[0] + sums[1] + sums[2] + sums[3];
        c.lane[v] = _mm256_setzero_si256();
    }
}

// The block's bytes of SMALL_VALUES and more, one lane each by position.
inline void count_large(const uint8_t* block, uint32_t large, LaneCounts& lanes) {
    for (; large != 0; large &= large - 1) {
        const uint32_t at = static_cast<uint32_t>(__builtin_ctz(large));
        ++lanes.lane[at & 3][block[at]];
    }
}

}  // namespace

HistogramSummary count_byte_symbols(const uint8_t* symbols, uint32_t n,
                                    uint32_t counts[BYTE_ALPHABET], LaneCounts& lanes) noexcept {
    std::memset(&lanes, 0, sizeof(lanes));
    SmallCounts small;
    for (uint32_t v = 0; v < SMALL_VALUES; ++v) {
        small.lane[v] = _mm256_setzero_si256();
        small.total[v] = 0;
    }
    const __m256i largest_small = _mm256_set1_epi8(SMALL_VALUES - 1);
    uint32_t large_count = 0, blocks = 0, i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
        if (i == PROBE_BYTES && large_count > PROBE_LARGE) break;
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols + i));
        for (uint32_t v = 0; v < SMALL_VALUES; ++v) {
            const __m256i equal = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(char(v)));
            small.lane[v] = _mm256_sub_epi8(small.lane[v], equal);  // equal is -1
        }
        const __m256i is_small = _mm256_cmpeq_epi8(_mm256_min_epu8(x, largest_small), x);
        const uint32_t large = ~static_cast<uint32_t>(_mm256_movemask_epi8(is_small));
        if (large != 0) {
            large_count += static_cast<uint32_t>(__builtin_popcount(large));
            count_large(symbols + i, large, lanes);
        }
        if (++blocks == FLUSH_BLOCKS) {
            flush(small);
            blocks = 0;
        }
    }
    flush(small);
    add_to_byte_lanes(symbols + i, n - i, lanes);
    for (uint32_t s = 0; s < BYTE_ALPHABET; ++s)
        counts[s] = lanes.lane[0][s] + lanes.lane[1][s] + lanes.lane[2][s] + lanes.lane[3][s];
    for (uint32_t v = 0; v < SMALL_VALUES; ++v) counts[v] += static_cast<uint32_t>(small.total[v]);
    return summarise_counts(counts, BYTE_ALPHABET);
}

const HistogramKernels histogram_kernels = {count_byte_symbols};

}  // namespace tovra::avx2
