// PNG read through libspng: 8-bit gray and RGB as they are, everything else
// expanded by libspng to 8-bit RGBA and reduced here to what it holds.
#include <spng.h>

#include <memory>
#include <new>
#include <string>

#include "picture.hpp"

namespace tovra::cli {
namespace {

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

std::string png_error(const char* what, int code) {
    return std::string(what) + ": " + spng_strerror(code);
}

const char* colour_type_name(uint8_t type) {
    switch (type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            return "gray";
        case SPNG_COLOR_TYPE_TRUECOLOR:
            return "RGB";
        case SPNG_COLOR_TYPE_INDEXED:
            return "palette";
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            return "gray with alpha";
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            return "RGBA";
    }
    return "unknown";
}

bool palette_is_gray(spng_ctx* ctx) {
    spng_plte plte;
    if (spng_get_plte(ctx, &plte) != 0) return false;
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
        const spng_plte_entry& e = plte.entries[i];
        if (e.red != e.green || e.green != e.blue) return false;
    }
    return true;
}

}  // namespace

std::string png_dropped_chunks(spng_ctx* ctx) {
    std::string names;
    auto note = [&](bool present, const char* name) {
        if (present) names += (names.empty() ? "" : ", ") + std::string(name);
    };
    spng_iccp iccp;
    double gamma = 0;
    spng_chrm chrm;
    uint8_t intent = 0;
    spng_exif exif;
    note(spng_get_iccp(ctx, &iccp) == 0, "iCCP");
    note(spng_get_gama(ctx, &gamma) == 0, "gAMA");
    note(spng_get_chrm(ctx, &chrm) == 0, "cHRM");
    note(spng_get_srgb(ctx, &intent) == 0, "sRGB");
    uint32_t texts = 0;
    if (spng_get_text(ctx, nullptr, &texts) == 0 && texts > 0) {
        std::unique_ptr<spng_text[]> text(new spng_text[texts]);
        bool seen[4] = {};
        if (spng_get_text(ctx, text.get(), &texts) == 0)
            for (uint32_t i = 0; i < texts; ++i)
                if (text[i].type >= 1 && text[i].type <= 3) seen[text[i].type] = true;
        note(seen[SPNG_TEXT], "tEXt");
        note(seen[SPNG_ZTXT], "zTXt");
        note(seen[SPNG_ITXT], "iTXt");
    }
    note(spng_get_exif(ctx, &exif) == 0, "eXIf");
    return names.empty() ? names : names + " not kept: the format holds the pixels only";
}

namespace {

struct Layout {
    int format;         // SPNG_FMT_*
    uint32_t channels;  // of the decoded samples
};

// Decodes straight to the image's own layout where libspng can, else to RGBA.
Layout decoded_layout(spng_ctx* ctx, const spng_ihdr& ihdr) {
    spng_trns trns;
    const bool has_trns = spng_get_trns(ctx, &trns) == 0;
    if (!has_trns && ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) return {SPNG_FMT_G8, 1};
    if (!has_trns && ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR) return {SPNG_FMT_RGB8, 3};
    if (!has_trns && ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) return {SPNG_FMT_RGB8, 3};
    return {SPNG_FMT_RGBA8, 4};
}

// RGBA to gray or RGB: the colours of a gray source, palette or not, are gray.
std::string reduce_rgba(std::vector<uint8_t>& samples, bool gray, const char* source,
                        const ReadSettings& settings) {
    if (gray) {
        const size_t pixels = samples.size() / 4;
        for (size_t i = 0; i < pixels; ++i)
            samples[i * 2] = samples[i * 4], samples[i * 2 + 1] = samples[i * 4 + 3];
        samples.resize(pixels * 2);
        return remove_alpha(samples, 1, source, settings);
    }
    return remove_alpha(samples, 3, source, settings);
}

void rgb_to_gray(std::vector<uint8_t>& samples) {
    const size_t pixels = samples.size() / 3;
    for (size_t i = 0; i < pixels; ++i) samples[i] = samples[i * 3];
    samples.resize(pixels);
}

}  // namespace

ReadReport read_png(const uint8_t* data, size_t size, const ReadSettings& settings,
                    Picture& picture) {
    ReadReport report;
    Context ctx(spng_ctx_new(0));
    if (!ctx) return {"not enough memory", {}};
    spng_set_chunk_limits(ctx.get(), PNG_CHUNK_LIMIT, PNG_CHUNK_LIMIT);
    spng_set_png_buffer(ctx.get(), data, size);
    spng_ihdr ihdr;
    if (const int e = spng_get_ihdr(ctx.get(), &ihdr)) return {png_error("bad PNG header", e), {}};
    if (ihdr.bit_depth == 16)
        return {"has 16-bit samples (" + std::string(colour_type_name(ihdr.color_type)) +
                    "); only 8 bits per sample are supported: convert it first, for example "
                    "with `convert IN -depth 8 OUT.png` or `pngtopam IN | pamdepth 255`",
                {}};
    report.error = check_picture_size(ihdr.width, ihdr.height);
    if (!report.error.empty()) return report;

    const bool gray_source =
        ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
        ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
        (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED && palette_is_gray(ctx.get()));
    const Layout layout = decoded_layout(ctx.get(), ihdr);
    size_t bytes = 0;
    if (const int e = spng_decoded_image_size(ctx.get(), layout.format, &bytes))
        return {png_error("cannot decode the PNG", e), {}};
    try {
        picture.samples.resize(bytes);
    } catch (const std::bad_alloc&) {
        return {"not enough memory for " + std::to_string(bytes) + " bytes of samples", {}};
    }
    if (const int e = spng_decode_image(ctx.get(), picture.samples.data(), bytes, layout.format,
                                        SPNG_DECODE_TRNS))
        return {png_error("damaged PNG", e), {}};
    // The chunks after the image data, to the end: a cut file is refused, and
    // text after the pixels is seen.
    if (const int e = spng_decode_chunks(ctx.get())) return {png_error("damaged PNG", e), {}};

    if (layout.channels == 4) {
        spng_trns trns;
        const bool alpha_channel = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                                   ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
        const char* source = alpha_channel                          ? "alpha channel"
                             : spng_get_trns(ctx.get(), &trns) == 0 ? "tRNS chunk"
                                                                    : "alpha";
        report.error = reduce_rgba(picture.samples, gray_source, source, settings);
        if (!report.error.empty()) return report;
    } else if (gray_source && layout.channels == 3) {
        rgb_to_gray(picture.samples);
    }
    const uint32_t channels = gray_source ? 1 : 3;
    picture.info.width = ihdr.width;
    picture.info.height = ihdr.height;
    picture.info.channels = channels;
    const std::string dropped = png_dropped_chunks(ctx.get());
    if (!dropped.empty()) report.warnings.push_back(dropped);
    return report;
}

}  // namespace tovra::cli
