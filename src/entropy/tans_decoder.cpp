#include "entropy/tans_decoder.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "format/format.hpp"
#include "support/bits.hpp"

namespace tovra {

// ---- Reading ---------------------------------------------------------------

// The symbol with the most slots (the lowest of equals).
static uint32_t most_common_symbol(const int16_t* norm, uint32_t max_symbol) noexcept {
    uint32_t common = 0;
    for (uint32_t s = 1; s <= max_symbol; ++s)
        if (norm[s] > norm[common]) common = s;
    return common;
}

// Calls fill(u, symbol, nb_bits, new_state_base) for every table position u,
// after spreading the symbols. With Common, the state number of `common`
// stays in a register: through next[] each of its positions would wait on
// the store of the one before, a chain as long as its share of the table,
// so the select is taken only where that share is large (a sharp plane's);
// its stores go to next[WORD_ALPHABET], past every symbol's.
template <bool Common, typename Fill>
static void fill_positions(const int16_t* norm, uint32_t max_symbol, uint32_t L, uint32_t common,
                           TableScratch& scratch, const Fill& fill) noexcept {
    const uint32_t table_size = 1u << L;
    spread_symbols(norm, max_symbol, L, scratch.spread);
    uint16_t* next = scratch.next;  // the state number the symbol's next position gets
    for (uint32_t s = 0; s <= max_symbol; ++s) next[s] = static_cast<uint16_t>(slots_of(norm[s]));
    uint32_t common_next = next[common];
    for (uint32_t u = 0; u < table_size; ++u) {
        const uint32_t s = scratch.spread[u];
        uint32_t state;  // in slots..2*slots-1
        if constexpr (Common) {
            const bool is_common = s == common;
            state = is_common ? common_next : next[s];
            common_next += is_common;
            next[is_common ? WORD_ALPHABET : s] = static_cast<uint16_t>(state + 1);
        } else {
            state = next[s]++;
        }
        const uint32_t nb = L - highbit(state);
        fill(u, s, nb, (state << nb) - table_size);
    }
}

template <typename Fill>
static void decode_table_positions(const int16_t* norm, uint32_t max_symbol, uint32_t L,
                                   uint32_t common, TableScratch& scratch,
                                   const Fill& fill) noexcept {
    if (norm[common] >= int32_t(1u << L) / 4)
        fill_positions<true>(norm, max_symbol, L, common, scratch, fill);
    else
        fill_positions<false>(norm, max_symbol, L, common, scratch, fill);
}

void build_decoding_table(ByteDecodingTable& table, const int16_t* norm, uint32_t max_symbol,
                          uint32_t L, TableScratch& scratch) noexcept {
    table.table_log = L;
    decode_table_positions(norm, max_symbol, L, most_common_symbol(norm, max_symbol), scratch,
                           [&table](uint32_t u, uint32_t s, uint32_t nb, uint32_t base) {
                               table.entries[u] = ByteDecodeEntry{static_cast<uint16_t>(base),
                                                                  static_cast<uint8_t>(s),
                                                                  static_cast<uint8_t>(63 - nb)};
                           });
    for (uint32_t s = 0; s <= max_symbol; ++s)
        table.slots[s] = static_cast<uint16_t>(slots_of(norm[s]));
}

static uint32_t run_length_of(const WordDecodeEntry& e) noexcept {
    return (e.packed >> WORD_ENTRY_RUN_SHIFT) & WORD_ENTRY_RUN_MAX;
}

static uint32_t pack_word_entry(uint32_t s, uint32_t nb, uint32_t base) noexcept {
    return (63 - nb) | (s << 6) | (base << WORD_ENTRY_BASE_SHIFT);
}

// Runs pay when a table load saves several: a symbol of share p takes a
// zero-bit step with probability about 2p - 1, so a run entry decodes about
// 1 / (2 - 2p) symbols, two at p = 3/4.
static bool runs_pay(int16_t count, uint32_t L) noexcept {
    return count >= int32_t(3u << L) / 4;
}

// Position u's run entry, once its plain entry and those of the positions
// below it are in: a zero-bit step of the run symbol from u leads to its
// base, below u, so u's run is one step longer than base's and ends where
// base's does; once capped, it ends one step further up the chain, which
// run_from (the position each one is reached from) walks back to. The
// selects keep the loop free of branches on the symbols; masking the end
// keeps every load in the table whatever the counts.
static inline void add_run_entry(WordDecodingTable& table, uint32_t u, uint32_t s, uint32_t nb,
                                 uint32_t base, TableScratch& scratch) noexcept {
    const uint32_t table_size = 1u << table.table_log, mask = table_size - 1;
    const bool step = s == table.run_symbol && nb == 0;
    const uint32_t below = run_length_of(table.runs[base & mask]);
    const uint32_t below_end = scratch.run_end[base & mask];
    const uint32_t capped_end = scratch.run_from[below_end];
    const uint32_t end = step ? (below < WORD_ENTRY_RUN_MAX ? below_end : capped_end) : u;
    const uint32_t length = step ? std::min(below + 1, WORD_ENTRY_RUN_MAX) : 0;
    scratch.run_from[step ? base & mask : table_size] = static_cast<uint16_t>(u);
    scratch.run_end[u] = static_cast<uint16_t>(end & mask);
    table.runs[u].packed = table.entries[end & mask].packed | length << WORD_ENTRY_RUN_SHIFT;
}

void build_decoding_table(WordDecodingTable& table, const int16_t* norm, uint32_t max_symbol,
                          uint32_t L, TableScratch& scratch) noexcept {
    table.table_log = L;
    const uint32_t common = most_common_symbol(norm, max_symbol);
    table.run_symbol = static_cast<uint16_t>(common);
    table.has_runs = runs_pay(norm[common], L);
    if (!table.has_runs) {
        decode_table_positions(norm, max_symbol, L, common, scratch,
                               [&table](uint32_t u, uint32_t s, uint32_t nb, uint32_t base) {
                                   table.entries[u].packed = pack_word_entry(s, nb, base);
                               });
        return;
    }
    decode_table_positions(norm, max_symbol, L, common, scratch,
                           [&table, &scratch](uint32_t u, uint32_t s, uint32_t nb, uint32_t base) {
                               table.entries[u].packed = pack_word_entry(s, nb, base);
                               add_run_entry(table, u, s, nb, base, scratch);
                           });
}

namespace {

// Reads fields from the end of the stream towards its start: the field
// written last comes first. Never touches a byte outside [src, src + size).
struct BackwardBits {
    const uint8_t* src;
    size_t size;
    size_t bits_left;  // bits before the end mark not yet read
};

bool backward_bits(BackwardBits& r, const uint8_t* src, size_t size) noexcept {
    if (size == 0 || src[size - 1] == 0) return false;  // no end mark
    r = BackwardBits{src, size, (size - 1) * 8 + highbit(src[size - 1])};
    return true;
}

inline bool read_bits(BackwardBits& r, uint32_t nb, uint32_t& value) noexcept {
    if (nb > r.bits_left) return false;
    r.bits_left -= nb;
    const size_t byte = r.bits_left >> 3;
    uint64_t window = 0;
    if (byte + 8 <= r.size) {
        std::memcpy(&window, r.src + byte, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        window = __builtin_bswap64(window);
#endif
    } else {
        for (size_t i = r.size; i > byte; --i) window = (window << 8) | r.src[i - 1];
    }
    value = static_cast<uint32_t>(window >> (r.bits_left & 7)) & ((1u << nb) - 1);
    return true;
}

// The fast loops read through a 64-bit window whose top bit is the stream's
// highest bit not yet read: a transition's nb bits are then the window's top
// nb bits, and the window moves up by nb. Two shifts and an add lie between a
// table entry and the next state (a mask from nb would add two more); see
// docs/kernels.md, "the top window".
//
// The window is refilled ahead: `next` says how far the stream has been
// loaded, so the 8 bytes of the next refill are known one group early and
// their load leaves the chain; only the shift by `count` and an OR wait for
// the group's bits. The bytes OR'ed in beneath the count are the stream's own
// next bits, so loading them twice changes nothing.
struct TopWindow {
    uint64_t bits;        // unread bits, highest first; below them zeros or the next bits
    uint64_t count;       // valid bits at the top, 0..63
    const uint8_t* next;  // the bytes before this one are not loaded yet
};

// The window over the bits below r.bits_left: the rest of the byte holding
// bit bits_left - 1, and nothing more until the first refill.
inline TopWindow window_at(const BackwardBits& r) noexcept {
    const size_t byte = r.bits_left >> 3;
    const uint64_t count = r.bits_left & 7;
    const uint64_t bits = count ? uint64_t(r.src[byte]) << (64 - count) : 0;
    return TopWindow{bits, count, r.src + byte};
}

// How many refills surely find 8 bytes below the window, at most 7 bytes
// taken by each; every refill leaves at least 56 valid bits, enough for four
// transitions of at most 12 bits each. Counting them ahead keeps the bound
// checks and the stream starts out of the loops and their registers.
inline size_t sure_refills(const TopWindow& w, const uint8_t* src) noexcept {
    const size_t below = static_cast<size_t>(w.next - src);
    return below < 8 ? 0 : (below - 8) / 7 + 1;
}

// The last bytes of a stream (its start: the stream is read backwards) copied
// above TAIL_ZEROS zero bytes, so that the fast loops go on to the stream's
// start instead of handing a sharp image's planes, whose thousands of symbols
// take a few dozen bytes, to the checked reader. A stream moves here once
// fewer than 8 bytes lie below its window. The loops then read the zeros as
// further bits, which an intact stream never uses (its bits end exactly at its
// start); a damaged one may, and is refused when its window has passed the
// start (unread_bits below 0). The zeros bound that: the refills stop where
// they run out.
inline constexpr size_t TAIL_ZEROS = 16;

struct PaddedTail {
    uint8_t bytes[TAIL_ZEROS + 8];
    const uint8_t* start() const noexcept { return bytes + TAIL_ZEROS; }
};

// The window's stream position as a count of its bits not yet read, below 0
// once it has read past `start`, where bit 0 of the stream lies.
inline ptrdiff_t unread_bits(const TopWindow& w, const uint8_t* start) noexcept {
    return (w.next - start) * 8 + static_cast<ptrdiff_t>(w.count);
}

// Moves a window with fewer than 8 bytes below it from src onto the tail's copy.
inline void move_to_tail(TopWindow& w, const uint8_t* src, PaddedTail& tail) noexcept {
    const size_t below = static_cast<size_t>(w.next - src);
    std::memset(tail.bytes, 0, sizeof tail.bytes);
    std::memcpy(tail.bytes + TAIL_ZEROS, src, below);
    w.next = tail.start() + below;
}

// Where a stream's window reads: its own bytes, or, near their start, its tail.
struct WindowFloor {
    const uint8_t* floor;  // refills load nothing below it
    const uint8_t* start;  // bit 0 of the stream
    const uint8_t* src;    // the stream itself
};

inline WindowFloor floor_of(const uint8_t* src) noexcept {
    return WindowFloor{src, src, src};
}

// Refills that surely stay above the floor, moving the window onto the tail
// (once) when there are none left in the stream itself.
inline size_t refills_with_tail(TopWindow& w, WindowFloor& f, PaddedTail& tail) noexcept {
    size_t refills = sure_refills(w, f.floor);
    if (refills == 0 && f.floor == f.src) {
        move_to_tail(w, f.src, tail);
        f.floor = tail.bytes;
        f.start = tail.start();
        refills = sure_refills(w, f.floor);
    }
    return refills;
}

inline void refill(TopWindow& w) noexcept {
    w.bits |= load_le64(w.next - 8) >> w.count;
    w.next -= (63 - w.count) >> 3;
    w.count |= 56;  // = count + 8 * the bytes taken, for count < 64
}

inline uint64_t shift_of(const ByteDecodeEntry& e) noexcept {
    return e.shift;
}
inline uint64_t nb_bits_of(const ByteDecodeEntry& e) noexcept {
    return 63u ^ e.shift;
}
inline uint64_t base_of(const ByteDecodeEntry& e) noexcept {
    return e.new_state_base;
}
// The shift sits in the low six bits, which is all an x86 shift reads of its
// count: the mask costs nothing, and the base is one shift away.
inline uint64_t shift_of(const WordDecodeEntry& e) noexcept {
    return e.packed & 63u;
}
inline uint64_t nb_bits_of(const WordDecodeEntry& e) noexcept {
    return 63u ^ (e.packed & 63u);
}
inline uint64_t base_of(const WordDecodeEntry& e) noexcept {
    return e.packed >> WORD_ENTRY_BASE_SHIFT;
}
inline uint16_t symbol_of(const WordDecodeEntry& e) noexcept {
    return static_cast<uint16_t>((e.packed >> 6) & WORD_ENTRY_SYMBOL_MASK);
}

// The state is kept in 64 bits so that indexing the table needs no zero
// extension on the chain.
template <typename Entry>
inline uint64_t next_state(const Entry& e, TopWindow& w) noexcept {
    // (bits >> 1) >> (63 - nb) is the top nb bits, also for nb = 0.
    const uint64_t value = (w.bits >> 1) >> shift_of(e);
    const uint64_t nb = nb_bits_of(e);
    w.bits <<= nb;
    w.count -= nb;
    return base_of(e) + value;
}

// A stream being decoded: its reader, its states (a byte stream has two, a
// word stream one) and how many symbols are out. The decoding of one stream
// never looks at another, so streams may be advanced alone or side by side
// with the same result.
struct StreamState {
    BackwardBits r;
    uint64_t state[2];
    uint32_t j;
    uint32_t n;    // the symbols the stream codes
    bool overran;  // a windowed loop read past the stream's start: damaged
};

// Hands a windowed loop's window back to the checked reader: the bits still
// to read, or overran when the window has passed the stream's start.
inline void hand_back(StreamState& s, const TopWindow& w, const WindowFloor& f) noexcept {
    const ptrdiff_t unread = unread_bits(w, f.start);
    s.overran = s.overran || unread < 0;
    s.r.bits_left = unread < 0 ? 0 : static_cast<size_t>(unread);
}

// ---- The kinds of entry ------------------------------------------------------
//
// What the windowed loops and the checked reader need to know of a stream's
// entries. Every kind has
//   Table, Entry      its decoding table and entry
//   STATES            states taken in turn, a group starting with state 0
//   MIN_SYMBOLS       the fewest symbols a stream of it codes
//   LAST_WITHOUT_BITS the stream's last symbols that come from its final
//                     states and carry no transition
//   GROUP_ROOM        the symbols a group of four entries may write
//   SIDE_BY_SIDE      the streams of a loop lie at fixed distances (below)
//   entries_of(t)     the entries the windowed loops read
//   put(to, e, copies) writes e's symbols at `to`, returns how many count
//   ends_well(t, s)   the final states are those the encoder starts from

struct ByteEntries {
    using Table = ByteDecodingTable;
    using Entry = ByteDecodeEntry;
    static constexpr uint32_t STATES = 2;  // a, b, a, b
    static constexpr uint32_t MIN_SYMBOLS = 3;
    static constexpr uint32_t LAST_WITHOUT_BITS = 2;
    static constexpr uint32_t GROUP_ROOM = 4;
    // A stream's two states and its window take five registers; a table and
    // an output pointer for each of three streams would add six more. So the
    // streams of a loop lie as a tile's workspace holds them
    // (laid_out_side_by_side): stream k's table k tables after the first, its
    // symbols k x PLANE_CELLS after the first's (docs/kernels.md: PLANE_CELLS).
    static constexpr bool SIDE_BY_SIDE = true;

    static const Entry* entries_of(const Table& t) noexcept { return t.entries; }
    static uint64_t copies_of(const Table&) noexcept { return 0; }
    static uint32_t put(uint16_t* to, const Entry& e, uint64_t) noexcept {
        *to = e.symbol;
        return 1;
    }
    static bool ends_well(const Table& t, const StreamState& s) noexcept;
};

struct WordEntries {
    using Table = WordDecodingTable;
    using Entry = WordDecodeEntry;
    static constexpr uint32_t STATES = 1;
    static constexpr uint32_t MIN_SYMBOLS = 1;
    static constexpr uint32_t LAST_WITHOUT_BITS = 0;  // the encoder starts from T
    static constexpr uint32_t GROUP_ROOM = 4;
    // The streams of a loop are any of a tile's (those that can go on), so
    // each keeps a table and an output pointer of its own.
    static constexpr bool SIDE_BY_SIDE = false;

    static const Entry* entries_of(const Table& t) noexcept { return t.entries; }
    static uint64_t copies_of(const Table&) noexcept { return 0; }
    static uint32_t put(uint16_t* to, const Entry& e, uint64_t) noexcept {
        *to = symbol_of(e);
        return 1;
    }
    // The encoder starts from state T, position 0.
    static bool ends_well(const Table&, const StreamState& s) noexcept {
        return s.r.bits_left == 0 && s.state[0] == 0;
    }
};

// A word table's run entries (WordDecodingTable::runs, docs/kernels.md: run
// entries): one load decodes up to WORD_ENTRY_RUN_MAX + 1 symbols, so each
// stream moves on by its own count. A table without runs gives its plain
// entries, whose run lengths are 0.
struct RunEntries : WordEntries {
    // Each entry stores WORD_ENTRY_RUN_MAX + 1 copies of the run symbol, then
    // its own symbol over the copy its run length says.
    static constexpr uint32_t GROUP_ROOM = 4 * (WORD_ENTRY_RUN_MAX + 1);

    static const Entry* entries_of(const Table& t) noexcept {
        return t.has_runs ? t.runs : t.entries;
    }
    static uint64_t copies_of(const Table& t) noexcept {
        return uint64_t(t.run_symbol) * 0x0001000100010001u;
    }
    static uint32_t put(uint16_t* to, const Entry& e, uint64_t four_copies) noexcept {
        std::memcpy(to, &four_copies, 8);
        std::memcpy(to + 4, &four_copies, 8);
        const uint32_t copied = run_length_of(e);
        to[copied] = symbol_of(e);
        return copied + 1;
    }
};

// Groups of four a stream with j symbols out can still take in a windowed
// loop: every one of its symbols followed by a transition, room for the
// group's writes.
template <class Kind>
inline size_t groups_left(uint32_t j, uint32_t n) noexcept {
    if (j + Kind::LAST_WITHOUT_BITS + Kind::GROUP_ROOM > n) return 0;
    return (n - Kind::LAST_WITHOUT_BITS - j) / Kind::GROUP_ROOM;
}

// ---- The windowed loop, one template over stream count and entry kind ----------

// The fields of Count streams, handed to take_groups and back.
template <class Kind, uint32_t Count>
struct LoopStreams {
    uint64_t state[Count][Kind::STATES];
    TopWindow w[Count];
    const typename Kind::Table* tables;          // SIDE_BY_SIDE: stream 0's
    const typename Kind::Entry* entries[Count];  // otherwise: each stream's
    uint16_t* out[Count];                        // where its next symbol goes
    uint64_t copies[Count];                      // RunEntries: four run symbols
};

// Four entries of one stream, its states and window in the caller's locals;
// returns where its next symbol goes.
template <class Kind>
inline uint16_t* four_entries(uint64_t* state, TopWindow& w, const typename Kind::Entry* table,
                              uint16_t* to, uint64_t copies) noexcept {
    refill(w);
    for (uint32_t i = 0; i < 4; ++i) {
        uint64_t& st = state[i % Kind::STATES];
        const typename Kind::Entry e = table[st];
        to += Kind::put(to, e, copies);
        st = next_state(e, w);
    }
    return to;
}

// `groups` refills of four entries from each stream. A lone stream is one
// chain of table loads and window shifts, so its speed is set by latency;
// two or three chains fill the issue slots one leaves idle. The streams are
// spelt out by the index pack K (0, 1, ..., Count - 1), not by a loop, so
// that every local is indexed by a constant and lives in a register. Out of
// line, with every field in a local, so that nothing of the caller's (the
// streams' floors and tails) is live here: spilled, a state's base would go
// through the stack on its chain.
template <class Kind, uint32_t Count, size_t... K>
[[gnu::noinline]] void take_groups(LoopStreams<Kind, Count>& g, size_t groups,
                                   std::index_sequence<K...>) noexcept {
    using Entry = typename Kind::Entry;
    constexpr uint32_t S = Kind::STATES;
    uint64_t state[Count][S];
    TopWindow w[] = {g.w[K]...};
    const uint64_t copies[] = {g.copies[K]...};
    for (uint32_t k = 0; k < Count; ++k)
        for (uint32_t i = 0; i < S; ++i) state[k][i] = g.state[k][i];
    if constexpr (Kind::SIDE_BY_SIDE) {
        const typename Kind::Table* const tables = g.tables;
        uint16_t* out = g.out[0];
        for (; groups != 0; --groups, out += 4)
            (four_entries<Kind>(state[K], w[K], Kind::entries_of(tables[K]), out + K * PLANE_CELLS,
                                copies[K]),
             ...);
        ((g.out[K] = out + K * PLANE_CELLS), ...);
    } else {
        const Entry* const entries[] = {g.entries[K]...};
        uint16_t* out[] = {g.out[K]...};
        for (; groups != 0; --groups)
            ((out[K] = four_entries<Kind>(state[K], w[K], entries[K], out[K], copies[K])), ...);
        ((g.out[K] = out[K]), ...);
    }
    ((g.w[K] = w[K]), ...);
    for (uint32_t k = 0; k < Count; ++k)
        for (uint32_t i = 0; i < S; ++i) g.state[k][i] = state[k][i];
}

// Streams s[live[0..Count)] of n symbols each through their windowed loop,
// over their own bytes and then their padded tails, while every one of them
// can take a group; the checked reader takes what is left. With SIDE_BY_SIDE
// the live streams are consecutive and laid out so.
template <class Kind, uint32_t Count>
void decode_windowed(StreamState* s, const StreamJob<typename Kind::Table>* jobs,
                     const uint32_t* live) noexcept {
    LoopStreams<Kind, Count> g;
    WindowFloor f[Count];
    PaddedTail tail[Count];
    uint16_t* first[Count];
    g.tables = jobs[live[0]].table;
    for (uint32_t k = 0; k < Count; ++k) {
        const StreamState& sk = s[live[k]];
        const typename Kind::Table& table = *jobs[live[k]].table;
        for (uint32_t i = 0; i < Kind::STATES; ++i) g.state[k][i] = sk.state[i];
        g.w[k] = window_at(sk.r);
        f[k] = floor_of(sk.r.src);
        g.entries[k] = Kind::entries_of(table);
        first[k] = jobs[live[k]].symbols;
        g.out[k] = first[k] + sk.j;
        g.copies[k] = Kind::copies_of(table);
    }
    for (;;) {
        size_t groups = SIZE_MAX;
        for (uint32_t k = 0; k < Count; ++k)
            groups = std::min(groups, groups_left<Kind>(static_cast<uint32_t>(g.out[k] - first[k]),
                                                        s[live[k]].n));
        if (groups == 0) break;
        for (uint32_t k = 0; k < Count; ++k)
            groups = std::min(groups, refills_with_tail(g.w[k], f[k], tail[k]));
        if (groups == 0) break;
        take_groups(g, groups, std::make_index_sequence<Count>());
    }
    for (uint32_t k = 0; k < Count; ++k) {
        StreamState& sk = s[live[k]];
        for (uint32_t i = 0; i < Kind::STATES; ++i) sk.state[i] = g.state[k][i];
        sk.j = static_cast<uint32_t>(g.out[k] - first[k]);
        hand_back(sk, g.w[k], f[k]);
    }
}

// ---- The checked reader ----------------------------------------------------------

template <class Kind>
bool start_stream(StreamState& s, const uint8_t* src, size_t size, uint32_t L,
                  uint32_t n) noexcept {
    s.n = n;
    if (n < Kind::MIN_SYMBOLS || !backward_bits(s.r, src, size)) return false;
    s.j = 0;
    s.overran = false;
    for (uint32_t i = 0; i < Kind::STATES; ++i) {
        uint32_t st;
        if (!read_bits(s.r, L, st)) return false;
        s.state[i] = st;
    }
    return true;
}

// Whether a final state is the one the encoder starts a symbol from: the
// symbol's lowest position, whose state number is the symbol's slot count
// (base + T = k << nb for state number k).
bool is_initial_state(const ByteDecodingTable& table, uint64_t state) noexcept {
    const ByteDecodeEntry e = table.entries[state];
    const uint64_t number = (uint64_t(e.new_state_base) + (1u << table.table_log)) >> nb_bits_of(e);
    return number == table.slots[e.symbol];
}

// Out of line and cold: it runs once a stream, and its loads stay out of the
// code laid around the windowed loops.
[[gnu::noinline, gnu::cold]] bool ByteEntries::ends_well(const Table& t,
                                                         const StreamState& s) noexcept {
    return s.r.bits_left == 0 && is_initial_state(t, s.state[0]) && is_initial_state(t, s.state[1]);
}

// Stream k alone through the windowed loop, then its last symbols one field
// at a time, and the final checks: the reference every windowed loop is held
// to. Whatever the loops left, a malformed stream fails here as it would
// read one field at a time.
template <class Kind>
Status finish_stream(StreamState* s, const StreamJob<typename Kind::Table>* jobs,
                     uint32_t k) noexcept {
    StreamState& sk = s[k];
    const uint32_t n = sk.n;
    if (sk.overran) return Status::bad_bitstream;
    decode_windowed<Kind, 1>(s, jobs, &k);
    if (sk.overran) return Status::bad_bitstream;
    const typename Kind::Entry* entries = jobs[k].table->entries;
    uint16_t* symbols = jobs[k].symbols;
    for (; sk.j < n; ++sk.j) {
        uint64_t& st = sk.state[sk.j % Kind::STATES];
        const typename Kind::Entry e = entries[st];
        Kind::put(symbols + sk.j, e, 0);
        if (sk.j + Kind::LAST_WITHOUT_BITS < n) {
            uint32_t bits;
            if (!read_bits(sk.r, static_cast<uint32_t>(nb_bits_of(e)), bits))
                return Status::bad_bitstream;
            st = base_of(e) + bits;
        }
    }
    return Kind::ends_well(*jobs[k].table, sk) ? Status::ok : Status::bad_bitstream;
}

// Whether a stream's windowed loop of kind Kind can take another group, over
// its own bytes or its tail.
template <class Kind>
bool can_go_on(const StreamState& s) noexcept {
    if (s.overran || groups_left<Kind>(s.j, s.n) == 0) return false;
    TopWindow w = window_at(s.r);
    WindowFloor f = floor_of(s.r.src);
    PaddedTail tail;
    return refills_with_tail(w, f, tail) != 0;
}

// The streams with room go through their run entries while any of them has
// runs; each stream's last symbols are left to finish_stream. Those without
// runs are left in live (the return value counts them) for the plain word
// loop.
uint32_t decode_word_runs(StreamState* s, const WordStreamJob* jobs, uint32_t* live,
                          uint32_t live_count) noexcept {
    for (;;) {
        uint32_t going[MAX_JOINT_STREAMS], going_count = 0;
        bool runs = false;
        for (uint32_t i = 0; i < live_count; ++i) {
            if (!can_go_on<RunEntries>(s[live[i]])) continue;
            going[going_count++] = live[i];
            runs = runs || jobs[live[i]].table->has_runs;
        }
        if (!runs) break;
        if (going_count == 3) decode_windowed<RunEntries, 3>(s, jobs, going);
        if (going_count == 2) decode_windowed<RunEntries, 2>(s, jobs, going);
        if (going_count == 1) decode_windowed<RunEntries, 1>(s, jobs, going);
    }
    uint32_t plain = 0;
    for (uint32_t i = 0; i < live_count; ++i)
        if (!jobs[live[i]].table->has_runs) live[plain++] = live[i];
    return plain;
}

// Whether the jobs' tables are consecutive and their symbol arrays
// PLANE_CELLS apart, as the byte streams' loop needs.
bool laid_out_side_by_side(const ByteStreamJob* jobs, uint32_t count) noexcept {
    for (uint32_t k = 1; k < count; ++k)
        if (jobs[k].table != jobs[0].table + k ||
            jobs[k].symbols != jobs[0].symbols + k * PLANE_CELLS)
            return false;
    return true;
}

template <class Kind>
bool start_jobs(StreamState* s, StreamJob<typename Kind::Table>* jobs, uint32_t count,
                const uint32_t* n) noexcept {
    bool started = true;
    for (uint32_t k = 0; k < count; ++k) {
        const bool ok =
            start_stream<Kind>(s[k], jobs[k].src, jobs[k].size, jobs[k].table->table_log, n[k]);
        jobs[k].status = ok ? Status::ok : Status::bad_bitstream;
        started = started && ok;
    }
    return started;
}

template <class Kind>
void finish_jobs(StreamState* s, StreamJob<typename Kind::Table>* jobs, uint32_t count) noexcept {
    for (uint32_t k = 0; k < count; ++k)
        if (jobs[k].status == Status::ok) jobs[k].status = finish_stream<Kind>(s, jobs, k);
}

}  // namespace

void tans_decode_streams(ByteStreamJob* jobs, uint32_t count, uint32_t n) noexcept {
    StreamState s[MAX_JOINT_STREAMS];
    const uint32_t all[MAX_JOINT_STREAMS] = {0, 1, 2};
    const uint32_t counts[MAX_JOINT_STREAMS] = {n, n, n};
    if (start_jobs<ByteEntries>(s, jobs, count, counts) && laid_out_side_by_side(jobs, count)) {
        if (count == 3) decode_windowed<ByteEntries, 3>(s, jobs, all);
        if (count == 2) decode_windowed<ByteEntries, 2>(s, jobs, all);
    }
    finish_jobs<ByteEntries>(s, jobs, count);
}

void tans_decode_streams(WordStreamJob* jobs, uint32_t count, uint32_t n) noexcept {
    const uint32_t counts[MAX_JOINT_STREAMS] = {n, n, n};
    tans_decode_streams(jobs, count, counts);
}

void tans_decode_streams(WordStreamJob* jobs, uint32_t count, const uint32_t* n) noexcept {
    StreamState s[MAX_JOINT_STREAMS];
    start_jobs<WordEntries>(s, jobs, count, n);
    // The streams of a tile differ in size (a flat plane takes a few bytes, a
    // plane of text edges thousands), so the shortest runs out of sure refills
    // first: the others then go on as a pair rather than alone. Each stream
    // counts its own symbols, so streams of different lengths (a zero-run
    // chunk's tokens) go side by side as well; a stream left out never comes
    // back, and every round advances each of them by a group at least, since
    // each could go on.
    uint32_t live[MAX_JOINT_STREAMS], live_count = 0;
    bool runs = false;
    for (uint32_t k = 0; k < count; ++k) {
        if (jobs[k].status == Status::ok) live[live_count++] = k;
        runs = runs || jobs[k].table->has_runs;
    }
    if (runs) live_count = decode_word_runs(s, jobs, live, live_count);
    for (;;) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < live_count; ++i)
            if (can_go_on<WordEntries>(s[live[i]])) live[kept++] = live[i];
        live_count = kept;
        if (live_count == 3)
            decode_windowed<WordEntries, 3>(s, jobs, live);
        else if (live_count == 2)
            decode_windowed<WordEntries, 2>(s, jobs, live);
        else
            break;
    }
    finish_jobs<WordEntries>(s, jobs, count);
}

}  // namespace tovra
