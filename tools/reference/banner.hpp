// The first line of the reference tools' usage text; each tool adds its name.
#pragma once

namespace tovra {

inline constexpr char BANNER_TEXT[] = "TOVRA 0.7.2 - Single Thread";

}  // namespace tovra
