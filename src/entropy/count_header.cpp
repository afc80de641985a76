/*
 * Turns normalised counts into the packed bit header and back. Both directions walk the symbols
 * upward with the same running state (remaining slots, threshold, field width, whether the last
 * count was zero). Each field's width depends on the counts before it, so the two loops must
 * update that state identically or the reader loses its place. The writer gathers bits in a 32-bit
 * accumulator and stores them in 16-bit units, while the reader addresses single bits and reports
 * malformed input through its status.
 */
#include "entropy/count_header.hpp"

#include "entropy/normalise.hpp"
#include "format/format.hpp"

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

// Forward LSB-first reader over exactly `size` bytes. Bits past the end read
// as zero, and `overrun` records that the header needed them.
struct HeaderReader {
    const uint8_t* src;
    size_t size;
    uint64_t bit_pos;

    uint32_t peek(uint32_t nb) const noexcept {
        uint32_t value = 0;
        for (uint32_t i = 0; i < nb; ++i) {
            const uint64_t p = bit_pos + i;
            const size_t byte = static_cast<size_t>(p >> 3);
            if (byte < size) value |= uint32_t((src[byte] >> (p & 7)) & 1u) << i;
        }
        return value;
    }
    void skip(uint32_t nb) noexcept { bit_pos += nb; }
    // Peeking never fails, so this is tested after a skip and before the value read is relied on.
    bool overrun() const noexcept { return bit_pos > uint64_t(size) * 8; }
};

}  // namespace

Status read_count_header(const uint8_t* src, size_t size, uint32_t alphabet, int16_t* norm,
                         CountHeader& header) noexcept {
    HeaderReader r{src, size, 0};
    const uint32_t L = r.peek(4) + MIN_TABLE_LOG;
    r.skip(4);
    if (L > MAX_TABLE_LOG || r.overrun()) return Status::bad_count_header;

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
        // The short width is tried first: 62 from the writer's example shows 30 in its low 5 bits,
        // not below max, so 6 bits are read and 62 - 30 = 32 gives count 31.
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
        // This must precede the threshold loop, which would never end with a negative remaining.
        if (remaining < 1) return Status::bad_count_header;
        norm[s++] = static_cast<int16_t>(count);
        previous_zero = count == 0;
        while (remaining < threshold) {
            --nb_bits;
            threshold >>= 1;
        }
    }

    header.table_log = L;
    // Only a non-zero count can bring remaining down to 1, so the last symbol read has slots.
    header.max_symbol = s - 1;
    header.size = static_cast<uint32_t>((r.bit_pos + 7) / 8);
    // The bits that round the header up to whole bytes are zero.
    const uint32_t used = static_cast<uint32_t>(r.bit_pos & 7);
    if (used != 0 && (src[header.size - 1] >> used) != 0) return Status::bad_count_header;
    return Status::ok;
}

}  // namespace tovra
