// Arbitrary bytes shaped into a small image must survive encode -> decode.
// Byte 0 picks the kind (bits 0..1: 1..4 channels, gray, gray + alpha,
// colour, colour + alpha; bit 2: deep samples, of 9 + (byte 0 >> 3) % 8 bits,
// and with bit 7 also in the top of 16 bits; 8-bit samples in layout 1 with
// bit 3, else in layout 2), bytes 1 and 2 the size (1..72 each); the rest,
// repeated, fills the samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tovra/tovra.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    tovra::ImageInfo info;
    info.channels = 1 + data[0] % 4u;
    info.width = 1 + data[1] % 72u;
    info.height = 1 + data[2] % 72u;
    const bool deep = (data[0] & 4u) != 0;
    std::vector<uint8_t> samples(size_t(info.width) * info.height * info.channels * (deep ? 2 : 1));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = data[3 + i % (size - 3)];
    if (deep) {
        const uint32_t bits = 9 + (data[0] >> 3) % 8u;
        const bool top = (data[0] & 0x80u) != 0;
        info.bits_per_sample = top ? 16 : bits;
        for (size_t i = 0; i < samples.size(); i += 2) {
            uint16_t v = uint16_t((samples[i] | samples[i + 1] << 8) & ((1u << bits) - 1));
            if (top) v = uint16_t(v << (16 - bits));
            std::memcpy(&samples[i], &v, 2);
        }
    }

    tovra::EncodeOptions options;
    if (!deep && (data[0] & 8u) != 0) options.layout = 1;
    std::vector<uint8_t> file, decoded;
    if (tovra::encode_image(info, samples.data(), samples.size(), file, options) !=
        tovra::Status::ok)
        std::abort();
    tovra::ImageInfo decoded_info;
    if (tovra::decode_image(file.data(), file.size(), decoded_info, decoded) != tovra::Status::ok ||
        decoded != samples)
        std::abort();
    return 0;
}
