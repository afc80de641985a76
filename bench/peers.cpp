/*
 * Runs the QOI, PNG and JPEG-LS libraries behind one calling pattern, so that their speed and size
 * can be compared. An encoder turns a RawImage into file bytes in the caller's vector, and a
 * decoder turns such bytes into a DecodedImage. Both read the monotonic clock around the library's
 * work and return a TimedRun with the seconds, the output size and whether it succeeded. Callers
 * must look at ok before using the output, which a failed run may leave old or partly set.
 * same_image then tells whether a decoded image equals its source.
 */
#include "peers.hpp"

#include <charls/charls.h>
#include <qoi.h>
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace bench {

// Unlike wall-clock time, this clock is not set back or forward by date changes. Its start is
// arbitrary, so only differences between two readings mean anything.
double monotonic_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

namespace {

// Replaces what out held and reuses its capacity where that suffices. The callers free the
// library's buffer afterwards, so the bytes must be copied first.
void keep_copy(const void* data, size_t bytes, std::vector<uint8_t>& out) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.assign(p, p + bytes);
}

}  // namespace

bool same_image(const DecodedImage& decoded, const RawImage& image) {
    // The size tests come first and stop the chain, so memcmp runs only when both buffers hold
    // image.bytes() bytes.
    return decoded.width == image.width && decoded.height == image.height &&
           decoded.channels == image.channels && decoded.samples.size() == image.bytes() &&
           std::memcmp(decoded.samples.data(), image.samples, image.bytes()) == 0;
}

// ---- QOI -------------------------------------------------------------------

bool qoi_supports(const RawImage& image) {
    return image.channels == 3;
}

TimedRun encode_qoi(const RawImage& image, std::vector<uint8_t>& out) {
    TimedRun result;
    // An unsupported image returns the untouched default result and leaves out as it was.
    if (!qoi_supports(image)) return result;
    const qoi_desc desc = {image.width, image.height, 3, QOI_SRGB};
    int length = 0;
    const double start = monotonic_seconds();
    void* encoded = qoi_encode(image.samples, &desc, &length);
    // The clock stops before the copy into out, so that copy is not charged to QOI.
    result.seconds = monotonic_seconds() - start;
    if (encoded == nullptr) return result;
    keep_copy(encoded, size_t(length), out);
    std::free(encoded);
    result.ok = true;
    result.bytes = size_t(length);
    return result;
}

// qoi_decode allocates its output, as qoi_encode does; that allocation is
// part of the call and so of the time.
TimedRun decode_qoi(const std::vector<uint8_t>& file, DecodedImage& out) {
    TimedRun result;
    qoi_desc desc;
    const double start = monotonic_seconds();
    // The final 3 asks for three channels whatever the file's header says, which is why the copy
    // below uses 3 and not desc.channels.
    void* decoded = qoi_decode(file.data(), int(file.size()), &desc, 3);
    result.seconds = monotonic_seconds() - start;
    if (decoded == nullptr) return result;
    out.width = desc.width;
    out.height = desc.height;
    out.channels = 3;
    keep_copy(decoded, size_t(desc.width) * desc.height * 3, out.samples);
    std::free(decoded);
    result.ok = true;
    result.bytes = out.samples.size();
    return result;
}

// ---- PNG through libspng -----------------------------------------------------

TimedRun encode_png(const RawImage& image, int zlib_level, std::vector<uint8_t>& out) {
    TimedRun result;
    // Zeroed fields matter: the compression, filter and interlace methods not set below stay 0,
    // which for interlacing means none.
    spng_ihdr ihdr = {};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = image.channels == 3 ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_GRAYSCALE;

    const double start = monotonic_seconds();
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Without this option spng keeps no buffer for spng_get_png_buffer to hand out.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, zlib_level);
    spng_set_ihdr(ctx, &ihdr);
    // SPNG_FMT_PNG takes the samples in the layout the header describes, with no conversion.
    // Finalizing writes the closing chunk, so the buffer is a complete file.
    int error =
        spng_encode_image(ctx, image.samples, image.bytes(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t length = 0;
    // Ownership of the buffer passes to the caller, so it outlives the context freed next. The
    // call can also set error, hence the double test below.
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

// Context creation to the decoded image, in spng's default settings (CRCs
// checked), into the reused buffer.
TimedRun decode_png(const std::vector<uint8_t>& file, DecodedImage& out) {
    TimedRun result;
    const double start = monotonic_seconds();
    spng_ctx* ctx = spng_ctx_new(0);
    spng_ihdr ihdr = {};
    size_t decoded_bytes = 0;
    // Each step needs the one before it, and the chain stops at the first failure, leaving
    // decoded_bytes at 0.
    bool ok = spng_set_png_buffer(ctx, file.data(), file.size()) == 0 &&
              spng_get_ihdr(ctx, &ihdr) == 0 &&
              spng_decoded_image_size(ctx, SPNG_FMT_PNG, &decoded_bytes) == 0;
    if (ok) {
        out.samples.resize(decoded_bytes);
        ok = spng_decode_image(ctx, out.samples.data(), out.samples.size(), SPNG_FMT_PNG, 0) == 0;
    }
    spng_ctx_free(ctx);
    result.seconds = monotonic_seconds() - start;
    // These are set even on failure. If the header was not read, ihdr is still zero and colour
    // type 0 is grayscale, giving a 0 x 0 image with 1 channel.
    out.width = ihdr.width;
    out.height = ihdr.height;
    // Other colour types, such as palette or alpha, give 0 channels, so same_image rejects them
    // against a gray or RGB source.
    out.channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR   ? 3
                   : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ? 1
                                                                  : 0;
    result.ok = ok;
    result.bytes = ok ? decoded_bytes : 0;
    return result;
}

// ---- JPEG-LS through CharLS ----------------------------------------------------

TimedRun encode_jpegls(const RawImage& image, std::vector<uint8_t>& out) {
    TimedRun result;
    try {
        const charls::frame_info frame{image.width, image.height, 8, int32_t(image.channels)};
        // Colour samples lie pixel by pixel in memory, which is sample interleaving. A single
        // component has nothing to interleave.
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
        // Cuts the vector from the estimated size to the bytes actually written.
        out.resize(result.bytes);
    } catch (const charls::jpegls_error&) {
        // If encoding throws, the trim above is skipped and out keeps its estimated size.
        result.ok = false;
    }
    return result;
}

// Reading the header, sizing the reused buffer and decoding are all timed:
// the decoder learns the size only from the file.
TimedRun decode_jpegls(const std::vector<uint8_t>& file, DecodedImage& out) {
    TimedRun result;
    try {
        const double start = monotonic_seconds();
        // The true makes the constructor read the header, which frame_info and destination_size
        // depend on.
        charls::jpegls_decoder decoder(file.data(), file.size(), true);
        const charls::frame_info& frame = decoder.frame_info();
        out.samples.resize(decoder.destination_size());
        decoder.decode(out.samples.data(), out.samples.size());
        result.seconds = monotonic_seconds() - start;
        out.width = frame.width;
        out.height = frame.height;
        out.channels = uint32_t(frame.component_count);
        result.ok = true;
        result.bytes = out.samples.size();
    } catch (const charls::jpegls_error&) {
        result.ok = false;
    }
    return result;
}

}  // namespace bench
