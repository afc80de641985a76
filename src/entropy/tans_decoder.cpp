#include "entropy/tans_decoder.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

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
// the store of the one before, which costs where one symbol holds most of
// the table (a sharp plane's), and only there repays the select; its stores
// go to next[WORD_ALPHABET], past every symbol's.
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

// A byte stream being decoded: its reader, its two states and how many
// symbols are out. The decoding of one stream never looks at another, so
// streams may be advanced alone or side by side with the same result.
struct ByteStreamState {
    BackwardBits r;
    uint64_t a, b;
    uint32_t j;
    bool overran;  // the fast loop read past the stream's start: damaged
};

// Hands a fast loop's window back to the checked reader: the bits still to
// read, or overran when the window has passed the stream's start.
template <class State>
inline void hand_back(State& s, const TopWindow& w, const WindowFloor& f) noexcept {
    const ptrdiff_t unread = unread_bits(w, f.start);
    s.overran = s.overran || unread < 0;
    s.r.bits_left = unread < 0 ? 0 : static_cast<size_t>(unread);
}

bool start_byte_stream(ByteStreamState& s, const uint8_t* src, size_t size, uint32_t L,
                       uint32_t n) noexcept {
    if (n < 3 || !backward_bits(s.r, src, size)) return false;
    s.j = 0;
    s.overran = false;
    uint32_t a, b;
    if (!read_bits(s.r, L, a) || !read_bits(s.r, L, b)) return false;
    s.a = a, s.b = b;
    return true;
}

// `groups` refills of four symbols each, a, b, a, b. Out of line, with
// every field in a local, so that nothing of the caller's (the stream's
// floor and tail) is live here: spilled, a state's base would go through the
// stack on its chain.
[[gnu::noinline]] void byte_symbol_groups(ByteStreamState& s, const ByteDecodeEntry* entries,
                                          TopWindow& window, uint16_t* symbols,
                                          size_t groups) noexcept {
    uint64_t a = s.a, b = s.b;
    uint32_t j = s.j;
    TopWindow w = window;
    for (; groups != 0; --groups, j += 4) {
        refill(w);
        const ByteDecodeEntry e0 = entries[a];
        symbols[j] = e0.symbol;
        a = next_state(e0, w);
        const ByteDecodeEntry e1 = entries[b];
        symbols[j + 1] = e1.symbol;
        b = next_state(e1, w);
        const ByteDecodeEntry e2 = entries[a];
        symbols[j + 2] = e2.symbol;
        a = next_state(e2, w);
        const ByteDecodeEntry e3 = entries[b];
        symbols[j + 3] = e3.symbol;
        b = next_state(e3, w);
    }
    s.a = a, s.b = b, s.j = j;
    window = w;
}

// Whether a final state is the one the encoder starts a symbol from: the
// symbol's lowest position, whose state number is the symbol's slot count
// (base + T = k << nb for state number k).
bool is_initial_state(const ByteDecodingTable& table, uint64_t state) noexcept {
    const ByteDecodeEntry e = table.entries[state];
    const uint64_t number = (uint64_t(e.new_state_base) + (1u << table.table_log)) >> nb_bits_of(e);
    return number == table.slots[e.symbol];
}

// Out of line and cold: inlined into finish_byte_stream, these few loads
// slowed the side-by-side loop through the code around it.
[[gnu::noinline, gnu::cold]] bool ends_in_initial_states(const ByteDecodingTable& table, uint64_t a,
                                                         uint64_t b) noexcept {
    return is_initial_state(table, a) && is_initial_state(table, b);
}

// The fast loop takes four symbols per refill while every one of them is
// followed by a transition (j + 6 <= n), over the stream and then its padded
// tail. The checked reader does the last symbols and the final checks, so
// malformed streams fail as they would read one field at a time.
Status finish_byte_stream(ByteStreamState& s, const ByteDecodingTable& table, uint16_t* symbols,
                          uint32_t n) noexcept {
    if (s.overran) return Status::bad_bitstream;
    const ByteDecodeEntry* entries = table.entries;
    TopWindow w = window_at(s.r);
    WindowFloor f = floor_of(s.r.src);
    PaddedTail tail;
    for (size_t groups; s.j + 6 <= n && (groups = refills_with_tail(w, f, tail)) != 0;) {
        groups = std::min<size_t>(groups, (n - 6 - s.j) / 4 + 1);
        byte_symbol_groups(s, entries, w, symbols, groups);
    }
    hand_back(s, w, f);
    if (s.overran) return Status::bad_bitstream;
    // The last two symbols come from the final states and carry no bits.
    for (; s.j < n; ++s.j) {
        uint64_t& st = (s.j & 1) ? s.b : s.a;
        const ByteDecodeEntry e = entries[st];
        symbols[s.j] = e.symbol;
        if (s.j + 2 < n) {
            uint32_t bits;
            if (!read_bits(s.r, static_cast<uint32_t>(nb_bits_of(e)), bits))
                return Status::bad_bitstream;
            st = e.new_state_base + bits;
        }
    }
    const bool ends_well = s.r.bits_left == 0 && ends_in_initial_states(table, s.a, s.b);
    return ends_well ? Status::ok : Status::bad_bitstream;
}

// Count streams of n symbols side by side while each can be refilled: a
// lone stream is one chain of table loads and window shifts, so its speed is
// set by latency; three chains fill the idle issue slots. Same steps as
// byte_symbol_groups, with every field in a local; a colour tile's three
// streams overlap their chains. Compiled for BMI2 (no shifts through CL) it
// is no faster, so it stays plain. Every stream's table and symbols lie at a
// fixed distance from the first one's (laid_out_side_by_side): five registers
// per stream already hold its states and window, and a table and output
// pointer for each would add six more (docs/kernels.md: PLANE_CELLS).
template <uint32_t Count>
void byte_streams_side_by_side(ByteStreamState* s, const ByteStreamJob* jobs, uint32_t n) noexcept {
    uint64_t a[Count], b[Count];
    TopWindow w[Count];
    WindowFloor f[Count];
    PaddedTail tail[Count];
    for (uint32_t k = 0; k < Count; ++k) {
        a[k] = s[k].a, b[k] = s[k].b, w[k] = window_at(s[k].r);
        f[k] = floor_of(s[k].r.src);
    }
    const ByteDecodingTable* tables = jobs[0].table;
    uint16_t* symbols = jobs[0].symbols;
    uint32_t j = s[0].j;
    while (j + 6 <= n) {
        size_t groups = (n - 6 - j) / 4 + 1;
        for (uint32_t k = 0; k < Count; ++k)
            groups = std::min(groups, refills_with_tail(w[k], f[k], tail[k]));
        if (groups == 0) break;
        uint16_t* out = symbols + j;
        j += static_cast<uint32_t>(groups * 4);
        for (; groups != 0; --groups, out += 4) {
            for (uint32_t k = 0; k < Count; ++k) {
                const ByteDecodeEntry* entries = tables[k].entries;
                uint16_t* at = out + k * PLANE_CELLS;
                refill(w[k]);
                const auto step = [&](uint64_t& state, uint16_t* to) {
                    const ByteDecodeEntry e = entries[state];
                    *to = e.symbol;
                    state = next_state(e, w[k]);
                };
                step(a[k], at);
                step(b[k], at + 1);
                step(a[k], at + 2);
                step(b[k], at + 3);
            }
        }
    }
    for (uint32_t k = 0; k < Count; ++k) {
        s[k].a = a[k], s[k].b = b[k], s[k].j = j;
        hand_back(s[k], w[k], f[k]);
    }
}

// A word stream being decoded: its reader, its one state and how many
// symbols are out; like a byte stream, independent of any other.
struct WordStreamState {
    BackwardBits r;
    uint64_t state;
    uint32_t j;
    bool overran;  // as a byte stream's
};

bool start_word_stream(WordStreamState& s, const uint8_t* src, size_t size, uint32_t L,
                       uint32_t n) noexcept {
    if (n < 1 || !backward_bits(s.r, src, size)) return false;
    uint32_t st;
    if (!read_bits(s.r, L, st)) return false;
    s.state = st;
    s.j = 0;
    s.overran = false;
    return true;
}

// Four symbols per refill over the stream and then its padded tail (every
// word symbol has a transition, the last one included); the checked reader
// takes the last few, so a malformed stream fails as it would read one field
// at a time.
Status finish_word_stream(WordStreamState& s, const WordDecodeEntry* entries, uint16_t* symbols,
                          uint32_t n) noexcept {
    if (s.overran) return Status::bad_bitstream;
    uint32_t j = s.j;
    uint64_t state = s.state;
    TopWindow w = window_at(s.r);
    WindowFloor f = floor_of(s.r.src);
    PaddedTail tail;
    for (size_t groups; j + 4 <= n && (groups = refills_with_tail(w, f, tail)) != 0;) {
        for (groups = std::min<size_t>(groups, (n - j) / 4); groups != 0; --groups, j += 4) {
            refill(w);
            for (uint32_t k = 0; k < 4; ++k) {
                const WordDecodeEntry e = entries[state];
                symbols[j + k] = symbol_of(e);
                state = next_state(e, w);
            }
        }
    }
    hand_back(s, w, f);
    if (s.overran) return Status::bad_bitstream;
    uint32_t st = static_cast<uint32_t>(state);
    for (; j < n; ++j) {
        const WordDecodeEntry e = entries[st];
        symbols[j] = symbol_of(e);
        uint32_t bits;
        if (!read_bits(s.r, static_cast<uint32_t>(nb_bits_of(e)), bits))
            return Status::bad_bitstream;
        st = static_cast<uint32_t>(base_of(e)) + bits;
    }
    // The encoder starts from state T, position 0.
    return s.r.bits_left == 0 && st == 0 ? Status::ok : Status::bad_bitstream;
}

// Whether a stream's windowed loop can take another group of four, over its
// own bytes or its tail.
bool word_stream_can_go_on(const WordStreamState& s, uint32_t n) noexcept {
    if (s.overran || s.j + 4 > n) return false;
    TopWindow w = window_at(s.r);
    WindowFloor f = floor_of(s.r.src);
    PaddedTail tail;
    return refills_with_tail(w, f, tail) != 0;
}

// Count word streams (s[live[0..Count)]) side by side while each can be
// refilled: one stream is a single chain of table load, shift and add, so
// alone it runs at the chain's latency; two or three chains overlap.
template <uint32_t Count>
void word_streams_side_by_side(WordStreamState* s, const WordStreamJob* jobs, const uint32_t* live,
                               uint32_t n) noexcept {
    uint64_t state[Count];
    TopWindow w[Count];
    WindowFloor f[Count];
    PaddedTail tail[Count];
    const WordDecodeEntry* entries[Count];
    uint16_t* out[Count];
    uint32_t j = s[live[0]].j;
    for (uint32_t k = 0; k < Count; ++k) {
        const WordStreamState& sk = s[live[k]];
        state[k] = sk.state, w[k] = window_at(sk.r), f[k] = floor_of(sk.r.src);
        entries[k] = jobs[live[k]].table->entries, out[k] = jobs[live[k]].symbols + j;
    }
    while (j + 4 <= n) {
        size_t groups = (n - j) / 4;
        for (uint32_t k = 0; k < Count; ++k)
            groups = std::min(groups, refills_with_tail(w[k], f[k], tail[k]));
        if (groups == 0) break;
        j += static_cast<uint32_t>(groups * 4);
        for (; groups != 0; --groups) {
            for (uint32_t k = 0; k < Count; ++k) {
                refill(w[k]);
                for (uint32_t i = 0; i < 4; ++i) {
                    const WordDecodeEntry e = entries[k][state[k]];
                    out[k][i] = symbol_of(e);
                    state[k] = next_state(e, w[k]);
                }
                out[k] += 4;
            }
        }
    }
    for (uint32_t k = 0; k < Count; ++k) {
        WordStreamState& sk = s[live[k]];
        sk.state = state[k], sk.j = j;
        hand_back(sk, w[k], f[k]);
    }
}

// The symbols a group of four run entries may write: each one stores
// WORD_ENTRY_RUN_MAX + 1 copies of its run symbol, then its own symbol over
// the copy its run length says.
inline constexpr uint32_t RUN_GROUP_ROOM = 4 * (WORD_ENTRY_RUN_MAX + 1);

// Whether a stream can take another group of four run entries.
bool word_stream_can_run(const WordStreamState& s, uint32_t n) noexcept {
    return s.j + RUN_GROUP_ROOM <= n && word_stream_can_go_on(s, n);
}

inline void store_run(uint16_t* to, uint64_t four_copies) noexcept {
    std::memcpy(to, &four_copies, 8);
    std::memcpy(to + 4, &four_copies, 8);
}

// Count word streams (s[live[0..Count)]) side by side through their run
// entries, where they have them, while each can be refilled and has room for
// a group: one table load then decodes up to WORD_ENTRY_RUN_MAX + 1 symbols,
// so each stream keeps its own symbol count. A stream without runs goes
// through its plain entries, whose run lengths are 0.
template <uint32_t Count>
void word_runs_side_by_side(WordStreamState* s, const WordStreamJob* jobs, const uint32_t* live,
                            uint32_t n) noexcept {
    uint64_t state[Count], copies[Count];
    TopWindow w[Count];
    WindowFloor f[Count];
    PaddedTail tail[Count];
    const WordDecodeEntry* entries[Count];
    uint16_t *out[Count], *first[Count];
    for (uint32_t k = 0; k < Count; ++k) {
        const WordStreamState& sk = s[live[k]];
        const WordDecodingTable& table = *jobs[live[k]].table;
        state[k] = sk.state, w[k] = window_at(sk.r), f[k] = floor_of(sk.r.src);
        entries[k] = table.has_runs ? table.runs : table.entries;
        copies[k] = uint64_t(table.run_symbol) * 0x0001000100010001u;
        first[k] = jobs[live[k]].symbols, out[k] = first[k] + sk.j;
    }
    for (;;) {
        size_t groups = SIZE_MAX;
        for (uint32_t k = 0; k < Count; ++k) {
            const size_t room = static_cast<size_t>(first[k] + n - out[k]) / RUN_GROUP_ROOM;
            groups = std::min({groups, room, refills_with_tail(w[k], f[k], tail[k])});
        }
        if (groups == 0) break;
        for (; groups != 0; --groups) {
            for (uint32_t k = 0; k < Count; ++k) {
                refill(w[k]);
                for (uint32_t i = 0; i < 4; ++i) {
                    const WordDecodeEntry e = entries[k][state[k]];
                    const uint32_t copied = run_length_of(e);
                    store_run(out[k], copies[k]);
                    out[k][copied] = symbol_of(e);
                    out[k] += copied + 1;
                    state[k] = next_state(e, w[k]);
                }
            }
        }
    }
    for (uint32_t k = 0; k < Count; ++k) {
        WordStreamState& sk = s[live[k]];
        sk.state = state[k], sk.j = static_cast<uint32_t>(out[k] - first[k]);
        hand_back(sk, w[k], f[k]);
    }
}

// The streams with room go through their runs while any of them has runs;
// each stream's last symbols are left to finish_word_stream. Streams without
// runs take four symbols a group, all alike, so those left in live (the
// return value counts them) still share their symbol count for
// word_streams_side_by_side.
uint32_t decode_word_runs(WordStreamState* s, const WordStreamJob* jobs, uint32_t* live,
                          uint32_t live_count, uint32_t n) noexcept {
    for (;;) {
        uint32_t going[MAX_JOINT_STREAMS], going_count = 0;
        bool runs = false;
        for (uint32_t i = 0; i < live_count; ++i) {
            if (!word_stream_can_run(s[live[i]], n)) continue;
            going[going_count++] = live[i];
            runs = runs || jobs[live[i]].table->has_runs;
        }
        if (!runs) break;
        if (going_count == 3) word_runs_side_by_side<3>(s, jobs, going, n);
        if (going_count == 2) word_runs_side_by_side<2>(s, jobs, going, n);
        if (going_count == 1) word_runs_side_by_side<1>(s, jobs, going, n);
    }
    uint32_t plain = 0;
    for (uint32_t i = 0; i < live_count; ++i)
        if (!jobs[live[i]].table->has_runs) live[plain++] = live[i];
    return plain;
}

// Whether the jobs' tables are consecutive and their symbol arrays
// PLANE_CELLS apart, as byte_streams_side_by_side needs.
bool laid_out_side_by_side(const ByteStreamJob* jobs, uint32_t count) noexcept {
    for (uint32_t k = 1; k < count; ++k)
        if (jobs[k].table != jobs[0].table + k ||
            jobs[k].symbols != jobs[0].symbols + k * PLANE_CELLS)
            return false;
    return true;
}

}  // namespace

void tans_decode_streams(ByteStreamJob* jobs, uint32_t count, uint32_t n) noexcept {
    ByteStreamState s[MAX_JOINT_STREAMS];
    bool started = true;
    for (uint32_t k = 0; k < count; ++k) {
        const bool ok =
            start_byte_stream(s[k], jobs[k].src, jobs[k].size, jobs[k].table->table_log, n);
        jobs[k].status = ok ? Status::ok : Status::bad_bitstream;
        started = started && ok;
    }
    if (started && laid_out_side_by_side(jobs, count)) {
        if (count == 3) byte_streams_side_by_side<3>(s, jobs, n);
        if (count == 2) byte_streams_side_by_side<2>(s, jobs, n);
    }
    for (uint32_t k = 0; k < count; ++k) {
        if (jobs[k].status == Status::ok)
            jobs[k].status = finish_byte_stream(s[k], *jobs[k].table, jobs[k].symbols, n);
    }
}

void tans_decode_streams(WordStreamJob* jobs, uint32_t count, uint32_t n) noexcept {
    WordStreamState s[MAX_JOINT_STREAMS];
    for (uint32_t k = 0; k < count; ++k) {
        const bool ok =
            start_word_stream(s[k], jobs[k].src, jobs[k].size, jobs[k].table->table_log, n);
        jobs[k].status = ok ? Status::ok : Status::bad_bitstream;
    }
    // The streams of a tile differ in size (a flat plane takes a few bytes, a
    // plane of text edges thousands), so the shortest runs out of sure refills
    // first: the others then go on as a pair rather than alone. A stream
    // left out never comes back, so the streams of a round share their symbol
    // count; every round advances each of them by a group at least, since
    // each could go on.
    uint32_t live[MAX_JOINT_STREAMS], live_count = 0;
    bool runs = false;
    for (uint32_t k = 0; k < count; ++k) {
        if (jobs[k].status == Status::ok) live[live_count++] = k;
        runs = runs || jobs[k].table->has_runs;
    }
    if (runs) live_count = decode_word_runs(s, jobs, live, live_count, n);
    for (;;) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < live_count; ++i)
            if (word_stream_can_go_on(s[live[i]], n)) live[kept++] = live[i];
        live_count = kept;
        if (live_count == 3)
            word_streams_side_by_side<3>(s, jobs, live, n);
        else if (live_count == 2)
            word_streams_side_by_side<2>(s, jobs, live, n);
        else
            break;
    }
    for (uint32_t k = 0; k < count; ++k) {
        if (jobs[k].status == Status::ok)
            jobs[k].status = finish_word_stream(s[k], jobs[k].table->entries, jobs[k].symbols, n);
    }
}

}  // namespace tovra
