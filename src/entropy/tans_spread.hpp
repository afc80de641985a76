// Table-based asymmetric numeral systems over normalised counts: what the
// encoder (tans_encoder.*) and the decoder (tans_decoder.*) share.
//
// Table of T = 2^L positions. Rare symbols (norm -1) take the top positions,
// the first one T-1, then T-2, ...; the others are spread in ascending symbol
// order with step T/2 + T/8 + 3, skipping the rare positions. A state is
// T + position; the states of one symbol are numbered in position order.
//
// The bitstream is written forwards and read backwards:
//
//   byte stream (two states, x[j] uses A for even j, B for odd j)
//     [transition bits of x[n-3] ... x[0], last symbol first][B: L bits][A: L bits][1]
//     A and B start from states that encode x[n-1], x[n-2] without bits: the
//     lowest position of each symbol, so the decoder must end in those.
//   word stream (one state V, starting at T)
//     [transition bits of x[n-1] ... x[0]][V: L bits][1]
//     so the decoder must end in position 0 after the last transition.
//
// Bits are packed least significant first; the last byte holds the end mark
// (the single 1 bit) as its highest set bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.hpp"

namespace tovra {

inline constexpr uint32_t MAX_TABLE_SIZE = 1u << MAX_TABLE_LOG;

// Working arrays for building either table.
struct TableScratch {
    uint16_t spread[MAX_TABLE_SIZE];        // symbol owning each position
    uint16_t next[WORD_ALPHABET + 1];       // per-symbol running start / state number
    uint16_t run_end[MAX_TABLE_SIZE];       // where a position's run of zero-bit steps ends
    uint16_t run_from[MAX_TABLE_SIZE + 1];  // the position whose zero-bit step leads here
};

// The table positions a normalised count takes (a rare symbol's -1 takes one).
inline uint32_t slots_of(int16_t norm) noexcept {
    return norm == -1 ? 1u : uint32_t(norm);
}

// Places the symbols of norm[0..max_symbol] into spread[0..2^L). Returns false
// only when the slots do not add up to 2^L (the walk then does not close).
bool spread_symbols(const int16_t* norm, uint32_t max_symbol, uint32_t L,
                    uint16_t* spread) noexcept;

}  // namespace tovra
