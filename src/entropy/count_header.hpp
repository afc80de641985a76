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

struct CountHeader {
    uint32_t table_log = 0;
    uint32_t max_symbol = 0;  // last symbol the header describes (its count is non-zero)
    uint32_t size = 0;        // header bytes
};

// Reads a header from the `size` bytes at src into norm[0..alphabet). Fails
// with bad_count_header when the table log lies outside 5..12, the slots do
// not add up to exactly 2^L, a symbol lies at or beyond `alphabet`, the
// header runs past `size`, a zero count follows a zero run, or a bit of the
// last byte's unused top is set.
Status read_count_header(const uint8_t* src, size_t size, uint32_t alphabet, int16_t* norm,
                         CountHeader& header) noexcept;

}  // namespace tovra
