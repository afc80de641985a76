// Count normalisation: symbol counts scaled to a table of 2^L slots. The
// normalised counts travel in the count header and build both coding tables,
// so every rounding decision here is part of the format.
//
//   norm[s] =  0   symbol absent
//   norm[s] = -1   symbol present but rare: exactly one slot, at the top of the table
//   norm[s] =  k   k >= 1 slots
//   slots add up to exactly 2^L; every present symbol has a non-zero entry.
#pragma once

#include <cstdint>

#include "format/format.hpp"

namespace tovra {

// Fraction of a slot (in units of 2^-20) the remainder must exceed for a
// provisional slot count p = 0..7 to be rounded up; 8 or more is never rounded up.
inline constexpr uint32_t ROUNDING_THRESHOLDS[8] = {0,      473195, 504333, 520860,
                                                    550000, 700000, 750000, 830000};

// `total` is the sum of counts[0..max_symbol], L is MIN_TABLE_LOG..MAX_TABLE_LOG.
// Returns true with norm[0..max_symbol] filled; false when one symbol has
// every occurrence (norm untouched), or when L is below the minimum table log
// or the fallback meets a zero weight (norm is then garbage).
[[nodiscard]] bool normalise_counts(int16_t* norm, uint32_t L, const uint32_t* counts,
                                    uint32_t total, uint32_t max_symbol) noexcept;

// The method used when plain rounding would strip the largest symbol of half
// its slots or more. Same contract as normalise_counts.
[[nodiscard]] bool normalise_counts_fallback(int16_t* norm, uint32_t L, const uint32_t* counts,
                                             uint32_t total, uint32_t max_symbol) noexcept;

}  // namespace tovra
