// The writing half of the tANS coder: the encoding table and the loops that
// turn symbols into a bitstream (layout in tans_spread.hpp).
//
// The loops are one kernel family: a plain set, the reference the others are
// tested against, and on x86-64 a BMI2 set (bzhi for the low bits of a state,
// shifts that need not go through CL), both written once in
// tans_encoder_kernels.inc. Every set writes the same bytes; the one used is
// tans_encoder_kernels().
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/stream_arrays.hpp"
#include "entropy/tans_spread.hpp"
#include "format/format.hpp"
#include "support/cpu.hpp"

namespace tovra {

inline constexpr uint32_t MIN_BITSTREAM_CAPACITY = 9;  // one 8-byte store plus a byte

struct SymbolTransform {
    int32_t delta_find_state;  // start of the symbol's states in state_table minus its slots
    uint32_t delta_nb_bits;    // (state + delta_nb_bits) >> 16 = bits a transition emits
};

// next_states[s] points into the table itself, so a table is built in place
// and never copied.
struct EncodingTable {
    uint16_t table_log;
    uint16_t max_symbol;
    // delta_find_state is at least -T (a symbol's smallest index state >> nb
    // is its count), so the states T..2T-1, grouped by symbol, fill the upper
    // half of the array and every next_states pointer stays within it.
    uint16_t state_space[2 * MAX_TABLE_SIZE];
    SymbolTransform transforms[WORD_ALPHABET];
    // state_table() + transforms[s].delta_find_state: a transition's next
    // state is next_states[s][state >> nb], one load with no address
    // arithmetic on the state chain. Eight bytes per symbol, like the
    // transforms, so that both are reached from the symbol by addressing alone.
    const uint16_t* next_states[WORD_ALPHABET];

    EncodingTable() = default;
    EncodingTable(const EncodingTable&) = delete;
    EncodingTable& operator=(const EncodingTable&) = delete;
    uint16_t* state_table() noexcept { return state_space + MAX_TABLE_SIZE; }
    const uint16_t* state_table() const noexcept { return state_space + MAX_TABLE_SIZE; }
};

// norm must satisfy the normalisation invariant (slots add up to 2^L).
void build_encoding_table(EncodingTable& table, const int16_t* norm, uint32_t max_symbol,
                          uint32_t L, TableScratch& scratch) noexcept;

// Two streams of n symbols each, coded in one loop so that twice as many
// state chains are in flight. Stream k reads symbols + k * distance *
// PLANE_CELLS (the plane coder's per-plane arrays) and uses tables[k *
// distance] (distance 1 or 2: the first and second, or first and third,
// plane of a tile).
//   byte streams: size[k] receives what encode_bytes(..., fast = true) would
//   return; each capacity must be at least n + n/128 + 12.
//   word streams: size[k] receives exactly what encode_words would return for
//   stream k alone, for any capacities (0 when a stream does not fit).
struct StreamPairJob {
    uint8_t* dst[2];
    size_t capacity[2];
    uint32_t size[2];
};

// Three streams of n symbols each in one loop: stream k reads symbols + k *
// PLANE_CELLS with tables[k]; size[k] as encode_words gives it (word streams)
// or as the byte pair gives it (byte streams).
struct StreamTripleJob {
    uint8_t* dst[3];
    size_t capacity[3];
    uint32_t size[3];
};

struct TansEncoderKernels {
    // Both return the bitstream size, or 0 when it does not fit `capacity` (or
    // capacity < 9, or for bytes n < 3). `fast` skips the end check of the
    // intermediate flushes: only for capacity >= n + n/128 + 12, where the
    // stream cannot reach the end.
    uint32_t (*encode_bytes)(uint8_t* dst, size_t capacity, const uint8_t* symbols, uint32_t n,
                             const EncodingTable& table, bool fast) noexcept;
    uint32_t (*encode_words)(uint8_t* dst, size_t capacity, const uint16_t* symbols, uint32_t n,
                             const EncodingTable& table) noexcept;
    void (*encode_byte_pair)(StreamPairJob& job, const uint8_t* symbols, uint32_t n,
                             const EncodingTable* tables, uint32_t distance) noexcept;
    // Three byte streams (stream k at symbols + k * PLANE_CELLS with
    // tables[k]) in one loop, on the byte pair's terms.
    void (*encode_byte_triple)(StreamTripleJob& job, const uint8_t* symbols, uint32_t n,
                               const EncodingTable* tables) noexcept;
    void (*encode_word_pair)(StreamPairJob& job, const uint16_t* symbols, uint32_t n,
                             const EncodingTable* tables, uint32_t distance) noexcept;
    void (*encode_word_triple)(StreamTripleJob& job, const uint16_t* symbols, uint32_t n,
                               const EncodingTable* tables) noexcept;
};

namespace scalar {
extern const TansEncoderKernels tans_encoder_kernels;  // tans_encoder.cpp
}
#if TOVRA_X86_KERNELS  // elsewhere these name the plain set (support/cpu.hpp)
namespace bmi2 {
extern const TansEncoderKernels tans_encoder_kernels;  // tans_encoder_bmi2.cpp
}
#endif

// The table of `level` (tests and benchmarks run each one), and the chosen
// set's: the table of simd_level(), fixed at the first call.
const TansEncoderKernels& tans_encoder_kernels_for(SimdLevel level) noexcept;
const TansEncoderKernels& tans_encoder_kernels() noexcept;

}  // namespace tovra
