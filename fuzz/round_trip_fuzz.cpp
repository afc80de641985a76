// Arbitrary bytes shaped into a small image must survive encode -> decode.
// Byte 0 picks the kind (1..4 channels: gray, gray + alpha, colour, colour +
// alpha), bytes 1 and 2 the size (1..72 each); the rest, repeated, fills the
// samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tovra/tovra.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    tovra::ImageInfo info;
    info.channels = 1 + data[0] % 4u;
    info.width = 1 + data[1] % 72u;
    info.height = 1 + data[2] % 72u;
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
