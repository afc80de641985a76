#include "entropy/tans.hpp"

#include <cstring>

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
        table.state_table[next[s]++] = static_cast<uint16_t>(table_size + u);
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
    }
}

namespace {

// ---- Encoder kernels -----------------------------------------------------------
//
// One stream in flight: a 64-bit container flushed with one unaligned 8-byte
// store, its coder state(s) and the symbols still to encode (x[0..i)).
// `end` is 8 bytes before the buffer's end, so a store at any position up to
// `end` stays inside.
//
// The hot loops copy the streams into locals: the stores go through uint8_t
// pointers, which may alias anything reachable from memory, so state kept in
// a struct behind a pointer would be reloaded after every flush.
struct StreamCoder {
    uint64_t container;
    uint32_t bit_count;  // pending bits, 0..63
    uint8_t* start;
    uint8_t* pos;
    uint8_t* end;
    uint32_t a, b;  // b is unused by the one-state word stream
    uint32_t i;     // symbols x[0..i) are still to be encoded
    const void* x;
    const EncodingTable* table;
};

StreamCoder stream_coder(uint8_t* dst, size_t capacity, const void* x,
                         const EncodingTable& table) noexcept {
    StreamCoder c{};
    c.start = c.pos = dst;
    c.end = dst + capacity - 8;
    c.x = x;
    c.table = &table;
    return c;
}

inline void store_container(uint8_t* p, uint64_t v) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    std::memcpy(p, &v, 8);
}

inline void add_bits(uint64_t& container, uint32_t& bit_count, uint32_t value,
                     uint32_t nb) noexcept {
    container |= (uint64_t(value) & ((uint64_t(1) << nb) - 1)) << bit_count;
    bit_count += nb;
}

// Writes the whole bytes out. The clamped form keeps pos at or below end (a
// stream that got there does not fit, and close reports it); the unclamped
// form is for buffers sized so that pos cannot pass end.
template <bool Clamp>
inline void flush_bits(uint64_t& container, uint32_t& bit_count, uint8_t*& pos,
                       uint8_t* end) noexcept {
    store_container(pos, container);
    const uint32_t whole_bits = bit_count & ~7u;  // at most 55 pending: below 64
    pos += whole_bits >> 3;
    container >>= whole_bits;
    bit_count &= 7;
    if (Clamp && pos > end) pos = end;
}

template <bool Clamp>
inline void flush_bits(StreamCoder& c) noexcept {
    flush_bits<Clamp>(c.container, c.bit_count, c.pos, c.end);
}

// One transition. The emitted bits are the state minus (index << nb), the
// index being needed anyway for the next-state lookup: without BMI2 that is
// two shifts through CL against four operations for a mask. Both lookups go
// through the one table pointer, which keeps the loop free of spills (480 ->
// 620 M symbols/s on 200 x 200 photo-like byte arrays against the plain form).
inline void encode_symbol(uint32_t& state, uint32_t symbol, const EncodingTable* table,
                          uint64_t& container, uint32_t& bit_count) noexcept {
    const SymbolTransform t = table->transforms[symbol];
    const uint32_t nb = (state + t.delta_nb_bits) >> 16;
    const uint32_t index = state >> nb;
    container |= uint64_t(state - (index << nb)) << bit_count;
    bit_count += nb;
    state = table->state_table[int64_t(t.delta_find_state) + index];
}

inline void encode_symbol(StreamCoder& c, uint32_t& state, uint32_t symbol) noexcept {
    encode_symbol(state, symbol, c.table, c.container, c.bit_count);
}

// A state from which `symbol` is encoded, chosen without emitting bits.
inline uint32_t initial_state(const StreamCoder& c, uint32_t symbol) noexcept {
    const SymbolTransform t = c.table->transforms[symbol];
    const uint32_t nb = (t.delta_nb_bits + (1u << 15)) >> 16;
    const uint32_t w = (nb << 16) - t.delta_nb_bits;
    return c.table->state_table[int32_t(w >> nb) + t.delta_find_state];
}

// Appends the end mark; returns the stream size, or 0 if it reached the end.
uint32_t close_bits(StreamCoder& c) noexcept {
    add_bits(c.container, c.bit_count, 1, 1);
    flush_bits<true>(c);
    if (c.pos >= c.end) return 0;
    return static_cast<uint32_t>(c.pos - c.start) + (c.bit_count > 0 ? 1u : 0u);
}

// Byte stream, two states: the initial states and the steps that bring the
// symbols left to a multiple of four. At most two transitions per flush here.
template <bool Clamp>
void begin_byte_stream(StreamCoder& c, uint32_t n) noexcept {
    const uint8_t* x = static_cast<const uint8_t*>(c.x);
    if (n & 1) {
        c.a = initial_state(c, x[n - 1]);
        c.b = initial_state(c, x[n - 2]);
        encode_symbol(c, c.a, x[n - 3]);
        flush_bits<Clamp>(c);
        c.i = n - 3;
    } else {
        c.b = initial_state(c, x[n - 1]);
        c.a = initial_state(c, x[n - 2]);
        c.i = n - 2;
    }
    if (c.i % 4 == 2) {
        encode_symbol(c, c.b, x[c.i - 1]);
        encode_symbol(c, c.a, x[c.i - 2]);
        flush_bits<Clamp>(c);
        c.i -= 2;
    }
}

uint32_t end_byte_stream(StreamCoder& c) noexcept {
    add_bits(c.container, c.bit_count, c.b, c.table->table_log);
    flush_bits<true>(c);
    add_bits(c.container, c.bit_count, c.a, c.table->table_log);
    flush_bits<true>(c);
    return close_bits(c);
}

// Word stream, one state starting at T: the first transition emits only zero bits.
void begin_word_stream(StreamCoder& c, uint32_t n) noexcept {
    const uint16_t* x = static_cast<const uint16_t*>(c.x);
    c.a = 1u << c.table->table_log;
    c.i = n;
    if (n & 1) {
        encode_symbol(c, c.a, x[n - 1]);
        flush_bits<true>(c);
        c.i = n - 1;
    }
    if (c.i % 4 == 2) {
        encode_symbol(c, c.a, x[c.i - 1]);
        encode_symbol(c, c.a, x[c.i - 2]);
        flush_bits<true>(c);
        c.i -= 2;
    }
}

uint32_t end_word_stream(StreamCoder& c) noexcept {
    add_bits(c.container, c.bit_count, c.a, c.table->table_log);
    flush_bits<true>(c);
    return close_bits(c);
}

// The main loop: `quads` groups of four symbols, one flush per group (4
// transitions x 12 bits + 7 pending bits fit the container). Byte streams
// alternate B, A, B, A; word streams use their one state 4 times.
template <typename Symbol, bool Clamp>
void encode_quads(StreamCoder& c, uint32_t quads) noexcept {
    constexpr bool two_states = sizeof(Symbol) == 1;
    uint64_t container = c.container;
    uint32_t bit_count = c.bit_count, a = c.a, b = c.b;
    uint8_t* pos = c.pos;
    uint8_t* const end = c.end;
    const EncodingTable* const table = c.table;
    const Symbol* x = static_cast<const Symbol*>(c.x) + c.i;
    const Symbol* const stop = x - 4 * size_t(quads);
    while (x != stop) {
        x -= 4;
        encode_symbol(two_states ? b : a, x[3], table, container, bit_count);
        encode_symbol(a, x[2], table, container, bit_count);
        encode_symbol(two_states ? b : a, x[1], table, container, bit_count);
        encode_symbol(a, x[0], table, container, bit_count);
        flush_bits<Clamp>(container, bit_count, pos, end);
    }
    c.container = container;
    c.bit_count = bit_count;
    c.a = a;
    c.b = b;
    c.pos = pos;
    c.i -= 4 * quads;
}

}  // namespace

uint32_t tans_encode_bytes(uint8_t* dst, size_t capacity, const uint8_t* symbols, uint32_t n,
                           const EncodingTable& table, bool fast) noexcept {
    if (n < 3 || capacity < MIN_BITSTREAM_CAPACITY) return 0;
    StreamCoder c = stream_coder(dst, capacity, symbols, table);
    if (fast) {
        begin_byte_stream<false>(c, n);
        encode_quads<uint8_t, false>(c, c.i / 4);
    } else {
        begin_byte_stream<true>(c, n);
        encode_quads<uint8_t, true>(c, c.i / 4);
    }
    return end_byte_stream(c);
}

uint32_t tans_encode_words(uint8_t* dst, size_t capacity, const uint16_t* symbols, uint32_t n,
                           const EncodingTable& table) noexcept {
    if (capacity < MIN_BITSTREAM_CAPACITY) return 0;
    StreamCoder c = stream_coder(dst, capacity, symbols, table);
    begin_word_stream(c, n);
    encode_quads<uint16_t, true>(c, c.i / 4);
    return end_word_stream(c);
}

// ---- Reading ---------------------------------------------------------------

void build_decoding_table(DecodingTable& table, const int16_t* norm, uint32_t max_symbol,
                          uint32_t L, TableScratch& scratch) noexcept {
    const uint32_t table_size = 1u << L;
    table.table_log = L;
    spread_symbols(norm, max_symbol, L, scratch.spread);
    uint16_t* next = scratch.next;  // the state number the symbol's next position gets
    for (uint32_t s = 0; s <= max_symbol; ++s) next[s] = static_cast<uint16_t>(slots_of(norm[s]));
    for (uint32_t u = 0; u < table_size; ++u) {
        const uint32_t s = scratch.spread[u];
        const uint32_t state = next[s]++;  // in slots..2*slots-1
        const uint32_t nb = L - highbit(state);
        DecodeEntry& e = table.entries[u];
        e.symbol = static_cast<uint16_t>(s);
        e.nb_bits = static_cast<uint8_t>(nb);
        e.new_state_base = static_cast<uint16_t>((state << nb) - table_size);
    }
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

// One transition read through a window: W holds the stream's bits
// [8b, 8b + 64) and `offset` = bits_left - 8b, so the next field lies just
// below bit `offset` of W. No bounds test: the caller has made sure the
// window holds every field it reads this way.
inline uint32_t next_state(const DecodeEntry& e, uint64_t window, uint32_t& offset) noexcept {
    offset -= e.nb_bits;
    const uint32_t bits = static_cast<uint32_t>(window >> offset) & ((1u << e.nb_bits) - 1);
    return e.new_state_base + bits;
}

// The window ending at the byte that holds bit bits_left - 1, when that many
// bytes lie before it: it then holds at least 56 bits below bits_left, enough
// for four transitions of at most 12 bits each.
inline bool load_window(const BackwardBits& r, uint64_t& window, uint32_t& offset) noexcept {
    const size_t top = r.bits_left >> 3;  // the byte holding bit bits_left (or the last byte)
    if (top < 7) return false;
    std::memcpy(&window, r.src + top - 7, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    window = __builtin_bswap64(window);
#endif
    offset = static_cast<uint32_t>(r.bits_left - 8 * (top - 7));  // 56..63
    return true;
}

}  // namespace

// The fast loop takes four symbols per window while every one of them is
// followed by a transition (j + 6 <= n) and the window fits (bits_left >= 56):
// all but the last few bytes of a stream. The checked reader does the rest, so
// malformed streams fail exactly as before (190 -> 3xx M symbols/s, bench).
Status tans_decode_bytes(const uint8_t* src, size_t size, const DecodingTable& table,
                         uint16_t* symbols, uint32_t n) noexcept {
    if (n < 3) return Status::bad_bitstream;
    BackwardBits r;
    if (!backward_bits(r, src, size)) return Status::bad_bitstream;
    const uint32_t L = table.table_log;
    uint32_t a, b;
    if (!read_bits(r, L, a) || !read_bits(r, L, b)) return Status::bad_bitstream;
    const DecodeEntry* entries = table.entries;
    uint32_t j = 0;
    uint64_t window;
    uint32_t offset;
    while (j + 6 <= n && load_window(r, window, offset)) {
        const DecodeEntry e0 = entries[a];
        symbols[j] = e0.symbol;
        a = next_state(e0, window, offset);
        const DecodeEntry e1 = entries[b];
        symbols[j + 1] = e1.symbol;
        b = next_state(e1, window, offset);
        const DecodeEntry e2 = entries[a];
        symbols[j + 2] = e2.symbol;
        a = next_state(e2, window, offset);
        const DecodeEntry e3 = entries[b];
        symbols[j + 3] = e3.symbol;
        b = next_state(e3, window, offset);
        r.bits_left -= (r.bits_left & 7) + 56 - offset;
        j += 4;
    }
    // The last two symbols come from the final states and carry no bits.
    for (; j < n; ++j) {
        uint32_t& st = (j & 1) ? b : a;
        const DecodeEntry e = entries[st];
        symbols[j] = e.symbol;
        if (j + 2 < n) {
            uint32_t bits;
            if (!read_bits(r, e.nb_bits, bits)) return Status::bad_bitstream;
            st = e.new_state_base + bits;
        }
    }
    return r.bits_left == 0 ? Status::ok : Status::bad_bitstream;
}

Status tans_decode_words(const uint8_t* src, size_t size, const DecodingTable& table,
                         uint16_t* symbols, uint32_t n) noexcept {
    if (n < 1) return Status::bad_bitstream;
    BackwardBits r;
    if (!backward_bits(r, src, size)) return Status::bad_bitstream;
    uint32_t st;
    if (!read_bits(r, table.table_log, st)) return Status::bad_bitstream;
    const DecodeEntry* entries = table.entries;
    uint32_t j = 0;
    uint64_t window;
    uint32_t offset;
    while (j + 4 <= n && load_window(r, window, offset)) {
        for (uint32_t k = 0; k < 4; ++k) {
            const DecodeEntry e = entries[st];
            symbols[j + k] = e.symbol;
            st = next_state(e, window, offset);
        }
        r.bits_left -= (r.bits_left & 7) + 56 - offset;
        j += 4;
    }
    for (; j < n; ++j) {
        const DecodeEntry e = entries[st];
        symbols[j] = e.symbol;
        uint32_t bits;
        if (!read_bits(r, e.nb_bits, bits)) return Status::bad_bitstream;
        st = e.new_state_base + bits;
    }
    return r.bits_left == 0 ? Status::ok : Status::bad_bitstream;
}

}  // namespace tovra
