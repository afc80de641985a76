// The reading half of the tANS coder: the decoding tables and the loops that
// turn a bitstream (layout in tans_spread.hpp) back into symbols.
//
// One table type per symbol width, each entry 4 bytes, so that the three
// tables of a colour tile lie in the L1 cache together. The same table serves
// a stream decoded alone and streams decoded side by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/stream_arrays.hpp"
#include "entropy/tans_spread.hpp"
#include "tovra/tovra.hpp"

namespace tovra {

// The byte streams' entries: 4 bytes, so that three tables of table log 11
// take 3 x 8 KiB and stay in L1 while they are read side by side. The entry holds 63 - nb
// rather than nb: the shift that extracts a transition's bits then comes
// straight from the load, one step less on the state -> entry -> state chain
// (nb itself is 63 ^ shift, off that chain).
struct ByteDecodeEntry {
    uint16_t new_state_base;
    uint8_t symbol;
    uint8_t shift;  // 63 - the transition's bit count
};
static_assert(sizeof(ByteDecodeEntry) == 4, "byte decode entries are addressed by a shift");

struct ByteDecodingTable {
    uint32_t table_log;
    ByteDecodeEntry entries[MAX_TABLE_SIZE];  // indexed by state - T
    // Each symbol's slot count, the state number of its lowest position: the
    // state a byte stream's encoder starts from, so the one each of its two
    // states must end in.
    uint16_t slots[BYTE_ALPHABET];
};

// The word streams' entries, packed into 4 bytes for the same reason: three
// tables of table log 12 take 48 KiB (8-byte entries would take 96).
//   bits 0..5   63 - the transition's bit count
//   bits 6..16  symbol (at most WORD_SYMBOL_MAX)
//   bits 17..19 run length, in run entries only (below)
//   bits 20..31 new state base (below 2^12)
inline constexpr uint32_t WORD_ENTRY_BASE_SHIFT = 20;
inline constexpr uint32_t WORD_ENTRY_SYMBOL_MASK = 0x7ff;
inline constexpr uint32_t WORD_ENTRY_RUN_SHIFT = 17;
inline constexpr uint32_t WORD_ENTRY_RUN_MAX = 7;
static_assert(WORD_SYMBOL_MAX <= WORD_ENTRY_SYMBOL_MASK, "a word symbol fits its field");
static_assert(WORD_ENTRY_RUN_SHIFT >= 6 + 11 && WORD_ENTRY_RUN_SHIFT + 3 <= WORD_ENTRY_BASE_SHIFT,
              "a run length fits between the symbol and the base");
static_assert(MAX_TABLE_LOG + WORD_ENTRY_BASE_SHIFT <= 32, "a state base fits its field");

struct WordDecodeEntry {
    uint32_t packed;
};

// A symbol that takes more than half the table has transitions of no bits:
// from such a position the next one is fixed (its base, below it), so a chain
// of them decodes the same symbol again and again without reading the stream.
// runs[u] takes up to WORD_ENTRY_RUN_MAX of those steps at once: its run
// length says how many copies of run_symbol come first, and the rest of it is
// the entry of the position where they end, so one table load decodes up to
// WORD_ENTRY_RUN_MAX + 1 symbols. Built only when that symbol is common enough
// for runs to pay (has_runs); the checked reader keeps to entries.
struct WordDecodingTable {
    uint32_t table_log;
    bool has_runs;
    uint16_t run_symbol;
    WordDecodeEntry entries[MAX_TABLE_SIZE];
    WordDecodeEntry runs[MAX_TABLE_SIZE];
};

// norm[0..max_symbol], with max_symbol < 256 for a byte table and at most
// WORD_SYMBOL_MAX for a word table.
void build_decoding_table(ByteDecodingTable& table, const int16_t* norm, uint32_t max_symbol,
                          uint32_t L, TableScratch& scratch) noexcept;
void build_decoding_table(WordDecodingTable& table, const int16_t* norm, uint32_t max_symbol,
                          uint32_t L, TableScratch& scratch) noexcept;

// One stream to decode: n symbols from exactly `size` bytes at `src` with
// `table` into `symbols`. `status` receives bad_bitstream when the end mark is
// missing, the bits run out or are left over, or the stream does not end in
// the states its encoder starts from. Byte streams need n >= 3, word streams
// n >= 1.
template <class Table>
struct StreamJob {
    const uint8_t* src;
    size_t size;
    const Table* table;
    uint16_t* symbols;
    Status status;
};
using ByteStreamJob = StreamJob<ByteDecodingTable>;
using WordStreamJob = StreamJob<WordDecodingTable>;

// Up to three streams of n symbols each decoded in one loop, so that their
// independent state chains overlap; jobs[k].status and jobs[k].symbols are
// what a stream decoded alone (count 1) gives. Byte streams go side by side
// only when their tables are consecutive in one array and their symbol
// arrays PLANE_CELLS apart (as a tile's workspace holds them), else one
// after another.
inline constexpr uint32_t MAX_JOINT_STREAMS = 3;
void tans_decode_streams(ByteStreamJob* jobs, uint32_t count, uint32_t n) noexcept;
void tans_decode_streams(WordStreamJob* jobs, uint32_t count, uint32_t n) noexcept;
// Word streams of n[k] symbols each, side by side as above (the lengths may differ).
void tans_decode_streams(WordStreamJob* jobs, uint32_t count, const uint32_t* n) noexcept;

// One stream alone: tans_decode_streams with a count of 1.
template <class Table>
Status tans_decode_stream(const uint8_t* src, size_t size, const Table& table, uint16_t* symbols,
                          uint32_t n) noexcept {
    StreamJob<Table> job{src, size, &table, symbols, Status::ok};
    tans_decode_streams(&job, 1, n);
    return job.status;
}

}  // namespace tovra
