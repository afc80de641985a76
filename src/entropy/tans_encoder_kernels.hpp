// The tANS encoder kernels, written once and compiled once per instruction
// set: tans.cpp includes this file for the plain x86-64 (or any) build,
// tans_bmi2.cpp under a BMI2 target. Everything here has internal linkage, so
// the two copies never mix. The including file supplies `Bits`, a type with
//   static uint64_t low(uint64_t state, uint64_t index, uint64_t nb)
// giving the low nb bits of state (index = state >> nb).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "entropy/tans.hpp"
#include "entropy/tans_kernels.hpp"

namespace tovra {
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
    uint64_t a, b;  // b is unused by the one-state word stream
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

// One transition. `Bits::low(state, index, nb)` gives the low nb bits of the
// state (index = state >> nb), in the instruction set of the including file.
// Both lookups go through the one table pointer, a register saved per stream;
// with it the one-stream byte loop no longer spills (480 -> 610 M symbols/s on
// 200 x 200 photo-like byte arrays, plain kernels).
//
// The state is held in 64 bits and the next state read through the symbol's
// own pointer: that saves a zero extension and an address addition per
// symbol (13 -> 11 instructions; the loops are bound by issue, not latency).
template <class Bits>
inline void encode_symbol(uint64_t& state, uint32_t symbol, const EncodingTable* table,
                          uint64_t& container, uint32_t& bit_count) noexcept {
    const uint64_t nb = (state + table->transforms[symbol].delta_nb_bits) >> 16;
    const uint64_t index = state >> nb;
    container |= Bits::low(state, index, nb) << bit_count;
    bit_count += static_cast<uint32_t>(nb);
    state = table->next_states[symbol][index];
}

template <class Bits>
inline void encode_symbol(StreamCoder& c, uint64_t& state, uint32_t symbol) noexcept {
    encode_symbol<Bits>(state, symbol, c.table, c.container, c.bit_count);
}

// A state from which `symbol` is encoded, chosen without emitting bits.
inline uint64_t initial_state(const StreamCoder& c, uint32_t symbol) noexcept {
    const SymbolTransform& t = c.table->transforms[symbol];
    const uint32_t nb = (t.delta_nb_bits + (1u << 15)) >> 16;
    const uint32_t w = (nb << 16) - t.delta_nb_bits;
    return c.table->next_states[symbol][w >> nb];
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
template <class Bits, bool Clamp>
void begin_byte_stream(StreamCoder& c, uint32_t n) noexcept {
    const uint8_t* x = static_cast<const uint8_t*>(c.x);
    if (n & 1) {
        c.a = initial_state(c, x[n - 1]);
        c.b = initial_state(c, x[n - 2]);
        encode_symbol<Bits>(c, c.a, x[n - 3]);
        flush_bits<Clamp>(c);
        c.i = n - 3;
    } else {
        c.b = initial_state(c, x[n - 1]);
        c.a = initial_state(c, x[n - 2]);
        c.i = n - 2;
    }
    if (c.i % 4 == 2) {
        encode_symbol<Bits>(c, c.b, x[c.i - 1]);
        encode_symbol<Bits>(c, c.a, x[c.i - 2]);
        flush_bits<Clamp>(c);
        c.i -= 2;
    }
}

uint32_t end_byte_stream(StreamCoder& c) noexcept {
    add_bits(c.container, c.bit_count, static_cast<uint32_t>(c.b), c.table->table_log);
    flush_bits<true>(c);
    add_bits(c.container, c.bit_count, static_cast<uint32_t>(c.a), c.table->table_log);
    flush_bits<true>(c);
    return close_bits(c);
}

// Word stream, one state starting at T: the first transition emits only zero bits.
template <class Bits>
void begin_word_stream(StreamCoder& c, uint32_t n) noexcept {
    const uint16_t* x = static_cast<const uint16_t*>(c.x);
    c.a = 1u << c.table->table_log;
    c.i = n;
    if (n & 1) {
        encode_symbol<Bits>(c, c.a, x[n - 1]);
        flush_bits<true>(c);
        c.i = n - 1;
    }
    if (c.i % 4 == 2) {
        encode_symbol<Bits>(c, c.a, x[c.i - 1]);
        encode_symbol<Bits>(c, c.a, x[c.i - 2]);
        flush_bits<true>(c);
        c.i -= 2;
    }
}

uint32_t end_word_stream(StreamCoder& c) noexcept {
    add_bits(c.container, c.bit_count, static_cast<uint32_t>(c.a), c.table->table_log);
    flush_bits<true>(c);
    return close_bits(c);
}

// The main loop: `quads` groups of four symbols, one flush per group (4
// transitions x 12 bits + 7 pending bits fit the container). Byte streams
// alternate B, A, B, A; word streams use their one state 4 times.
template <class Bits, typename Symbol, bool Clamp>
void encode_quads(StreamCoder& c, uint32_t quads) noexcept {
    constexpr bool two_states = sizeof(Symbol) == 1;
    uint64_t container = c.container;
    uint32_t bit_count = c.bit_count;
    uint64_t a = c.a, b = c.b;
    uint8_t* pos = c.pos;
    uint8_t* const end = c.end;
    const EncodingTable* const table = c.table;
    const Symbol* x = static_cast<const Symbol*>(c.x) + c.i;
    const Symbol* const stop = x - 4 * size_t(quads);
    while (x != stop) {
        x -= 4;
        encode_symbol<Bits>(two_states ? b : a, x[3], table, container, bit_count);
        encode_symbol<Bits>(a, x[2], table, container, bit_count);
        encode_symbol<Bits>(two_states ? b : a, x[1], table, container, bit_count);
        encode_symbol<Bits>(a, x[0], table, container, bit_count);
        flush_bits<Clamp>(container, bit_count, pos, end);
    }
    c.container = container;
    c.bit_count = bit_count;
    c.a = a;
    c.b = b;
    c.pos = pos;
    c.i -= 4 * quads;
}

// Two streams of equal length in one loop. Their symbols lie `Distance` x
// JOINT_SYMBOL_STRIDE apart and their tables `Distance` tables apart, so that
// one pointer reaches both streams' symbols and one both tables: x86-64 has
// too few registers for two separate sets. The streams are independent, so
// the second stream's state chains fill the issue slots the first leaves idle
// while it waits on its table lookups. Byte streams alternate B, A, B, A as
// in encode_quads; a word stream has a single state, so alone it waits on
// every table lookup (200 x 200 word arrays, BMI2, M symbols/s, best of 15:
// one stream 390, two in one loop 652).
//
// The loop is unclamped. Byte streams get room for that (n + n/128 + 12
// bytes); word streams run it only for as many quads as both are sure to have
// room for (a flush writes at most 7 bytes), which gives the same bytes as the
// clamped single loop because the clamp never acts before a stream is that
// close to its end.
template <class Bits, typename Symbol, uint32_t Distance>
void encode_pair_quads(StreamCoder* c, uint32_t quads) noexcept {
    constexpr bool two_states = sizeof(Symbol) == 1;
    constexpr size_t S = Distance * JOINT_SYMBOL_STRIDE;
    uint64_t container0 = c[0].container, container1 = c[1].container;
    uint32_t bits0 = c[0].bit_count, bits1 = c[1].bit_count;
    uint64_t a0 = c[0].a, b0 = c[0].b, a1 = c[1].a, b1 = c[1].b;
    uint8_t* pos0 = c[0].pos;
    uint8_t* pos1 = c[1].pos;
    const EncodingTable* const t0 = c[0].table;
    const EncodingTable* const t1 = t0 + Distance;
    const Symbol* x = static_cast<const Symbol*>(c[0].x) + c[0].i;
    const Symbol* const stop = x - 4 * size_t(quads);
    while (x != stop) {
        x -= 4;
        encode_symbol<Bits>(two_states ? b0 : a0, x[3], t0, container0, bits0);
        encode_symbol<Bits>(two_states ? b1 : a1, x[S + 3], t1, container1, bits1);
        encode_symbol<Bits>(a0, x[2], t0, container0, bits0);
        encode_symbol<Bits>(a1, x[S + 2], t1, container1, bits1);
        encode_symbol<Bits>(two_states ? b0 : a0, x[1], t0, container0, bits0);
        encode_symbol<Bits>(two_states ? b1 : a1, x[S + 1], t1, container1, bits1);
        encode_symbol<Bits>(a0, x[0], t0, container0, bits0);
        encode_symbol<Bits>(a1, x[S], t1, container1, bits1);
        flush_bits<false>(container0, bits0, pos0, nullptr);
        flush_bits<false>(container1, bits1, pos1, nullptr);
    }
    c[0].container = container0;
    c[1].container = container1;
    c[0].bit_count = bits0;
    c[1].bit_count = bits1;
    c[0].a = a0;
    c[0].b = b0;
    c[1].a = a1;
    c[1].b = b1;
    c[0].pos = pos0;
    c[1].pos = pos1;
    c[0].i -= 4 * quads;
    c[1].i -= 4 * quads;
}

// Three word streams in one loop: the three planes of a colour tile (slots
// 0, 1, 2, one stride and one table apart). 694 M symbols/s BMI2 against
// 652 for a pair and 390 for one stream: a tile's three chunks take about a
// third less time than a pair followed by a single stream. The loop is
// unclamped on the terms of the pair's.
template <class Bits>
void encode_word_triple_quads(StreamCoder* c, uint32_t quads) noexcept {
    constexpr size_t S = JOINT_SYMBOL_STRIDE;
    uint64_t container0 = c[0].container, container1 = c[1].container,
             container2 = c[2].container;
    uint32_t bits0 = c[0].bit_count, bits1 = c[1].bit_count, bits2 = c[2].bit_count;
    uint64_t a0 = c[0].a, a1 = c[1].a, a2 = c[2].a;
    uint8_t* pos0 = c[0].pos;
    uint8_t* pos1 = c[1].pos;
    uint8_t* pos2 = c[2].pos;
    const EncodingTable* const t0 = c[0].table;
    const uint16_t* x = static_cast<const uint16_t*>(c[0].x) + c[0].i;
    const uint16_t* const stop = x - 4 * size_t(quads);
    while (x != stop) {
        x -= 4;
        for (int j = 3; j >= 0; --j) {
            encode_symbol<Bits>(a0, x[j], t0, container0, bits0);
            encode_symbol<Bits>(a1, x[S + j], t0 + 1, container1, bits1);
            encode_symbol<Bits>(a2, x[2 * S + j], t0 + 2, container2, bits2);
        }
        flush_bits<false>(container0, bits0, pos0, nullptr);
        flush_bits<false>(container1, bits1, pos1, nullptr);
        flush_bits<false>(container2, bits2, pos2, nullptr);
    }
    c[0].container = container0;
    c[1].container = container1;
    c[2].container = container2;
    c[0].bit_count = bits0;
    c[1].bit_count = bits1;
    c[2].bit_count = bits2;
    c[0].a = a0;
    c[1].a = a1;
    c[2].a = a2;
    c[0].pos = pos0;
    c[1].pos = pos1;
    c[2].pos = pos2;
    for (uint32_t k = 0; k < 3; ++k) c[k].i -= 4 * quads;
}

// Quads a stream can flush unclamped: at most 4 x 12 + 7 = 55 bits pending,
// so one flush advances by at most 6 bytes (7 taken for margin).
inline uint32_t unclamped_quads(const StreamCoder& c) noexcept {
    return static_cast<uint32_t>(static_cast<size_t>(c.end - c.pos) / 7);
}

// ---- The entry points, in the instruction set of the including file ------------

template <class Bits>
uint32_t encode_bytes(uint8_t* dst, size_t capacity, const uint8_t* symbols, uint32_t n,
                      const EncodingTable& table, bool fast) noexcept {
    if (n < 3 || capacity < MIN_BITSTREAM_CAPACITY) return 0;
    StreamCoder c = stream_coder(dst, capacity, symbols, table);
    if (fast) {
        begin_byte_stream<Bits, false>(c, n);
        encode_quads<Bits, uint8_t, false>(c, c.i / 4);
    } else {
        begin_byte_stream<Bits, true>(c, n);
        encode_quads<Bits, uint8_t, true>(c, c.i / 4);
    }
    return end_byte_stream(c);
}

template <class Bits>
uint32_t encode_words(uint8_t* dst, size_t capacity, const uint16_t* symbols, uint32_t n,
                      const EncodingTable& table) noexcept {
    if (capacity < MIN_BITSTREAM_CAPACITY) return 0;
    StreamCoder c = stream_coder(dst, capacity, symbols, table);
    begin_word_stream<Bits>(c, n);
    encode_quads<Bits, uint16_t, true>(c, c.i / 4);
    return end_word_stream(c);
}

template <class Bits>
void encode_byte_pair(BytePairJob& job, const uint8_t* symbols, uint32_t n,
                      const EncodingTable* tables, uint32_t distance) noexcept {
    job.size[0] = job.size[1] = 0;
    if (n < 3) return;
    StreamCoder c[2];
    for (uint32_t k = 0; k < 2; ++k) {
        if (job.capacity[k] < MIN_BITSTREAM_CAPACITY) return;
        c[k] = stream_coder(job.dst[k], job.capacity[k],
                            symbols + k * distance * JOINT_SYMBOL_STRIDE, tables[k * distance]);
        begin_byte_stream<Bits, false>(c[k], n);
    }
    if (distance == 1)
        encode_pair_quads<Bits, uint8_t, 1>(c, c[0].i / 4);
    else
        encode_pair_quads<Bits, uint8_t, 2>(c, c[0].i / 4);
    job.size[0] = end_byte_stream(c[0]);
    job.size[1] = end_byte_stream(c[1]);
}

template <class Bits>
void encode_word_pair(StreamPairJob& job, const uint16_t* symbols, uint32_t n,
                      const EncodingTable* tables, uint32_t distance) noexcept {
    const uint16_t* x[2] = {symbols, symbols + distance * JOINT_SYMBOL_STRIDE};
    if (job.capacity[0] < MIN_BITSTREAM_CAPACITY || job.capacity[1] < MIN_BITSTREAM_CAPACITY) {
        for (uint32_t k = 0; k < 2; ++k)
            job.size[k] = encode_words<Bits>(job.dst[k], job.capacity[k], x[k], n,
                                             tables[k * distance]);
        return;
    }
    StreamCoder c[2];
    for (uint32_t k = 0; k < 2; ++k) {
        c[k] = stream_coder(job.dst[k], job.capacity[k], x[k], tables[k * distance]);
        begin_word_stream<Bits>(c[k], n);
    }
    uint32_t quads = c[0].i / 4;
    uint32_t joint = quads;
    if (unclamped_quads(c[0]) < joint) joint = unclamped_quads(c[0]);
    if (unclamped_quads(c[1]) < joint) joint = unclamped_quads(c[1]);
    if (distance == 1)
        encode_pair_quads<Bits, uint16_t, 1>(c, joint);
    else
        encode_pair_quads<Bits, uint16_t, 2>(c, joint);
    quads -= joint;
    for (uint32_t k = 0; k < 2; ++k) {
        encode_quads<Bits, uint16_t, true>(c[k], quads);
        job.size[k] = end_word_stream(c[k]);
    }
}

template <class Bits>
void encode_word_triple(StreamTripleJob& job, const uint16_t* symbols, uint32_t n,
                        const EncodingTable* tables) noexcept {
    StreamCoder c[3];
    bool joint = true;
    for (uint32_t k = 0; k < 3; ++k) joint = joint && job.capacity[k] >= MIN_BITSTREAM_CAPACITY;
    if (!joint) {
        for (uint32_t k = 0; k < 3; ++k)
            job.size[k] = encode_words<Bits>(job.dst[k], job.capacity[k],
                                             symbols + k * JOINT_SYMBOL_STRIDE, n, tables[k]);
        return;
    }
    uint32_t quads = 0, common = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        c[k] = stream_coder(job.dst[k], job.capacity[k], symbols + k * JOINT_SYMBOL_STRIDE,
                            tables[k]);
        begin_word_stream<Bits>(c[k], n);
        quads = c[k].i / 4;
        if (k == 0 || unclamped_quads(c[k]) < common) common = unclamped_quads(c[k]);
    }
    if (quads < common) common = quads;
    encode_word_triple_quads<Bits>(c, common);
    for (uint32_t k = 0; k < 3; ++k) {
        encode_quads<Bits, uint16_t, true>(c[k], quads - common);
        job.size[k] = end_word_stream(c[k]);
    }
}

}  // namespace
}  // namespace tovra
