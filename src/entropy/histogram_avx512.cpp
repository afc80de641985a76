// The chunk writer's byte count in 512-bit vectors; built with AVX-512 BW and
// VBMI2 (see CMakeLists.txt).
//
// The plain count is bound by its one read-modify-write per symbol, with 4
// or 8 lanes alike, but a photo's residual bytes are nearly all small (below
// 16). Those are counted 64 at a time, one compare and one masked add per
// value into byte accumulators (flushed before they can wrap); the others are
// packed together (vpcompressb) and counted by the plain 4-lane loop.
#include <immintrin.h>

#include <cstring>

#include "entropy/histogram.hpp"

namespace tovra::avx512 {
namespace {

constexpr uint32_t SMALL_VALUES = 16;  // counted in vectors: 0..15
constexpr uint32_t BLOCK = 64;
constexpr uint32_t FLUSH_BLOCKS = 255;  // byte accumulators hold up to 255
constexpr uint32_t REST_BYTES = 4096;   // packed large bytes counted at a time
// After the first PROBE_BYTES, a plane with more than half its bytes large
// goes on with the plain count, which is faster for such planes.
constexpr uint32_t PROBE_BYTES = 1024;

struct SmallCounts {
    __m512i lane[SMALL_VALUES];  // per byte position, up to 255
    uint64_t total[SMALL_VALUES];
};

void flush(SmallCounts& c) {
    for (uint32_t v = 0; v < SMALL_VALUES; ++v) {
        // Eight sums of eight bytes each (GCC 12's reduce intrinsic trips its own warnings).
        alignas(64) uint64_t sums[8];
        _mm512_store_si512(sums, _mm512_sad_epu8(c.lane[v], _mm512_setzero_si512()));
        for (uint64_t s : sums) c.total[v] += s;
        c.lane[v] = _mm512_setzero_si512();
    }
}

}  // namespace

HistogramSummary count_byte_symbols(const uint8_t* symbols, uint32_t n,
                                    uint32_t counts[BYTE_ALPHABET], LaneCounts& lanes) noexcept {
    std::memset(&lanes, 0, sizeof(lanes));
    SmallCounts small;
    for (uint32_t v = 0; v < SMALL_VALUES; ++v) {
        small.lane[v] = _mm512_setzero_si512();
        small.total[v] = 0;
    }
    alignas(64) uint8_t rest[REST_BYTES + BLOCK];
    uint32_t rest_count = 0, blocks = 0, i = 0;
    const __m512i largest_small = _mm512_set1_epi8(SMALL_VALUES - 1);
    const __m512i one = _mm512_set1_epi8(1);
    for (; i + BLOCK <= n; i += BLOCK) {
        if (i == PROBE_BYTES && rest_count > PROBE_BYTES / 2) break;
        const __m512i x = _mm512_loadu_si512(symbols + i);
        for (uint32_t v = 0; v < SMALL_VALUES; ++v) {
            const __mmask64 equal = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(char(v)));
            small.lane[v] = _mm512_mask_add_epi8(small.lane[v], equal, small.lane[v], one);
        }
        const __mmask64 large = _mm512_cmpgt_epu8_mask(x, largest_small);
        _mm512_storeu_si512(rest + rest_count, _mm512_maskz_compress_epi8(large, x));
        rest_count += static_cast<uint32_t>(_mm_popcnt_u64(large));
        if (rest_count > REST_BYTES - BLOCK) {
            add_to_byte_lanes(rest, rest_count, lanes);
            rest_count = 0;
        }
        if (++blocks == FLUSH_BLOCKS) {
            flush(small);
            blocks = 0;
        }
    }
    flush(small);
    add_to_byte_lanes(rest, rest_count, lanes);
    add_to_byte_lanes(symbols + i, n - i, lanes);
    for (uint32_t s = 0; s < BYTE_ALPHABET; ++s)
        counts[s] = lanes.lane[0][s] + lanes.lane[1][s] + lanes.lane[2][s] + lanes.lane[3][s];
    for (uint32_t v = 0; v < SMALL_VALUES; ++v) counts[v] += static_cast<uint32_t>(small.total[v]);
    return summarise_counts(counts, BYTE_ALPHABET);
}

const HistogramKernels histogram_kernels = {count_byte_symbols};

}  // namespace tovra::avx512
