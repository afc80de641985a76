// Arbitrary bytes shaped into a small image must survive encode -> decode.
// Byte 0 picks gray or colour, bytes 1 and 2 the size (9..72 each); the rest,
// repeated, fills the samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tovra/tovra.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    tovra::ImageInfo info;
    const bool colour = data[0] & 1;
    info.channels = colour ? 3 : 1;
    info.width = 9 + data[1] % 64;
    info.height = 9 + data[2] % 64;
    std::vector<uint8_t> samples(size_t(info.width) * info.height * info.channels);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = data[3 + i % (size - 3)];

    std::vector<uint8_t> file, decoded;
    if (tovra::encode_image(info, samples.data(), samples.size(), file) != tovra::Status::ok)
        std::abort();
    tovra::ImageInfo decoded_info;
    if (tovra::decode_image(file.data(), file.size(), decoded_info, decoded) != tovra::Status::ok ||
        decoded != samples)
        std::abort();
    return 0;
}
