// Table-based asymmetric numeral systems over normalised counts.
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

#include "entropy/histogram.hpp"
#include "entropy/normalise.hpp"
#include "tovra/tovra.hpp"

namespace tovra {

inline constexpr uint32_t MAX_TABLE_SIZE = 1u << MAX_TABLE_LOG;
inline constexpr uint32_t MIN_BITSTREAM_CAPACITY = 9;  // one 8-byte store plus a byte

// Working arrays for building either table.
struct TableScratch {
    uint16_t spread[MAX_TABLE_SIZE];   // symbol owning each position
    uint16_t next[WORD_ALPHABET + 1];  // per-symbol running start / state number
};

// Places the symbols of norm[0..max_symbol] into spread[0..2^L). Returns false
// only when the slots do not add up to 2^L (the walk then does not close).
bool spread_symbols(const int16_t* norm, uint32_t max_symbol, uint32_t L,
                    uint16_t* spread) noexcept;

// ---- Writing ---------------------------------------------------------------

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

// Both return the bitstream size, or 0 when it does not fit `capacity` (or
// capacity < 9, or for bytes n < 3). `fast` skips the end check of the
// intermediate flushes: only for capacity >= n + n/128 + 12, where the stream
// cannot reach the end.
uint32_t tans_encode_bytes(uint8_t* dst, size_t capacity, const uint8_t* symbols, uint32_t n,
                           const EncodingTable& table, bool fast) noexcept;
uint32_t tans_encode_words(uint8_t* dst, size_t capacity, const uint16_t* symbols, uint32_t n,
                           const EncodingTable& table) noexcept;

// ---- Reading ---------------------------------------------------------------

// 8 bytes, so that an entry is addressed as table + state * 8 with no
// multiply on the decoder's state chain.
struct DecodeEntry {
    uint16_t new_state_base;  // next state = base + the transition's bits
    uint16_t symbol;
    uint8_t nb_bits;
    uint8_t shift;  // 63 - nb_bits, for the windowed fast loops
    uint16_t unused;
};
static_assert(sizeof(DecodeEntry) == 8, "decode entries are addressed by a shift");

struct DecodingTable {
    uint32_t table_log;
    DecodeEntry entries[MAX_TABLE_SIZE];  // indexed by state - T
    // The lowest position of each symbol present: the state a byte stream's
    // encoder starts from, so the one each of its two states must end in.
    uint16_t first_position[WORD_ALPHABET];
};

void build_decoding_table(DecodingTable& table, const int16_t* norm, uint32_t max_symbol,
                          uint32_t L, TableScratch& scratch) noexcept;

// Decode n symbols from exactly `size` bytes; bad_bitstream when the end mark
// is missing, the bits run out or are left over, or the stream does not end in
// the states its encoder starts from. Byte streams need n >= 3, word streams n >= 1.
Status tans_decode_bytes(const uint8_t* src, size_t size, const DecodingTable& table,
                         uint16_t* symbols, uint32_t n) noexcept;
Status tans_decode_words(const uint8_t* src, size_t size, const DecodingTable& table,
                         uint16_t* symbols, uint32_t n) noexcept;

// Up to three byte streams of n symbols each decoded in one loop, so that
// their independent state chains overlap. Stream k is read from jobs[k].src
// (jobs[k].size bytes) with tables[k] into symbols + k * JOINT_DECODE_STRIDE;
// jobs[k].status receives what tans_decode_bytes would return for it alone,
// and its symbols are the same whenever that is ok.
inline constexpr uint32_t MAX_JOINT_STREAMS = 3;
inline constexpr size_t JOINT_DECODE_STRIDE = 90000;

struct ByteStreamJob {
    const uint8_t* src;
    size_t size;
    Status status;
};

// The word streams' table in 4-byte entries, for the same reason as the byte
// streams' below: three 8-byte tables of table log 12 take 96 KiB, three of
// these 48. Screenshot-like streams at table log 12 (tans_decode_bench,
// median of 5, M symbols/s): a pair and a single 420 with the 8-byte
// entries, 480 with these; three side by side 520 -> 538; one alone the same.
//   bits 0..5   63 - the transition's bit count
//   bits 6..16  symbol (at most WORD_SYMBOL_MAX)
//   bits 20..31 new state base (below 2^12)
inline constexpr uint32_t WORD_ENTRY_BASE_SHIFT = 20;
inline constexpr uint32_t WORD_ENTRY_SYMBOL_MASK = 0x7ff;
static_assert(WORD_SYMBOL_MAX <= WORD_ENTRY_SYMBOL_MASK, "a word symbol fits its field");
static_assert(MAX_TABLE_LOG + WORD_ENTRY_BASE_SHIFT <= 32, "a state base fits its field");

struct WordDecodeEntry {
    uint32_t packed;
};

struct WordDecodingTable {
    uint32_t table_log;
    WordDecodeEntry entries[MAX_TABLE_SIZE];
};

// norm[0..max_symbol] with max_symbol <= WORD_SYMBOL_MAX.
void build_word_decoding_table(WordDecodingTable& table, const int16_t* norm,
                               uint32_t max_symbol, uint32_t L, TableScratch& scratch) noexcept;

// Up to three word streams of n symbols each decoded in one loop. Stream k
// is read from jobs[k].src (jobs[k].size bytes) with *jobs[k].table into
// jobs[k].symbols; jobs[k].status receives what tans_decode_words would
// return for it alone, and its symbols are the same whenever that is ok.
struct WordStreamJob {
    const uint8_t* src;
    size_t size;
    const WordDecodingTable* table;
    uint16_t* symbols;
    Status status;
};

void tans_decode_word_streams(WordStreamJob* jobs, uint32_t count, uint32_t n) noexcept;

// The byte streams' table in 4-byte entries: the three tables of a colour
// tile then lie in the L1 cache together (3 x 8 KiB at table log 11; with the
// 8-byte entries the side-by-side loop ran at 190 MB/s of samples instead of
// 310 for one stream at a time, from cache misses on the tables).
// The entry holds 63 - nb rather than nb: the shift that extracts a
// transition's bits then comes straight from the load, one step less on the
// state -> entry -> state chain (nb itself is 63 ^ shift, off that chain).
struct ByteDecodeEntry {
    uint16_t new_state_base;
    uint8_t symbol;
    uint8_t shift;  // 63 - the transition's bit count
};
static_assert(sizeof(ByteDecodeEntry) == 4, "byte decode entries are addressed by a shift");

struct ByteDecodingTable {
    uint32_t table_log;
    ByteDecodeEntry entries[MAX_TABLE_SIZE];
    uint16_t first_position[BYTE_ALPHABET];  // as in DecodingTable
};

// norm[0..max_symbol] with max_symbol < 256.
void build_byte_decoding_table(ByteDecodingTable& table, const int16_t* norm, uint32_t max_symbol,
                               uint32_t L, TableScratch& scratch) noexcept;

void tans_decode_byte_streams(ByteStreamJob* jobs, uint32_t count,
                              const ByteDecodingTable* tables, uint16_t* symbols,
                              uint32_t n) noexcept;

}  // namespace tovra
