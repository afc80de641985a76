// Symbol histograms: how often each symbol of a plane's array occurs, plus the
// two summaries the chunk writer decides on (largest symbol, largest count).
#pragma once

#include <cstdint>

#include "format/format.hpp"
#include "support/cpu.hpp"

namespace tovra {

inline constexpr uint32_t PARALLEL_COUNT_MIN = 1500;  // byte arrays from here on use 4 lanes

struct HistogramSummary {
    uint32_t max_symbol = 0;  // largest symbol with a non-zero count
    uint32_t max_count = 0;   // largest count
};

// Four private counter tables, so that runs of one symbol do not serialise on
// a single counter; they are summed once at the end.
struct LaneCounts {
    uint32_t lane[4][BYTE_ALPHABET];
};

// The same for the word alphabet.
struct WordLaneCounts {
    uint32_t lane[4][WORD_ALPHABET];
};

// The largest symbol and count of counts[0..alphabet) (not all zero), as the
// counting functions give them; for counts gathered elsewhere.
HistogramSummary summarise_counts(const uint32_t* counts, uint32_t alphabet) noexcept;

// n >= 1 symbols. Both forms fill the same 256 counts.
HistogramSummary count_byte_symbols(const uint8_t* symbols, uint32_t n,
                                    uint32_t counts[BYTE_ALPHABET]) noexcept;
HistogramSummary count_byte_symbols_4lane(const uint8_t* symbols, uint32_t n,
                                          uint32_t counts[BYTE_ALPHABET],
                                          LaneCounts& lanes) noexcept;

// n >= 1 symbols over 0..WORD_SYMBOL_MAX. Both forms return true with
// `summary` filled, or false at the first symbol above WORD_SYMBOL_MAX (the
// counts are then incomplete).
[[nodiscard]] bool count_word_symbols(const uint16_t* symbols, uint32_t n,
                                      uint32_t counts[WORD_ALPHABET],
                                      HistogramSummary& summary) noexcept;
[[nodiscard]] bool count_word_symbols_4lane(const uint16_t* symbols, uint32_t n,
                                            uint32_t counts[WORD_ALPHABET],
                                            HistogramSummary& summary,
                                            WordLaneCounts& lanes) noexcept;

// Adds n bytes to the lanes, four bytes a step as count_byte_symbols_4lane
// does; the vector counts hand it the bytes they leave to the plain count.
// Defined once, in the plain file, so that no vector instruction reaches it.
void add_to_byte_lanes(const uint8_t* bytes, uint32_t n, LaneCounts& lanes) noexcept;

// The byte count of the chunk writer, one table per instruction set that has
// its own: scalar::histogram_kernels (histogram.cpp, count_byte_symbols_4lane)
// for the plain and SSE4.1 sets, avx2::histogram_kernels and
// avx512::histogram_kernels (histogram_simd.inc, built in histogram_avx2.cpp
// and histogram_avx512.cpp). Every version gives count_byte_symbols_4lane's
// counts and summary.
struct HistogramKernels {
    HistogramSummary (*count_byte_symbols)(const uint8_t* symbols, uint32_t n,
                                           uint32_t counts[BYTE_ALPHABET],
                                           LaneCounts& lanes) noexcept;
};

namespace scalar {
extern const HistogramKernels histogram_kernels;
}
#if TOVRA_X86_KERNELS  // elsewhere avx2 and avx512 name the plain set (support/cpu.hpp)
namespace avx2 {
extern const HistogramKernels histogram_kernels;
}
namespace avx512 {
extern const HistogramKernels histogram_kernels;
}
#endif

// The table of `level` (tests and benchmarks run each one), and the chosen
// set's: the table of simd_level(), fixed at the first call.
const HistogramKernels& histogram_kernels_for(SimdLevel level) noexcept;
const HistogramKernels& histogram_kernels() noexcept;

}  // namespace tovra
