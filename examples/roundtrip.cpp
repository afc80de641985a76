// Compresses an image held in memory and decompresses it again, the way a
// program that links the codec library does it:
//
//   tovra::ImageInfo info;  (width, height, channels: 1 gray, 3 colour)
//   tovra::encode_image(info, samples, sample_bytes, compressed)
//   tovra::decode_image(compressed.data(), compressed.size(), info, samples)
//
// Both return a tovra::Status; tovra::status_message() gives its text.
#include <cstdint>
#include <cstdio>
#include <tovra/tovra.hpp>
#include <vector>

namespace {

// A colour test picture: smooth gradients with a little noise, 3 bytes a pixel (R, G, B).
std::vector<uint8_t> make_picture(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const uint32_t jitter = (noise >> 16) & 7u;
            uint8_t* pixel = &rgb[(size_t(y) * width + x) * 3];
            pixel[0] = static_cast<uint8_t>((x * 255u / width + jitter) & 0xFFu);
            pixel[1] = static_cast<uint8_t>((y * 255u / height + jitter) & 0xFFu);
            pixel[2] = static_cast<uint8_t>(((x + y) / 4u + jitter) & 0xFFu);
        }
    }
    return rgb;
}

}  // namespace

int main() {
    tovra::ImageInfo info;
    info.width = 320;
    info.height = 240;
    info.channels = 3;
    const std::vector<uint8_t> picture = make_picture(info.width, info.height);

    std::vector<uint8_t> compressed;  // a complete compressed file
    tovra::Status status = tovra::encode_image(info, picture.data(), picture.size(), compressed);
    if (status != tovra::Status::ok) {
        std::printf("encode failed: %s\n", tovra::status_message(status));
        return 1;
    }

    tovra::ImageInfo decoded_info;
    std::vector<uint8_t> decoded;
    status = tovra::decode_image(compressed.data(), compressed.size(), decoded_info, decoded);
    if (status != tovra::Status::ok) {
        std::printf("decode failed: %s\n", tovra::status_message(status));
        return 1;
    }

    const bool same = decoded_info.width == info.width && decoded_info.height == info.height &&
                      decoded_info.channels == info.channels && decoded == picture;
    std::printf("%ux%u colour image: %zu bytes -> %zu bytes compressed, decoded %s\n",
                static_cast<unsigned>(info.width), static_cast<unsigned>(info.height),
                picture.size(), compressed.size(), same ? "identically" : "DIFFERENTLY");
    return same ? 0 : 1;
}
