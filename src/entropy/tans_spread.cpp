#include "entropy/tans_spread.hpp"

namespace tovra {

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

}  // namespace tovra
