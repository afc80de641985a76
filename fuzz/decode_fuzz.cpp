// Arbitrary bytes as a compressed file: the decoder must refuse or decode,
// never crash, hang or touch memory outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tovra/tovra.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tovra::ImageInfo info;
    std::vector<uint8_t> samples;
    if (tovra::decode_image(data, size, info, samples) == tovra::Status::ok &&
        samples.size() != size_t(info.width) * info.height * info.channels)
        std::abort();
    return 0;
}
