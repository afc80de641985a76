// The tovra command through its executable, on fixtures written here: PNM and
// PAM headers as real producers write them, PNG kinds written with libspng.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "sprite_sheet.hpp"

namespace {

using tovra::test::Bytes;
using tovra::test::DECODER;
using tovra::test::ENCODER;
using tovra::test::file_exists;
using tovra::test::make_pnm;
using tovra::test::read_file;
using tovra::test::run_process;
using tovra::test::TempDir;
using tovra::test::write_file;

using tovra::test::entries;
using tovra::test::text_of;
using tovra::test::TOVRA;
using tovra::test::tovra_run;

// Runs tovra with standard input read from `input`.
tovra::test::ProcessResult tovra_run_with_input(const std::vector<std::string>& args,
                                                const std::string& input) {
    // With sh -c, the first word after the script becomes $0 and the rest become $@, so TOVRA is
    // the program run and args reach it unsplit, spaces included. exec replaces the shell, so the
    // status that comes back is tovra's own. The input path is pasted into the script between
    // double quotes, so it must hold no character that is special there, such as a quote, a dollar
    // sign or a backslash.
    std::vector<std::string> shell_args = {"-c", "exec \"$0\" \"$@\" < \"" + input + "\"", TOVRA};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return tovra::test::run_process("/bin/sh", shell_args);
}

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// ---- PNG fixtures ----------------------------------------------------------

struct PngSpec {
    // The defaults describe 8-bit RGB. Width, height and rows have no usable default and must be
    // set together, because rows has to hold exactly height packed rows of the given type and
    // depth.
    uint8_t colour_type = SPNG_COLOR_TYPE_TRUECOLOR;
    uint8_t bit_depth = 8;
    uint32_t width = 0, height = 0;
    Bytes rows;  // packed as PNG stores them, no filter bytes
    std::vector<spng_plte_entry> palette;
    std::vector<uint8_t> palette_alpha;  // tRNS of a palette image
    bool text_chunk = false;
};

// Builds a PNG in memory from the spec with libspng. The header is set first, the optional chunks
// next and the image data last, since libspng writes the chunks out when the image is encoded. A
// failed step is reported through EXPECT_EQ, so it shows up as a failure of the calling test.
Bytes encode_png(const PngSpec& spec) {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                       spng_ctx_free);
    // Makes libspng collect the file in its own buffer, which spng_get_png_buffer hands over
    // below. It has to be set before encoding starts.
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    // The three zeros are the compression method, the filter method and the interlace method: the
    // fixtures are not interlaced.
    spng_ihdr ihdr = {spec.width, spec.height, spec.bit_depth, spec.colour_type, 0, 0, 0};
    EXPECT_EQ(spng_set_ihdr(ctx.get(), &ihdr), 0);
    if (!spec.palette.empty()) {
        spng_plte plte = {};
        plte.n_entries = uint32_t(spec.palette.size());
        for (size_t i = 0; i < spec.palette.size(); ++i) plte.entries[i] = spec.palette[i];
        EXPECT_EQ(spng_set_plte(ctx.get(), &plte), 0);
    }
    // A tRNS chunk may be shorter than the palette, and PNG takes the entries beyond it as opaque.
    // With {255, 255, 0} and 16 colours, index 2 is transparent and indices 3 to 15 are opaque.
    if (!spec.palette_alpha.empty()) {
        spng_trns trns = {};
        trns.n_type3_entries = uint32_t(spec.palette_alpha.size());
        for (size_t i = 0; i < spec.palette_alpha.size(); ++i)
            trns.type3_alpha[i] = spec.palette_alpha[i];
        EXPECT_EQ(spng_set_trns(ctx.get(), &trns), 0);
    }
    if (spec.text_chunk) {
        spng_text text = {};
        std::snprintf(text.keyword, sizeof text.keyword, "Comment");
        text.type = SPNG_TEXT;
        static char words[] = "made by a test";  // read when the image is encoded
        text.text = words;
        // The length leaves out the terminating zero: 14 for this text, whose array has 15 bytes.
        text.length = sizeof words - 1;
        EXPECT_EQ(spng_set_text(ctx.get(), &text, 1), 0);
    }
    // SPNG_FMT_PNG means that the rows are already in the image's own type and depth, so packed
    // 1-, 2- and 4-bit rows go in unchanged. SPNG_ENCODE_FINALIZE adds the closing IEND chunk,
    // without which the file would be incomplete.
    EXPECT_EQ(spng_encode_image(ctx.get(), spec.rows.data(), spec.rows.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE),
              0);
    size_t length = 0;
    int error = 0;
    // The buffer now belongs to the caller and came from malloc, so it is copied into the result
    // and then released with free.
    void* png = spng_get_png_buffer(ctx.get(), &length, &error);
    Bytes file(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + length);
    std::free(png);
    return file;
}

struct DecodedPng {
    // 255 is no PNG colour type, so a file whose header cannot be read fails the comparison of
    // types instead of passing for gray, which is 0.
    uint8_t colour_type = 255, bit_depth = 0;
    uint32_t width = 0, height = 0;
    Bytes samples = {};
};

// Reads a PNG back in its stored type and depth, with no conversion, so a test can check which
// kind tovra wrote as well as the pixels. An unreadable header gives the default DecodedPng with
// no samples.
DecodedPng decode_png(const Bytes& file) {
    DecodedPng d;
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    // libspng reads from this memory without copying it, so file has to outlive the context. It
    // does, as the context is destroyed when this function returns.
    spng_set_png_buffer(ctx.get(), file.data(), file.size());
    spng_ihdr ihdr;
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return d;
    d = {ihdr.color_type, ihdr.bit_depth, ihdr.width, ihdr.height, {}};
    size_t size = 0;
    spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size);
    d.samples.resize(size);
    // Flags of 0 leave a tRNS chunk unapplied, so the samples are those stored in the image data.
    EXPECT_EQ(spng_decode_image(ctx.get(), d.samples.data(), size, SPNG_FMT_PNG, 0), 0);
    return d;
}

// Rows of 1-, 2- or 4-bit values packed most significant first.
Bytes pack_bits(const Bytes& values, uint32_t width, uint32_t height, uint32_t depth) {
    // Rounds each row up to whole bytes, as PNG and PBM need: 13 values of 2 bits are 26 bits, and
    // (26 + 7) / 8 gives 4 bytes.
    const uint32_t row_bytes = (width * depth + 7) / 8;
    Bytes rows(size_t(row_bytes) * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The value goes into byte bit / 8, moved up to its place from the top. For x = 5 at
            // depth 2, bit is 10, so it lands in byte 1 shifted left by 8 - 2 - 2 = 4. The OR
            // relies on rows starting at zero, on values that fit the depth and on a depth that
            // divides 8, so that no value straddles two bytes.
            const uint32_t bit = x * depth;
            rows[y * row_bytes + bit / 8] |=
                uint8_t(values[y * width + x] << (8 - depth - bit % 8));
        }
    return rows;
}

// An image with smooth and noisy parts, so that several chunk kinds occur.
Bytes test_samples(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed) {
    // Starts with noise everywhere, then overwrites the left half of each row with a ramp of 5 a
    // column plus the channel number. In an 11-pixel RGB row, columns 0 to 4 are smooth, and
    // column 3 holds 15, 16, 17. In wide images the ramp wraps at 256: column 60 gives 300, stored
    // as 44.
    Bytes noise = tovra::test::random_bytes(size_t(width) * height * channels, seed);
    for (size_t i = 0; i < noise.size(); ++i)
        if ((i / channels) % width < width / 2)
            noise[i] = uint8_t((i / channels) % width * 5 + i % channels);
    return noise;
}

// ---- Netpbm headers as producers write them --------------------------------

struct NetpbmCase {
    // Shown by SCOPED_TRACE when a check fails, so it should tell the cases apart.
    const char* producer;
    Bytes file;
    std::string refusal;  // empty: accepted
    // Chooses the expected output together with alpha: three samples a pixel against one, or four
    // against two when alpha is set.
    bool colour = false;
    Bytes samples = {};  // what the image holds, when accepted
    std::vector<std::string> extra_args = {};
    bool alpha = false;  // samples with alpha, which come back as PAM
};

// The PAM file tovra writes of an image with `channels` samples a pixel.
Bytes make_pam(uint32_t channels, uint32_t width, uint32_t height, const Bytes& samples) {
    // Indexed by the number of channels, which must be 1 to 4. The empty entry fills index 0.
    static const char* const types[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    // The tests compare whole files, so the order of the fields and the line ends must match what
    // tovra writes byte for byte. The PAM inputs of netpbm_cases put MAXVAL before DEPTH, which
    // shows that reading accepts another order than writing produces.
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                               std::to_string(height) + "\nDEPTH " + std::to_string(channels) +
                               "\nMAXVAL 255\nTUPLTYPE " + types[channels] + "\nENDHDR\n";
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), samples.begin(), samples.end());
    return file;
}

// Writes samples in decimal for the plain formats, 12 to a line. That is at most 48 characters,
// within the 70 that plain PNM recommends.
std::string plain_numbers(const Bytes& samples) {
    std::string text;
    for (size_t i = 0; i < samples.size(); ++i)
        text += std::to_string(samples[i]) + (i % 12 == 11 ? "\n" : " ");
    return text;
}

// The raster starts right after the header, so the header must end with the single white space
// character that closes it in the binary formats.
Bytes concat(const std::string& header, const Bytes& raster) {
    Bytes file = bytes_of(header);
    file.insert(file.end(), raster.begin(), raster.end());
    return file;
}

// Each image here is 11 x 9, a size the test that runs the cases repeats in its expected files.
// The odd width makes the packed bitmap rows end in padding bits.
std::vector<NetpbmCase> netpbm_cases() {
    const Bytes rgb = test_samples(11, 9, 3, 1), gray = test_samples(11, 9, 1, 2);
    Bytes rgba, rgba_clear;
    // Both RGBA images carry the colours of rgb. They differ in pixel 40 (row 3, column 7), which
    // has alpha 0 in rgba_clear but keeps its colour, so --drop-alpha on rgba_clear must give
    // exactly rgb.
    for (size_t p = 0; p < rgb.size() / 3; ++p) {
        rgba.insert(rgba.end(), {rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2], 255});
        rgba_clear.insert(rgba_clear.end(),
                          {rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2], uint8_t(p == 40 ? 0 : 255)});
    }
    Bytes gray_alpha;
    for (uint8_t g : gray) gray_alpha.insert(gray_alpha.end(), {g, 255});
    // A bilevel scan: bit 1 is black, rows padded to whole bytes.
    Bytes bits(11 * 9), bitmap_gray(11 * 9);
    // i * 7 / 3 % 2 gives three zeros, then three ones, and so on: for i = 2 it is 4 % 2 = 0, for
    // i = 3 it is 7 % 2 = 1. As 11 is not a multiple of 6, the pattern shifts from row to row. The
    // expected gray is inverted, since a 1 in a bitmap is black and must become 0.
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = (i * 7 / 3) % 2, bitmap_gray[i] = bits[i] ? 0 : 255;
    std::string plain_bits;
    // The digits of a row stand without spaces between them, which plain PBM allows, unlike the
    // numbers of P2 and P3.
    for (size_t i = 0; i < bits.size(); ++i)
        plain_bits += char('0' + bits[i]) + std::string(i % 11 == 10 ? "\n" : "");
    // The start shared by several PAM cases. It has no DEPTH, TUPLTYPE or ENDHDR, which each case
    // adds to suit its raster.
    const std::string pam = "P7\nWIDTH 11\nHEIGHT 9\nMAXVAL 255\n";
    // Each row gives the name, the file, the refusal, then colour and samples for accepted files.
    // The maxval cases have rasters of full size, 99 bytes or 2 x 99, so the size is not what gets
    // them refused. The truncated one holds 100 of 11 x 9 x 3 = 297 bytes. The 16-bit case fills
    // its samples with 0xFF bytes, hence 65535 in the message.
    return {
        {"comment copied from a JPEG",
         concat("P6\n# CREATOR: gd-jpeg v1.0 (using IJG JPEG v80), quality = 90\n11 9\n255\n", rgb),
         "", true, rgb},
        {"two comment lines", concat("P6\n#first line\n#second line\n11 9\n255\n", rgb), "", true,
         rgb},
        {"comments between the fields", concat("P5 # size\n11 # width\n9\n# maxval\n255\n", gray),
         "", false, gray},
        {"header on one line", concat("P5 11 9 255\n", gray), "", false, gray},
        {"CR LF line ends", concat("P6\r\n11 9\r\n255\n", rgb), "", true, rgb},
        {"PAM gray", concat(pam + "DEPTH 1\nTUPLTYPE GRAYSCALE\nENDHDR\n", gray), "", false, gray},
        {"PAM RGB", concat(pam + "DEPTH 3\nTUPLTYPE RGB\nENDHDR\n", rgb), "", true, rgb},
        {"PAM opaque RGB_ALPHA",
         concat(pam + "DEPTH 4\nTUPLTYPE RGB_ALPHA\nENDHDR\n", rgba),
         "",
         true,
         rgba,
         {},
         true},
        {"PAM opaque GRAYSCALE_ALPHA",
         concat(pam + "DEPTH 2\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", gray_alpha),
         "",
         false,
         gray_alpha,
         {},
         true},
        {"PAM transparent RGB_ALPHA",
         concat(pam + "DEPTH 4\nTUPLTYPE RGB_ALPHA\nENDHDR\n", rgba_clear),
         "",
         true,
         rgba_clear,
         {},
         true},
        {"PAM transparent, --drop-alpha",
         concat(pam + "DEPTH 4\nTUPLTYPE RGB_ALPHA\nENDHDR\n", rgba_clear),
         "",
         true,
         rgb,
         {"--drop-alpha"}},
        {"PAM BLACKANDWHITE",
         concat("P7\nWIDTH 11\nHEIGHT 9\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n",
                Bytes(99, 1)),
         "has TUPLTYPE BLACKANDWHITE"},
        {"plain P3", bytes_of("P3\n11 9\n255\n" + plain_numbers(rgb)), "", true, rgb},
        {"plain P2", bytes_of("P2\n# plain\n11 9\n255\n" + plain_numbers(gray)), "", false, gray},
        {"P4 bitmap",
         concat("P4\n11 9\n",
                [&] {
                    // A row of 11 bits takes 2 bytes, the last 5 bits being zero padding, so the
                    // raster is 18 bytes. A reader that ran the rows together would get each row
                    // after the first wrong.
                    Bytes packed = pack_bits(bits, 11, 9, 1);
                    return packed;
                }()),
         "", false, bitmap_gray},
        {"P1 plain bitmap", bytes_of("P1\n11 9\n" + plain_bits), "", false, bitmap_gray},
        {"maxval 15", concat("P5\n11 9\n15\n", Bytes(99, 3)),
         "has maxval 15; maxval 255 and 256..65535 are supported"},
        {"maxval 65536", concat("P5\n11 9\n65536\n", Bytes(99 * 2, 3)), "has maxval 65536"},
        {"a 16-bit sample above maxval", concat("P5\n11 9\n1000\n", Bytes(99 * 2, 0xFF)),
         "raster: sample 65535 above maxval 1000"},
        {"truncated raster", concat("P6\n11 9\n255\n", Bytes(100, 1)),
         "ends after 100 of its 297 sample bytes"},
        {"a side of 0", concat("P5\n0 9\n255\n", Bytes(72, 1)), "the image is 0 x 9 pixels"},
        {"no height", bytes_of("P5\n11 x\n255\n"), "header: expected the height, found 'x'"},
    };
}

// Encodes each file, then checks either the refusal or the exact file that decoding gives back.
// The input has the plain name "in", with no extension, so the format has to be told from the
// content.
TEST(TovraInputs, netpbm_headers_as_producers_write_them) {
    TempDir dir;
    const Bytes kept = bytes_of("an existing file");
    for (const NetpbmCase& c : netpbm_cases()) {
        SCOPED_TRACE(c.producer);
        write_file(dir / "in", c.file);
        // Encoding without -f refuses an output that exists, so the file of the previous case has
        // to go. It would also defeat the check below that a refused input leaves no output.
        std::remove((dir / "out.tvr").c_str());
        std::vector<std::string> args = {"encode", "-o", dir / "out.tvr", dir / "in"};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        const auto run = tovra_run(args);
        if (!c.refusal.empty()) {
            EXPECT_EQ(run.status, 1);
            // A position of 0 means that the message starts with this text. The refusal in a case
            // may therefore be just the beginning of the real message, as with "has maxval 65536".
            EXPECT_EQ(run.err.find("tovra: " + (dir / "in") + ": " + c.refusal), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_FALSE(file_exists(dir / "out.tvr"));
            continue;
        }
        // The steps below need the encoded file, so a failure here ends the whole test, not just
        // this case.
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // -f is needed because "back" is still there from the case before.
        ASSERT_EQ(tovra_run({"decode", "--format", c.alpha ? "pam" : "pnm", "-f", "-o",
                             dir / "back", dir / "out.tvr"})
                      .status,
                  0);
        // Compares the header as well as the samples. Plain and bitmap inputs are expected in the
        // same binary form as the others, since the encoded file does not bring back how the input
        // was written.
        EXPECT_EQ(read_file(dir / "back"), c.alpha ? make_pam(c.colour ? 4 : 2, 11, 9, c.samples)
                                                   : make_pnm(c.colour, 11, 9, c.samples));
    }
}

// ---- PNG kinds ---------------------------------------------------------------

struct PngCase {
    // Plays the part of NetpbmCase for PNG input: refusal, colour, samples, extra_args and alpha
    // are used in the same way, with the file built from spec by encode_png.
    const char* kind;
    PngSpec spec;
    std::string refusal;
    bool colour = false;
    Bytes samples = {};
    std::vector<std::string> extra_args = {};
    bool alpha = false;  // samples with alpha: written back as gray + alpha or RGBA
};

// Builds each PNG kind next to the samples expected after decoding, which are always 8 bits deep
// and never palette indices. What goes in and what is expected are derived from the same arrays,
// so a change to one formula has to be made on both sides.
std::vector<PngCase> png_cases() {
    // 13 is not a multiple of 8, 4 or 2, so the packed rows at depths 1, 2 and 4 end in padding:
    // 2, 4 and 7 bytes a row.
    const uint32_t w = 13, h = 10, n = w * h;
    const Bytes rgb = test_samples(w, h, 3, 3), gray = test_samples(w, h, 1, 4);
    Bytes indices(n), two_bit(n), one_bit(n), rgba, rgba_clear, gray_alpha;
    Bytes palette_rgb, palette_gray, expanded_2bit(n), expanded_1bit(n), palette_opaque,
        palette_clear;
    std::vector<spng_plte_entry> colours, grays;
    // 16 entries, so that the indices also fit in 4 bits. The formulas stay within a byte, the
    // largest being 15 * 16 = 240 and 255. PLTE stores three bytes an entry, so the fourth value
    // here makes nothing transparent or opaque in the file; palette_alpha does that.
    for (uint32_t i = 0; i < 16; ++i) {
        colours.push_back({uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * i), 255});
        grays.push_back({uint8_t(i * 15), uint8_t(i * 15), uint8_t(i * 15), 255});
    }
    for (uint32_t i = 0; i < n; ++i) {
        // Steps by 5 modulo 16, which reaches all 16 indices, and adds the row number so that rows
        // differ.
        indices[i] = uint8_t((i * 5 + i / w) % 16);
        // 2-bit gray is stretched to the full range: 255 / 3 = 85, so 0, 1, 2, 3 become 0, 85,
        // 170, 255. In the same way a 1-bit value becomes 0 or 255.
        two_bit[i] = uint8_t((i + i / w) % 4), expanded_2bit[i] = uint8_t(two_bit[i] * 85);
        one_bit[i] = uint8_t((i / 3 + i / w) % 2), expanded_1bit[i] = one_bit[i] ? 255 : 0;
        palette_rgb.insert(palette_rgb.end(), {colours[indices[i]].red, colours[indices[i]].green,
                                               colours[indices[i]].blue});
        // Red stands for the gray value, as the three channels of these entries are equal.
        palette_gray.push_back(grays[indices[i]].red);
        const spng_plte_entry& e = colours[indices[i]];
        palette_opaque.insert(palette_opaque.end(), {e.red, e.green, e.blue, 255});
        // Index 2 is the transparent one because clear_palette below gives its third entry alpha
        // 0. The two must agree.
        palette_clear.insert(palette_clear.end(),
                             {e.red, e.green, e.blue, uint8_t(indices[i] == 2 ? 0 : 255)});
        rgba.insert(rgba.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255});
        // Pixels 0, 7, 14 and so on get alpha 128, so partial alpha has to survive too, not just 0
        // and 255.
        rgba_clear.insert(rgba_clear.end(),
                          {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], uint8_t(i % 7 ? 255 : 128)});
        gray_alpha.insert(gray_alpha.end(), {gray[i], 255});
    }
    // Fills in the size shared by the cases. An indexed image still needs its palette set by the
    // caller.
    const auto spec = [&](uint8_t type, uint8_t depth, Bytes rows) {
        PngSpec s;
        s.colour_type = type, s.bit_depth = depth, s.width = w, s.height = h,
        s.rows = std::move(rows);
        return s;
    };
    PngSpec palette = spec(SPNG_COLOR_TYPE_INDEXED, 8, indices);
    palette.palette = colours;
    // A palette whose entries are all gray is expected back as a gray image, not as RGB.
    PngSpec gray_palette = spec(SPNG_COLOR_TYPE_INDEXED, 4, pack_bits(indices, w, h, 4));
    gray_palette.palette = grays;
    // The two copies are made after the colours are assigned, so they share the palette and differ
    // in the tRNS added to each.
    PngSpec clear_palette = palette;
    clear_palette.palette_alpha = {255, 255, 0};
    PngSpec opaque_palette = palette;
    // A tRNS that makes nothing transparent still counts as alpha: this case expects RGBA samples
    // with 255 throughout.
    opaque_palette.palette_alpha = {255, 255, 255};
    PngSpec with_text = spec(SPNG_COLOR_TYPE_GRAYSCALE, 8, gray);
    with_text.text_chunk = true;
    // RGB must stay second: the test of damaged files takes its image from index 1.
    return {
        {"gray", spec(SPNG_COLOR_TYPE_GRAYSCALE, 8, gray), "", false, gray},
        {"RGB", spec(SPNG_COLOR_TYPE_TRUECOLOR, 8, rgb), "", true, rgb},
        {"palette", palette, "", true, palette_rgb},
        {"4-bit palette of grays", gray_palette, "", false, palette_gray},
        {"palette with an opaque tRNS", opaque_palette, "", true, palette_opaque, {}, true},
        {"palette with a transparent tRNS", clear_palette, "", true, palette_clear, {}, true},
        {"1-bit gray", spec(SPNG_COLOR_TYPE_GRAYSCALE, 1, pack_bits(one_bit, w, h, 1)), "", false,
         expanded_1bit},
        {"2-bit gray", spec(SPNG_COLOR_TYPE_GRAYSCALE, 2, pack_bits(two_bit, w, h, 2)), "", false,
         expanded_2bit},
        {"opaque RGBA", spec(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, rgba), "", true, rgba, {}, true},
        {"opaque gray with alpha",
         spec(SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, gray_alpha),
         "",
         false,
         gray_alpha,
         {},
         true},
        {"transparent RGBA",
         spec(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, rgba_clear),
         "",
         true,
         rgba_clear,
         {},
         true},
        {"transparent RGBA, --drop-alpha",
         spec(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, rgba_clear),
         "",
         true,
         rgb,
         {"--drop-alpha"}},
        {"gray with a text chunk", with_text, "", false, gray},
    };
}

// Sends each PNG through the encoded file and back, first as PNG, then as PNM or PAM. The names
// come from tovra's defaults: in.png gives in.tvr, which gives in.png, and in.ppm, in.pgm or
// in.pam when a format is named.
TEST(TovraInputs, png_kinds_are_refused_by_name_or_come_back_exactly_as_png_and_pnm) {
    TempDir dir;
    for (const PngCase& c : png_cases()) {
        SCOPED_TRACE(c.kind);
        write_file(dir / "in.png", encode_png(c.spec));
        // Left from the previous case, this file would make encode refuse, as no -f is given.
        std::remove((dir / "in.tvr").c_str());
        std::vector<std::string> args = {"encode", dir / "in.png"};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        const auto run = tovra_run(args);
        if (!c.refusal.empty()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err.find("tovra: " + (dir / "in.png") + ": " + c.refusal), 0u) << run.err;
            EXPECT_FALSE(file_exists(dir / "in.tvr"));
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        // Writes over the fixture in.png, hence -f. From here on in.png is tovra's output, which
        // is what the next line reads.
        ASSERT_EQ(tovra_run({"decode", "-f", dir / "in.tvr"}).status, 0);
        const DecodedPng png = decode_png(read_file(dir / "in.png"));
        // Palette and low-depth inputs come back as plain gray or RGB, with alpha when the case
        // has it, so four colour types are possible and the depth is 8.
        const uint8_t colour_type =
            c.alpha ? (c.colour ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_GRAYSCALE_ALPHA)
                    : (c.colour ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_GRAYSCALE);
        EXPECT_EQ(png.colour_type, colour_type);
        EXPECT_EQ(png.bit_depth, 8);
        EXPECT_EQ(png.width, 13u);
        EXPECT_EQ(png.height, 10u);
        EXPECT_TRUE(png.samples == c.samples);
        // -f because several cases write the same in.ppm or in.pgm.
        const auto pnm = tovra_run({"decode", "-f", "--format", "pnm", dir / "in.tvr"});
        if (c.alpha) {  // PNM holds no alpha: refused, naming the format that does
            EXPECT_EQ(pnm.status, 1);
            EXPECT_NE(pnm.err.find("--format pam"), std::string::npos) << pnm.err;
            ASSERT_EQ(tovra_run({"decode", "-f", "--format", "pam", dir / "in.tvr"}).status, 0);
            EXPECT_EQ(read_file(dir / "in.pam"), make_pam(c.colour ? 4 : 2, 13, 10, c.samples));
            continue;
        }
        ASSERT_EQ(pnm.status, 0) << pnm.err;
        EXPECT_EQ(read_file(dir / (c.colour ? "in.ppm" : "in.pgm")),
                  make_pnm(c.colour, 13, 10, c.samples));
    }
}

TEST(TovraInputs, a_damaged_png_is_refused_and_leaves_nothing_behind) {
    TempDir dir;
    const Bytes png = encode_png(png_cases()[1].spec);  // RGB: read row by row
    // 20 bytes end inside the header chunk: the signature takes 8, the chunk's length and name 8
    // more, then the width 4. The IEND chunk is 12 bytes long, so leaving out 13 also cuts the
    // last byte of the checksum before it, although the pixel data itself is whole.
    const size_t cut_points[] = {20, png.size() / 2, png.size() - 13};
    for (const size_t cut : cut_points) {
        SCOPED_TRACE(cut);
        write_file(dir / "in.png", Bytes(png.begin(), png.begin() + long(cut)));
        // The refusal has to be the same with either option; -q must not silence the error line.
        for (const char* verify : {"--verify", "-q"}) {
            const auto run = tovra_run({"encode", verify, dir / "in.png"});
            EXPECT_EQ(run.status, 1);
            // rfind with position 0 tests for a prefix: it can match at the start and nowhere
            // else.
            EXPECT_EQ(run.err.rfind("tovra: " + (dir / "in.png") + ": ", 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_FALSE(file_exists(dir / "in.tvr"));
            EXPECT_EQ(entries(dir.path), std::vector<std::string>{"in.png"});  // no temporary file
        }
    }
}

// ---- Outputs, streams and batches ---------------------------------------------

TEST(TovraFiles, standard_input_and_output_give_the_same_bytes_as_files) {
    // Uses the files made by name as the reference for the same work done through "-". Encoding
    // names "-" as its output, while decoding and info get just the input and write to standard
    // output.
    TempDir dir;
    write_file(dir / "a.ppm", make_pnm(true, 31, 17, test_samples(31, 17, 3, 5)));
    ASSERT_EQ(tovra_run({"encode", dir / "a.ppm"}).status, 0);
    const auto encoded = tovra_run_with_input({"encode", "-", "-o", "-"}, dir / "a.ppm");
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    // The output is binary. It is held in a string and compared by length and content, so zero
    // bytes in it do not end the comparison.
    EXPECT_TRUE(bytes_of(encoded.out) == read_file(dir / "a.tvr"));
    const auto decoded = tovra_run_with_input({"decode", "--format", "pnm", "-"}, dir / "a.tvr");
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_TRUE(bytes_of(decoded.out) == read_file(dir / "a.ppm"));
    const auto info = tovra_run_with_input({"info", "-"}, dir / "a.tvr");
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out.find("(standard input): TOVRA file, 31 x 17 colour"), 0u) << info.out;
}

// Covers three kinds of output name already in use: a file, a link that leads nowhere, and the
// input itself. -f overrides the first two but not the third.
TEST(TovraFiles, an_existing_output_needs_force_and_the_input_itself_is_never_replaced) {
    TempDir dir;
    const Bytes image = make_pnm(false, 12, 12, test_samples(12, 12, 1, 6));
    write_file(dir / "a.pgm", image);
    write_file(dir / "a.tvr", "keep me");
    auto run = tovra_run({"encode", dir / "a.pgm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "tovra: " + (dir / "a.pgm") + ": " + (dir / "a.tvr") + " exists; -f replaces it\n");
    // The refused run must leave the old content as it was, not merely return an error.
    EXPECT_EQ(text_of(read_file(dir / "a.tvr")), "keep me");
    EXPECT_EQ(tovra_run({"encode", "-f", dir / "a.pgm"}).status, 0);
    EXPECT_NE(text_of(read_file(dir / "a.tvr")), "keep me");

    // A dangling symbolic link is a name in use as well; -f replaces it.
    ASSERT_EQ(symlink("nowhere", (dir / "dangling.tvr").c_str()), 0);
    run = tovra_run({"encode", "-o", dir / "dangling.tvr", dir / "a.pgm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tovra: " + (dir / "a.pgm") + ": " + (dir / "dangling.tvr") +
                           " exists; -f replaces it\n");
    char link_text[16] = {};
    // 7 is the length of "nowhere": the refused run left the link in place. A check that followed
    // the link would have found no file and taken the name as free.
    EXPECT_EQ(readlink((dir / "dangling.tvr").c_str(), link_text, sizeof link_text - 1), 7);
    EXPECT_EQ(tovra_run({"encode", "-f", "-o", dir / "dangling.tvr", dir / "a.pgm"}).status, 0);
    EXPECT_TRUE(read_file(dir / "dangling.tvr") == read_file(dir / "a.tvr"));

    ASSERT_EQ(symlink((dir / "a.pgm").c_str(), (dir / "link.pgm").c_str()), 0);
    // The second target reaches the input under another name, so comparing the two paths as text
    // would not notice it. -f is given both times and must not help.
    for (const std::string& target : {dir / "a.pgm", dir / "link.pgm"}) {
        run = tovra_run({"encode", "-f", "-o", target, dir / "a.pgm"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("is the input itself"), std::string::npos) << run.err;
        EXPECT_TRUE(read_file(dir / "a.pgm") == image);
    }
}

// tovra stopped by a signal while it writes: the output waits for the rest of
// its input from a pipe, with its temporary file open.
TEST(TovraFiles, a_signal_during_a_write_leaves_no_temporary_file) {
    // The child gets half an encoded file through a pipe that stays open, so it cannot finish. The
    // test waits until something appears in the output directory, sends SIGTERM, and looks at the
    // directory again.
    TempDir dir;
    write_file(dir / "a.pgm", make_pnm(false, 64, 900, test_samples(64, 900, 1, 9)));
    ASSERT_EQ(tovra_run({"encode", dir / "a.pgm"}).status, 0);
    const Bytes file = read_file(dir / "a.tvr");
    // A directory of its own, so that whatever entries finds in it was made by the child.
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end becomes the child's standard input. The child's copy of the write end is
    // closed, or the child would itself keep the pipe open and could never see its end.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    const std::string output = dir / "out/a.pgm";
    std::vector<std::string> args = {TOVRA, "decode", "--format", "pnm", "-o", output, "-"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until posix_spawn has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, TOVRA.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[0]);
    // Half the file is enough to start the output and too little to complete it. The write end is
    // deliberately left open: closing it would end the input, and tovra would stop by itself.
    ASSERT_EQ(write(pipe_fds[1], file.data(), file.size() / 2), ssize_t(file.size() / 2));
    bool temporary_seen = false;
    // Polls for up to 500 x 10 ms, about 5 seconds, and stops as soon as a file shows up.
    for (int wait = 0; wait < 500 && !temporary_seen; ++wait) {
        temporary_seen = !entries(dir / "out").empty();
        if (!temporary_seen) usleep(10000);
    }
    // EXPECT and not ASSERT, so that the child is still stopped and waited for when no file was
    // seen.
    EXPECT_TRUE(temporary_seen);
    kill(pid, SIGTERM);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Closed after waitpid, so that the signal and not the end of the input is what stops the
    // child.
    close(pipe_fds[1]);
    // The process must die of SIGTERM itself. A handler that cleaned up and then called exit would
    // leave no file either, but would fail here.
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGTERM);
    EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{});
}

// Runs five files on three threads with the third one bad, once for encoding and once for
// decoding. The work on the others must be done, the error printed once, and the status still be
// 1.
TEST(TovraFiles, a_batch_does_every_good_file_and_fails_for_the_bad_one) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    // The positions matter: the second half of the test reuses this list, replacing the command at
    // 0, the directory at 4 and the files from 5 on.
    std::vector<std::string> args = {"encode", "-j", "3", "-d", dir / "out"};
    for (int i = 0; i < 5; ++i) {
        const std::string name = dir / ("f" + std::to_string(i) + ".ppm");
        write_file(name, i == 2 ? bytes_of("not an image")
                                : make_pnm(true, 20 + i, 9, test_samples(20 + i, 9, 3, i)));
        args.push_back(name);
    }
    const auto run = tovra_run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tovra: " + (dir / "f2.ppm") + ": is not a PNG, PNM or PAM image\n");
    for (int i = 0; i < 5; ++i) {
        const std::string out = dir / ("out/f" + std::to_string(i) + ".tvr");
        EXPECT_EQ(file_exists(out), i != 2) << out;
    }
    args[0] = "decode";
    args[4] = dir.path;
    // f2.tvr is listed although the first run did not make it, so the missing file is the one
    // failure of the second batch.
    for (int i = 0; i < 5; ++i) args[5 + i] = dir / ("out/f" + std::to_string(i) + ".tvr");
    const auto back = tovra_run(args);
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(back.err, "tovra: " + (dir / "out/f2.tvr") + ": No such file or directory\n");
    // f4 comes after the failing file, so its presence shows that the batch went on.
    EXPECT_TRUE(file_exists(dir / "f4.png"));
}

// The same image is encoded on one thread and on eight, the second time with --verify. Equal files
// mean that neither the order in which threads finish nor the verification affects what is
// written.
TEST(TovraFiles, verify_and_thread_counts_keep_the_same_bytes) {
    TempDir dir;
    write_file(dir / "a.ppm", make_pnm(true, 450, 420, test_samples(450, 420, 3, 7)));
    ASSERT_EQ(tovra_run({"encode", "-j", "1", "-o", dir / "one.tvr", dir / "a.ppm"}).status, 0);
    const auto run =
        tovra_run({"encode", "--verify", "-j", "8", "-o", dir / "many.tvr", dir / "a.ppm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read_file(dir / "one.tvr") == read_file(dir / "many.tvr"));
}

// Layout 2 through every command: the default, verified as written, on one
// thread and many, decoded back, described by info; layout 1 on request is
// the reference encoder's file, byte for byte.
TEST(TovraFiles, layout_2_is_the_default_and_comes_back_exactly_and_layout_1_is_the_encoders) {
    TempDir dir;
    const Bytes image = make_pnm(true, 450, 420, test_samples(450, 420, 3, 7));
    write_file(dir / "a.ppm", image);
    ASSERT_EQ(tovra_run({"encode", "-o", dir / "plain.tvr", dir / "a.ppm"}).status, 0);
    ASSERT_EQ(tovra_run({"encode", "--layout", "1", "-o", dir / "one.tvr", dir / "a.ppm"}).status,
              0);
    ASSERT_EQ(run_process(ENCODER, {dir / "a.ppm", dir / "reference.tvr"}).status, 0);
    EXPECT_TRUE(read_file(dir / "one.tvr") == read_file(dir / "reference.tvr"));
    // The reference decoder does not read layout 2. It must say so and create no output, rather
    // than write a wrong picture.
    const auto refused = run_process(DECODER, {dir / "plain.tvr", dir / "absent.ppm"});
    EXPECT_EQ(refused.out, "TOVRA file header is invalid!\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(file_exists(dir / "absent.ppm"));
    ASSERT_EQ(
        tovra_run({"encode", "--layout", "2", "-j", "1", "-o", dir / "two.tvr", dir / "a.ppm"})
            .status,
        0);
    const auto run = tovra_run(
        {"encode", "--layout", "2", "--verify", "-j", "8", "-o", dir / "many.tvr", dir / "a.ppm"});
    EXPECT_EQ(run.status, 0) << run.err;
    const Bytes two = read_file(dir / "two.tvr");
    // many.tvr was made on eight threads with --verify, two.tvr on one. The next line compares
    // with the file made without --layout, which proves the default.
    EXPECT_TRUE(two == read_file(dir / "many.tvr"));
    EXPECT_TRUE(two == read_file(dir / "plain.tvr"));
    // Bytes 11 and 12 hold the letters that mark layout 2, the same that info shows in brackets
    // below.
    EXPECT_EQ(std::string(two.begin() + 11, two.begin() + 13), "TV");
    ASSERT_EQ(tovra_run({"decode", "--format", "pnm", "-o", dir / "b.ppm", dir / "two.tvr"}).status,
              0);
    EXPECT_TRUE(read_file(dir / "b.ppm") == image);
    const auto info = tovra_run({"info", dir / "two.tvr"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("colour (TV)"), std::string::npos) << info.out;
    // An unknown layout is a usage error, with status 2, whereas an input that cannot be handled
    // gives 1.
    EXPECT_EQ(tovra_run({"encode", "--layout", "3", dir / "a.ppm"}).status, 2);
}

// The sprite sheet, whose layout 2 file has palette tiles, zero runs and
// copies: back exactly as PAM and through PNG (which encodes again to the
// same file), accepted by the canonical decode, its palette tile listed.
TEST(TovraFiles, a_sprite_sheet_comes_back_exactly_from_its_layout_2_file) {
    TempDir dir;
    const uint32_t height = 230;
    const Bytes sheet = tovra::test::sprite_sheet(height);
    const std::string header = "P7\nWIDTH " + std::to_string(tovra::test::SPRITE_SHEET_WIDTH) +
                               "\nHEIGHT " + std::to_string(height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Bytes pam(header.begin(), header.end());
    pam.insert(pam.end(), sheet.begin(), sheet.end());
    write_file(dir / "sheet.pam", pam);
    ASSERT_EQ(tovra_run({"encode", "-o", dir / "sheet.tvr", dir / "sheet.pam"}).status, 0);
    const Bytes file = read_file(dir / "sheet.tvr");
    // The next check reads bytes 11 and 12, so the test must stop here if the file is too short to
    // have them.
    ASSERT_GT(file.size(), 13u);
    EXPECT_EQ(std::string(file.begin() + 11, file.begin() + 13), "TV");
    const auto decoded = tovra_run(
        {"decode", "--canonical", "--format", "pam", "-o", dir / "back.pam", dir / "sheet.tvr"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const Bytes back = read_file(dir / "back.pam");
    ASSERT_GE(back.size(), sheet.size());
    // Compares the last sheet.size() bytes, which are the raster, and so leaves the header out.
    // The size check before it keeps the subtraction inside the file.
    EXPECT_TRUE(Bytes(back.end() - long(sheet.size()), back.end()) == sheet);
    ASSERT_EQ(tovra_run({"decode", "-o", dir / "back.png", dir / "sheet.tvr"}).status, 0);
    ASSERT_EQ(tovra_run({"encode", "-o", dir / "again.tvr", dir / "back.png"}).status, 0);
    // Encoding the PNG must give the file that the PAM gave, so the result depends on the pixels
    // and not on the format they came in.
    EXPECT_TRUE(read_file(dir / "again.tvr") == file);
    const auto info = tovra_run({"info", "--tiles", dir / "sheet.tvr"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("(palette)"), std::string::npos) << info.out;
}

TEST(TovraCommandLine, usage_errors_exit_with_status_2_and_help_and_version_with_0) {
    // In order: no command, no input, an unknown command, an unknown option, one output for two
    // inputs, a negative thread count, an unknown format, standard input named twice, and -v
    // together with -q.
    const std::vector<std::vector<std::string>> usage_errors = {
        {},
        {"encode"},
        {"compress", "a"},
        {"encode", "--bogus", "a"},
        {"encode", "-o", "x", "a", "b"},
        {"encode", "-j", "-3", "a"},
        {"decode", "--format", "gif", "a"},
        {"encode", "-", "-"},
        {"encode", "-v", "-q", "a"},
    };
    for (const auto& args : usage_errors) {
        const auto run = tovra_run(args);
        EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(run.err.rfind("tovra: ", 0), 0u) << run.err;
        // Standard output stays empty, so a script that reads it does not mistake a usage message
        // for data.
        EXPECT_EQ(run.out, "");
    }
    const auto version = tovra_run({"--version"});
    EXPECT_EQ(version.status, 0);
    // Has to change together with the version that the program prints.
    EXPECT_EQ(version.out, std::string("tovra ") + "0.7.2\n");
    for (const char* command : {"encode", "decode", "info"}) {
        const auto help = tovra_run({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find(std::string("Usage: tovra ") + command), std::string::npos)
            << help.out;
    }
}

// The names of each option line of a --help text ("  -j,--threads N ..." gives -j and --threads).
std::vector<std::vector<std::string>> help_options(const std::string& help) {
    std::vector<std::vector<std::string>> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find_first_not_of(' ');
        // An option line is indented by exactly two spaces; continuation lines, indented further,
        // are passed over. An empty line gives npos, which differs from 2, so line[2] is not read
        // for it.
        if (first != 2 || line[2] != '-') continue;
        std::vector<std::string> names;
        // Takes the first word after the indent. In "  -j,--threads N" the next space is at 14, so
        // 12 characters are cut out: "-j,--threads". If no space follows, the count is huge and
        // substr stops at the end of the line.
        std::istringstream words(line.substr(2, line.find(' ', 2) - 2));
        for (std::string name; std::getline(words, name, ',');) names.push_back(name);
        // --help itself is left out, so the documents are not required to list it.
        if (names.back() != "--help") options.push_back(names);
    }
    return options;
}

// Every option each command's --help lists is in that command's line of the
// README's synopsis (by one of its names) and in the manual page (by all).
TEST(TovraCommandLine, readme_and_manual_page_name_every_option_of_the_help_text) {
    const std::string readme = text_of(read_file(std::string(TOVRA_SOURCE_DIR) + "/README.md"));
    const std::string page = text_of(read_file(std::string(TOVRA_SOURCE_DIR) + "/man/tovra.1"));
    for (const std::string command : {"encode", "decode", "info"}) {
        std::istringstream lines(readme);
        std::string synopsis;
        // Takes the first line that starts with the command and has a bracketed option, which
        // passes over examples without brackets. The synopsis of a command therefore has to stand
        // on one line of the README.
        for (std::string line; std::getline(lines, line) && synopsis.empty();)
            if (line.rfind("tovra " + command + " ", 0) == 0 &&
                line.find(" [") != std::string::npos)
                synopsis = line;
        ASSERT_NE(synopsis, "") << command;
        const auto options = help_options(tovra_run({command, "--help"}).out);
        // Guards against a change in the help format: if help_options found nothing, the loop
        // below would check nothing and pass.
        EXPECT_GE(options.size(), command == "info" ? 1u : 7u);
        for (const auto& names : options) {
            SCOPED_TRACE(command + " " + names.back());
            bool named = false;
            for (const std::string& name : names) {
                // In the synopsis an option stands right after an opening bracket or after "| " as
                // an alternative, so one of its names has to appear in such a place.
                named = named || synopsis.find("[" + name) != std::string::npos ||
                        synopsis.find("| " + name) != std::string::npos;
                std::string roff = name;
                // The manual page writes hyphens as "\-". Going on from d + 2 skips the backslash
                // and the hyphen just written; from d + 1 the same hyphen would be found again
                // without end. "--format" becomes "\-\-format".
                for (size_t d = roff.find('-'); d != std::string::npos; d = roff.find('-', d + 2))
                    roff.replace(d, 1, "\\-");
                EXPECT_NE(page.find(roff), std::string::npos) << roff;
            }
            EXPECT_TRUE(named) << synopsis;
        }
    }
}

// Checks what info prints for a whole file, with and without --tiles, and then that it reports one
// that lacks its last byte, even though it writes no image.
TEST(TovraInfo, damaged_files_are_refused_as_decoding_refuses_them) {
    TempDir dir;
    write_file(dir / "a.pgm", make_pnm(false, 240, 320, test_samples(240, 320, 1, 8)));
    ASSERT_EQ(tovra_run({"encode", "--layout", "1", dir / "a.pgm"}).status, 0);
    Bytes file = read_file(dir / "a.tvr");
    const auto good = tovra_run({"info", dir / "a.tvr"});
    EXPECT_EQ(good.status, 0);
    EXPECT_NE(good.out.find("240 x 320 gray (P5)"), std::string::npos) << good.out;
    EXPECT_EQ(good.out.find("  strip "), std::string::npos) << "a summary only: " << good.out;
    EXPECT_NE(good.out.find("\n  summary: "), std::string::npos) << good.out;
    const auto listed = tovra_run({"info", "--tiles", dir / "a.tvr"});
    // Strips are counted from 0, so with 320 rows strip 0 ends at row 199 and strip 1 takes the
    // remaining 120.
    EXPECT_NE(listed.out.find("  strip 1: rows 200..319"), std::string::npos) << listed.out;
    // A single missing byte at the end leaves the header intact, so reading the header alone would
    // not reveal the damage.
    file.pop_back();
    write_file(dir / "short.tvr", file);
    // The good file comes first and must add nothing to the error output; the one bad file is
    // enough for status 1.
    const auto bad = tovra_run({"info", dir / "a.tvr", dir / "short.tvr"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "tovra: " + (dir / "short.tvr") + ": TOVRA file is truncated\n");
}

}  // namespace
