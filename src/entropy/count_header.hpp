// The count header that opens every entropy-coded payload: the table log and
// the normalised counts from which a reader rebuilds the coding table.
//
// Bit fields, least significant bit first, byte-rounded, unused high bits 0:
//
//   [L-5 : 4 bits]  then per symbol s = 0, 1, ... until the slots are used up:
//   [value = norm[s] + 1 : nb_bits or nb_bits-1 bits]
//   [zero run : 2-bit flags, only after value 1]   3 = "three zeros, more follow",
//                                                  0..2 = last flag, that many zeros
//
//   Running quantities:   remaining = 2^L + 1 - (slots so far, -1 counted as 1)
//                         threshold = the power of two with threshold <= remaining < 2*threshold
//                                     (starts at 2^L), nb_bits = log2(threshold) + 1
//                         max = 2*threshold - 1 - remaining
//   value < max           -> nb_bits-1 bits as is
//   max <= value < thr    -> nb_bits bits as is
//   value >= threshold    -> nb_bits bits holding value + max
//
// No terminator: the header ends when remaining reaches 1; later symbols are absent.
//
// Files with cheap tables (TOOL_CHEAP_TABLES) may take a second, compact
// form for small or skewed chunks, named by the top bit of the first field
// (exp-Golomb codes eg_k below):
//
//   [8 + L-5 : 4 bits][k : 2 bits][eg_0(K - 2)]      K symbols present, 2 or more
//   [eg_0(gap)] x K       each present symbol's distance from the one before it,
//                         less one (the first: the symbol itself)
//   [eg_0(j)]             the present symbol whose count is implied: the first
//                         of the largest, 0..K-1
//   [eg_k(u)] x (K - 1)   the others' counts in symbol order: u = 0 for -1
//                         (rare), else the count
//   the implied count is 2^L minus the others' slots.
//
//   eg_k(v): with x = v + 2^k and p = highbit(x) - k, p zero bits, a 1 bit,
//   then the p + k bits of x below its top bit, least significant first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tovra/tovra.hpp"

namespace tovra {

// An upper bound of the header size; the writer may run unchecked into a
// buffer of at least this many bytes (it stores up to one byte past the header).
uint32_t count_header_bound(uint32_t max_symbol, uint32_t L) noexcept;

// Writes the header for norm[0..max_symbol] at the start of dst and its size
// into `size`. Returns false when the slots do not add up to 2^L or (checked
// form only) the header does not fit, never storing at or past `capacity`.
// The unchecked form trusts the caller's count_header_bound sizing.
[[nodiscard]] bool write_count_header(uint8_t* dst, size_t capacity, const int16_t* norm,
                                      uint32_t max_symbol, uint32_t L, bool unchecked,
                                      uint32_t& size) noexcept;

// The compact form of the same counts (the header comment); false when it
// does not fit in `capacity` bytes, would take `shorter_than` bytes or more
// (nothing is then written), or the counts have fewer than two symbols or no
// positive entry to imply. Writes no byte at or past `capacity`.
[[nodiscard]] bool write_compact_count_header(uint8_t* dst, size_t capacity, const int16_t* norm,
                                              uint32_t max_symbol, uint32_t L, uint32_t& size,
                                              uint32_t shorter_than = UINT32_MAX) noexcept;

struct CountHeader {
    uint32_t table_log = 0;
    uint32_t max_symbol = 0;  // last symbol the header describes (its count is non-zero)
    uint32_t size = 0;        // header bytes
    bool compact = false;     // the compact form
};

// Reads a header from the `size` bytes at src into norm[0..alphabet). Fails
// with bad_count_header when the table log lies outside 5..12, the slots do
// not add up to exactly 2^L, a symbol lies at or beyond `alphabet`, the
// header runs past `size`, a zero count follows a zero run, or a bit of the
// last byte's unused top is set.
Status read_count_header(const uint8_t* src, size_t size, uint32_t alphabet, int16_t* norm,
                         CountHeader& header) noexcept;

// Either form, where `cheap_tables` allows the compact one. The compact form
// is refused (bad_count_header) with fewer than two symbols, a symbol at or
// beyond `alphabet`, a code longer than its field can need, an implied count
// below 1 or not the first of the largest, or set bits past its end.
Status read_count_header(const uint8_t* src, size_t size, uint32_t alphabet, int16_t* norm,
                         CountHeader& header, bool cheap_tables) noexcept;

}  // namespace tovra
