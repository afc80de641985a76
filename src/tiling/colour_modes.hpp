// R, G and B of a colour tile from the three planes of its colour mode: the
// formulas written once for plain integers and for vectors.
#pragma once

#include <cstdint>
#include <type_traits>

#include "format/format.hpp"

namespace tovra {

// Ops supplies add(a, b), sub(a, b) and quarter(a) = a >> 2 (arithmetic) on T.
// p0, p1, p2 are the mode's planes in the order of COLOUR_MODE_PLANES.
template <uint32_t Mode, typename Ops, typename T>
inline void rgb_of_mode(T p0, T p1, T p2, T& r, T& g, T& b) {
    static_assert(Mode < COLOUR_MODE_COUNT, "17 colour modes");
    if constexpr (Mode == 0) {  // Y, R-G, G-B
        g = Ops::sub(p0, Ops::quarter(Ops::sub(p1, p2)));
        r = Ops::add(p1, g), b = Ops::sub(g, p2);
    } else if constexpr (Mode == 1) {  // R, G, B
        r = p0, g = p1, b = p2;
    } else if constexpr (Mode == 2) {  // R, G, R-B
        r = p0, g = p1, b = Ops::sub(p0, p2);
    } else if constexpr (Mode == 3) {  // R, G, G-B
        r = p0, g = p1, b = Ops::sub(p1, p2);
    } else if constexpr (Mode == 4) {  // R, B, R-G
        r = p0, b = p1, g = Ops::sub(p0, p2);
    } else if constexpr (Mode == 5) {  // R, B, G-B
        r = p0, b = p1, g = Ops::add(p2, p1);
    } else if constexpr (Mode == 6) {  // G, B, R-G
        g = p0, b = p1, r = Ops::add(p2, p0);
    } else if constexpr (Mode == 7) {  // G, B, R-B
        g = p0, b = p1, r = Ops::add(p2, p1);
    } else if constexpr (Mode == 8) {  // R, R-G, R-B
        r = p0, g = Ops::sub(p0, p1), b = Ops::sub(p0, p2);
    } else if constexpr (Mode == 9) {  // G, R-G, R-B
        g = p0, r = Ops::add(p1, p0), b = Ops::sub(r, p2);
    } else if constexpr (Mode == 10) {  // B, R-G, R-B
        b = p0, r = Ops::add(p2, p0), g = Ops::sub(r, p1);
    } else if constexpr (Mode == 11) {  // R, R-G, G-B
        r = p0, g = Ops::sub(p0, p1), b = Ops::sub(g, p2);
    } else if constexpr (Mode == 12) {  // G, R-G, G-B
        g = p0, r = Ops::add(p1, p0), b = Ops::sub(p0, p2);
    } else if constexpr (Mode == 13) {  // B, R-G, G-B
        b = p0, g = Ops::add(p2, p0), r = Ops::add(p1, g);
    } else if constexpr (Mode == 14) {  // R, R-B, G-B
        r = p0, b = Ops::sub(p0, p1), g = Ops::add(p2, b);
    } else if constexpr (Mode == 15) {  // G, R-B, G-B
        g = p0, b = Ops::sub(p0, p2), r = Ops::add(p1, b);
    } else {  // B, R-B, G-B
        b = p0, r = Ops::add(p1, p0), g = Ops::add(p2, p0);
    }
}

// Calls f(std::integral_constant<uint32_t, mode>) for a run-time mode < 17.
template <typename F>
inline bool with_colour_mode(uint32_t mode, const F& f) {
    switch (mode) {
#define TOVRA_MODE_CASE(m) \
    case m:                \
        return f(std::integral_constant<uint32_t, m>());
        // One case per mode (the tool would indent each line as the last one continued).
        // clang-format off
        TOVRA_MODE_CASE(0)
        TOVRA_MODE_CASE(1) TOVRA_MODE_CASE(2) TOVRA_MODE_CASE(3) TOVRA_MODE_CASE(4)
        TOVRA_MODE_CASE(5) TOVRA_MODE_CASE(6) TOVRA_MODE_CASE(7) TOVRA_MODE_CASE(8)
        TOVRA_MODE_CASE(9) TOVRA_MODE_CASE(10) TOVRA_MODE_CASE(11) TOVRA_MODE_CASE(12)
        TOVRA_MODE_CASE(13) TOVRA_MODE_CASE(14) TOVRA_MODE_CASE(15) TOVRA_MODE_CASE(16)
#undef TOVRA_MODE_CASE
        default:
            return false;
        // clang-format on
    }
}

}  // namespace tovra
