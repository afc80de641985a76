#include "entropy/histogram.hpp"

#include <cstring>

#include "format/format.hpp"

namespace tovra {

HistogramSummary summarise_counts(const uint32_t* counts, uint32_t alphabet) noexcept {
    HistogramSummary summary;
    uint32_t s = alphabet - 1;
    while (s > 0 && counts[s] == 0) --s;
    summary.max_symbol = s;
    for (uint32_t i = 0; i <= s; ++i)
        if (counts[i] > summary.max_count) summary.max_count = counts[i];
    return summary;
}

HistogramSummary count_byte_symbols(const uint8_t* symbols, uint32_t n,
                                    uint32_t counts[BYTE_ALPHABET]) noexcept {
    std::memset(counts, 0, BYTE_ALPHABET * sizeof(uint32_t));
    for (uint32_t i = 0; i < n; ++i) ++counts[symbols[i]];
    return summarise_counts(counts, BYTE_ALPHABET);
}

static uint32_t load_u32(const uint8_t* p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void add_to_byte_lanes(const uint8_t* bytes, uint32_t n, LaneCounts& lanes) noexcept {
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t word = load_u32(bytes + i);
        ++lanes.lane[0][word & 0xFF];
        ++lanes.lane[1][(word >> 8) & 0xFF];
        ++lanes.lane[2][(word >> 16) & 0xFF];
        ++lanes.lane[3][word >> 24];
    }
    for (; i < n; ++i) ++lanes.lane[0][bytes[i]];
}

HistogramSummary count_byte_symbols_4lane(const uint8_t* symbols, uint32_t n,
                                          uint32_t counts[BYTE_ALPHABET],
                                          LaneCounts& lanes) noexcept {
    std::memset(&lanes, 0, sizeof(lanes));
    uint32_t* l0 = lanes.lane[0];
    uint32_t* l1 = lanes.lane[1];
    uint32_t* l2 = lanes.lane[2];
    uint32_t* l3 = lanes.lane[3];
    // Which lane counts a byte does not matter, only that every byte is
    // counted once; the byte order of the 32-bit load is therefore irrelevant.
    uint32_t i = 0;
    if (n >= 20) {
        for (; i + 16 <= n; i += 16) {
            for (uint32_t g = 0; g < 16; g += 4) {
                const uint32_t word = load_u32(symbols + i + g);
                ++l0[word & 0xFF];
                ++l1[(word >> 8) & 0xFF];
                ++l2[(word >> 16) & 0xFF];
                ++l3[word >> 24];
            }
        }
    }
    for (; i < n; ++i) ++l0[symbols[i]];
    for (uint32_t s = 0; s < BYTE_ALPHABET; ++s) counts[s] = l0[s] + l1[s] + l2[s] + l3[s];
    return summarise_counts(counts, BYTE_ALPHABET);
}

bool count_word_symbols(const uint16_t* symbols, uint32_t n, uint32_t counts[WORD_ALPHABET],
                        HistogramSummary& summary) noexcept {
    std::memset(counts, 0, WORD_ALPHABET * sizeof(uint32_t));
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t s = symbols[i];
        if (s > WORD_SYMBOL_MAX) return false;
        ++counts[s];
    }
    summary = summarise_counts(counts, WORD_ALPHABET);
    return true;
}

// Flat blocks of colour give long runs of one residual; on one counter every
// increment then waits for the previous one to reach memory. Four lanes, and
// the eight-symbol runs below, break that chain; spread residuals, which
// seldom repeat, form no such chain to break.
namespace {

// Only a symbol of 1024 or more sets a bit above the low ten; the exact test
// (any above 1024 ends the count) is needed only then.
inline bool any_above_word_range(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) noexcept {
    return ((s0 | s1 | s2 | s3) & ~0x3FFu) != 0 && (s0 > WORD_SYMBOL_MAX || s1 > WORD_SYMBOL_MAX ||
                                                    s2 > WORD_SYMBOL_MAX || s3 > WORD_SYMBOL_MAX);
}

inline uint64_t load_u64(const uint16_t* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

bool count_word_symbols_4lane(const uint16_t* symbols, uint32_t n, uint32_t counts[WORD_ALPHABET],
                              HistogramSummary& summary, WordLaneCounts& lanes) noexcept {
    std::memset(&lanes, 0, sizeof(lanes));
    uint32_t* l0 = lanes.lane[0];
    uint32_t* l1 = lanes.lane[1];
    uint32_t* l2 = lanes.lane[2];
    uint32_t* l3 = lanes.lane[3];
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint32_t s0 = symbols[i];
        const uint64_t first = load_u64(symbols + i);
        // Eight equal symbols (a flat block's zeros) are counted at once, on
        // the lanes in turn, so a run costs one increment per eight symbols.
        if (first == s0 * 0x0001000100010001ull && first == load_u64(symbols + i + 4) &&
            s0 <= WORD_SYMBOL_MAX) {
            lanes.lane[(i >> 3) & 3][s0] += 8;
            continue;
        }
        for (uint32_t j = i; j < i + 8; j += 4) {
            const uint32_t a = symbols[j], b = symbols[j + 1];
            const uint32_t c = symbols[j + 2], d = symbols[j + 3];
            if (any_above_word_range(a, b, c, d)) return false;
            ++l0[a];
            ++l1[b];
            ++l2[c];
            ++l3[d];
        }
    }
    for (; i < n; ++i) {
        const uint32_t s = symbols[i];
        if (s > WORD_SYMBOL_MAX) return false;
        ++l0[s];
    }
    for (uint32_t s = 0; s < WORD_ALPHABET; ++s) counts[s] = l0[s] + l1[s] + l2[s] + l3[s];
    summary = summarise_counts(counts, WORD_ALPHABET);
    return true;
}

namespace scalar {
const HistogramKernels histogram_kernels = {count_byte_symbols_4lane};
}

// One table per level: the SSE4.1 level runs the plain count.
static const KernelTables<HistogramKernels> HISTOGRAM_KERNELS_BY_LEVEL = {
    {&scalar::histogram_kernels, &scalar::histogram_kernels, &avx2::histogram_kernels,
     &avx512::histogram_kernels}};

const HistogramKernels& histogram_kernels_for(SimdLevel level) noexcept {
    return HISTOGRAM_KERNELS_BY_LEVEL.of(level);
}

const HistogramKernels& histogram_kernels() noexcept {
    static const HistogramKernels& chosen = histogram_kernels_for(simd_level());
    return chosen;
}

}  // namespace tovra
