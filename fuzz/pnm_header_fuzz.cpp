// Arbitrary bytes as the start of a PNM file: the header reader must refuse or
// accept within the limits, never read outside the probe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "reference/pnm_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that the address sanitizer sees any overread.
    const size_t n = size < tovra::PNM_PROBE_BYTES ? size : tovra::PNM_PROBE_BYTES;
    std::unique_ptr<uint8_t[]> probe(new uint8_t[n]);
    std::memcpy(probe.get(), data, n);
    tovra::ImageInfo info;
    size_t offset = 0;
    if (tovra::parse_pnm_header(probe.get(), n, info, offset) == tovra::ToolStatus::ok) {
        const bool sizes_ok =
            info.width >= 9 && info.width <= 65535 && info.height >= 9 && info.height <= 65535;
        if (!sizes_ok || offset > n || (info.channels != 1 && info.channels != 3)) std::abort();
    }
    return 0;
}
