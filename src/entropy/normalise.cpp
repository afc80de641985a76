#include "entropy/normalise.hpp"

#include "format/format.hpp"

namespace tovra {

bool normalise_counts(int16_t* norm, uint32_t L, const uint32_t* counts, uint32_t total,
                      uint32_t max_symbol) noexcept {
    if (L < minimum_table_log(total, max_symbol)) return false;
    if (counts[max_symbol] == total) return false;  // one symbol only: it is the largest one

    // Fixed point with 62 fraction bits: c * step >> scale is c * 2^L / total.
    const uint32_t scale = 62 - L;
    const uint64_t step = (uint64_t(1) << 62) / total;
    const uint64_t low_threshold = total >> L;
    int32_t remaining = int32_t(1) << L;
    uint32_t largest = 0;
    int32_t largest_p = 0;

    for (uint32_t s = 0; s <= max_symbol; ++s) {
        const uint64_t c = counts[s];
        if (c == 0) {
            norm[s] = 0;
        } else if (c <= low_threshold) {
            norm[s] = -1;
            remaining -= 1;
        } else {
            const uint64_t x = c * step;
            uint64_t p = x >> scale;
            if (p < 8) {
                const uint64_t rest = x - (p << scale);
                if (rest > (uint64_t(ROUNDING_THRESHOLDS[p]) << (scale - 20))) ++p;
            }
            norm[s] = static_cast<int16_t>(p);
            remaining -= static_cast<int32_t>(p);
            if (static_cast<int32_t>(p) > largest_p) {
                largest = s;
                largest_p = static_cast<int32_t>(p);
            }
        }
    }

    // The largest symbol absorbs the rounding error, unless that would cost it
    // half of its slots or more.
    if (-remaining >= (norm[largest] >> 1))
        return normalise_counts_fallback(norm, L, counts, total, max_symbol);
    norm[largest] = static_cast<int16_t>(norm[largest] + remaining);
    return true;
}

// Marks a symbol whose slot count the proportional share decides.
static constexpr int16_t UNASSIGNED = -2;

bool normalise_counts_fallback(int16_t* norm, uint32_t L, const uint32_t* counts, uint32_t total,
                               uint32_t max_symbol) noexcept {
    const uint64_t table_size = uint64_t(1) << L;
    const uint64_t low_threshold = total >> L;
    uint64_t low_one = (uint64_t(3) * total) >> (L + 1);
    uint64_t left = total;  // occurrences of the symbols not yet given slots
    uint64_t distributed = 0;

    // Rare symbols get one slot each (-1 below low_threshold, 1 up to 1.5 slots' worth).
    for (uint32_t s = 0; s <= max_symbol; ++s) {
        const uint32_t c = counts[s];
        if (c == 0) {
            norm[s] = 0;
        } else if (c <= low_threshold) {
            norm[s] = -1;
            ++distributed;
            left -= c;
        } else if (c <= low_one) {
            norm[s] = 1;
            ++distributed;
            left -= c;
        } else {
            norm[s] = UNASSIGNED;
        }
    }
    // At least one symbol exceeds total / 2^L, so fewer than 2^L are marked.
    if (distributed > table_size) return false;
    uint64_t to_distribute = table_size - distributed;
    if (to_distribute == 0) return true;

    if (left / to_distribute > low_one) {
        low_one = (uint64_t(3) * left) / (2 * to_distribute);
        for (uint32_t s = 0; s <= max_symbol; ++s) {
            if (norm[s] == UNASSIGNED && counts[s] <= low_one) {
                norm[s] = 1;
                ++distributed;
                left -= counts[s];
            }
        }
        to_distribute = table_size - distributed;
    }

    if (distributed == uint64_t(max_symbol) + 1) {
        // Every symbol got a single slot: the most frequent takes the rest.
        uint32_t most = 0;
        for (uint32_t s = 1; s <= max_symbol; ++s)
            if (counts[s] > counts[most]) most = s;
        norm[most] = static_cast<int16_t>(norm[most] + static_cast<int64_t>(to_distribute));
        return true;
    }

    if (left == 0) {
        // Only single-slot symbols and gaps: hand out the rest round-robin.
        bool any_positive = false;
        for (uint32_t s = 0; s <= max_symbol; ++s) any_positive = any_positive || norm[s] > 0;
        if (!any_positive) return false;
        for (uint32_t s = 0; to_distribute > 0; s = (s == max_symbol) ? 0 : s + 1) {
            if (norm[s] > 0) {
                ++norm[s];
                --to_distribute;
            }
        }
        return true;
    }

    // Proportional share with a running rounding: each symbol gets the whole
    // slots its count crosses on a ruler of to_distribute slots over `left`.
    const uint32_t v = 62 - L;
    const uint64_t mid = (uint64_t(1) << (v - 1)) - 1;
    const uint64_t r_step = ((to_distribute << v) + mid) / left;
    uint64_t acc = mid;
    for (uint32_t s = 0; s <= max_symbol; ++s) {
        if (norm[s] != UNASSIGNED) continue;
        const uint64_t end = acc + counts[s] * r_step;
        const uint32_t weight = static_cast<uint32_t>(end >> v) - static_cast<uint32_t>(acc >> v);
        if (weight == 0) return false;
        norm[s] = static_cast<int16_t>(weight);
        acc = end;
    }
    return true;
}

}  // namespace tovra
