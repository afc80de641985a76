/*
 * Tells PNG, netpbm and TOVRA files apart by their first bytes and hands a file to the reader of
 * its kind, or says in one sentence why it is refused. After reading, finish_picture strips alpha
 * in place when the settings ask for it, under the same condition by which streams_as_is rules out
 * streaming. For output, check_output_format has to come before pnm_header, which has no way to
 * express alpha. Checks that return a string use the empty string for success.
 */
#include "picture.hpp"

#include <cstring>

namespace tovra::cli {

FileKind detect_kind(const uint8_t* data, size_t size) noexcept {
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The size test comes first, so memcmp reads 8 bytes only where there are 8.
    if (size >= 8 && std::memcmp(data, png_signature, 8) == 0) return FileKind::png;
    // Any other answer than not_tovra_file means the signature is there.
    ImageInfo info;
    if (read_info(data, size, info) != Status::not_tovra_file) return FileKind::tovra;
    // "P5" alone is not enough: white space (tab to carriage return, or a space) or a comment sign
    // must follow the digit, so text that begins "P5x" is of another kind.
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

bool streams_as_is(const ImageInfo& info, const ReadSettings& settings) {
    return !(settings.drop_alpha && has_alpha(info.channels));
}

// Needs info.channels and info.bits_per_sample to describe the samples as they lie in memory. A
// second call changes nothing, since the channels left carry no alpha.
void finish_picture(Picture& picture, const ReadSettings& settings) {
    ImageInfo& info = picture.info;
    if (!settings.drop_alpha || !has_alpha(info.channels)) return;
    const uint32_t colours = colour_channels(info.channels);
    // Deep samples take two bytes: 16-bit RGBA has a stride of 4 x 2 = 8, of which 3 x 2 = 6 bytes
    // are kept.
    const size_t bytes = info.bits_per_sample > 8 ? 2 : 1, stride = info.channels * bytes;
    const size_t pixels = picture.samples.size() / stride;
    uint8_t* out = picture.samples.data();
    // Source and target can overlap, hence memmove: in 8-bit RGBA, pixel 1 moves from bytes 4..6
    // to 3..5. Going forward is sound because the target never gets ahead of the pixel being read.
    for (size_t i = 0; i < pixels; ++i, out += colours * bytes)
        std::memmove(out, picture.samples.data() + i * stride, colours * bytes);
    picture.samples.resize(pixels * colours * bytes);
    info.channels = colours;
}

namespace {

// The kind of image a file of another format is, by its first bytes, or null.
const char* other_image_kind(const uint8_t* data, size_t size) {
    struct Signature {
        const char* kind;
        size_t offset;
        const char* bytes;
        size_t length;
    };
    // Lengths are given explicitly because the TIFF marks contain a zero byte, where strlen would
    // stop.
    static const Signature signatures[] = {
        {"JPEG", 0, "\xFF\xD8\xFF", 3},
        {"GIF", 0, "GIF87a", 6},
        {"GIF", 0, "GIF89a", 6},
        {"WebP", 8, "WEBP", 4},
        {"TIFF", 0, "II*\0", 4},
        {"TIFF", 0, "MM\0*", 4},
        {"BMP", 0, "BM", 2},
    };
    // The WebP mark sits at offset 8, so the size test that passed it (12 bytes) also covers the
    // four "RIFF" bytes compared at the start.
    for (const Signature& s : signatures)
        if (size >= s.offset + s.length && std::memcmp(data + s.offset, s.bytes, s.length) == 0 &&
            (std::strcmp(s.kind, "WebP") != 0 || std::memcmp(data, "RIFF", 4) == 0))
            return s.kind;
    return nullptr;
}

}  // namespace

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
    if (const char* kind = other_image_kind(data, size))
        return {std::string("is a ") + kind +
                    " image; tovra reads PNG, PNM and PAM: convert it first, for example "
                    "with `convert IN OUT.png` (ImageMagick)",
                {},
                {}};
    return {"is not a PNG, PNM or PAM image", {}, {}};
}

std::string check_output_format(const ImageInfo& info, ImageFormat format) {
    // A 16-bit PNG's samples reach 65535: other maxvals need netpbm's field.
    if (format == ImageFormat::png && info.bits_per_sample > 8 && info.maxval != 65535)
        return "has maxval " + std::to_string(info.maxval) +
               ", which PNG cannot hold: --format pnm (or pam) keeps it";
    // From here only PNM can refuse, and only for alpha; PAM takes each of the four channel
    // layouts.
    if (format != ImageFormat::pnm || !has_alpha(info.channels)) return {};
    return std::string("is ") + (info.channels == 2 ? "gray" : "RGB") +
           " with alpha, which PNM cannot hold: --format pam (or png) keeps the alpha";
}

// 255, or the maxval of deep samples.
static std::string maxval_text(const ImageInfo& info) {
    return std::to_string(info.bits_per_sample > 8 ? info.maxval : 255u);
}

std::string pnm_header(const ImageInfo& info) {
    return std::string(info.channels == 3 ? "P6" : "P5") + "\n" + std::to_string(info.width) + " " +
           std::to_string(info.height) + "\n" + maxval_text(info) + "\n";
}

std::string pam_header(const ImageInfo& info) {
    static const char* const tuple_types[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB",
                                              "RGB_ALPHA"};
    // The channel count indexes the tuple types, so 4 gives RGB_ALPHA; a count above 4 falls back
    // to entry 0, the empty name, and stays inside the table.
    return "P7\nWIDTH " + std::to_string(info.width) + "\nHEIGHT " + std::to_string(info.height) +
           "\nDEPTH " + std::to_string(info.channels) + "\nMAXVAL " + maxval_text(info) +
           "\nTUPLTYPE " + tuple_types[info.channels <= 4 ? info.channels : 0] + "\nENDHDR\n";
}

}  // namespace tovra::cli
