// Bit tricks shared by the layers above.
#pragma once

#include <cstdint>

namespace tovra {

// Index of the highest set bit of a non-zero value (highbit(1) = 0).
inline uint32_t highbit(uint32_t x) {
    return 31u - static_cast<uint32_t>(__builtin_clz(x));
}

}  // namespace tovra
