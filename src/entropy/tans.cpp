#include "entropy/tans.hpp"

#include <algorithm>
#include <cstring>

#include "entropy/tans_encoder_kernels.hpp"
#include "entropy/tans_kernels.hpp"
#include "format/cpu.hpp"
#include "format/format.hpp"

namespace tovra {

static uint32_t slots_of(int16_t norm) noexcept {
    return norm == -1 ? 1u : uint32_t(norm);
}

bool spread_symbols(const int16_t* norm, uint32_t max_symbol, uint32_t L,
                    uint16_t* spread) noexcept {
    const uint32_t table_size = 1u << L;
    const uint32_t mask = table_size - 1;
    uint32_t high = table_size - 1;  // highest position not taken by a rare symbol
    for (uint32_t s = 0; s <= max_symbol; ++s) {
        if (norm[s] == -1) spread[high--] = static_cast<uint16_t>(s);
    }
    // An odd step visits every position once per cycle of T steps.
    const uint32_t step = (table_size >> 1) + (table_size >> 3) + 3;
    uint32_t pos = 0;
    for (uint32_t s = 0; s <= max_symbol; ++s) {
        for (int32_t k = 0; k < norm[s]; ++k) {
            spread[pos] = static_cast<uint16_t>(s);
            do pos = (pos + step) & mask;
            while (pos > high);
        }
    }
    return pos == 0;
}

// ---- Writing ---------------------------------------------------------------

void build_encoding_table(EncodingTable& table, const int16_t* norm, uint32_t max_symbol,
                          uint32_t L, TableScratch& scratch) noexcept {
    const uint32_t table_size = 1u << L;
    table.table_log = static_cast<uint16_t>(L);
    table.max_symbol = static_cast<uint16_t>(max_symbol);

    uint16_t* next = scratch.next;
    next[0] = 0;
    for (uint32_t s = 0; s <= max_symbol; ++s)
        next[s + 1] = static_cast<uint16_t>(next[s] + slots_of(norm[s]));
    spread_symbols(norm, max_symbol, L, scratch.spread);

    for (uint32_t u = 0; u < table_size; ++u) {
        const uint32_t s = scratch.spread[u];
        table.state_table()[next[s]++] = static_cast<uint16_t>(table_size + u);
    }

    int32_t total = 0;
    for (uint32_t s = 0; s <= max_symbol; ++s) {
        SymbolTransform& t = table.transforms[s];
        const int32_t k = norm[s];
        if (k == 0) {
            t.delta_nb_bits = ((L + 1) << 16) - table_size;
            t.delta_find_state = 0;
        } else if (k == -1 || k == 1) {
            t.delta_nb_bits = (L << 16) - table_size;
            t.delta_find_state = total - 1;
            total += 1;
        } else {
            const uint32_t max_bits = L - highbit(uint32_t(k - 1));
            t.delta_nb_bits = (max_bits << 16) - (uint32_t(k) << max_bits);
            t.delta_find_state = total - k;
            total += k;
        }
        table.next_states[s] = table.state_table() + t.delta_find_state;
    }
}

// Without BMI2 the low bits are the state minus (index << nb): the index is
// needed anyway for the next-state lookup, so that is two shifts through CL
// against four operations for a mask.
namespace {
struct PlainBits {
    static uint64_t low(uint64_t state, uint64_t index, uint64_t nb) noexcept {
        return state - (index << nb);
    }
};
}  // namespace

static uint32_t tans_encode_bytes_plain(uint8_t* dst, size_t capacity, const uint8_t* symbols,
                                        uint32_t n, const EncodingTable& table,
                                        bool fast) noexcept {
    return encode_bytes<PlainBits>(dst, capacity, symbols, n, table, fast);
}

static uint32_t tans_encode_words_plain(uint8_t* dst, size_t capacity, const uint16_t* symbols,
                                        uint32_t n, const EncodingTable& table) noexcept {
    return encode_words<PlainBits>(dst, capacity, symbols, n, table);
}

static void tans_encode_byte_pair_plain(BytePairJob& job, const uint8_t* symbols, uint32_t n,
                                        const EncodingTable* tables, uint32_t distance) noexcept {
    encode_byte_pair<PlainBits>(job, symbols, n, tables, distance);
}

static void tans_encode_word_pair_plain(StreamPairJob& job, const uint16_t* symbols, uint32_t n,
                                        const EncodingTable* tables, uint32_t distance) noexcept {
    encode_word_pair<PlainBits>(job, symbols, n, tables, distance);
}

static void tans_encode_word_triple_plain(StreamTripleJob& job, const uint16_t* symbols,
                                          uint32_t n, const EncodingTable* tables) noexcept {
    encode_word_triple<PlainBits>(job, symbols, n, tables);
}

// ---- Choosing the kernels ------------------------------------------------------

// The one choice of cpu.cpp decides here too: when the plain path is forced
// (TOVRA_SCALAR, TOVRA_FORCE_SCALAR) the coder runs its plain kernels as well.
static TansKernels choose_tans_kernels() noexcept {
    if (simd_level() == SimdLevel::scalar) return TansKernels::plain;
    return tans_kernels_supported(TansKernels::bmi2) ? TansKernels::bmi2 : TansKernels::plain;
}

bool tans_kernels_supported(TansKernels kernels) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (kernels == TansKernels::bmi2) return __builtin_cpu_supports("bmi2");
#endif
    return kernels == TansKernels::plain;
}

TansKernels chosen_tans_kernels() noexcept {
    static const TansKernels chosen = choose_tans_kernels();
    return chosen;
}

uint32_t tans_encode_bytes_using(TansKernels kernels, uint8_t* dst, size_t capacity,
                                 const uint8_t* symbols, uint32_t n, const EncodingTable& table,
                                 bool fast) noexcept {
#if TOVRA_HAS_BMI2_KERNELS
    if (kernels == TansKernels::bmi2)
        return tans_encode_bytes_bmi2(dst, capacity, symbols, n, table, fast);
#endif
    (void)kernels;
    return tans_encode_bytes_plain(dst, capacity, symbols, n, table, fast);
}

uint32_t tans_encode_words_using(TansKernels kernels, uint8_t* dst, size_t capacity,
                                 const uint16_t* symbols, uint32_t n,
                                 const EncodingTable& table) noexcept {
#if TOVRA_HAS_BMI2_KERNELS
    if (kernels == TansKernels::bmi2)
        return tans_encode_words_bmi2(dst, capacity, symbols, n, table);
#endif
    (void)kernels;
    return tans_encode_words_plain(dst, capacity, symbols, n, table);
}

void tans_encode_byte_pair_using(TansKernels kernels, BytePairJob& job, const uint8_t* symbols,
                                 uint32_t n, const EncodingTable* tables,
                                 uint32_t distance) noexcept {
#if TOVRA_HAS_BMI2_KERNELS
    if (kernels == TansKernels::bmi2)
        return tans_encode_byte_pair_bmi2(job, symbols, n, tables, distance);
#endif
    (void)kernels;
    tans_encode_byte_pair_plain(job, symbols, n, tables, distance);
}

void tans_encode_word_pair_using(TansKernels kernels, StreamPairJob& job, const uint16_t* symbols,
                                 uint32_t n, const EncodingTable* tables,
                                 uint32_t distance) noexcept {
#if TOVRA_HAS_BMI2_KERNELS
    if (kernels == TansKernels::bmi2)
        return tans_encode_word_pair_bmi2(job, symbols, n, tables, distance);
#endif
    (void)kernels;
    tans_encode_word_pair_plain(job, symbols, n, tables, distance);
}

void tans_encode_word_triple_using(TansKernels kernels, StreamTripleJob& job,
                                   const uint16_t* symbols, uint32_t n,
                                   const EncodingTable* tables) noexcept {
#if TOVRA_HAS_BMI2_KERNELS
    if (kernels == TansKernels::bmi2) return tans_encode_word_triple_bmi2(job, symbols, n, tables);
#endif
    (void)kernels;
    tans_encode_word_triple_plain(job, symbols, n, tables);
}

uint32_t tans_encode_bytes(uint8_t* dst, size_t capacity, const uint8_t* symbols, uint32_t n,
                           const EncodingTable& table, bool fast) noexcept {
    return tans_encode_bytes_using(chosen_tans_kernels(), dst, capacity, symbols, n, table, fast);
}

uint32_t tans_encode_words(uint8_t* dst, size_t capacity, const uint16_t* symbols, uint32_t n,
                           const EncodingTable& table) noexcept {
    return tans_encode_words_using(chosen_tans_kernels(), dst, capacity, symbols, n, table);
}

// ---- Reading ---------------------------------------------------------------

// Calls fill(u, symbol, nb_bits, new_state_base) for every table position u.
template <typename Fill>
static void decode_table_positions(const int16_t* norm, uint32_t max_symbol, uint32_t L,
                                   TableScratch& scratch, const Fill& fill) noexcept {
    const uint32_t table_size = 1u << L;
    spread_symbols(norm, max_symbol, L, scratch.spread);
    uint16_t* next = scratch.next;  // the state number the symbol's next position gets
    for (uint32_t s = 0; s <= max_symbol; ++s) next[s] = static_cast<uint16_t>(slots_of(norm[s]));
    for (uint32_t u = 0; u < table_size; ++u) {
        const uint32_t s = scratch.spread[u];
        const uint32_t state = next[s]++;  // in slots..2*slots-1
        const uint32_t nb = L - highbit(state);
        fill(u, s, nb, (state << nb) - table_size);
    }
}

// The lowest position of every symbol of the spread just made.
static void record_first_positions(const TableScratch& scratch, uint32_t L,
                                   uint16_t* first_position) noexcept {
    for (uint32_t u = 1u << L; u-- > 0;)
        first_position[scratch.spread[u]] = static_cast<uint16_t>(u);
}

void build_decoding_table(DecodingTable& table, const int16_t* norm, uint32_t max_symbol,
                          uint32_t L, TableScratch& scratch) noexcept {
    table.table_log = L;
    decode_table_positions(norm, max_symbol, L, scratch,
                           [&table](uint32_t u, uint32_t s, uint32_t nb, uint32_t base) {
                               DecodeEntry& e = table.entries[u];
                               e.symbol = static_cast<uint16_t>(s);
                               e.nb_bits = static_cast<uint8_t>(nb);
                               e.shift = static_cast<uint8_t>(63 - nb);
                               e.unused = 0;
                               e.new_state_base = static_cast<uint16_t>(base);
                           });
    record_first_positions(scratch, L, table.first_position);
}

void build_byte_decoding_table(ByteDecodingTable& table, const int16_t* norm, uint32_t max_symbol,
                               uint32_t L, TableScratch& scratch) noexcept {
    table.table_log = L;
    decode_table_positions(norm, max_symbol, L, scratch,
                           [&table](uint32_t u, uint32_t s, uint32_t nb, uint32_t base) {
                               table.entries[u] = ByteDecodeEntry{static_cast<uint16_t>(base),
                                                                  static_cast<uint8_t>(s),
                                                                  static_cast<uint8_t>(63 - nb)};
                           });
    record_first_positions(scratch, L, table.first_position);
}

void build_word_decoding_table(WordDecodingTable& table, const int16_t* norm,
                               uint32_t max_symbol, uint32_t L, TableScratch& scratch) noexcept {
    table.table_log = L;
    decode_table_positions(norm, max_symbol, L, scratch,
                           [&table](uint32_t u, uint32_t s, uint32_t nb, uint32_t base) {
                               table.entries[u].packed =
                                   (63 - nb) | (s << 6) | (base << WORD_ENTRY_BASE_SHIFT);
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
// table entry and the next state (a mask from nb would add two more). With
// 8-byte entries: byte decoder 470 -> 535 M symbols/s, word decoder 258 -> 305
// (chunk writer benchmark).
//
// The window is refilled ahead: `next_byte` says how far the stream has been
// loaded, so the 8 bytes of the next refill are known one group early and
// their load leaves the chain; only the shift by `count` and an OR wait for
// the group's bits. The bytes OR'ed in beneath the count are the stream's own
// next bits, so loading them twice changes nothing.
struct TopWindow {
    uint64_t bits;         // unread bits, highest first; below them zeros or the next bits
    uint64_t count;        // valid bits at the top, 0..63
    const uint8_t* next;   // the bytes before this one are not loaded yet
};

inline uint64_t load_le64(const uint8_t* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// The window over the bits below r.bits_left: the rest of the byte holding
// bit bits_left - 1, and nothing more until the first refill.
inline TopWindow window_at(const BackwardBits& r) noexcept {
    const size_t byte = r.bits_left >> 3;
    const uint64_t count = r.bits_left & 7;
    const uint64_t bits = count ? uint64_t(r.src[byte]) << (64 - count) : 0;
    return TopWindow{bits, count, r.src + byte};
}

inline size_t bits_left_of(const TopWindow& w, const uint8_t* src) noexcept {
    return static_cast<size_t>(w.next - src) * 8 + static_cast<size_t>(w.count);
}

// How many refills surely find 8 bytes below the window, at most 7 bytes
// taken by each; every refill leaves at least 56 valid bits, enough for four
// transitions of at most 12 bits each. Counting them ahead keeps the bound
// checks and the stream starts out of the loops and their registers.
inline size_t sure_refills(const TopWindow& w, const uint8_t* src) noexcept {
    const size_t below = static_cast<size_t>(w.next - src);
    return below < 8 ? 0 : (below - 8) / 7 + 1;
}

inline void refill(TopWindow& w) noexcept {
    w.bits |= load_le64(w.next - 8) >> w.count;
    w.next -= (63 - w.count) >> 3;
    w.count |= 56;  // = count + 8 * the bytes taken, for count < 64
}

inline uint64_t shift_of(const DecodeEntry& e) noexcept {
    return e.shift;
}
inline uint64_t shift_of(const ByteDecodeEntry& e) noexcept {
    return e.shift;
}
inline uint64_t nb_bits_of(const DecodeEntry& e) noexcept {
    return e.nb_bits;
}
inline uint64_t nb_bits_of(const ByteDecodeEntry& e) noexcept {
    return 63u ^ e.shift;
}
inline uint64_t base_of(const DecodeEntry& e) noexcept {
    return e.new_state_base;
}
inline uint64_t base_of(const ByteDecodeEntry& e) noexcept {
    return e.new_state_base;
}
inline uint16_t symbol_of(const DecodeEntry& e) noexcept {
    return e.symbol;
}
inline uint16_t symbol_of(const ByteDecodeEntry& e) noexcept {
    return e.symbol;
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
};

bool start_byte_stream(ByteStreamState& s, const uint8_t* src, size_t size, uint32_t L,
                       uint32_t n) noexcept {
    if (n < 3 || !backward_bits(s.r, src, size)) return false;
    s.j = 0;
    uint32_t a, b;
    if (!read_bits(s.r, L, a) || !read_bits(s.r, L, b)) return false;
    s.a = a, s.b = b;
    return true;
}

// Four symbols from one refilled window: a, b, a, b.
template <typename Entry>
inline void four_byte_symbols(ByteStreamState& s, const Entry* entries, TopWindow& w,
                              uint16_t* symbols) noexcept {
    refill(w);
    const Entry e0 = entries[s.a];
    symbols[s.j] = e0.symbol;
    s.a = next_state(e0, w);
    const Entry e1 = entries[s.b];
    symbols[s.j + 1] = e1.symbol;
    s.b = next_state(e1, w);
    const Entry e2 = entries[s.a];
    symbols[s.j + 2] = e2.symbol;
    s.a = next_state(e2, w);
    const Entry e3 = entries[s.b];
    symbols[s.j + 3] = e3.symbol;
    s.b = next_state(e3, w);
    s.j += 4;
}

// The fast loop takes four symbols per refill while every one of them is
// followed by a transition (j + 6 <= n) and 8 bytes lie below the window:
// all but the last few bytes of a stream. The checked reader does the rest,
// so malformed streams fail exactly as before (190 -> 535 M symbols/s, bench).
// Whether a final state is the one the encoder starts a symbol from.
template <typename Table>
bool is_initial_state(const Table& table, uint64_t state) noexcept {
    return table.first_position[symbol_of(table.entries[state])] == state;
}

template <typename Table>
Status finish_byte_stream(ByteStreamState& s, const Table& table, uint16_t* symbols,
                          uint32_t n) noexcept {
    const auto* entries = table.entries;
    TopWindow w = window_at(s.r);
    for (size_t groups; s.j + 6 <= n && (groups = sure_refills(w, s.r.src)) != 0;) {
        groups = std::min<size_t>(groups, (n - 6 - s.j) / 4 + 1);
        for (; groups != 0; --groups) four_byte_symbols(s, entries, w, symbols);
    }
    s.r.bits_left = bits_left_of(w, s.r.src);
    // The last two symbols come from the final states and carry no bits.
    for (; s.j < n; ++s.j) {
        uint64_t& st = (s.j & 1) ? s.b : s.a;
        const auto e = entries[st];
        symbols[s.j] = e.symbol;
        if (s.j + 2 < n) {
            uint32_t bits;
            if (!read_bits(s.r, static_cast<uint32_t>(nb_bits_of(e)), bits))
                return Status::bad_bitstream;
            st = e.new_state_base + bits;
        }
    }
    const bool ends_well =
        s.r.bits_left == 0 && is_initial_state(table, s.a) && is_initial_state(table, s.b);
    return ends_well ? Status::ok : Status::bad_bitstream;
}

// Count streams of n symbols side by side while each can be refilled: a
// lone stream is one chain of table loads and window shifts, so its speed is
// set by latency; three chains fill the idle issue slots. Same steps as
// four_byte_symbols, with every field in a local.
// A colour tile's three streams (tans_decode_bench, best of 15): 474 M
// symbols/s one after another, 629 side by side. Compiling this loop for
// BMI2 (no shifts through CL) measured no better, so it stays plain.
template <uint32_t Count>
void byte_streams_side_by_side(ByteStreamState* s, const ByteDecodingTable* tables,
                               uint16_t* symbols, uint32_t n) noexcept {
    uint64_t a[Count], b[Count];
    TopWindow w[Count];
    for (uint32_t k = 0; k < Count; ++k) a[k] = s[k].a, b[k] = s[k].b, w[k] = window_at(s[k].r);
    uint32_t j = s[0].j;
    while (j + 6 <= n) {
        size_t groups = (n - 6 - j) / 4 + 1;
        for (uint32_t k = 0; k < Count; ++k)
            groups = std::min(groups, sure_refills(w[k], s[k].r.src));
        if (groups == 0) break;
        uint16_t* out = symbols + j;
        j += static_cast<uint32_t>(groups * 4);
        for (; groups != 0; --groups, out += 4) {
            for (uint32_t k = 0; k < Count; ++k) {
                const ByteDecodeEntry* entries = tables[k].entries;
                uint16_t* at = out + k * JOINT_DECODE_STRIDE;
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
        s[k].a = a[k], s[k].b = b[k], s[k].r.bits_left = bits_left_of(w[k], s[k].r.src);
        s[k].j = j;
    }
}

// A word stream being decoded: its reader, its one state and how many
// symbols are out; like a byte stream, independent of any other.
struct WordStreamState {
    BackwardBits r;
    uint64_t state;
    uint32_t j;
};

bool start_word_stream(WordStreamState& s, const uint8_t* src, size_t size, uint32_t L,
                       uint32_t n) noexcept {
    if (n < 1 || !backward_bits(s.r, src, size)) return false;
    uint32_t st;
    if (!read_bits(s.r, L, st)) return false;
    s.state = st;
    s.j = 0;
    return true;
}

// Four symbols per refill while 8 bytes lie below the window (every word
// symbol has a transition, the last one included); the checked reader takes
// the rest, so a malformed stream fails where it always did.
template <typename Entry>
Status finish_word_stream(WordStreamState& s, const Entry* entries, uint16_t* symbols,
                          uint32_t n) noexcept {
    uint32_t j = s.j;
    uint64_t state = s.state;
    TopWindow w = window_at(s.r);
    for (size_t groups; j + 4 <= n && (groups = sure_refills(w, s.r.src)) != 0;) {
        for (groups = std::min<size_t>(groups, (n - j) / 4); groups != 0; --groups, j += 4) {
            refill(w);
            for (uint32_t k = 0; k < 4; ++k) {
                const Entry e = entries[state];
                symbols[j + k] = symbol_of(e);
                state = next_state(e, w);
            }
        }
    }
    s.r.bits_left = bits_left_of(w, s.r.src);
    uint32_t st = static_cast<uint32_t>(state);
    for (; j < n; ++j) {
        const Entry e = entries[st];
        symbols[j] = symbol_of(e);
        uint32_t bits;
        if (!read_bits(s.r, static_cast<uint32_t>(nb_bits_of(e)), bits))
            return Status::bad_bitstream;
        st = static_cast<uint32_t>(base_of(e)) + bits;
    }
    // The encoder starts from state T, position 0.
    return s.r.bits_left == 0 && st == 0 ? Status::ok : Status::bad_bitstream;
}

// Whether a stream's windowed loop can take another group of four.
bool word_stream_can_go_on(const WordStreamState& s, uint32_t n) noexcept {
    return s.j + 4 <= n && sure_refills(window_at(s.r), s.r.src) != 0;
}

// Count word streams (s[live[0..Count)]) side by side while each can be
// refilled: one stream is a single chain of table load, shift and add, so
// alone it runs at the chain's latency; two or three chains overlap.
// Three 200 x 200 screenshot-like streams (tans_decode_bench, median of 5):
// 345 M symbols/s one after another, 480 as a pair and a single, 538 as
// three side by side.
template <uint32_t Count>
void word_streams_side_by_side(WordStreamState* s, const WordStreamJob* jobs,
                               const uint32_t* live, uint32_t n) noexcept {
    uint64_t state[Count];
    TopWindow w[Count];
    const uint8_t* src[Count];
    const WordDecodeEntry* entries[Count];
    uint16_t* out[Count];
    uint32_t j = s[live[0]].j;
    for (uint32_t k = 0; k < Count; ++k) {
        const WordStreamState& sk = s[live[k]];
        state[k] = sk.state, w[k] = window_at(sk.r), src[k] = sk.r.src;
        entries[k] = jobs[live[k]].table->entries, out[k] = jobs[live[k]].symbols + j;
    }
    while (j + 4 <= n) {
        size_t groups = (n - j) / 4;
        for (uint32_t k = 0; k < Count; ++k) groups = std::min(groups, sure_refills(w[k], src[k]));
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
        sk.state = state[k], sk.r.bits_left = bits_left_of(w[k], src[k]), sk.j = j;
    }
}

}  // namespace

Status tans_decode_bytes(const uint8_t* src, size_t size, const DecodingTable& table,
                         uint16_t* symbols, uint32_t n) noexcept {
    ByteStreamState s;
    if (!start_byte_stream(s, src, size, table.table_log, n)) return Status::bad_bitstream;
    return finish_byte_stream(s, table, symbols, n);
}

void tans_decode_byte_streams(ByteStreamJob* jobs, uint32_t count,
                              const ByteDecodingTable* tables, uint16_t* symbols,
                              uint32_t n) noexcept {
    ByteStreamState s[MAX_JOINT_STREAMS];
    bool started = true;
    for (uint32_t k = 0; k < count; ++k) {
        const bool ok = start_byte_stream(s[k], jobs[k].src, jobs[k].size, tables[k].table_log, n);
        jobs[k].status = ok ? Status::ok : Status::bad_bitstream;
        started = started && ok;
    }
    if (started && count == 3) byte_streams_side_by_side<3>(s, tables, symbols, n);
    if (started && count == 2) byte_streams_side_by_side<2>(s, tables, symbols, n);
    for (uint32_t k = 0; k < count; ++k) {
        if (jobs[k].status == Status::ok)
            jobs[k].status =
                finish_byte_stream(s[k], tables[k], symbols + k * JOINT_DECODE_STRIDE, n);
    }
}

Status tans_decode_words(const uint8_t* src, size_t size, const DecodingTable& table,
                         uint16_t* symbols, uint32_t n) noexcept {
    WordStreamState s;
    if (!start_word_stream(s, src, size, table.table_log, n)) return Status::bad_bitstream;
    return finish_word_stream(s, table.entries, symbols, n);
}

void tans_decode_word_streams(WordStreamJob* jobs, uint32_t count, uint32_t n) noexcept {
    WordStreamState s[MAX_JOINT_STREAMS];
    for (uint32_t k = 0; k < count; ++k) {
        const bool ok = start_word_stream(s[k], jobs[k].src, jobs[k].size,
                                          jobs[k].table->table_log, n);
        jobs[k].status = ok ? Status::ok : Status::bad_bitstream;
    }
    // The streams of a tile differ in size (a flat plane takes a few bytes, a
    // plane of text edges thousands), so the shortest runs out of sure refills
    // first: the others then go on as a pair rather than alone. A stream
    // left out never comes back, so the streams of a round share their symbol
    // count; every round advances each of them by a group at least, since
    // each could go on.
    uint32_t live[MAX_JOINT_STREAMS], live_count = 0;
    for (uint32_t k = 0; k < count; ++k)
        if (jobs[k].status == Status::ok) live[live_count++] = k;
    for (;;) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < live_count; ++i)
            if (word_stream_can_go_on(s[live[i]], n)) live[kept++] = live[i];
        live_count = kept;
        if (live_count == 3) word_streams_side_by_side<3>(s, jobs, live, n);
        else if (live_count == 2) word_streams_side_by_side<2>(s, jobs, live, n);
        else break;
    }
    for (uint32_t k = 0; k < count; ++k) {
        if (jobs[k].status == Status::ok)
            jobs[k].status = finish_word_stream(s[k], jobs[k].table->entries, jobs[k].symbols, n);
    }
}

}  // namespace tovra
