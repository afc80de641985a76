#include "entropy/count_header.hpp"

#include "entropy/normalise.hpp"
#include "format/format.hpp"
#include "support/bits.hpp"

namespace tovra {

uint32_t count_header_bound(uint32_t max_symbol, uint32_t L) noexcept {
    if (max_symbol == 0) return 512;
    // For max_symbol 255 and L 11 this gives 256 * 11 / 8 + 3 = 355 bytes.
    return ((max_symbol + 1) * L) / 8 + 3;
}

namespace {

// The writer's 32-bit accumulator, drained 16 bits at a time.
struct HeaderBits {
    uint8_t* dst;
    size_t capacity;
    size_t out;
    uint32_t bits;
    uint32_t bit_count;
    bool checked;
};

// Stores the low 16 bits; false when the checked form has no room for them.
bool emit_unit(HeaderBits& w) noexcept {
    // A unit is two bytes even at the end, so the checked form needs room for both although the
    // header may own only the first.
    if (w.checked && w.out + 2 > w.capacity) return false;
    store_le16(w.dst + w.out, w.bits & 0xFFFF);
    w.out += 2;
    // bit_count is left to the caller: the 24-zero step adds 16 bits and drains 16, so its count
    // stays the same.
    w.bits >>= 16;
    return true;
}

}  // namespace

bool write_count_header(uint8_t* dst, size_t capacity, const int16_t* norm, uint32_t max_symbol,
                        uint32_t L, bool unchecked, uint32_t& size) noexcept {
    HeaderBits w{dst, capacity, 0, L - MIN_TABLE_LOG, 4, !unchecked};
    const int32_t table_size = int32_t(1) << L;
    int32_t remaining = table_size + 1;
    int32_t threshold = table_size;
    uint32_t nb_bits = L + 1;
    uint32_t s = 0;
    bool previous_zero = false;

    while (s <= max_symbol && remaining > 1) {
        if (previous_zero) {
            // The first zero was already written as value 1, so the flags cover only the zeros
            // after it; a lone zero gets the flag 0.
            uint32_t start = s;
            while (s <= max_symbol && norm[s] == 0) ++s;
            // Zeros up to the end leave slots unassigned, which the check after the loop turns
            // into false.
            if (s > max_symbol) break;
            while (s >= start + 24) {  // eight flags of 3, sixteen 1-bits
                start += 24;
                w.bits += 0xFFFFu << w.bit_count;
                if (!emit_unit(w)) return false;
            }
            while (s >= start + 3) {
                start += 3;
                w.bits += 3u << w.bit_count;
                w.bit_count += 2;
            }
            // At most 16 bits were pending before the run, and up to seven 3-flags plus this one
            // add at most 16, so 32 bits suffice and one drain is enough.
            w.bits += (s - start) << w.bit_count;
            w.bit_count += 2;
            if (w.bit_count > 16) {
                if (!emit_unit(w)) return false;
                w.bit_count -= 16;
            }
        }
        const int32_t count = norm[s++];
        const int32_t max = 2 * threshold - 1 - remaining;
        remaining -= count < 0 ? -count : count;
        if (remaining < 1) return false;
        int32_t value = count + 1;
        // With L = 5 at the start, remaining is 33 and max is 30: count 4 gives value 5 in 5 bits,
        // count 31 gives 32 + 30 = 62 in 6 bits. The low 5 bits of a long field are then never
        // below max, which is how the reader tells the widths apart.
        if (value >= threshold) value += max;
        w.bits += static_cast<uint32_t>(value) << w.bit_count;
        w.bit_count += nb_bits - (value < max ? 1 : 0);
        previous_zero = value == 1;
        while (remaining < threshold) {
            --nb_bits;
            threshold >>= 1;
        }
        if (w.bit_count > 16) {
            if (!emit_unit(w)) return false;
            w.bit_count -= 16;
        }
    }
    if (remaining != 1) return false;

    // The final unit stores two bytes; the second belongs to the header only
    // when more than 8 bits were pending, otherwise the bitstream overwrites it.
    const size_t before = w.out;
    if (!emit_unit(w)) return false;
    size = static_cast<uint32_t>(before + (w.bit_count + 7) / 8);
    return true;
}

namespace {

// The first field's top bit: the compact form.
constexpr uint32_t COMPACT_FORM = 8;
// The largest exp-Golomb prefix a field can need: a gap, K - 2 or j below
// 2^11, a count below 2^12 with k up to 3.
constexpr uint32_t MAX_EG_PREFIX = 13;
constexpr uint32_t MAX_EG_ORDER = 3;

uint32_t eg_bits(uint32_t v, uint32_t k) noexcept {
    const uint32_t p = highbit(v + (1u << k)) - k;
    return 2 * p + k + 1;
}

// The compact form's code of a count: 0 for a rare symbol.
uint32_t compact_code(int16_t count) noexcept {
    return count == -1 ? 0u : uint32_t(count);
}

// LSB-first bits into at most `capacity` bytes; `full` once they did not fit.
struct CompactBits {
    uint8_t* dst;
    size_t capacity;
    size_t out = 0;
    uint64_t bits = 0;
    uint32_t count = 0;
    bool full = false;

    void put(uint64_t value, uint32_t nb) noexcept {
        if (full) return;
        bits |= value << count;
        count += nb;
        while (count >= 8) {
            if (out == capacity) {
                full = true;
                return;
            }
            dst[out++] = static_cast<uint8_t>(bits);
            bits >>= 8;
            count -= 8;
        }
    }
    void put_eg(uint32_t v, uint32_t k) noexcept {
        const uint32_t x = v + (1u << k);
        const uint32_t low = highbit(x);  // p + k
        put(0, low - k);
        put(1, 1);
        put(x & ((1u << low) - 1), low);
    }
    bool finish(uint32_t& size) noexcept {
        if (count > 0) put(0, 8 - count);
        size = static_cast<uint32_t>(out);
        return !full;
    }
};

}  // namespace

bool write_compact_count_header(uint8_t* dst, size_t capacity, const int16_t* norm,
                                uint32_t max_symbol, uint32_t L, uint32_t& size,
                                uint32_t shorter_than) noexcept {
    // The present symbols, and of them the one whose count is implied: the
    // first of the largest positive counts.
    uint16_t present[WORD_ALPHABET];
    uint32_t count = 0, implied = 0;
    int32_t largest = 0;
    uint32_t bits = 4 + 2,
             next = 0;  // the form and order fields; next: the symbol a gap of 0 names
    for (uint32_t s = 0; s <= max_symbol && s < WORD_ALPHABET; ++s) {
        if (norm[s] == 0) continue;
        if (norm[s] > largest) largest = norm[s], implied = count;
        bits += eg_bits(s - next, 0);
        next = s + 1;
        present[count++] = static_cast<uint16_t>(s);
    }
    if (count < 2 || largest == 0) return false;
    uint32_t cost[MAX_EG_ORDER + 1] = {};
    for (uint32_t i = 0; i < count; ++i) {
        if (i == implied) continue;
        for (uint32_t k = 0; k <= MAX_EG_ORDER; ++k)
            cost[k] += eg_bits(compact_code(norm[present[i]]), k);
    }
    uint32_t order = 0;
    for (uint32_t k = 1; k <= MAX_EG_ORDER; ++k)
        if (cost[k] < cost[order]) order = k;
    bits += eg_bits(count - 2, 0) + eg_bits(implied, 0) + cost[order];
    if ((bits + 7) / 8 >= shorter_than) return false;

    CompactBits w{dst, capacity};
    w.put(COMPACT_FORM | (L - MIN_TABLE_LOG), 4);
    w.put(order, 2);
    w.put_eg(count - 2, 0);
    next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        w.put_eg(present[i] - next, 0);
        next = present[i] + 1u;
    }
    w.put_eg(implied, 0);
    for (uint32_t i = 0; i < count; ++i)
        if (i != implied) w.put_eg(compact_code(norm[present[i]]), order);
    return w.finish(size);
}

namespace {

// Forward LSB-first reader over exactly `size` bytes. Bits past the end read
// as zero, and `overrun` records that the header needed them.
struct HeaderReader {
    const uint8_t* src;
    size_t size;
    uint64_t bit_pos;

    // nb <= 25 bits from bit_pos on.
    uint32_t peek(uint32_t nb) const noexcept {
        const size_t first = static_cast<size_t>(bit_pos >> 3);
        uint64_t window = 0;
        for (size_t i = 0; i < 5 && first + i < size; ++i)
            window |= uint64_t(src[first + i]) << (8 * i);
        return static_cast<uint32_t>(window >> (bit_pos & 7)) & ((1u << nb) - 1);
    }
    void skip(uint32_t nb) noexcept { bit_pos += nb; }
    bool overrun() const noexcept { return bit_pos > uint64_t(size) * 8; }

    // An eg_k code; false when its prefix is longer than any field needs or
    // it runs past the end.
    bool read_eg(uint32_t k, uint32_t& value) noexcept {
        const uint32_t prefix = peek(MAX_EG_PREFIX + 1);
        if (prefix == 0) return false;
        const uint32_t p = static_cast<uint32_t>(__builtin_ctz(prefix));
        skip(p + 1);
        const uint32_t low = p + k;
        const uint32_t x = (1u << low) | peek(low);
        skip(low);
        value = x - (1u << k);
        return !overrun();
    }
};

// The compact form after its first field (table log L).
Status read_compact_counts(HeaderReader& r, uint32_t L, uint32_t alphabet, int16_t* norm,
                           CountHeader& header) noexcept {
    const uint32_t order = r.peek(2);
    r.skip(2);
    uint32_t present = 0;
    if (!r.read_eg(0, present) || present > alphabet - 2) return Status::bad_count_header;
    present += 2;
    // The present symbols first, their counts over them once known.
    uint32_t next = 0;
    for (uint32_t i = 0; i < present; ++i) {
        uint32_t gap = 0;
        if (!r.read_eg(0, gap) || gap >= alphabet - next) return Status::bad_count_header;
        for (; gap > 0; --gap) norm[next++] = 0;
        norm[next++] = 1;
    }
    const uint32_t max_symbol = next - 1;
    uint32_t implied_index = 0;
    if (!r.read_eg(0, implied_index) || implied_index >= present) return Status::bad_count_header;
    const int32_t table_size = int32_t(1) << L;
    int32_t slots = 0, largest_before = 0, largest_after = 0;
    uint32_t index = 0, implied = 0;
    for (uint32_t s = 0; s <= max_symbol; ++s) {
        if (norm[s] == 0) continue;
        if (index++ == implied_index) {
            implied = s;
            continue;
        }
        uint32_t code = 0;
        if (!r.read_eg(order, code) || code >= uint32_t(table_size))
            return Status::bad_count_header;
        const int32_t count = code == 0 ? -1 : int32_t(code);
        norm[s] = static_cast<int16_t>(count);
        slots += code == 0 ? 1 : count;
        if (slots >= table_size) return Status::bad_count_header;
        int32_t& largest = index <= implied_index ? largest_before : largest_after;
        if (count > largest) largest = count;
    }
    const int32_t rest = table_size - slots;
    // The implied count is the first of the largest.
    if (rest <= largest_before || rest < largest_after) return Status::bad_count_header;
    norm[implied] = static_cast<int16_t>(rest);
    header.table_log = L;
    header.max_symbol = max_symbol;
    header.compact = true;
    return Status::ok;
}

// The bits that round a header up to whole bytes are zero; the size is set.
Status finish_header(const uint8_t* src, const HeaderReader& r, CountHeader& header) noexcept {
    header.size = static_cast<uint32_t>((r.bit_pos + 7) / 8);
    const uint32_t used = static_cast<uint32_t>(r.bit_pos & 7);
    if (used != 0 && (src[header.size - 1] >> used) != 0) return Status::bad_count_header;
    return Status::ok;
}

}  // namespace

Status read_count_header(const uint8_t* src, size_t size, uint32_t alphabet, int16_t* norm,
                         CountHeader& header) noexcept {
    return read_count_header(src, size, alphabet, norm, header, false);
}

Status read_count_header(const uint8_t* src, size_t size, uint32_t alphabet, int16_t* norm,
                         CountHeader& header, bool cheap_tables) noexcept {
    HeaderReader r{src, size, 0};
    const uint32_t field = r.peek(4);
    r.skip(4);
    if (r.overrun()) return Status::bad_count_header;
    if (cheap_tables && (field & COMPACT_FORM) != 0) {
        const Status s =
            read_compact_counts(r, (field & ~COMPACT_FORM) + MIN_TABLE_LOG, alphabet, norm, header);
        return s == Status::ok ? finish_header(src, r, header) : s;
    }
    const uint32_t L = field + MIN_TABLE_LOG;
    if (L > MAX_TABLE_LOG) return Status::bad_count_header;

    const int32_t table_size = int32_t(1) << L;
    int32_t remaining = table_size + 1;
    int32_t threshold = table_size;
    uint32_t nb_bits = L + 1;
    uint32_t s = 0;
    bool previous_zero = false;

    while (remaining > 1) {
        if (previous_zero) {
            for (;;) {
                const uint32_t flag = r.peek(2);
                r.skip(2);
                if (r.overrun()) return Status::bad_count_header;
                for (uint32_t z = 0; z < flag; ++z) {
                    if (s >= alphabet) return Status::bad_count_header;
                    norm[s++] = 0;
                }
                if (flag != 3) break;
            }
        }
        if (s >= alphabet) return Status::bad_count_header;

        const int32_t max = 2 * threshold - 1 - remaining;
        int32_t value = static_cast<int32_t>(r.peek(nb_bits - 1));
        if (value < max) {
            r.skip(nb_bits - 1);
        } else {
            value = static_cast<int32_t>(r.peek(nb_bits));
            if (value >= threshold) value -= max;
            r.skip(nb_bits);
        }
        if (r.overrun()) return Status::bad_count_header;

        const int32_t count = value - 1;
        // A zero run reaches to the next non-zero count.
        if (count == 0 && previous_zero) return Status::bad_count_header;
        remaining -= count < 0 ? -count : count;
        if (remaining < 1) return Status::bad_count_header;
        norm[s++] = static_cast<int16_t>(count);
        previous_zero = count == 0;
        while (remaining < threshold) {
            --nb_bits;
            threshold >>= 1;
        }
    }

    header.table_log = L;
    header.max_symbol = s - 1;
    header.compact = false;
    return finish_header(src, r, header);
}

}  // namespace tovra
