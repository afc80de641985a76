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

uint32_t count_word_symbols(const uint16_t* symbols, uint32_t n, uint32_t counts[WORD_ALPHABET],
                            HistogramSummary& summary) noexcept {
    std::memset(counts, 0, WORD_ALPHABET * sizeof(uint32_t));
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t s = symbols[i];
        if (s > WORD_SYMBOL_MAX) return ERROR_SYMBOL_RANGE;
        ++counts[s];
    }
    summary = summarise_counts(counts, WORD_ALPHABET);
    return 0;
}

// Flat blocks of colour give long runs of one residual; on one counter every
// increment then waits for the previous one to reach memory.
uint32_t count_word_symbols_4lane(const uint16_t* symbols, uint32_t n,
                                  uint32_t counts[WORD_ALPHABET], HistogramSummary& summary,
                                  WordLaneCounts& lanes) noexcept {
    std::memset(&lanes, 0, sizeof(lanes));
    uint32_t* l0 = lanes.lane[0];
    uint32_t* l1 = lanes.lane[1];
    uint32_t* l2 = lanes.lane[2];
    uint32_t* l3 = lanes.lane[3];
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t s0 = symbols[i], s1 = symbols[i + 1];
        const uint32_t s2 = symbols[i + 2], s3 = symbols[i + 3];
        // The first symbol out of range ends the count, as in the one-lane form.
        const uint32_t high = s0 > s1 ? s0 : s1;
        const uint32_t high2 = s2 > s3 ? s2 : s3;
        if ((high > high2 ? high : high2) > WORD_SYMBOL_MAX) return ERROR_SYMBOL_RANGE;
        ++l0[s0];
        ++l1[s1];
        ++l2[s2];
        ++l3[s3];
    }
    for (; i < n; ++i) {
        const uint32_t s = symbols[i];
        if (s > WORD_SYMBOL_MAX) return ERROR_SYMBOL_RANGE;
        ++l0[s];
    }
    for (uint32_t s = 0; s < WORD_ALPHABET; ++s) counts[s] = l0[s] + l1[s] + l2[s] + l3[s];
    summary = summarise_counts(counts, WORD_ALPHABET);
    return 0;
}

}  // namespace tovra
