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

// 64-bit container flushed with one unaligned 8-byte store. `end` is 8 bytes
// before the buffer's end, so a store at any position up to `end` stays inside.
struct BitWriter {
    uint64_t container;
    uint32_t bit_count;  // pending bits, 0..63
    uint8_t* start;
    uint8_t* pos;
    uint8_t* end;
};

BitWriter bit_writer(uint8_t* dst, size_t capacity) noexcept {
    return BitWriter{0, 0, dst, dst, dst + capacity - 8};
}

inline void add_bits(BitWriter& w, uint32_t value, uint32_t nb) noexcept {
    w.container |= (uint64_t(value) & ((uint64_t(1) << nb) - 1)) << w.bit_count;
    w.bit_count += nb;
}

inline void store_container(uint8_t* p, uint64_t v) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    std::memcpy(p, &v, 8);
}

// Writes the whole bytes out. The clamped form keeps pos at or below end (a
// stream that got there does not fit, and close reports it); the unclamped
// form is for buffers sized so that pos cannot pass end.
template <bool Clamp>
inline void flush_bits(BitWriter& w) noexcept {
    store_container(w.pos, w.container);
    const uint32_t whole = w.bit_count >> 3;
    w.pos += whole;
    w.container >>= whole * 8;
    w.bit_count &= 7;
    if (Clamp && w.pos > w.end) w.pos = w.end;
}

// Appends the end mark; returns the stream size, or 0 if it reached the end.
uint32_t close_bits(BitWriter& w) noexcept {
    add_bits(w, 1, 1);
    flush_bits<true>(w);
    if (w.pos >= w.end) return 0;
    return static_cast<uint32_t>(w.pos - w.start) + (w.bit_count > 0 ? 1u : 0u);
}

inline void encode_symbol(uint32_t& state, uint32_t symbol, const EncodingTable& table,
                          BitWriter& w) noexcept {
    const SymbolTransform t = table.transforms[symbol];
    const uint32_t nb = (state + t.delta_nb_bits) >> 16;
    add_bits(w, state, nb);
    state = table.state_table[int32_t(state >> nb) + t.delta_find_state];
}

// A state from which `symbol` is encoded, chosen without emitting bits.
inline uint32_t initial_state(uint32_t symbol, const EncodingTable& table) noexcept {
    const SymbolTransform t = table.transforms[symbol];
    const uint32_t nb = (t.delta_nb_bits + (1u << 15)) >> 16;
    const uint32_t w = (nb << 16) - t.delta_nb_bits;
    return table.state_table[int32_t(w >> nb) + t.delta_find_state];
}

// At most four transitions (4 x 12 bits) plus 7 pending bits between flushes.
template <bool Clamp>
uint32_t encode_bytes(BitWriter& w, const uint8_t* x, uint32_t n,
                      const EncodingTable& table) noexcept {
    uint32_t a, b, i;
    if (n & 1) {
        a = initial_state(x[n - 1], table);
        b = initial_state(x[n - 2], table);
        encode_symbol(a, x[n - 3], table, w);
        flush_bits<Clamp>(w);
        i = n - 3;
    } else {
        b = initial_state(x[n - 1], table);
        a = initial_state(x[n - 2], table);
        i = n - 2;
    }
    if (i % 4 == 2) {
        encode_symbol(b, x[i - 1], table, w);
        encode_symbol(a, x[i - 2], table, w);
        flush_bits<Clamp>(w);
        i -= 2;
    }
    while (i > 0) {
        encode_symbol(b, x[i - 1], table, w);
        encode_symbol(a, x[i - 2], table, w);
        encode_symbol(b, x[i - 3], table, w);
        encode_symbol(a, x[i - 4], table, w);
        flush_bits<Clamp>(w);
        i -= 4;
    }
    const uint32_t L = table.table_log;
    add_bits(w, b, L);
    flush_bits<true>(w);
    add_bits(w, a, L);
    flush_bits<true>(w);
    return close_bits(w);
}

}  // namespace

uint32_t tans_encode_bytes(uint8_t* dst, size_t capacity, const uint8_t* symbols, uint32_t n,
                           const EncodingTable& table, bool fast) noexcept {
    if (n < 3 || capacity < MIN_BITSTREAM_CAPACITY) return 0;
    BitWriter w = bit_writer(dst, capacity);
    return fast ? encode_bytes<false>(w, symbols, n, table)
                : encode_bytes<true>(w, symbols, n, table);
}

uint32_t tans_encode_words(uint8_t* dst, size_t capacity, const uint16_t* x, uint32_t n,
                           const EncodingTable& table) noexcept {
    if (capacity < MIN_BITSTREAM_CAPACITY) return 0;
    BitWriter w = bit_writer(dst, capacity);
    const uint32_t L = table.table_log;
    uint32_t state = 1u << L;  // the first transition emits only zero bits
    uint32_t i = n;
    if (n & 1) {
        encode_symbol(state, x[n - 1], table, w);
        flush_bits<true>(w);
        i = n - 1;
    }
    if (i % 4 == 2) {
        encode_symbol(state, x[i - 1], table, w);
        encode_symbol(state, x[i - 2], table, w);
        flush_bits<true>(w);
        i -= 2;
    }
    while (i > 0) {
        encode_symbol(state, x[i - 1], table, w);
        encode_symbol(state, x[i - 2], table, w);
        encode_symbol(state, x[i - 3], table, w);
        encode_symbol(state, x[i - 4], table, w);
        flush_bits<true>(w);
        i -= 4;
    }
    add_bits(w, state, L);
    flush_bits<true>(w);
    return close_bits(w);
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

}  // namespace

Status tans_decode_bytes(const uint8_t* src, size_t size, const DecodingTable& table,
                         uint16_t* symbols, uint32_t n) noexcept {
    if (n < 3) return Status::bad_bitstream;
    BackwardBits r;
    if (!backward_bits(r, src, size)) return Status::bad_bitstream;
    const uint32_t L = table.table_log;
    uint32_t state[2];
    if (!read_bits(r, L, state[0]) || !read_bits(r, L, state[1])) return Status::bad_bitstream;
    // The last two symbols come from the starting states and carry no bits.
    for (uint32_t j = 0; j < n; ++j) {
        uint32_t& st = state[j & 1];
        const DecodeEntry e = table.entries[st];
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
    for (uint32_t j = 0; j < n; ++j) {
        const DecodeEntry e = table.entries[st];
        symbols[j] = e.symbol;
        uint32_t bits;
        if (!read_bits(r, e.nb_bits, bits)) return Status::bad_bitstream;
        st = e.new_state_base + bits;
    }
    return r.bits_left == 0 ? Status::ok : Status::bad_bitstream;
}

}  // namespace tovra
