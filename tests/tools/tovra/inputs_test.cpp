// The tovra command's readers through its executable, on files written here
// chunk by chunk and byte by byte: claims the data cannot hold, files that
// are invalid or hold more than one image, and the chunks a PNG loses.
#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using tovra::test::Bytes;
using tovra::test::file_exists;
using tovra::test::make_pnm;
using tovra::test::read_file;
using tovra::test::TempDir;
using tovra::test::write_file;

// TOVRA_CLI_PATH has to be defined as a string when this test is compiled. The value serves both
// as the program handed straight to run_process and as $0 of the shell script that encode builds.
const std::string TOVRA = TOVRA_CLI_PATH;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;  // the sanitizers reserve terabytes of address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// __has_feature is tested in a nested #if because a preprocessor that lacks it could not parse the
// call, even behind a defined() in the same condition.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// How tovra reads its input in a run: from the file by name (raw samples and
// plain PNG are then read as they are coded), with --verify (read whole), or
// from standard input (read whole).
enum class Route { file, verify, standard_input };

// Runs `tovra encode` on `input` by `route`, within `address_space_kb` of
// address space when that is not 0 (and the build is not sanitized).
tovra::test::ProcessResult encode(const std::string& input, const std::string& output, Route route,
                                  const std::vector<std::string>& extra = {},
                                  unsigned address_space_kb = 0) {
    // The shell is replaced by tovra through exec, so the status and the error text collected are
    // tovra's own. With sh -c, the first argument after the script becomes $0 and the rest become
    // "$@".
    std::string script = "exec \"$0\" encode";
    // ulimit -v counts in kilobytes and stays in force across exec. Sanitized or emulated runs
    // leave the limit out, so there a caller still learns whether the file is refused, but not how
    // much address space that took.
    if (address_space_kb && !SANITIZED && !tovra::test::tools_emulated())
        script = "ulimit -v " + std::to_string(address_space_kb) + " && " + script;
    // The empty string holds the place of the script, which depends on the route and is filled in
    // at args[1] below. Nothing may be inserted before it, or that index would point at another
    // argument.
    std::vector<std::string> args = {"-c", "", TOVRA};
    for (const std::string& e : extra) args.push_back(e);
    args.insert(args.end(), {"-o", output});
    if (route == Route::verify) args.push_back("--verify");
    // A dash names standard input, and the shell opens the file by redirection, so tovra never
    // learns its path. That is why messages on this route cannot carry the file's name. The path
    // stands between single quotes in the script, so it must not contain one itself.
    if (route == Route::standard_input) {
        args.push_back("-");
        script += " \"$@\" < '" + input + "'";
    } else {
        args.push_back(input);
        // The quotes around $@ keep each argument one word, so a path or an extra option with a
        // space in it arrives whole.
        script += " \"$@\"";
    }
    args[1] = script;
    return tovra::test::run_process("/bin/sh", args);
}

// A literal passed here becomes a std::string first and so ends at its first NUL. Text with a NUL
// inside needs a string built with an explicit length, as the tEXt chunk further down has.
Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Braced lists in a call become Bytes by their elements: {0, 0} is two zero bytes, not a count and
// a value. The chunk builders below rely on this for their short fixed fields.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ---- PNG files chunk by chunk ----------------------------------------------

Bytes be32(uint32_t v) {
    // PNG stores its integers with the most significant byte first, so 10 becomes 0, 0, 0, 10
    // whatever the byte order of the machine.
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// The length field counts the data alone, while the CRC covers type and data but not the length.
// Empty data is allowed: IEND comes out as 12 bytes, a zero length, the type and a CRC. Neither
// the type nor the content is checked, so the tests can build chunks that are wrong in one chosen
// way and still carry a matching CRC.
Bytes chunk(const std::string& type, const Bytes& data) {
    Bytes body = concat({bytes_of(type), data});
    const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
    return concat({be32(uint32_t(data.size())), body, be32(crc)});
}

// The data is 13 bytes: two sizes of 4, then depth, colour type, compression method 0, filter
// method 0 and interlace. Interlace 1 stands for Adam7. Depth and colour type are written as
// given, even when they do not fit the image data that follows.
Bytes ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour_type,
           uint8_t interlace = 0) {
    return chunk("IHDR",
                 concat({be32(width), be32(height), {depth, colour_type, 0, 0, interlace}}));
}

// IDAT of rows that are all filter 0 and samples `fill`.
Bytes image_data(size_t row_bytes, uint32_t rows, uint8_t fill = 0) {
    Bytes raw;
    for (uint32_t y = 0; y < rows; ++y) {
        // Each row starts with its filter byte, so the inflated size is rows * (row_bytes + 1):
        // image_data(12, 10, 9) holds 130 bytes. With row_bytes 0 only the filter bytes remain,
        // which makes a run of exactly `rows` zero bytes.
        raw.push_back(0);
        raw.insert(raw.end(), row_bytes, fill);
    }
    // compressBound gives the largest size the packed data can take, so compress has room enough.
    // It then overwrites `size` with the length used, and without the resize below the chunk would
    // end in unused bytes.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes packed(size);
    compress(packed.data(), &size, raw.data(), uLong(raw.size()));
    packed.resize(size);
    return chunk("IDAT", packed);
}

const Bytes SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const Bytes IEND = chunk("IEND", {});

// A PNG of `chunks` between IHDR and IEND.
Bytes png(const Bytes& header, std::initializer_list<Bytes> chunks) {
    // The chunks go in exactly as listed, with no check of order or duplicates. That lets a case
    // put tRNS after IDAT or a second IHDR after the first. Files that must lack IEND or end early
    // are put together with concat instead.
    Bytes file = concat({SIGNATURE, header});
    for (const Bytes& c : chunks) file.insert(file.end(), c.begin(), c.end());
    return concat({file, IEND});
}

// Valid indices are 0 to 2. The invalid palette image below uses index 3 to step just past the
// end.
const Bytes PALETTE = chunk("PLTE", {0, 0, 0, 255, 0, 0, 0, 255, 0});  // 3 entries

// ---- Claims the data cannot hold ---------------------------------------------

struct Claim {
    const char* kind;
    Bytes file;
};

std::vector<Claim> huge_claims() {
    // 30000 x 30000 is 900 million pixels, so one byte a sample already asks for 0.9 GB, and RGB
    // for 2.7 GB.
    const uint32_t side = 30000;
    // The four rows inflate to 4 * 65 = 260 bytes. Even the smallest row claimed below, 65535
    // pixels of one bit, needs 8192 bytes and a filter byte, so not one row is complete in any of
    // the PNG cases.
    const Bytes deflated_zeros = image_data(64, 4);  // a few rows' worth of data
    return {
        {"P1", bytes_of("P1\n30000 30000\n0 1")},
        {"P2", bytes_of("P2\n30000 30000\n255\n1 2")},
        {"P3", bytes_of("P3\n30000 30000\n255\n1 2 3")},
        {"P4", concat({bytes_of("P4\n30000 30000\n"), Bytes(100, 0)})},
        {"P5", concat({bytes_of("P5\n30000 30000\n255\n"), Bytes(100, 0)})},
        {"P6", concat({bytes_of("P6\n65535 65535\n255\n"), Bytes(100, 0)})},
        {"P7 RGB_ALPHA",
         bytes_of("P7\nWIDTH 30000\nHEIGHT 30000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n"
                  "ENDHDR\n\1\2\3\4")},
        {"PNG gray", png(ihdr(side, side, 8, 0), {deflated_zeros})},
        {"PNG RGB", png(ihdr(side, side, 8, 2), {deflated_zeros})},
        {"PNG palette", png(ihdr(side, side, 8, 3), {PALETTE, deflated_zeros})},
        {"PNG 1-bit palette", png(ihdr(65535, 65535, 1, 3), {PALETTE, deflated_zeros})},
        {"PNG interlaced", png(ihdr(side, side, 8, 2, 1), {deflated_zeros})},
        {"PNG RGBA", png(ihdr(side, side, 8, 6), {deflated_zeros})},
        {"PNG gray with alpha", png(ihdr(side, side, 8, 4), {deflated_zeros})},
        {"PNG gray with tRNS",
         png(ihdr(side, side, 8, 0), {chunk("tRNS", {0, 0}), deflated_zeros})},
        {"PNG palette with tRNS",
         png(ihdr(side, side, 8, 3), {PALETTE, chunk("tRNS", {0}), deflated_zeros})},
    };
}

// The reader must find the data missing before taking memory for the claim
// (0.9 to 14 GB here): each run is limited to 64 MB of address space.
TEST(TovraInputs, a_tiny_file_claiming_a_huge_image_is_refused_within_64_mb) {
    TempDir dir;
    for (const Claim& c : huge_claims()) {
        write_file(dir / "in", c.file);
        // The limit has to hold on each route, since a reader that takes rows as they come and one
        // that reads the whole file first may reserve memory at different points.
        for (const Route route : {Route::file, Route::verify, Route::standard_input}) {
            SCOPED_TRACE(std::string(c.kind) + " by route " + std::to_string(int(route)));
            const auto run = encode(dir / "in", dir / "out.tvr", route, {}, 64 * 1024);
            EXPECT_EQ(run.status, 1) << run.err;
            // One newline means one message: a refusal must not be followed by a second complaint
            // from a later stage.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            // Running into the limit could also end in status 1. A message that speaks of memory
            // would mean that the allocation failed, not that the reader noticed how little data
            // there is.
            EXPECT_EQ(run.err.find("memory"), std::string::npos) << run.err;
            EXPECT_FALSE(file_exists(dir / "out.tvr"));
        }
    }
}

// ---- Invalid files -----------------------------------------------------------

struct Invalid {
    const char* fault;
    Bytes file;
    // This is compared in full, so any change to a message in the program needs the same change
    // here.
    std::string refusal;  // what the one line says after the file's name
};

std::vector<Invalid> invalid_files() {
    // The 99 samples fill 11 x 9 exactly. The files built on this raster are therefore complete,
    // and what makes them invalid is the header or what comes after the image.
    const Bytes gray = Bytes(11 * 9, 77);
    const Bytes pgm = make_pnm(false, 11, 9, gray);
    // The header stops before ENDHDR so that the TUPLTYPE case can add its own line and then close
    // it.
    const std::string pam = "P7\nWIDTH 11\nHEIGHT 9\nDEPTH 1\nMAXVAL 255\n";
    Bytes indices;  // rows of 12 palette indices 0..3, filtered with 0, for a palette of 3
    for (int y = 0; y < 10; ++y) {
        indices.push_back(0);
        // In row 0 the indices run 0, 1, 2, 3, so the first one outside the palette of 3 is at x =
        // 3. That is the pixel (3, 0) which the refusal must name, so changing this formula
        // changes the expected message.
        for (int x = 0; x < 12; ++x) indices.push_back(uint8_t((x + y) % 4));
    }
    uLongf size = compressBound(uLong(indices.size()));
    Bytes packed(size);
    compress(packed.data(), &size, indices.data(), uLong(indices.size()));
    packed.resize(size);
    // The gray rows of 12 bytes also fit 4 RGB pixels or 6 pixels of gray with alpha. The tRNS
    // cases reuse them with those widths, which leaves the tRNS chunk as the one thing wrong.
    const Bytes palette_image = chunk("IDAT", packed), gray_image = image_data(12, 10, 9);
    Bytes bad_crc = ihdr(12, 10, 8, 0);
    // The last byte belongs to the CRC, so the fields of the header stay valid and just the
    // checksum fails.
    bad_crc.back() ^= 1;
    const Bytes gray_rows = image_data(12, 10, 9);
    // The rows and then one row more, in one zlib stream.
    const Bytes more_rows = image_data(12, 11, 9);
    std::string p1 = "P1\n11 9\n";
    // All 99 samples are present, and the form feed stands where a space would. The refusal gives
    // it by its value, byte 12.
    for (int i = 0; i < 99; ++i) p1 += i == 50 ? "\f1" : " 0";
    // Each file has a single fault wherever the format allows it, so the exact message shows which
    // check fired. The file ending inside IDAT loses 9 bytes: the chunk's CRC of 4, the zlib
    // checksum of 4 and one byte of deflated data.
    return {
        {"a palette index beyond the palette", png(ihdr(12, 10, 8, 3), {PALETTE, palette_image}),
         "damaged PNG: pixel (3, 0) has palette index 3 of a palette of 3 entries"},
        {"a palette tRNS longer than the palette",
         png(ihdr(12, 10, 8, 3), {PALETTE, chunk("tRNS", {0, 0, 0, 0}), palette_image}),
         "damaged PNG: its tRNS chunk has 4 bytes for a palette of 3 entries"},
        {"a gray tRNS of 3 bytes", png(ihdr(12, 10, 8, 0), {chunk("tRNS", {0, 0, 0}), gray_image}),
         "damaged PNG: its tRNS chunk has 3 bytes where gray needs 2"},
        {"an RGB tRNS of 2 bytes", png(ihdr(4, 10, 8, 2), {chunk("tRNS", {0, 0}), gray_image}),
         "damaged PNG: its tRNS chunk has 2 bytes where RGB needs 6"},
        {"a tRNS after the image data",
         png(ihdr(12, 10, 8, 0), {gray_image, chunk("tRNS", {0, 9})}),
         "damaged PNG: its tRNS chunk comes after the image data"},
        {"a tRNS in an image with an alpha channel",
         png(ihdr(6, 10, 8, 4), {chunk("tRNS", {0, 9}), gray_image}),
         "damaged PNG: it has a tRNS chunk, which a gray with alpha image cannot have"},
        {"a bad IHDR CRC", png(bad_crc, {gray_rows}),
         "damaged PNG: its IHDR chunk's checksum (CRC) does not match the chunk"},
        {"a palette image without PLTE", png(ihdr(12, 10, 8, 3), {palette_image}),
         "damaged PNG: a palette image without a palette (PLTE chunk)"},
        {"two IHDR", png(ihdr(12, 10, 8, 0), {ihdr(12, 10, 8, 0), gray_rows}),
         "damaged PNG: it has a second IHDR chunk"},
        {"a file ending after IHDR", concat({SIGNATURE, ihdr(12, 10, 8, 0)}),
         "damaged PNG: the file ends before its image data"},
        {"a file ending inside IDAT",
         concat({SIGNATURE, ihdr(12, 10, 8, 0), Bytes(gray_rows.begin(), gray_rows.end() - 9)}),
         "damaged PNG: the file ends before the image does"},
        {"rows inflated after the image", png(ihdr(12, 10, 8, 0), {more_rows}),
         "damaged PNG: its image data holds more than the 12 x 10 pixels its header describes"},
        // 138 zero bytes are the seven passes of 12 x 10 gray; 13 more follow.
        {"an interlaced image with a row more",
         png(ihdr(12, 10, 8, 0, 1), {image_data(0, 138 + 13)}),
         "damaged PNG: its image data holds more than the 12 x 10 pixels its header describes"},
        {"bytes after the raster", concat({pgm, bytes_of("trailing words\n")}),
         "has more after its image, which netpbm reads as image 2, and that is not a PNM or PAM "
         "image but 't'"},
        {"a second image that is cut short", concat({pgm, bytes_of("P5\n11 9\n255\n\1\2")}),
         "has more after its image, which netpbm reads as image 2, and that is not valid: ends "
         "after 2 of its 99 sample bytes"},
        {"a comment inside a PAM value",
         concat({bytes_of("P7\nWIDTH 11 # wide\nHEIGHT 9\nDEPTH 1\nMAXVAL 255\nENDHDR\n"), gray}),
         "header: WIDTH is not a number: 11 # wide"},
        {"an empty TUPLTYPE", concat({bytes_of(pam + "TUPLTYPE\nENDHDR\n"), gray}),
         "header: TUPLTYPE has no value"},
        {"a vertical tab after P7",
         concat({bytes_of("P7\vWIDTH 11\nHEIGHT 9\nDEPTH 1\nMAXVAL 255\nENDHDR\n"), gray}),
         "header: expected the end of the line after P7, found byte 11"},
        {"a form feed in a P1 raster", bytes_of(p1), "raster: expected 0 or 1, found byte 12"},
    };
}

TEST(TovraInputs, an_invalid_file_is_refused_with_one_line_by_every_route) {
    TempDir dir;
    for (const Invalid& c : invalid_files()) {
        write_file(dir / "in", c.file);
        for (const Route route : {Route::file, Route::verify, Route::standard_input}) {
            SCOPED_TRACE(std::string(c.fault) + " by route " + std::to_string(int(route)));
            const auto run = encode(dir / "in", dir / "out.tvr", route);
            // On standard input there is no path to show, so the message carries this fixed name.
            // The rest of the line must be the same on all three routes.
            const std::string name =
                route == Route::standard_input ? "(standard input)" : dir / "in";
            EXPECT_EQ(run.status, 1);
            // Equality, not a search, is what proves that nothing else was printed before or after
            // the refusal.
            EXPECT_EQ(run.err, "tovra: " + name + ": " + c.refusal + "\n");
            EXPECT_FALSE(file_exists(dir / "out.tvr"));
        }
    }
}

// ---- Files of several images -------------------------------------------------

struct Several {
    const char* what;
    Bytes file;
    std::string refusal;  // empty: taken as one image
};

std::vector<Several> several_images() {
    // Sizes match their headers, 270 bytes for 10 x 9 RGB and 90 for gray. A reader can thus find
    // the start of the next image only by counting off the raster, as the format has no end mark.
    const Bytes ppm = make_pnm(true, 10, 9, Bytes(270, 40)),
                pgm = make_pnm(false, 10, 9, Bytes(90, 3));
    const Bytes pam =
        concat({bytes_of("P7\nWIDTH 10\nHEIGHT 9\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"),
                Bytes(270, 8)});
    const Bytes gray_rows = image_data(10, 9, 5);
    // The acTL chunk holds the number of frames and the number of plays, where 0 plays means
    // endless. No frame chunks are added, so the count in the refusal can come from this chunk
    // alone.
    const auto actl = [](uint32_t frames) {
        return chunk("acTL", concat({be32(frames), be32(0)}));
    };
    // The refusals are the beginnings of messages, which is why the test searches for them. White
    // space after the last raster does not count as another image, and neither does it hide one,
    // as the newline between the PPM and the PGM shows.
    return {
        {"two PPM images", concat({ppm, ppm}), "holds 2 images; the format holds one: `pamsplit`"},
        {"three images of two kinds", concat({ppm, bytes_of("\n"), pgm, pam}),
         "holds 3 images; the format holds one"},
        {"a PAM followed by a PAM", concat({pam, pam}), "holds 2 images"},
        {"white space after the raster", concat({ppm, bytes_of("\n\n \t\r\n")}), ""},
        {"an animated PNG", png(ihdr(10, 9, 8, 0), {actl(3), gray_rows}),
         "is an animated PNG of 3 frames; the format holds a single image"},
        {"an animation of one frame", png(ihdr(10, 9, 8, 0), {actl(1), gray_rows}), ""},
    };
}

TEST(TovraInputs, a_file_of_several_images_is_refused_with_their_count_by_every_route) {
    TempDir dir;
    for (const Several& c : several_images()) {
        write_file(dir / "in", c.file);
        for (const Route route : {Route::file, Route::verify, Route::standard_input}) {
            SCOPED_TRACE(std::string(c.what) + " by route " + std::to_string(int(route)));
            // Cases taken as one image leave their output behind. Without this removal the next
            // refused case would find the old file and fail its check that nothing was written. On
            // the first run there is nothing to remove, and the result is ignored.
            std::remove((dir / "out.tvr").c_str());
            const auto run = encode(dir / "in", dir / "out.tvr", route);
            // A file taken as one image must also be taken silently: white space at the end or an
            // acTL of a single frame is not worth a warning.
            if (c.refusal.empty()) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(run.err, "");
                continue;
            }
            EXPECT_EQ(run.status, 1);
            // The leading colon and space tie the text to the start of the message proper, right
            // after the name of the input.
            EXPECT_NE(run.err.find(": " + c.refusal), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_FALSE(file_exists(dir / "out.tvr"));
        }
    }
}

// ---- What a PNG's chunks lose ------------------------------------------------

Bytes gama(uint32_t value) {
    // The chunk stores gamma times 100000: 45455 is 0.45455, close to 1/2.2, and 100000 is the
    // linear 1.00000 that the warning prints.
    return chunk("gAMA", be32(value));
}

// Eight values are expected, x and y for the white point, red, green and blue in that order, each
// times 100000: 31270 is 0.3127. The count is not checked here.
Bytes chrm(std::initializer_list<uint32_t> values) {
    Bytes data;
    for (uint32_t v : values) data = concat({data, be32(v)});
    return chunk("cHRM", data);
}

// An EXIF block (TIFF, big-endian) with one entry: the orientation.
Bytes exif_orientation(uint16_t orientation) {
    // The bytes are 'MM' for big-endian, the number 42 and the offset 8 of the directory. That has
    // a count of 1, then tag 0x0112 of type 3 (SHORT) with one value. A SHORT sits at the front of
    // its 4-byte field, so two zero bytes pad it, and the last four say that no further directory
    // follows. The data is 26 bytes in all.
    return chunk("eXIf", {'M',
                          'M',
                          0,
                          42,
                          0,
                          0,
                          0,
                          8,
                          0,
                          1,
                          0x01,
                          0x12,
                          0,
                          3,
                          0,
                          0,
                          0,
                          1,
                          uint8_t(orientation >> 8),
                          uint8_t(orientation),
                          0,
                          0,
                          0,
                          0,
                          0,
                          0});
}

// The 64 bytes are not a real ICC profile. This is enough where the file goes to layout 1, because
// the test looks at the profile's name in the warning and not at its content.
Bytes iccp() {
    const Bytes profile(64, 1);
    uLongf size = compressBound(uLong(profile.size()));
    Bytes packed(size);
    compress(packed.data(), &size, profile.data(), uLong(profile.size()));
    packed.resize(size);
    // The two zero bytes are the terminator of the name and compression method 0, which is
    // deflate. The packed profile begins right after them.
    return chunk("iCCP", concat({bytes_of("Display P3"), {0, 0}, packed}));
}

struct Chunks {
    const char* what;
    // These are placed straight after IHDR and so before PLTE too, where PNG wants its colour
    // chunks. Their order is also the order in which the listing must name them.
    std::vector<Bytes> before_data;
    std::string warning;  // "" when nothing changes how the picture looks
    std::string listing;  // the -v line's names
};

std::vector<Chunks> chunk_cases() {
    // The length 17 counts the NUL between keyword and text: 7 + 1 + 9. Without it the string
    // would stop after "Comment".
    const Bytes text = chunk("tEXt", bytes_of(std::string("Comment\0made here", 17)));
    const Bytes srgb_chrm = chrm({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000});
    // An sRGB chunk takes precedence over gAMA, so the linear gamma that calls for a warning when
    // it stands alone calls for none beside it. Both chunks are still listed. The same split
    // applies to orientation: 1 means upright and changes nothing, 6 turns the picture.
    return {
        {"text, physical size and sRGB gamma",
         {text, chunk("pHYs", Bytes(9, 1)), gama(45455)},
         "",
         "tEXt, pHYs, gAMA"},
        {"sRGB chromaticities", {srgb_chrm}, "", "cHRM"},
        {"the sRGB chunk beside a linear gamma",
         {chunk("sRGB", {0}), gama(100000)},
         "",
         "sRGB, gAMA"},
        {"a linear gamma", {gama(100000)}, "its gamma 1.00000 (gAMA) is not kept", "gAMA"},
        {"wide-gamut chromaticities",
         {chrm({31270, 32900, 70800, 29200, 17000, 79700, 13100, 4600})},
         "its chromaticities (cHRM), which are not sRGB's, are not kept",
         "cHRM"},
        {"a colour profile",
         {iccp()},
         "its colour profile (iCCP \"Display P3\") is not kept",
         "iCCP"},
        {"a turned picture", {exif_orientation(6)}, "its EXIF orientation 6", "eXIf"},
        {"an upright picture", {exif_orientation(1)}, "", "eXIf"},
    };
}

// Each kind of PNG goes by another reader: RGB row by row, a palette whole.
// In layout 1, which holds no metadata (layout 2 keeps the profile and EXIF).
TEST(TovraInputs, only_chunks_that_change_the_look_warn_the_rest_are_listed_under_verbose) {
    TempDir dir;
    for (const bool palette : {false, true}) {
        for (const Chunks& c : chunk_cases()) {
            SCOPED_TRACE(std::string(c.what) + (palette ? " (palette)" : " (RGB)"));
            Bytes file = concat({SIGNATURE, ihdr(10, 9, 8, palette ? 3 : 2)});
            for (const Bytes& b : c.before_data) file = concat({file, b});
            if (palette) file = concat({file, PALETTE});
            // Ten RGB pixels take 30 bytes a row, ten palette indices take 10. The palette image
            // is filled with index 1, which the 3 entries cover; the RGB fill of 200 would be out
            // of range there.
            file = concat({file, image_data(palette ? 10 : 30, 9, palette ? 1 : 200), IEND});
            write_file(dir / "in.png", file);
            const std::string prefix = "tovra: " + (dir / "in.png") + ": ";
            // The three runs of a case write the same output path, hence -f. They differ in
            // verbosity alone: the default, -v and -q.
            const auto normal =
                encode(dir / "in.png", dir / "out.tvr", Route::file, {"-f", "--layout", "1"});
            EXPECT_EQ(normal.status, 0) << normal.err;
            if (c.warning.empty())
                EXPECT_EQ(normal.err, "");
            else
                EXPECT_EQ(normal.err.find(prefix + "warning: " + c.warning), 0u) << normal.err;
            // The count catches a second warning, which the search above would let through because
            // it looks just at the start of the text.
            EXPECT_EQ(std::count(normal.err.begin(), normal.err.end(), '\n'),
                      c.warning.empty() ? 0 : 1);
            const auto verbose =
                encode(dir / "in.png", dir / "out.tvr", Route::file, {"-f", "-v", "--layout", "1"});
            // The " (" after the names closes the list, so an additional chunk at its end would
            // make the search fail.
            EXPECT_NE(verbose.err.find(prefix + "chunks not kept: " + c.listing + " ("),
                      std::string::npos)
                << verbose.err;
            const auto quiet =
                encode(dir / "in.png", dir / "out.tvr", Route::file, {"-f", "-q", "--layout", "1"});
            // With -q the loss is still accepted: the status stays 0 and even the warning about
            // the look is dropped.
            EXPECT_EQ(quiet.status, 0);
            EXPECT_EQ(quiet.err, "");
        }
    }
}

// ---- Every kind and size back as it came --------------------------------------

// Deflated scanlines (filter 0) of `samples`, `row_bytes` a row; interlaced:
// the seven passes of Adam7, each a sub-image of its own rows.
Bytes scanlines(const Bytes& samples, uint32_t width, uint32_t height, uint32_t pixel_bytes,
                bool interlaced) {
    // A pass takes the pixels from (x0, y0) on, in steps of dx and dy. The seven Adam7 passes
    // together take each pixel once, and a plain image is one pass with steps of 1.
    struct Pass {
        uint32_t x0, y0, dx, dy;
    };
    const std::vector<Pass> passes =
        interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                   : std::vector<Pass>{{0, 0, 1, 1}};
    Bytes raw;
    for (const Pass& p : passes) {
        // A 3 x 5 image has no pass 2, which starts at x = 4, but does have pass 3, which starts
        // at y = 4 and gives one row of one pixel. Without this test pass 2 would add a filter
        // byte for a row without pixels, and everything after it would be shifted.
        if (p.x0 >= width || p.y0 >= height) continue;  // an empty pass has no scanlines
        for (uint32_t y = p.y0; y < height; y += p.dy) {
            raw.push_back(0);
            // Pixels are copied whole, so the channels stay together. In an RGB image 3 wide,
            // pixel (2, 1) starts at (1 * 3 + 2) * 3 = 15.
            for (uint32_t x = p.x0; x < width; x += p.dx)
                for (uint32_t b = 0; b < pixel_bytes; ++b)
                    raw.push_back(samples[(size_t(y) * width + x) * pixel_bytes + b]);
        }
    }
    uLongf size = compressBound(uLong(raw.size()));
    Bytes packed(size);
    compress(packed.data(), &size, raw.data(), uLong(raw.size()));
    packed.resize(size);
    return chunk("IDAT", packed);
}

// The result serves both as input and as the exact file expected back from tovra, so the order of
// the header lines matters. channels must be 1 to 4, as it picks the TUPLTYPE; entry 0 just fills
// the gap in the table.
Bytes pam_file(uint32_t channels, uint32_t width, uint32_t height, const Bytes& samples) {
    static const char* const types[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    return concat({bytes_of("P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                            std::to_string(height) + "\nDEPTH " + std::to_string(channels) +
                            "\nMAXVAL 255\nTUPLTYPE " + types[channels] + "\nENDHDR\n"),
                   samples});
}

// The member `file` is a plain function pointer, so the lambdas in kinds() must not capture
// anything. `channels` counts what the decoded image has, not what the PNG stores: a gray PNG with
// a key colour has 2.
struct Kind {
    const char* name;
    uint32_t channels;  // of the image the file holds
    // The file of a width x height image, and the samples it holds.
    Bytes (*file)(uint32_t width, uint32_t height, bool interlaced, Bytes& samples);
};

// Samples of every value, alpha 0 and 255 among them.
Bytes varied(size_t n, uint32_t seed) {
    Bytes b = tovra::test::random_bytes(n, seed);
    // Bytes 0, 5, 10, 15 become 255, 0, 255, 0 and so on. As 5 has no factor in common with 2, 3
    // or 4 channels, the forced values move from channel to channel. In RGBA, byte 15 is the alpha
    // of pixel 3 and becomes 0, while the colours beneath it are left as they were.
    for (size_t i = 0; i < n; i += 5) b[i] = i % 2 ? 0 : 255;
    return b;
}

// The samples go back through the reference argument, and the caller compares them with what tovra
// decodes. For these colour types the samples stored in the PNG and the samples expected are the
// same bytes.
Bytes png_of(uint8_t colour_type, uint32_t channels, uint32_t width, uint32_t height,
             bool interlaced, Bytes& samples) {
    samples = varied(size_t(width) * height * channels, width * 31 + height);
    return png(ihdr(width, height, 8, colour_type, interlaced),
               {scanlines(samples, width, height, channels, interlaced)});
}

// A key colour in tRNS: pixels of exactly that colour are transparent.
Bytes keyed_png(bool rgb, uint32_t width, uint32_t height, bool interlaced, Bytes& samples) {
    const uint32_t colours = rgb ? 3 : 1;
    Bytes values = varied(size_t(width) * height * colours, width + height);
    // Pixels 0, 3, 6 and so on get the key colour: 7 in gray, or 7, 8, 9 in RGB. Even the 1 x 1
    // image therefore has a transparent pixel.
    for (size_t i = 0; i < values.size(); i += 3 * colours)
        for (uint32_t c = 0; c < colours; ++c) values[i + c] = uint8_t(7 + c);
    samples.clear();
    for (size_t p = 0; p < values.size() / colours; ++p) {
        // Transparency is worked out by comparing, not from the position, because one of the
        // random pixels may happen to equal the key as well. All channels have to match: 7, 8, 200
        // is opaque.
        bool key = true;
        for (uint32_t c = 0; c < colours; ++c) {
            samples.push_back(values[p * colours + c]);
            key = key && values[p * colours + c] == 7 + c;
        }
        samples.push_back(key ? 0 : 255);
    }
    // tRNS stores each key sample in two bytes even when the image has a depth of 8, so 7 is
    // written as 0, 7.
    const Bytes trns = rgb ? Bytes{0, 7, 0, 8, 0, 9} : Bytes{0, 7};
    return png(ihdr(width, height, 8, rgb ? 2 : 0, interlaced),
               {chunk("tRNS", trns), scanlines(values, width, height, colours, interlaced)});
}

Bytes palette_png(uint32_t width, uint32_t height, bool interlaced, Bytes& samples) {
    const Bytes entries = {10, 20, 30, 200, 100, 0, 0, 0, 0, 255, 255, 255};
    // tRNS may be shorter than the palette. Entry 0 is fully transparent, entry 1 half so, and the
    // loop below gives 255 to those the table does not reach.
    const Bytes alpha = {0, 128};  // entries 2 and 3 opaque
    Bytes indices(size_t(width) * height);
    samples.clear();
    for (size_t i = 0; i < indices.size(); ++i) {
        // The first row runs through the indices 0, 3, 2, 1 and repeats. i / width is the row
        // number and shifts the pattern from row to row. The result stays within the four entries.
        indices[i] = uint8_t((i * 7 + i / width) % 4);
        samples.insert(samples.end(), entries.begin() + indices[i] * 3,
                       entries.begin() + indices[i] * 3 + 3);
        samples.push_back(indices[i] < alpha.size() ? alpha[indices[i]] : 255);
    }
    return png(ihdr(width, height, 8, 3, interlaced),
               {chunk("PLTE", entries), chunk("tRNS", alpha),
                scanlines(indices, width, height, 1, interlaced)});
}

std::vector<Kind> kinds() {
    return {
        {"gray PNG", 1,
         [](uint32_t w, uint32_t h, bool i, Bytes& s) { return png_of(0, 1, w, h, i, s); }},
        {"gray + alpha PNG", 2,
         [](uint32_t w, uint32_t h, bool i, Bytes& s) { return png_of(4, 2, w, h, i, s); }},
        {"RGB PNG", 3,
         [](uint32_t w, uint32_t h, bool i, Bytes& s) { return png_of(2, 3, w, h, i, s); }},
        {"RGBA PNG", 4,
         [](uint32_t w, uint32_t h, bool i, Bytes& s) { return png_of(6, 4, w, h, i, s); }},
        {"gray PNG with a tRNS key", 2,
         [](uint32_t w, uint32_t h, bool i, Bytes& s) { return keyed_png(false, w, h, i, s); }},
        {"RGB PNG with a tRNS key", 4,
         [](uint32_t w, uint32_t h, bool i, Bytes& s) { return keyed_png(true, w, h, i, s); }},
        {"palette PNG with tRNS", 4, palette_png},
        {"PAM GRAYSCALE_ALPHA", 2,
         [](uint32_t w, uint32_t h, bool, Bytes& s) {
             // PAM has no interlacing, so that argument goes unused and the test skips its second
             // round for these kinds.
             s = varied(size_t(w) * h * 2, w * h);
             return pam_file(2, w, h, s);
         }},
        {"PAM RGB_ALPHA", 4,
         [](uint32_t w, uint32_t h, bool, Bytes& s) {
             s = varied(size_t(w) * h * 4, w * h + 1);
             return pam_file(4, w, h, s);
         }},
    };
}

// The samples and colour type of a PNG tovra wrote.
struct Written {
    // 255 is no PNG colour type, so a file whose header cannot be read fails the comparison
    // instead of passing for gray, which is 0.
    uint8_t colour_type = 255;
    Bytes samples;
};

Written read_png_back(const Bytes& file) {
    Written w;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.data(), file.size());
    spng_ihdr header;
    size_t size = 0;
    // SPNG_FMT_PNG asks for the pixels in the file's own format. Channels are not added or
    // converted, so an alpha channel that tovra dropped or invented would show up as a different
    // size.
    if (spng_get_ihdr(ctx, &header) == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size) == 0) {
        w.colour_type = header.color_type;
        w.samples.resize(size);
        // Samples left half decoded are cleared, so a damaged file compares as empty and not as
        // partly right. The colour type read from the header is kept in that case.
        if (spng_decode_image(ctx, w.samples.data(), size, SPNG_FMT_PNG, 0) != 0) w.samples.clear();
    }
    spng_ctx_free(ctx);
    return w;
}

// Alpha in and out, straight as PNG defines it, colours under transparent
// pixels kept; sides from 1 up; the streamed and whole-file readers (by file
// name and from standard input) and both writers.
TEST(TovraAlpha, every_kind_and_size_comes_back_with_the_same_pixels_and_kind) {
    TempDir dir;
    // Indexed by the number of channels: 1 is gray (0), 2 gray with alpha (4), 3 RGB (2), 4 RGBA
    // (6). Entry 0 is not used. Key colours and palettes with tRNS must come back with a real
    // alpha channel.
    const uint8_t png_type[] = {0, 0, 4, 2, 6};
    // 1 x 1 has pixels in the first Adam7 pass alone, and the 8 x 1 and 1 x 8 images leave several
    // passes empty. 9 x 9 and 13 x 10 go just beyond the 8 x 8 pattern.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {8, 1}, {1, 8},
                                                   {3, 5}, {9, 9}, {13, 10}};
    for (const Kind& kind : kinds()) {
        for (const auto& [width, height] : sizes) {
            for (const bool interlaced : {false, true}) {
                if (interlaced && std::string(kind.name).find("PNG") == std::string::npos) continue;
                SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(width) + " x " +
                             std::to_string(height) + (interlaced ? " interlaced" : ""));
                Bytes samples;
                // The call fills `samples` as it builds the file, so every comparison below
                // depends on this line having run first.
                write_file(dir / "in", kind.file(width, height, interlaced, samples));
                for (const Route route : {Route::file, Route::standard_input}) {
                    const auto run = encode(dir / "in", dir / "a.tvr", route, {"-f"});
                    ASSERT_EQ(run.status, 0) << run.err;
                    EXPECT_EQ(run.err, "");
                    const auto png_run = tovra::test::run_process(
                        TOVRA, {"decode", "-f", "-o", dir / "back.png", dir / "a.tvr"});
                    ASSERT_EQ(png_run.status, 0) << png_run.err;
                    const Written back = read_png_back(read_file(dir / "back.png"));
                    EXPECT_EQ(back.colour_type, png_type[kind.channels]);
                    // The vectors are compared inside EXPECT_TRUE, so a failure prints a short
                    // message and not thousands of sample values.
                    EXPECT_TRUE(back.samples == samples);
                    const auto pam_run = tovra::test::run_process(
                        TOVRA,
                        {"decode", "-f", "--format", "pam", "-o", dir / "back.pam", dir / "a.tvr"});
                    ASSERT_EQ(pam_run.status, 0) << pam_run.err;
                    // Comparing the whole file checks the header too: DEPTH, MAXVAL, TUPLTYPE and
                    // the order of the lines.
                    EXPECT_TRUE(read_file(dir / "back.pam") ==
                                pam_file(kind.channels, width, height, samples));
                }
            }
        }
    }
}

TEST(TovraAlpha, drop_alpha_keeps_the_colours_and_pnm_output_is_refused_for_alpha) {
    TempDir dir;
    Bytes samples;
    write_file(dir / "in.png", png_of(6, 4, 10, 9, false, samples));
    Bytes colours;
    // Of each four bytes the fourth is alpha. What remains is 10 * 9 * 3 = 270 bytes, including
    // the colours of pixels that were fully transparent, which must not be blackened or blended.
    for (size_t i = 0; i < samples.size(); ++i)
        if (i % 4 != 3) colours.push_back(samples[i]);
    for (const Route route : {Route::file, Route::standard_input}) {
        ASSERT_EQ(encode(dir / "in.png", dir / "a.tvr", route, {"-f", "--drop-alpha"}).status, 0);
        ASSERT_EQ(tovra::test::run_process(TOVRA, {"decode", "-f", "--format", "pnm", "-o",
                                                   dir / "a.ppm", dir / "a.tvr"})
                      .status,
                  0);
        EXPECT_TRUE(read_file(dir / "a.ppm") == make_pnm(true, 10, 9, colours));
    }
    // This file keeps its alpha, so asking for PNM must fail before an output file appears. The
    // two runs above show that the same picture is accepted once the alpha is dropped.
    ASSERT_EQ(encode(dir / "in.png", dir / "b.tvr", Route::file).status, 0);
    const auto refused = tovra::test::run_process(
        TOVRA, {"decode", "--format", "pnm", "-o", dir / "b.ppm", dir / "b.tvr"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tovra: " + (dir / "b.tvr") +
                               ": is RGB with alpha, which PNM cannot hold: --format pam (or png) "
                               "keeps the alpha\n");
    EXPECT_FALSE(file_exists(dir / "b.ppm"));
}

// ---- PNG output ------------------------------------------------------------------

// The PNG is deflated in blocks on the threads given: the file must be one
// valid zlib stream, and the same bytes on any thread count and every run. A
// deflate whose choices depend on what its other threads do gives other
// bytes now and then, so the counts run several times each, on a picture
// whose blocks differ from one another.
TEST(TovraFiles, a_large_png_is_the_same_on_every_thread_count_and_every_run) {
    TempDir dir;
    const uint32_t width = 6100, height = 5600;  // 34 MB of gray rows
    Bytes samples(size_t(width) * height);
    // The ramps step once every 40 columns and every 25 rows, and each seventh sample adds up to
    // 12 more. Sums above 255 wrap around in the cast, which is harmless as the stored value is
    // also the expected one.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t((i % width) / 40 + (i / width) / 25 + (i % 7 == 0 ? i % 13 : 0));
    write_file(dir / "a.pgm", make_pnm(false, width, height, samples));
    ASSERT_EQ(encode(dir / "a.pgm", dir / "a.tvr", Route::file).status, 0);
    Bytes first;
    // The single-threaded run comes first and sets the reference. The counts 8 and 15 run four
    // times each and 3 twice, since a result that depends on timing may well agree once.
    for (const char* threads : {"1", "3", "8", "15", "3", "8", "15", "8", "15", "8", "15"}) {
        SCOPED_TRACE(threads);
        const auto run = tovra::test::run_process(
            TOVRA, {"decode", "-f", "-j", threads, "-o", dir / "a.png", dir / "a.tvr"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes png_file = read_file(dir / "a.png");
        // Decoding and comparing the pixels once is enough: later files must equal this one byte
        // for byte and so hold the same picture.
        if (first.empty()) {
            first = png_file;
            const Written back = read_png_back(png_file);
            EXPECT_EQ(back.colour_type, 0);
            EXPECT_TRUE(back.samples == samples);
        }
        EXPECT_TRUE(png_file == first);
    }
}

// ---- Metadata ----------------------------------------------------------------------

// Chunks of a PNG file by type, in file order.
std::vector<std::pair<std::string, Bytes>> chunks_of(const Bytes& png) {
    std::vector<std::pair<std::string, Bytes>> chunks;
    // The walk starts behind the 8-byte signature. 12 bytes is the smallest chunk: length, type
    // and CRC around empty data. CRCs are not checked here.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                                uint32_t(png[at + 2]) << 8 | png[at + 3];
        // A chunk that claims more than the file has left ends the walk, so the ranges built below
        // stay inside the vector. The chunks found so far are still returned.
        if (at + 12 + length > png.size()) break;
        chunks.emplace_back(std::string(png.begin() + long(at + 4), png.begin() + long(at + 8)),
                            Bytes(png.begin() + long(at + 8), png.begin() + long(at + 8 + length)));
        // IHDR at 8 with 13 bytes of data leads to the next chunk at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return chunks;
}

Bytes deflated(const Bytes& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    Bytes packed(size);
    compress(packed.data(), &size, raw.data(), uLong(raw.size()));
    packed.resize(size);
    return packed;
}

Bytes inflated(const Bytes& packed, size_t size) {
    // The spare byte lets a profile that came back too long be noticed. One byte more gives a
    // longer result, and anything beyond that makes uncompress fail and returns empty; both differ
    // from the profile expected. With room for exactly `size`, a one-byte excess could not be told
    // from other failures.
    Bytes raw(size + 1);
    uLongf got = uLongf(raw.size());
    if (uncompress(raw.data(), &got, packed.data(), uLong(packed.size())) != Z_OK) return {};
    raw.resize(got);
    return raw;
}

// What a PNG written by tovra holds of the three blocks: the iCCP chunk's
// profile inflated, the eXIf chunk, the XMP iTXt chunk's text (uncompressed).
struct PngBlocks {
    Bytes profile, exif, xmp;
};

PngBlocks blocks_of(const Bytes& png, size_t profile_size) {
    PngBlocks found;
    for (const auto& [type, data] : chunks_of(png)) {
        // The name or keyword at the start of iCCP and iTXt ends at the first NUL. For chunks
        // without such a name the position is computed but not used.
        const auto name_end = std::find(data.begin(), data.end(), 0);
        // Two bytes are skipped: the NUL after the name and the compression method.
        if (type == "iCCP" && name_end != data.end())
            found.profile = inflated(Bytes(name_end + 2, data.end()), profile_size);
        if (type == "eXIf") found.exif = data;
        // The fixed part after the keyword is three bytes, its NUL, the compression flag and the
        // method. Language tag and translated keyword are of any length, so each is passed by
        // searching for its own NUL. The text is taken as it stands, so a compressed iTXt would
        // not equal the packet.
        if (type == "iTXt" && std::string(data.begin(), name_end) == "XML:com.adobe.xmp") {
            auto text = name_end + 3;                   // compression flag and method
            text = std::find(text, data.end(), 0) + 1;  // language tag
            text = std::find(text, data.end(), 0) + 1;  // translated keyword
            found.xmp = Bytes(text, data.end());
        }
    }
    return found;
}

// The five zeros are the end of the keyword, flag 0 for uncompressed, method 0, and the NULs of an
// empty language tag and an empty translated keyword.
Bytes xmp_itxt(const std::string& packet) {
    return chunk("iTXt",
                 concat({bytes_of("XML:com.adobe.xmp"), {0, 0, 0, 0, 0}, bytes_of(packet)}));
}

// A PNG with an ICC profile, an EXIF block that turns the picture and an
// XMP packet keeps all three through a layout 2 file into the PNG decoded,
// by either PNG reader and writer and wherever its chunks lie; PNM output
// says once that it drops them.
TEST(TovraMetadata, profile_exif_and_xmp_come_back_in_the_png_decoded) {
    TempDir dir;
    const Bytes profile = tovra::test::random_bytes(700, 3);
    const Bytes iccp = chunk("iCCP", concat({bytes_of("Display P3"), {0, 0}, deflated(profile)}));
    const Bytes exif = exif_orientation(6);
    // Length and type take the first 8 bytes and the CRC the last 4. What is left is the bare EXIF
    // data, the form in which blocks_of returns it.
    const Bytes exif_block(exif.begin() + 8, exif.end() - 4);
    // The two escaped bytes are one non-ASCII character in UTF-8. They would show a packet that
    // was converted to another encoding on the way.
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\xc3\xa9</x:xmpmeta>";
    const Bytes ztxt_xmp =
        chunk("zTXt", concat({bytes_of("XML:com.adobe.xmp"), {0, 0}, deflated(bytes_of(packet))}));
    struct Case {
        const char* what;
        bool palette;  // read whole, else row by row
        std::vector<Bytes> before_data, after_data;
    };
    // The profile is before the image data in all cases, because PNG requires iCCP there. eXIf and
    // text chunks may also follow it, and a reader that stops at the last row would miss them.
    const Case cases[] = {
        {"RGB, all before the data", false, {iccp, exif, xmp_itxt(packet)}, {}},
        {"palette, all before the data", true, {iccp, exif, xmp_itxt(packet)}, {}},
        {"RGB, EXIF and XMP after the data", false, {iccp}, {exif, xmp_itxt(packet)}},
        {"RGB, XMP in a zTXt chunk", false, {iccp, exif, ztxt_xmp}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = concat({SIGNATURE, ihdr(10, 9, 8, c.palette ? 3 : 2)});
        for (const Bytes& b : c.before_data) file = concat({file, b});
        if (c.palette) file = concat({file, PALETTE});
        file = concat({file, image_data(c.palette ? 10 : 30, 9, c.palette ? 1 : 200)});
        for (const Bytes& b : c.after_data) file = concat({file, b});
        write_file(dir / "in.png", concat({file, IEND}));
        const auto run =
            encode(dir / "in.png", dir / "a.tvr", Route::file, {"-f", "-v", "--layout", "2"});
        ASSERT_EQ(run.status, 0) << run.err;
        // Verbose mode is used so that a chunk lost without a warning is noticed too, through the
        // listing.
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("chunks not kept"), std::string::npos) << run.err;
        for (const char* level : {"1", "6"}) {  // the fast writer and libspng's
            SCOPED_TRACE(std::string("--png-level ") + level);
            const auto back = tovra::test::run_process(
                TOVRA,
                {"decode", "-f", "--png-level", level, "-o", dir / "back.png", dir / "a.tvr"});
            ASSERT_EQ(back.status, 0) << back.err;
            EXPECT_EQ(back.err, "");
            const PngBlocks blocks = blocks_of(read_file(dir / "back.png"), profile.size());
            EXPECT_TRUE(blocks.profile == profile);
            EXPECT_TRUE(blocks.exif == exif_block);
            EXPECT_EQ(std::string(blocks.xmp.begin(), blocks.xmp.end()), packet);
            // Encoding the decoded PNG again must give the same file. That covers the pixels and
            // all three blocks at once, and shows that repeated conversion does not change them.
            const auto again =
                encode(dir / "back.png", dir / "b.tvr", Route::file, {"-f", "--layout", "2"});
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_TRUE(read_file(dir / "b.tvr") == read_file(dir / "a.tvr"));
        }
        const auto pnm = tovra::test::run_process(
            TOVRA, {"decode", "-f", "--format", "pnm", "-o", dir / "back.ppm", dir / "a.tvr"});
        // Dropping the metadata is a warning and not an error, so the status stays 0. The
        // comparison is exact, so the three blocks must share a single line.
        EXPECT_EQ(pnm.status, 0);
        EXPECT_EQ(pnm.err, "tovra: " + (dir / "a.tvr") +
                               ": warning: PNM holds the pixels only, not its ICC profile, EXIF "
                               "and XMP (PNG keeps them)\n");
    }
    // Layout 1 holds none of them: the profile and the orientation are warned of.
    const auto layout_1 =
        encode(dir / "in.png", dir / "c.tvr", Route::file, {"-f", "--layout", "1"});
    // in.png is still the file of the last case, the one with its XMP in a zTXt chunk.
    EXPECT_EQ(layout_1.status, 0);
    EXPECT_NE(layout_1.err.find("its colour profile (iCCP \"Display P3\") is not kept"),
              std::string::npos)
        << layout_1.err;
}

// Deep samples are written in layout 2 whatever the layout asked, as the
// library writes them: --layout 1 then keeps a 16-bit PNG's profile, EXIF and
// XMP as --layout 2 does, byte for byte, and says once per file that the
// layout asked is not the one written; -q silences it. Both readers (a raw
// PNM streamed from its file, anything read whole from standard input) do.
TEST(TovraMetadata, layout_1_of_deep_samples_writes_layout_2_with_its_blocks_and_one_warning) {
    TempDir dir;
    const Bytes profile = tovra::test::random_bytes(500, 4);
    const Bytes exif = exif_orientation(6);
    const Bytes exif_block(exif.begin() + 8, exif.end() - 4);
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    // Ten RGB pixels of 16 bits take 10 * 3 * 2 = 60 bytes a row.
    write_file(dir / "deep.png",
               concat({SIGNATURE, ihdr(10, 9, 16, 2),
                       chunk("iCCP", concat({bytes_of("Display P3"), {0, 0}, deflated(profile)})),
                       exif, xmp_itxt(packet), image_data(60, 9, 200), IEND}));
    Bytes twelve_bit;
    // Above a MAXVAL of 255, PNM stores a sample in two bytes, the high one first. The values are
    // (i % 16) * 256 + 7, at most 3847, and so within the 4095 of the header.
    for (uint32_t i = 0; i < 7 * 5 * 3; ++i)
        twelve_bit.insert(twelve_bit.end(), {uint8_t(i % 16), 7});
    write_file(dir / "deep.ppm", concat({bytes_of("P6\n7 5\n4095\n"), twelve_bit}));
    const struct {
        const char* name;
        uint32_t bits;
        bool blocks;
    } inputs[] = {{"deep.png", 16, true}, {"deep.ppm", 12, false}};
    for (const auto& in : inputs) {
        for (const Route route : {Route::file, Route::standard_input}) {
            SCOPED_TRACE(std::string(in.name) +
                         (route == Route::file ? " from its file" : " from standard input"));
            // Layout 2 is what deep samples need anyway, so asking for it must print nothing. Its
            // file is the reference for the run with layout 1.
            const auto two = encode(dir / in.name, dir / "two.tvr", route, {"-f", "--layout", "2"});
            ASSERT_EQ(two.status, 0) << two.err;
            EXPECT_EQ(two.err, "");
            const auto one = encode(dir / in.name, dir / "one.tvr", route, {"-f", "--layout", "1"});
            ASSERT_EQ(one.status, 0) << one.err;
            const std::string warning = ": warning: layout 1 holds 8-bit samples only; these " +
                                        std::to_string(in.bits) +
                                        "-bit samples are written in layout 2\n";
            EXPECT_EQ(std::count(one.err.begin(), one.err.end(), '\n'), 1) << one.err;
            EXPECT_EQ(one.err.rfind("tovra: ", 0), 0u) << one.err;
            EXPECT_NE(one.err.find(warning), std::string::npos) << one.err;
            // Equal bytes mean that asking for layout 1 has no effect on the file at all, metadata
            // included.
            EXPECT_TRUE(read_file(dir / "one.tvr") == read_file(dir / "two.tvr"));
            const auto quiet =
                encode(dir / in.name, dir / "one.tvr", route, {"-f", "-q", "--layout", "1"});
            EXPECT_EQ(quiet.status, 0);
            EXPECT_EQ(quiet.err, "");
        }
        // The PPM carries no metadata, so the check of the blocks applies to the PNG alone. The
        // file decoded next is the one the last -q run wrote from standard input, which shows that
        // silence does not cost the blocks.
        if (!in.blocks) continue;
        const auto back = tovra::test::run_process(
            TOVRA, {"decode", "-f", "-o", dir / "back.png", dir / "one.tvr"});
        ASSERT_EQ(back.status, 0) << back.err;
        const PngBlocks blocks = blocks_of(read_file(dir / "back.png"), profile.size());
        EXPECT_TRUE(blocks.profile == profile);
        EXPECT_TRUE(blocks.exif == exif_block);
        EXPECT_EQ(std::string(blocks.xmp.begin(), blocks.xmp.end()), packet);
    }
}

// tovra info names the tools a layout 2 file's header allows, what each
// saves and the metadata blocks. A gray image takes no palette tiles nor
// copies; its zero runs and cheap tables each save bytes. A palette tile
// saves bytes wherever one is written.
TEST(TovraInfo, the_tools_line_gives_what_each_tool_saves_and_the_blocks_their_sizes) {
    TempDir dir;
    Bytes sparse(100 * 90, 0);
    // One sample in 37 is set, and the 36 between stay 0, which gives the zero runs something to
    // save. The values wrap around: 37 * 7 = 259 is stored as 3.
    for (size_t i = 0; i < sparse.size(); i += 37) sparse[i] = uint8_t(i * 7);
    write_file(dir / "sparse.pgm", make_pnm(false, 100, 90, sparse));
    for (const char* layout : {"1", "2"})
        ASSERT_EQ(encode(dir / "sparse.pgm", dir / (std::string("sparse") + layout + ".tvr"),
                         Route::file, {"--layout", layout})
                      .status,
                  0);
    const long l1 = long(read_file(dir / "sparse1.tvr").size());
    const long l2 = long(read_file(dir / "sparse2.tvr").size());
    // If layout 2 were no smaller here, the savings checked below would have nothing to rest on,
    // so the test stops at once.
    ASSERT_LT(l2, l1);
    const auto sparse_info = tovra::test::run_process(TOVRA, {"info", dir / "sparse2.tvr"});
    ASSERT_EQ(sparse_info.status, 0) << sparse_info.err;
    // Both tools shorten its one tile; their savings do not add up, as each
    // is measured with the other in place.
    std::smatch tools_line;
    // The two groups capture the savings, which may change with the encoder and so are just
    // required to be positive. The tile counts and the wording are fixed.
    const std::regex tools_form(
        "  tools: zero runs in 1 tile, saving ([0-9]+) bytes; cheap "
        "tables in 1 tile, saving ([0-9]+) bytes; copies in 0 tiles\n");
    ASSERT_TRUE(std::regex_search(sparse_info.out, tools_line, tools_form)) << sparse_info.out;
    EXPECT_GT(std::stol(tools_line[1]), 0);
    EXPECT_GT(std::stol(tools_line[2]), 0);
    EXPECT_EQ(sparse_info.out.find("metadata"), std::string::npos);
    // The tools belong to layout 2, so a layout 1 file must not have the key at all, not even with
    // zeros.
    const auto layout_1 = tovra::test::run_process(TOVRA, {"info", "--json", dir / "sparse1.tvr"});
    EXPECT_EQ(layout_1.out.find("tools"), std::string::npos) << layout_1.out;

    const std::string palette =
        std::string(TOVRA_SOURCE_DIR) + "/tests/data/calculator_rgba_48x48.pam";  // a palette tile
    // These 300 bytes and the 4 of the packet "<x/>" are the sizes expected below. They show that
    // info gives the size of the profile itself and not that of its packed form in the PNG.
    const Bytes profile(300, 7);
    write_file(dir / "profile.png",
               concat({SIGNATURE, ihdr(10, 9, 8, 2),
                       chunk("iCCP", concat({bytes_of("p"), {0, 0}, deflated(profile)})),
                       xmp_itxt("<x/>"), image_data(30, 9, 200), IEND}));
    ASSERT_EQ(encode(palette, dir / "palette.tvr", Route::file, {"--layout", "2"}).status, 0);
    ASSERT_EQ(
        encode(dir / "profile.png", dir / "profile.tvr", Route::file, {"--layout", "2"}).status, 0);
    const auto json = tovra::test::run_process(
        TOVRA, {"info", "--json", dir / "palette.tvr", dir / "profile.tvr"});
    ASSERT_EQ(json.status, 0) << json.err;
    // The first check requires one palette tile, the second rules out a saving that starts with 0.
    // Together they demand a real saving without fixing its size.
    EXPECT_NE(json.out.find("\"palette_tiles\": {\"tiles\": 1, \"bytes_saved\": "),
              std::string::npos)
        << json.out;
    EXPECT_EQ(json.out.find("\"palette_tiles\": {\"tiles\": 1, \"bytes_saved\": 0"),
              std::string::npos);
    EXPECT_NE(json.out.find("\"metadata\": {\"icc_profile\": 300, \"exif\": 0, \"xmp\": 4}"),
              std::string::npos)
        << json.out;
    // The JSON reports the absent EXIF block as 0, whereas the text form leaves it out.
    const auto text = tovra::test::run_process(TOVRA, {"info", dir / "profile.tvr"});
    EXPECT_NE(text.out.find("  metadata: ICC profile 300 bytes, XMP 4 bytes\n"), std::string::npos)
        << text.out;
}

// Each block's Huffman codes are counted from its first bytes: blocks whose
// first rows are flat and the rest noise get long codes for most of their
// bytes, and must still fit the room the writer sets aside.
TEST(TovraFiles, a_png_whose_blocks_start_unlike_the_rest_is_written_and_reads_back) {
    TempDir dir;
    const uint32_t width = 1000, height = 600;  // 261 rows to a block
    Bytes samples(size_t(width) * height, 0);
    // A fixed start makes the noise the same in each run. The multiplication wraps around in 32
    // bits, and the samples come from bits 23 to 30, as the low bits of such a generator repeat
    // after short periods.
    uint32_t noise = 12345;
    // Rows 0 to 39, 261 to 300 and 522 to 561 never enter the inner loop and stay 0. Those are the
    // first 40 rows of each block, and the noise fills the others.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width && y % 261 >= 40; ++x)
            samples[size_t(y) * width + x] = uint8_t((noise = noise * 1103515245 + 12345) >> 23);
    write_file(dir / "a.pgm", make_pnm(false, width, height, samples));
    ASSERT_EQ(encode(dir / "a.pgm", dir / "a.tvr", Route::file).status, 0);
    const auto run =
        tovra::test::run_process(TOVRA, {"decode", "-o", dir / "a.png", dir / "a.tvr"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The height is not a multiple of 261, so the last block is a short one of 78 rows, and its
    // pixels have to come back as well.
    EXPECT_TRUE(read_png_back(read_file(dir / "a.png")).samples == samples);
}

}  // namespace
