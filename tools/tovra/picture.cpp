#include "picture.hpp"

#include <cstring>

#include "format/format.hpp"

namespace tovra::cli {

FileKind detect_kind(const uint8_t* data, size_t size) noexcept {
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, png_signature, 8) == 0) return FileKind::png;
    if (size >= FILE_SIGNATURE_BYTES &&
        std::memcmp(data, FILE_SIGNATURE, FILE_SIGNATURE_BYTES) == 0)
        return FileKind::tovra;
    if (size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7') {
        const uint8_t c = data[2];
        if (c == ' ' || (c >= '\t' && c <= '\r') || c == '#') return FileKind::netpbm;
    }
    return FileKind::other;
}

std::string check_picture_size(uint64_t width, uint64_t height) {
    if (width >= MIN_IMAGE_SIDE && height >= MIN_IMAGE_SIDE && width <= MAX_IMAGE_SIDE &&
        height <= MAX_IMAGE_SIDE)
        return {};
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; width and height must each lie in 9..65535";
}

std::string remove_alpha(std::vector<uint8_t>& samples, uint32_t colour_channels,
                         const char* source, const ReadSettings& settings) {
    const size_t stride = colour_channels + 1, pixels = samples.size() / stride;
    size_t transparent = 0;
    for (size_t i = 0; i < pixels; ++i) transparent += samples[i * stride + colour_channels] != 255;
    if (transparent != 0 && !settings.drop_alpha)
        return "has transparency (" + std::string(source) + ", " + std::to_string(transparent) +
               " of " + std::to_string(pixels) +
               " pixels not opaque), which the format does not hold; "
               "--drop-alpha keeps the colours without it";
    uint8_t* out = samples.data();
    for (size_t i = 0; i < pixels; ++i)
        for (uint32_t c = 0; c < colour_channels; ++c) *out++ = samples[i * stride + c];
    samples.resize(pixels * colour_channels);
    return {};
}

ReadReport read_picture(const uint8_t* data, size_t size, const ReadSettings& settings,
                        Picture& picture) {
    switch (detect_kind(data, size)) {
        case FileKind::png:
            return read_png(data, size, settings, picture);
        case FileKind::netpbm:
            return read_netpbm(data, size, settings, picture);
        case FileKind::tovra:
            return {"is already a TOVRA file", {}};
        case FileKind::other:
            break;
    }
    return {"is not a PNG, PNM or PAM image", {}};
}

std::string pnm_header(const ImageInfo& info) {
    return std::string(info.channels == 3 ? "P6" : "P5") + "\n" + std::to_string(info.width) + " " +
           std::to_string(info.height) + "\n255\n";
}

}  // namespace tovra::cli
