// Deep samples through the tovra executable: a folder of 16-bit PNGs (every
// colour type, tRNS too) and PGM, PPM and PAM files of several maxvals comes
// back from `tovra encode` and `tovra decode` with the same samples and maxval.
#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace {

using tovra::test::Bytes;
using tovra::test::read_file;
using tovra::test::TempDir;
using tovra::test::tovra_run;
using tovra::test::write_file;

// Samples as netpbm and PNG store them: 16-bit words, most significant byte first.
Bytes big_endian_words(uint32_t count, uint32_t maxval, uint32_t seed) {
    Bytes out;
    // Unsigned arithmetic wraps at 2^32, so a seed gives the same samples on every run and
    // platform.
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        // Smooth with noise, and the extremes now and then.
        uint32_t v = (i * 37 + (state >> 16) % 200) % (maxval + 1);
        // The remainder keeps each value within 0 to maxval: for maxval 1000, i = 30 and noise 5,
        // 1110 + 5 = 1115 becomes 114.
        if (i % 29 == 0) v = maxval;
        // This comes after the line for maxval, so where both apply, as at i = 0 and i = 899, the
        // sample is 0.
        if (i % 31 == 0) v = 0;
        // 1000 is stored as the bytes 3 and 232, since 3 * 256 + 232 = 1000.
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }
    return out;
}

Bytes with_header(const std::string& header, const Bytes& samples) {
    // Nothing is put between the two parts, so the header text must bring its own final line feed.
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), samples.begin(), samples.end());
    return file;
}

std::string pnm_header(bool colour, uint32_t w, uint32_t h, uint32_t maxval) {
    return std::string(colour ? "P6" : "P5") + "\n" + std::to_string(w) + " " + std::to_string(h) +
           "\n" + std::to_string(maxval) + "\n";
}

std::string pam_header(uint32_t channels, uint32_t w, uint32_t h, uint32_t maxval) {
    // Indexed by the channel count, so the empty first entry only fills place 0; valid counts are
    // 1 to 4.
    static const char* const types[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    return "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
           std::to_string(channels) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
           types[channels] + "\nENDHDR\n";
}

using Context = std::unique_ptr<spng_ctx, void (*)(spng_ctx*)>;

// A 16-bit PNG of `rows` (PNG's byte order), with a tRNS colour when asked.
Bytes png16(uint8_t colour_type, uint32_t w, uint32_t h, const Bytes& rows, const int* trns) {
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    // Has to be set before encoding, since it makes the library collect the file in memory of its
    // own.
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr = {w, h, 16, colour_type, 0, 0, 0};
    EXPECT_EQ(spng_set_ihdr(ctx.get(), &ihdr), 0);
    if (trns) {
        // Gray and RGB fields are both filled, and the library writes those that fit the colour
        // type. All three values are read even for gray, so `trns` must point to three.
        spng_trns t = {};
        t.gray = uint16_t(trns[0]);
        t.red = uint16_t(trns[0]), t.green = uint16_t(trns[1]), t.blue = uint16_t(trns[2]);
        EXPECT_EQ(spng_set_trns(ctx.get(), &t), 0);
    }
    // The raw format takes the rows in PNG's own byte order without swapping, and the finalize
    // flag completes the file with its end chunk.
    EXPECT_EQ(
        spng_encode_image(ctx.get(), rows.data(), rows.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE),
        0);
    size_t length = 0;
    int error = 0;
    void* png = spng_get_png_buffer(ctx.get(), &length, &error);
    Bytes file(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + length);
    // The buffer belongs to the caller once it has been fetched, so it is released here after the
    // copy; freeing the context does not do it.
    std::free(png);
    return file;
}

struct DecodedPng {
    spng_ihdr ihdr = {};
    Bytes rows;  // PNG's byte order
};

DecodedPng read_png16(const Bytes& file) {
    DecodedPng d;
    Context ctx(spng_ctx_new(0), spng_ctx_free);
    // The context reads from the caller's bytes without copying them, so `file` must stay alive
    // until decoding is done.
    spng_set_png_buffer(ctx.get(), file.data(), file.size());
    EXPECT_EQ(spng_get_ihdr(ctx.get(), &d.ihdr), 0);
    size_t size = 0;
    spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &size);
    d.rows.resize(size);
    // No flag asks for tRNS to be applied, so the rows are the stored samples, and an alpha
    // channel appears only if the file itself has one.
    EXPECT_EQ(spng_decode_image(ctx.get(), d.rows.data(), size, SPNG_FMT_RAW, 0), 0);
    return d;
}

// Each pixel's words and one more, 65535 (opaque) or 0 where it equals the
// tRNS colour: what a PNG with tRNS comes back as.
Bytes with_trns_alpha(const Bytes& rows, uint32_t colours, const int* trns) {
    Bytes out;
    for (size_t p = 0; p < rows.size(); p += 2 * colours) {
        bool clear = true;
        for (uint32_t c = 0; c < colours; ++c) {
            const int v = rows[p + 2 * c] << 8 | rows[p + 2 * c + 1];
            // Every channel has to match: with the colour 4660, 22136, 39612, a pixel that differs
            // only in blue stays opaque. The samples are copied either way.
            clear = clear && v == trns[c];
            out.push_back(rows[p + 2 * c]);
            out.push_back(rows[p + 2 * c + 1]);
        }
        out.push_back(clear ? 0 : 0xFF);
        out.push_back(clear ? 0 : 0xFF);
    }
    return out;
}

TEST(TovraDeepSamples, a_folder_of_16_bit_files_comes_back_exactly) {
    TempDir dir;
    const uint32_t w = 37, h = 23, n = w * h;
    struct Netpbm {
        std::string name, extension;
        uint32_t channels, maxval;
    };
    // Every maxval is above 255, the point from which Netpbm files use two bytes a sample. 1000
    // and 300 are not one less than a power of two, so a maxval rebuilt from the bit count alone
    // would be wrong.
    const Netpbm netpbm[] = {
        {"ct", "pgm", 1, 4095},  {"odd", "pgm", 1, 1000},     {"camera", "ppm", 3, 65535},
        {"mask", "pam", 2, 300}, {"render", "pam", 4, 65535}, {"bands", "pam", 3, 16383},
    };
    uint32_t seed = 1;
    for (const Netpbm& f : netpbm) {
        SCOPED_TRACE(f.name);
        const Bytes samples = big_endian_words(n * f.channels, f.maxval, seed++);
        const Bytes file =
            with_header(f.extension == "pam" ? pam_header(f.channels, w, h, f.maxval)
                                             : pnm_header(f.channels == 3, w, h, f.maxval),
                        samples);
        const std::string in = dir / (f.name + "." + f.extension);
        write_file(in, file);
        const auto encoded = tovra_run({"encode", "-o", dir / (f.name + ".tvr"), in});
        ASSERT_EQ(encoded.status, 0) << encoded.err;
        const std::string back = dir / (f.name + "_back." + f.extension);
        const auto decoded = tovra_run({"decode", "--format", f.extension == "pam" ? "pam" : "pnm",
                                        "-o", back, dir / (f.name + ".tvr")});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        // The whole file is compared, header included, so the decoder must lay out its header text
        // exactly as pnm_header and pam_header do.
        EXPECT_EQ(read_file(back), file);
        const auto info = tovra_run({"info", dir / (f.name + ".tvr")});
        // The position of the highest set bit gives the depth: 1000 has 22 leading zeros in 32
        // bits, hence 10 bits, and 300 has 23, hence 9. The builtin is undefined for 0, which no
        // maxval here is.
        const uint32_t bits = 32 - uint32_t(__builtin_clz(f.maxval));
        EXPECT_NE(
            info.out.find(std::to_string(bits) + " bits (maxval " + std::to_string(f.maxval) + ")"),
            std::string::npos)
            << info.out;
        // PNG has no maxval field: only 16-bit images of maxval 65535 go there.
        const auto png = tovra_run(
            {"decode", "--format", "png", "-o", dir / (f.name + ".png"), dir / (f.name + ".tvr")});
        EXPECT_EQ(png.status, f.maxval == 65535 ? 0 : 1) << png.err;
        if (f.maxval == 65535) {  // the samples as PNG stores them, most significant byte first
            EXPECT_EQ(read_png16(read_file(dir / (f.name + ".png"))).rows, samples);
        }
    }

    // In hexadecimal these are 1234, 5678 and 9ABC: the two bytes of each differ, so a swapped
    // byte order would change the colour and the wrong pixels would become transparent.
    const int gray_trns[3] = {4660, 0, 0}, rgb_trns[3] = {4660, 22136, 39612};
    struct Png {
        std::string name;
        uint8_t colour_type;
        uint32_t channels;
        const int* trns;
    };
    const Png pngs[] = {
        {"gray", SPNG_COLOR_TYPE_GRAYSCALE, 1, nullptr},
        {"gray_alpha", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 2, nullptr},
        {"rgb", SPNG_COLOR_TYPE_TRUECOLOR, 3, nullptr},
        {"rgba", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 4, nullptr},
        {"gray_trns", SPNG_COLOR_TYPE_GRAYSCALE, 1, gray_trns},
        {"rgb_trns", SPNG_COLOR_TYPE_TRUECOLOR, 3, rgb_trns},
    };
    for (const Png& p : pngs) {
        SCOPED_TRACE(p.name);
        Bytes rows = big_endian_words(n * p.channels, 65535, seed++);
        if (p.trns)  // the transparent colour at a few pixels
            for (uint32_t px = 0; px < n; px += 7)
                for (uint32_t c = 0; c < p.channels; ++c) {
                    // Two bytes a sample: for pixel 7 of an RGB image, channel 1 is sample 22 and
                    // lies at bytes 44 and 45.
                    rows[2 * (px * p.channels + c)] = uint8_t(p.trns[c] >> 8);
                    rows[2 * (px * p.channels + c) + 1] = uint8_t(p.trns[c]);
                }
        write_file(dir / (p.name + ".png"), png16(p.colour_type, w, h, rows, p.trns));
        ASSERT_EQ(
            tovra_run({"encode", "-o", dir / (p.name + ".tvr"), dir / (p.name + ".png")}).status,
            0);
        const auto decoded =
            tovra_run({"decode", "-o", dir / (p.name + "_back.png"), dir / (p.name + ".tvr")});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        const DecodedPng back = read_png16(read_file(dir / (p.name + "_back.png")));
        EXPECT_EQ(back.ihdr.bit_depth, 16);
        // A tRNS colour comes back as one more channel, so a gray pixel grows from 2 bytes to 4
        // and an RGB pixel from 6 to 8. The other images must return their rows unchanged.
        const Bytes expected = p.trns ? with_trns_alpha(rows, p.channels, p.trns) : rows;
        EXPECT_EQ(back.rows, expected);
        // PAM stores samples as PNG does: the PNG's bytes were read in their order.
        ASSERT_EQ(tovra_run({"decode", "--format", "pam", "-o", dir / (p.name + ".pam"),
                             dir / (p.name + ".tvr")})
                      .status,
                  0);
        const Bytes pam = read_file(dir / (p.name + ".pam"));
        // Must hold before the comparison below, which counts back from the end of the file by the
        // size of the samples and so needs no knowledge of the header's length.
        ASSERT_GE(pam.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pam.end() - expected.size()));
    }
}

}  // namespace
