/*
 * Returns 0 when argc is 3, otherwise prints a banner and returns 1.
 */
#include "app/encoder_app.hpp"

#include <cstdio>

#include "format/format.hpp"

namespace tovra {

int run_encoder(int argc, char**) {
    if (argc != 3) {
        std::printf("%s Encoder\n", BANNER_TEXT);
        return 1;
    }
    return 0;
}

}  // namespace tovra
