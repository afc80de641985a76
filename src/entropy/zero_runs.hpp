// Zero runs (layout 2, tool bit 0): a chunk whose symbols hold long runs of
// zero residuals is coded as tokens in the word alphabet, each a symbol or a
// run of zeros:
//
//   [ChunkHeader u32, stream_mode 3, byte_symbols as the symbols need]
//   T  u32       the tokens, 2..n
//   S  u32, then S bytes: count header + tANS bitstream of the T tokens, as
//                an entropy-coded word chunk of T symbols holds them
//
//   token t < B            the symbol t
//   token t = B + k        a run of MIN_ZERO_RUN + k zeros, up to token 1024
//
// where B, the run base, is 256 for a chunk of byte symbols and 512 for one
// of 16-bit symbols (those of a chunk with a symbol above 511 cannot take the
// form). Each run of zeros has one form: runs of the longest length while
// that many are left, then a run token for a rest of MIN_ZERO_RUN or more,
// else that rest as zero symbols. A reader refuses any other (a zero or a run
// right after a run shorter than the longest, MIN_ZERO_RUN zero symbols in a
// row), and tokens whose runs overrun the chunk's n symbols or fall short.
// The writer keeps this form only where it is shorter than the chunk's form
// without runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/chunk_writer.hpp"
#include "format/format.hpp"

namespace tovra {

inline constexpr uint32_t MIN_ZERO_RUN = 4;

// The run base of a chunk's tokens, and the longest run a token holds.
inline uint32_t run_token_base(bool byte_symbols) {
    return byte_symbols ? 256 : 512;
}
inline uint32_t longest_zero_run(uint32_t base) {
    return MIN_ZERO_RUN + WORD_SYMBOL_MAX - base;
}

// The most bytes a zero-run chunk's token chunk takes while it is written: a
// word chunk of up to MAX_PLANE_SYMBOLS tokens in any form.
inline constexpr size_t RUN_CHUNK_MAX = 8 + 2 * size_t(MAX_PLANE_SYMBOLS) + 64;

// Working arrays of the zero-run writer, allocated once per run.
struct ZeroRunWorkspace {
    uint16_t tokens[PLANE_CELLS];
    uint8_t chunk[RUN_CHUNK_MAX];
    uint32_t counts[WORD_ALPHABET];  // of the run tokens, while their form is judged
};

// The tokens of n symbols (each below `base`), in their one form; returns their count.
uint32_t make_zero_run_tokens(const uint8_t* symbols, uint32_t n, uint16_t* tokens) noexcept;
uint32_t make_zero_run_tokens(const uint16_t* symbols, uint32_t n, uint32_t base,
                              uint16_t* tokens) noexcept;

// The symbols of T tokens of run base `base` back into n symbols; false when
// the tokens are not in their one form or do not make exactly n symbols.
bool expand_zero_run_tokens(const uint16_t* tokens, uint32_t t, uint32_t base, uint16_t* symbols,
                            uint32_t n) noexcept;

// Replaces each entropy-coded chunk of a batch just appended to `strip` (from
// byte `start` on) by its zero-run form where that is shorter, moving the
// chunks after it down. Only chunks whose zeros in runs make up an eighth of
// their symbols, and whose counts leave the token form a chance to be
// shorter, are tried.
void shorten_with_zero_runs(const ChunkBatch& batch, StripBuffer& strip, size_t start,
                            EntropyWorkspace& entropy, ZeroRunWorkspace& ws) noexcept;

}  // namespace tovra
