// PNG read through libspng into the kind that keeps every pixel exactly:
// gray and RGB as they are, an alpha channel or a tRNS chunk as alpha, a
// palette as gray or RGB (its transparency as alpha), each index checked
// against the palette. Rows are stored as they are decoded, so a file whose
// header claims more than its data holds fails before memory is taken for it.
#include <spng.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "picture.hpp"
#include "png_chunks.hpp"

namespace tovra::cli {
namespace {

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Memory reserved before the first row: enough for most images to need no
// copy as they grow, little beside a tiny file's claim.
constexpr size_t FIRST_RESERVE = size_t(16) << 20;

// Where libspng's errors are told apart: the file, for the chunk it names.
struct Damage {
    const uint8_t* data;
    size_t size;
    const PngChunkSurvey& survey;
    std::string operator()(int code) const { return png_damage(code, data, size, survey); }
};

Context open_context(const uint8_t* data, size_t size) {
    Context ctx(spng_ctx_new(0));
    if (!ctx) return ctx;
    spng_set_chunk_limits(ctx.get(), PNG_CHUNK_LIMIT, PNG_CHUNK_LIMIT);
    spng_set_png_buffer(ctx.get(), data, size);
    return ctx;
}

// A palette with its transparency: RGBA per entry.
struct Palette {
    uint32_t entries = 0;
    uint8_t rgba[256][4] = {};
    bool gray = true;
};

// The palette and its transparency; libspng's error, or 0 (also when there is none).
int read_palette(spng_ctx* ctx, Palette& p) {
    spng_plte plte;
    spng_trns trns;
    // The first call that reads past IHDR meets the damage before the image data.
    const int error = spng_get_plte(ctx, &plte);
    if (error == SPNG_ECHUNKAVAIL) return 0;
    if (error != 0) return error;
    const bool alpha = spng_get_trns(ctx, &trns) == 0;
    p.entries = plte.n_entries;
    for (uint32_t i = 0; i < p.entries; ++i) {
        const spng_plte_entry& e = plte.entries[i];
        p.rgba[i][0] = e.red, p.rgba[i][1] = e.green, p.rgba[i][2] = e.blue;
        p.rgba[i][3] = alpha && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
        p.gray = p.gray && e.red == e.green && e.green == e.blue;
    }
    return 0;
}

// How the rows are decoded and turned into the picture's.
struct Plan {
    int format = SPNG_FMT_PNG;  // what libspng decodes each row to
    int flags = 0;
    uint32_t channels = 0;             // of the picture
    const Palette* palette = nullptr;  // set: rows of indices, expanded here
    uint8_t index_bits = 8;
    // 16-bit samples: decoded by libspng into the machine's order (its
    // SPNG_FMT_PNG), and the tRNS colour turned into an alpha channel here
    // (channels counts it already).
    uint32_t sample_bytes = 1;
    bool trns_alpha = false;
};

// Pixels of `colours` words into pixels with one more, 0 where the pixel is
// the tRNS colour and 65535 elsewhere; from the end, in place.
void add_trns_alpha(spng_ctx* ctx, uint32_t colours, std::vector<uint8_t>& samples) {
    spng_trns trns = {};
    spng_get_trns(ctx, &trns);
    const uint16_t key[3] = {colours == 1 ? trns.gray : trns.red, trns.green, trns.blue};
    const size_t pixels = samples.size() / (2 * colours);
    samples.resize(pixels * 2 * (colours + 1));
    for (size_t p = pixels; p-- > 0;) {
        uint16_t px[4];
        std::memcpy(px, samples.data() + p * 2 * colours, 2 * colours);
        bool clear = true;
        for (uint32_t c = 0; c < colours; ++c) clear = clear && px[c] == key[c];
        px[colours] = clear ? 0 : 65535;
        std::memcpy(samples.data() + p * 2 * (colours + 1), px, 2 * (colours + 1));
    }
}

Plan plan_decoding(const spng_ihdr& ihdr, bool transparency, const Palette& palette) {
    Plan plan;
    // 16-bit samples stay 16-bit, kept exactly.
    const bool deep = ihdr.bit_depth == 16;
    plan.sample_bytes = deep ? 2 : 1;
    switch (ihdr.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            plan.format = deep ? SPNG_FMT_PNG : transparency ? SPNG_FMT_GA8 : SPNG_FMT_G8;
            plan.flags = transparency && !deep ? SPNG_DECODE_TRNS : 0;
            plan.trns_alpha = transparency && deep;
            plan.channels = transparency ? 2 : 1;
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR:
            plan.format = transparency && !deep ? SPNG_FMT_RGBA8 : SPNG_FMT_PNG;
            plan.flags = transparency && !deep ? SPNG_DECODE_TRNS : 0;
            plan.trns_alpha = transparency && deep;
            plan.channels = transparency ? 4 : 3;
            break;
        case SPNG_COLOR_TYPE_INDEXED:
            plan.palette = &palette;
            plan.index_bits = ihdr.bit_depth;
            plan.channels = (palette.gray ? 1 : 3) + (transparency ? 1 : 0);
            break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            plan.channels = 2;
            break;
        default:
            plan.channels = 4;
            break;
    }
    return plan;
}

// One row of palette indices (packed as the PNG stores them) into `out`; the
// refusal of the first index beyond the palette, or "".
std::string expand_indices(const uint8_t* indices, const Plan& plan, uint32_t width, uint32_t y,
                           uint8_t* out) {
    const Palette& p = *plan.palette;
    const uint32_t bits = plan.index_bits, per_byte = 8 / bits, mask = (1u << bits) - 1;
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t shift = 8 - bits - (x % per_byte) * bits;
        const uint32_t index = (uint32_t(indices[x / per_byte]) >> shift) & mask;
        if (index >= p.entries)
            return "damaged PNG: pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                   ") has palette index " + std::to_string(index) + " of a palette of " +
                   std::to_string(p.entries) + " entries";
        const uint8_t* e = p.rgba[index];
        if (p.gray) {
            *out++ = e[0];
        } else {
            *out++ = e[0], *out++ = e[1], *out++ = e[2];
        }
        if (plan.channels == 2 || plan.channels == 4) *out++ = e[3];
    }
    return {};
}

bool grow(std::vector<uint8_t>& samples, size_t bytes, std::string& error) {
    try {
        samples.resize(bytes);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for " + std::to_string(bytes) + " bytes of samples";
        return false;
    }
    return true;
}

// Decoding rows in file order, each stored when it has arrived.
std::string decode_rows(spng_ctx* ctx, const spng_ihdr& ihdr, const Plan& plan, size_t decoded_row,
                        const Damage& damage, Picture& picture) {
    const size_t row =
        size_t(ihdr.width) * (plan.channels - (plan.trns_alpha ? 1 : 0)) * plan.sample_bytes;
    const size_t total = row * ihdr.height;
    std::vector<uint8_t> scratch(plan.palette ? decoded_row : 0);
    std::string error;
    try {
        picture.samples.reserve(std::min(total, FIRST_RESERVE));
    } catch (const std::bad_alloc&) {
        return "not enough memory for the first rows";
    }
    for (uint32_t y = 0; y < ihdr.height; ++y) {
        if (!grow(picture.samples, row * (y + 1), error)) return error;
        uint8_t* out = picture.samples.data() + row * y;
        const int e = spng_decode_row(ctx, plan.palette ? scratch.data() : out, decoded_row);
        if (e != 0 && e != SPNG_EOI) return damage(e);
        if (plan.palette) {
            error = expand_indices(scratch.data(), plan, ihdr.width, y, out);
            if (!error.empty()) return error;
        }
    }
    return {};
}

// An interlaced image's rows come pass by pass, each touching rows all over
// the image: every scanline is decoded once into one buffer to prove the data
// holds them, before the whole image is decoded again into its memory.
std::string decode_interlaced(const uint8_t* data, size_t size, spng_ctx* ctx,
                              const spng_ihdr& ihdr, const Plan& plan, size_t decoded_row,
                              const Damage& damage, Picture& picture) {
    std::vector<uint8_t> scanline(decoded_row);
    for (int e = 0; e != SPNG_EOI;) {
        e = spng_decode_scanline(ctx, scanline.data(), scanline.size());
        if (e != 0 && e != SPNG_EOI) return damage(e);
    }
    Context again = open_context(data, size);
    std::vector<uint8_t> decoded;
    std::string error;
    if (!again || !grow(decoded, decoded_row * ihdr.height, error))
        return error.empty() ? "not enough memory" : error;
    if (const int e =
            spng_decode_image(again.get(), decoded.data(), decoded.size(), plan.format, plan.flags))
        return damage(e);
    if (!plan.palette) {
        picture.samples = std::move(decoded);
        return {};
    }
    const size_t row = size_t(ihdr.width) * plan.channels;
    if (!grow(picture.samples, row * ihdr.height, error)) return error;
    for (uint32_t y = 0; y < ihdr.height; ++y) {
        error = expand_indices(decoded.data() + decoded_row * y, plan, ihdr.width, y,
                               picture.samples.data() + row * y);
        if (!error.empty()) return error;
    }
    return {};
}

}  // namespace

ReadReport read_png(const uint8_t* data, size_t size, const ReadSettings& settings,
                    Picture& picture) {
    ReadReport report;
    Context ctx = open_context(data, size);
    if (!ctx) return {"not enough memory", {}, {}};
    spng_ihdr ihdr;
    if (const int e = spng_get_ihdr(ctx.get(), &ihdr))
        return {std::string("bad PNG header: ") + spng_strerror(e), {}, {}};
    report.error = check_picture_size(ihdr.width, ihdr.height);
    if (!report.error.empty()) return report;
    const PngChunkSurvey survey = survey_png_chunks(data, size, ihdr.color_type);
    report.error = survey.error.empty() ? check_image_data_size(survey, ihdr.width, ihdr.height,
                                                                ihdr.bit_depth, ihdr.color_type)
                                        : survey.error;
    if (!report.error.empty()) return report;

    const Damage damage{data, size, survey};
    size_t decoded_bytes = 0;
    Palette palette;
    if (const int e = read_palette(ctx.get(), palette)) return {damage(e), {}, {}};
    const Plan plan = plan_decoding(ihdr, survey.transparency, palette);
    if (const int e = spng_decoded_image_size(ctx.get(), plan.format, &decoded_bytes))
        return {damage(e), {}, {}};
    if (const int e = spng_decode_image(ctx.get(), nullptr, 0, plan.format,
                                        plan.flags | SPNG_DECODE_PROGRESSIVE))
        return {damage(e), {}, {}};
    const size_t decoded_row = decoded_bytes / ihdr.height;
    report.error =
        ihdr.interlace_method
            ? decode_interlaced(data, size, ctx.get(), ihdr, plan, decoded_row, damage, picture)
            : decode_rows(ctx.get(), ihdr, plan, decoded_row, damage, picture);
    if (!report.error.empty()) return report;
    if (plan.trns_alpha) add_trns_alpha(ctx.get(), plan.channels - 1, picture.samples);
    // The chunks after the image data, to the end: a cut file is refused, and
    // text after the pixels is seen.
    if (const int e = spng_decode_chunks(ctx.get())) return {damage(e), {}, {}};
    report.error = check_image_data_end(
        data, size, survey,
        {ihdr.width, ihdr.height, ihdr.bit_depth, ihdr.color_type, ihdr.interlace_method});
    if (!report.error.empty()) return report;

    picture.info.width = ihdr.width;
    picture.info.height = ihdr.height;
    picture.info.channels = plan.channels;
    picture.info.bits_per_sample = plan.sample_bytes == 2 ? 16 : 8;
    picture.info.maxval = plan.sample_bytes == 2 ? 65535 : 255;
    finish_picture(picture, settings);
    const bool keep_metadata = settings.keep_metadata || picture.info.bits_per_sample > 8;
    if (keep_metadata) picture.metadata = read_png_metadata(ctx.get());
    DroppedChunks dropped = describe_dropped_chunks(ctx.get(), survey, keep_metadata);
    report.warnings = std::move(dropped.warnings);
    report.listing = std::move(dropped.listing);
    return report;
}

}  // namespace tovra::cli
