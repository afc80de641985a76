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
    if (width >= 1 && height >= 1 && width <= MAX_IMAGE_SIDE && height <= MAX_IMAGE_SIDE) return {};
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; width and height must each lie in 1..65535";
}

bool codec_takes(const ImageInfo& info) {
    return validate_image_info(info) == Status::ok;
}

bool streams_as_is(const ImageInfo& info, const ReadSettings& settings) {
    return codec_takes(info) && !(settings.drop_alpha && has_alpha_channel(info.channels));
}

namespace {

// Samples with one alpha byte after each pixel's `colour_channels` bytes, in
// place into `samples` without the alpha bytes. Transparency anywhere is an
// error naming `source`, unless settings.drop_alpha.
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

}  // namespace

std::string finish_picture(Picture& picture, const ReadSettings& settings,
                           const char* alpha_source) {
    ImageInfo& info = picture.info;
    if (has_alpha_channel(info.channels) && (settings.drop_alpha || !codec_takes(info))) {
        const uint32_t colours = info.channels - 1;
        std::string error = remove_alpha(picture.samples, colours, alpha_source, settings);
        if (!error.empty()) return error;
        info.channels = colours;
    }
    if (!codec_takes(info))
        return "the image is " + std::to_string(info.width) + " x " + std::to_string(info.height) +
               " pixels; width and height must each lie in 9..65535";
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
            return {"is already a TOVRA file", {}, {}};
        case FileKind::other:
            break;
    }
    return {"is not a PNG, PNM or PAM image", {}, {}};
}

std::string check_output_format(const ImageInfo& info, ImageFormat format) {
    if (format != ImageFormat::pnm || !has_alpha_channel(info.channels)) return {};
    return std::string("is ") + (info.channels == 2 ? "gray" : "RGB") +
           " with alpha, which PNM cannot hold: --format pam (or png) keeps the alpha";
}

std::string pnm_header(const ImageInfo& info) {
    return std::string(info.channels == 3 ? "P6" : "P5") + "\n" + std::to_string(info.width) + " " +
           std::to_string(info.height) + "\n255\n";
}

std::string pam_header(const ImageInfo& info) {
    static const char* const tuple_types[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB",
                                              "RGB_ALPHA"};
    return "P7\nWIDTH " + std::to_string(info.width) + "\nHEIGHT " + std::to_string(info.height) +
           "\nDEPTH " + std::to_string(info.channels) + "\nMAXVAL 255\nTUPLTYPE " +
           tuple_types[info.channels <= 4 ? info.channels : 0] + "\nENDHDR\n";
}

}  // namespace tovra::cli
