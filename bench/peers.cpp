#include "peers.hpp"

#include <charls/charls.h>
#include <qoi.h>
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace bench {

double monotonic_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

namespace {

bool same_samples(const void* decoded, size_t decoded_bytes, const RawImage& image) {
    return decoded_bytes == image.bytes() && std::memcmp(decoded, image.samples, decoded_bytes) == 0;
}

void keep_copy(const void* data, size_t bytes, std::vector<uint8_t>& out) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.assign(p, p + bytes);
}

}  // namespace

// ---- QOI -------------------------------------------------------------------

bool qoi_supports(const RawImage& image) { return image.channels == 3; }

TimedEncode encode_qoi(const RawImage& image, std::vector<uint8_t>& out) {
    TimedEncode result;
    if (!qoi_supports(image)) return result;
    const qoi_desc desc = {image.width, image.height, 3, QOI_SRGB};
    int length = 0;
    const double start = monotonic_seconds();
    void* encoded = qoi_encode(image.samples, &desc, &length);
    result.seconds = monotonic_seconds() - start;
    if (encoded == nullptr) return result;
    keep_copy(encoded, size_t(length), out);
    std::free(encoded);
    result.ok = true;
    result.bytes = size_t(length);
    return result;
}

bool qoi_decodes_to(const std::vector<uint8_t>& file, const RawImage& image) {
    qoi_desc desc;
    void* decoded = qoi_decode(file.data(), int(file.size()), &desc, 3);
    if (decoded == nullptr) return false;
    const bool same = desc.width == image.width && desc.height == image.height &&
                      same_samples(decoded, size_t(desc.width) * desc.height * 3, image);
    std::free(decoded);
    return same;
}

// ---- PNG through libspng -----------------------------------------------------

TimedEncode encode_png(const RawImage& image, int zlib_level, std::vector<uint8_t>& out) {
    TimedEncode result;
    spng_ihdr ihdr = {};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = image.channels == 3 ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_GRAYSCALE;

    const double start = monotonic_seconds();
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, zlib_level);
    spng_set_ihdr(ctx, &ihdr);
    int error = spng_encode_image(ctx, image.samples, image.bytes(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t length = 0;
    void* encoded = error == 0 ? spng_get_png_buffer(ctx, &length, &error) : nullptr;
    spng_ctx_free(ctx);
    result.seconds = monotonic_seconds() - start;

    if (encoded == nullptr || error != 0) return result;
    keep_copy(encoded, length, out);
    std::free(encoded);  // spng's default allocator is malloc
    result.ok = true;
    result.bytes = length;
    return result;
}

bool png_decodes_to(const std::vector<uint8_t>& file, const RawImage& image) {
    spng_ctx* ctx = spng_ctx_new(0);
    bool same = false;
    size_t decoded_bytes = 0;
    if (spng_set_png_buffer(ctx, file.data(), file.size()) == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_PNG, &decoded_bytes) == 0 && decoded_bytes == image.bytes()) {
        std::vector<uint8_t> decoded(decoded_bytes);
        same = spng_decode_image(ctx, decoded.data(), decoded.size(), SPNG_FMT_PNG, 0) == 0 &&
               same_samples(decoded.data(), decoded.size(), image);
    }
    spng_ctx_free(ctx);
    return same;
}

// ---- JPEG-LS through CharLS ----------------------------------------------------

TimedEncode encode_jpegls(const RawImage& image, std::vector<uint8_t>& out) {
    TimedEncode result;
    try {
        const charls::frame_info frame{image.width, image.height, 8, int32_t(image.channels)};
        const charls::interleave_mode interleave =
            image.channels == 3 ? charls::interleave_mode::sample : charls::interleave_mode::none;
        charls::jpegls_encoder encoder;
        encoder.frame_info(frame).interleave_mode(interleave);
        // Sized (and zero-filled) before the clock starts: only the encode is timed.
        out.resize(encoder.estimated_destination_size());
        const double start = monotonic_seconds();
        encoder.destination(out.data(), out.size());
        result.bytes = encoder.encode(image.samples, image.bytes());
        result.seconds = monotonic_seconds() - start;
        result.ok = true;
        out.resize(result.bytes);
    } catch (const charls::jpegls_error&) {
        result.ok = false;
    }
    return result;
}

bool jpegls_decodes_to(const std::vector<uint8_t>& file, const RawImage& image) {
    try {
        charls::jpegls_decoder decoder(file.data(), file.size(), true);
        const charls::frame_info& frame = decoder.frame_info();
        if (frame.width != image.width || frame.height != image.height) return false;
        std::vector<uint8_t> decoded(decoder.destination_size());
        decoder.decode(decoded.data(), decoded.size());
        return same_samples(decoded.data(), decoded.size(), image);
    } catch (const charls::jpegls_error&) {
        return false;
    }
}

}  // namespace bench
