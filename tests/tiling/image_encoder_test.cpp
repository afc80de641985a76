// Whole images through the in-memory encoder: golden files, the tile
// partition and the structure of every file.
#include "tiling/image_encoder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "format_walk.hpp"
#include "image_samples.hpp"
#include "test_support.hpp"

namespace tovra {
namespace {

using test::Bytes;
using test::image_info;
using test::ImageKind;

// The golden files and the chunk structure checked here are layout 1's.
const EncodeOptions LAYOUT_1_OPTIONS{1, LAYOUT_1};

// Checks with EXPECT_EQ because ASSERT_EQ returns without a value and cannot be used in a function
// that returns Bytes. After a failed encode the calling test goes on with whatever `out` holds.
// Images with alpha do not come through here: `colour` only chooses between gray and three
// channels.
Bytes encode(bool colour, uint32_t width, uint32_t height, const Bytes& samples) {
    Bytes out;
    EXPECT_EQ(encode_image(image_info(colour, width, height), samples.data(), samples.size(), out,
                           LAYOUT_1_OPTIONS),
              Status::ok);
    return out;
}

// Takes ints so that one list can mix characters and byte values; each is cut to its low 8 bits.
Bytes hex(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b.push_back(uint8_t(v));
    return b;
}

// Both files are spelled out byte by byte, which pins field order and little-endian storage as
// well as size. Every sample is 7, so each plane shrinks to one single-symbol chunk of five bytes:
// a 4-byte header and the symbol.
TEST(ImageEncoder, constant_images_give_the_smallest_files) {
    const Bytes signature = {'T', 'O', 'V', 'R', 'A', ' ', '0', '.', '7', '.', '2'};
    Bytes gray = signature;
    // After the 11 signature bytes come the kind, width 16 and height 16 in two bytes each, and
    // the strip length 5 in four. In the chunk, 01 is the gray colour mode and 0E is the first
    // sample 7 in zigzag form, 2 * 7 = 14.
    for (uint8_t v : hex({'P', '5', 0x10, 0, 0x10, 0, 5, 0, 0, 0, 0x01, 0x0E, 0x18, 0x00, 0x00}))
        gray.push_back(v);
    EXPECT_EQ(encode(false, 16, 16, Bytes(256, 7)), gray);

    Bytes colour = signature;
    // The strip length is 0F because three chunks of 5 bytes make 15. Only the first chunk carries
    // 0E, the zigzag form of 7; the other two planes of mode 0 start at 0, since the three
    // components are equal.
    for (uint8_t v :
         hex({'P',  '6',  0x10, 0,    0x10, 0,    0x0F, 0,    0,    0,    0x00, 0x0E, 0x18,
              0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00}))
        colour.push_back(v);
    EXPECT_EQ(encode(true, 16, 16, Bytes(768, 7)), colour);
}

TEST(ImageEncoder, sample_images_encode_to_their_golden_files) {
    struct Golden {
        const char* image;
        const char* compressed;
    } goldens[] = {
        {TOVRA_SAMPLES "/chelsea_451x300.ppm", TOVRA_TEST_DATA "/chelsea_451x300.tvr"},
        {TOVRA_TEST_DATA "/text_448x172.pgm", TOVRA_TEST_DATA "/text_448x172.tvr"},
        {TOVRA_TEST_DATA "/chessboard_200x200.ppm", TOVRA_TEST_DATA "/chessboard_200x200.tvr"},
    };
    for (const auto& g : goldens) {
        SCOPED_TRACE(g.image);
        const Bytes pnm = test::read_file(g.image);
        ASSERT_FALSE(pnm.empty());
        // The bundled images use the plain header "P6\nW H\n255\n".
        const bool colour = pnm[1] == '6';
        // Long enough for the header of each bundled image. Pixel bytes that land in it do no
        // harm, because stoul stops at the first character that is not a digit.
        const std::string head(pnm.begin(), pnm.begin() + 32);
        // Skips the three characters "P6\n". For "P6\n451 300\n255\n" this reads 451 and stops at
        // the space; the height starts after that first space and stops at the newline.
        const uint32_t width = uint32_t(std::stoul(head.substr(3)));
        const uint32_t height = uint32_t(std::stoul(head.substr(head.find(' ') + 1)));
        const size_t samples = size_t(width) * height * (colour ? 3 : 1);
        // Counted back from the end of the file, so the header's length is never needed: 451 x 300
        // in colour takes the last 405900 bytes.
        const Bytes pixels(pnm.end() - long(samples), pnm.end());
        EXPECT_TRUE(encode(colour, width, height, pixels) == test::read_file(g.compressed));
    }
}

// A PAM file's size and samples ("P7", WIDTH, HEIGHT, DEPTH lines, ENDHDR).
bool read_pam(const Bytes& pam, ImageInfo& info, Bytes& samples) {
    // Held as a string for the searches; it may contain zero bytes, since it is built from a range
    // and not from a C string.
    const std::string text(pam.begin(), pam.end());
    const size_t end = text.find("ENDHDR\n");
    // rfind with position 0 can match only at the start, so this is a prefix test. The search for
    // ENDHDR takes its first occurrence, so the same letters among the samples do not matter.
    if (text.rfind("P7\n", 0) != 0 || end == std::string::npos) return false;
    std::istringstream header(text.substr(3, end - 3));
    // Reads word by word. The value after a wanted key is consumed by the matching branch; other
    // keys and their values each pass through as a word that matches nothing, so the order of the
    // header lines is free.
    for (std::string key; header >> key;) {
        if (key == "WIDTH") header >> info.width;
        if (key == "HEIGHT") header >> info.height;
        if (key == "DEPTH") header >> info.channels;
    }
    // 7 is the length of "ENDHDR\n"; the samples begin right after it.
    samples.assign(pam.begin() + long(end + 7), pam.end());
    // Holds only for samples of one byte with nothing after them, and ties the three header values
    // to the data actually present.
    return samples.size() == size_t(info.width) * info.height * info.channels;
}

// The new kinds' golden files: colour + alpha and gray + alpha icons
// (Adwaita's accessories-calculator and accessories-character-map, 48 x 48)
// and a 7-column strip of the chelsea photo (a colour image of a side below 9).
TEST(ImageEncoder, alpha_and_narrow_images_encode_to_their_golden_files_and_back) {
    for (const char* name :
         {"calculator_rgba_48x48", "character_map_gray_alpha_48x48", "chelsea_column_7x300"}) {
        SCOPED_TRACE(name);
        ImageInfo info;
        Bytes samples, file, back;
        ASSERT_TRUE(read_pam(test::read_file(TOVRA_TEST_DATA "/" + std::string(name) + ".pam"),
                             info, samples));
        const Bytes golden = test::read_file(TOVRA_TEST_DATA "/" + std::string(name) + ".tvr");
        ASSERT_EQ(encode_image(info, samples.data(), samples.size(), file, LAYOUT_1_OPTIONS),
                  Status::ok);
        // An EXPECT, so a differing encoding does not stop the decoding check below, which reads
        // the golden file and not the fresh one.
        EXPECT_TRUE(file == golden);
        ImageInfo read;
        ASSERT_EQ(decode_image(golden.data(), golden.size(), read, back), Status::ok);
        EXPECT_EQ(read.channels, info.channels);
        EXPECT_TRUE(back == samples);
    }
}

// The walker parses each file by itself and reports an empty error when the structure holds, so
// this checks framing and chunk counts without decoding to samples.
TEST(ImageEncoder, every_file_walks_cleanly_by_the_format_rules) {
    const uint32_t sizes[][2] = {{9, 9},   {199, 13}, {201, 9}, {300, 300}, {301, 301}, {500, 11},
                                 {9, 500}, {1, 1},    {1, 9},   {301, 1},   {8, 8},     {2, 3}};
    for (uint32_t channels = 1; channels <= 4; ++channels)
        for (ImageKind kind : test::ALL_IMAGE_KINDS)
            for (const auto& size : sizes) {
                const uint32_t w = size[0], h = size[1];
                SCOPED_TRACE(testing::Message() << channels << " channels " << w << "x" << h << " "
                                                << test::kind_name(kind));
                const Bytes samples = test::generate_image(kind, w, h, channels, 11);
                Bytes file;
                ASSERT_EQ(encode_image(ImageInfo{w, h, channels}, samples.data(), samples.size(),
                                       file, LAYOUT_1_OPTIONS),
                          Status::ok);
                const auto walked = test::walk_file(file);
                ASSERT_EQ(walked.error, "");
                const PieceList tiles = split_extent(w);
                // One chunk per plane of each tile, with both sides split by the same rule: 301 x
                // 301 with 4 channels gives 2 columns, 2 strips and 4 planes, so 16 chunks.
                EXPECT_EQ(walked.chunks.size(),
                          size_t(tiles.count) * split_extent(h).count * channels);
            }
}

// Pieces of 200 are cut off while more than 300 remain, so a last piece after others is 101 to 300
// long. That is why 300 stays whole, 301 becomes 200 + 101 and 500 becomes 200 + 300. The height
// of 401 gives strips of 200 and 201 rows.
TEST(ImageEncoder, tiles_follow_the_column_partition_in_every_strip) {
    struct Case {
        uint32_t width;
        std::vector<uint32_t> tiles;
    } cases[] = {{9, {9}}, {201, {201}}, {300, {300}}, {301, {200, 101}}, {500, {200, 300}}};
    for (const auto& c : cases) {
        const auto walked =
            test::walk_file(encode(false, c.width, 401, Bytes(size_t(c.width) * 401, 5)));
        ASSERT_EQ(walked.error, "");
        ASSERT_EQ(walked.strips, 2u);
        ASSERT_EQ(walked.chunks.size(), 2 * c.tiles.size());
        // Gray images have one chunk a tile, and chunks run left to right within a strip, then
        // strip by strip. The index modulo the tile count is therefore the column, and the first
        // `tiles.size()` chunks belong to the upper strip.
        for (size_t i = 0; i < walked.chunks.size(); ++i) {
            EXPECT_EQ(walked.chunks[i].tile_width, c.tiles[i % c.tiles.size()]);
            EXPECT_EQ(walked.chunks[i].tile_height, i < c.tiles.size() ? 200u : 201u);
        }
    }
    // The widest image allowed: 327 tiles of 200 cover 65400 columns and leave 135 for the last.
    // Nine rows make a single strip, so the chunk count is tiles times three planes.
    const Bytes wide = test::generate_image(ImageKind::photo_like, 65535, 9, 3, 5);
    const auto walked = test::walk_file(encode(true, 65535, 9, wide));
    ASSERT_EQ(walked.error, "");
    ASSERT_EQ(walked.chunks.size(), 328u * 3);
    EXPECT_EQ(walked.chunks.back().tile_width, 135u);
}

TEST(ImageEncoder, colour_chunks_carry_the_planes_of_their_mode_in_order) {
    // The first sample of each chunk tells which plane it carries.
    const uint32_t w = 301, h = 9;
    const Bytes samples = test::generate_image(ImageKind::noise, w, h, 3, 99);
    const auto walked = test::walk_file(encode(true, w, h, samples));
    ASSERT_EQ(walked.error, "");
    for (size_t i = 0; i < walked.chunks.size(); ++i) {
        const size_t tile = i / 3;
        // The top left pixel of the tile. This offset works because 9 rows are one strip, so every
        // tile starts in the first row, and because all tiles before the last are PIECE_LENGTH
        // wide.
        const uint8_t* px = &samples[tile * PIECE_LENGTH * 3];
        const int r = px[0], g = px[1], b = px[2];
        // Indexed by plane id, so the entries must keep the order of the ids used in
        // COLOUR_MODE_PLANES. The values are ints because the differences can be negative.
        const int plane_value[PLANE_ID_COUNT] = {
            r, g, b, r - g, r - b, g - b, (r + 2 * g + b) >> 2};
        const uint32_t mode = chunk_colour_mode(walked.chunks[i].header);
        const int v = plane_value[COLOUR_MODE_PLANES[mode][i % 3]];
        // Zigzag form: values from 0 up become even and negative ones odd, so 3 is stored as 6 and
        // -3 as 5.
        EXPECT_EQ(chunk_first_sample(walked.chunks[i].header),
                  uint32_t(v < 0 ? -2 * v - 1 : 2 * v));
    }
}

TEST(ImageEncoder, colour_tile_of_equal_components_takes_mode_zero) {
    Bytes samples = test::generate_image(ImageKind::photo_like, 40, 30, 1, 3), rgb;
    for (uint8_t v : samples) rgb.insert(rgb.end(), {v, v, v});
    const auto walked = test::walk_file(encode(true, 40, 30, rgb));
    ASSERT_EQ(walked.error, "");
    ASSERT_EQ(walked.chunks.size(), 3u);
    for (const auto& c : walked.chunks) EXPECT_EQ(chunk_colour_mode(c.header), 0u);
    // With r = g = b the second and third planes of mode 0 are zero throughout, so each takes only
    // a chunk header and one symbol byte.
    for (size_t i : {1, 2}) {
        EXPECT_EQ(chunk_stream_mode(walked.chunks[i].header), uint32_t(STREAM_SINGLE_SYMBOL));
        EXPECT_EQ(walked.chunks[i].bytes, 5u);
    }
}

// Samples of `colour` channels a pixel with an alpha byte after each pixel.
Bytes with_alpha(const Bytes& colour, uint32_t channels, const std::function<uint8_t(size_t)>& a) {
    // `a` receives the pixel's index in row order, from which a caller can derive row and column
    // if it knows the width.
    Bytes out;
    for (size_t p = 0; p < colour.size() / channels; ++p) {
        out.insert(out.end(), colour.begin() + long(p * channels),
                   colour.begin() + long((p + 1) * channels));
        out.push_back(a(p));
    }
    return out;
}

// An opaque alpha plane is one single-symbol chunk a tile (01 FE 19 00 00:
// gray colour mode, first sample 255, one byte symbol 0) after the tile's
// colour or gray chunks, which are those of the image without alpha.
TEST(ImageEncoder, an_opaque_alpha_plane_adds_one_five_byte_chunk_per_tile) {
    for (uint32_t channels : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(channels) + " colour channels");
        // Splits into columns of 200, 200 and 211 and strips of 200 and 230 rows: 6 tiles, so the
        // alpha plane adds 30 bytes. The file header and strip length fields take the same room in
        // both files.
        const uint32_t w = 611, h = 430;
        const Bytes colour = test::generate_image(ImageKind::photo_like, w, h, channels, 5);
        const Bytes rgba = with_alpha(colour, channels, [](size_t) { return uint8_t(255); });
        Bytes plain, alpha;
        ASSERT_EQ(encode_image(ImageInfo{w, h, channels}, colour.data(), colour.size(), plain,
                               LAYOUT_1_OPTIONS),
                  Status::ok);
        ASSERT_EQ(encode_image(ImageInfo{w, h, channels + 1}, rgba.data(), rgba.size(), alpha,
                               LAYOUT_1_OPTIONS),
                  Status::ok);
        const auto a = test::walk_file(alpha), p = test::walk_file(plain);
        ASSERT_EQ(a.error, "");
        const size_t tiles = size_t(split_extent(w).count) * split_extent(h).count;
        ASSERT_EQ(a.chunks.size(), tiles * (channels + 1));
        EXPECT_EQ(alpha.size(), plain.size() + 5 * tiles);
        // `k` runs over all chunks of the alpha image, `q` over those of the plain one. `q`
        // advances only on colour or gray chunks, which keeps the two lists in step across the
        // alpha chunks.
        for (size_t k = 0, q = 0; k < a.chunks.size(); ++k) {
            const auto& c = a.chunks[k];
            const Bytes bytes(alpha.begin() + long(c.offset),
                              alpha.begin() + long(c.offset + c.bytes));
            if (c.plane == channels) {
                // 255 in zigzag form is 510, or 0x1FE: FE fills the second byte and the ninth bit
                // turns the 18 seen in constant images into 19.
                EXPECT_EQ(bytes, hex({0x01, 0xFE, 0x19, 0x00, 0x00})) << "chunk " << k;
                continue;
            }
            const auto& o = p.chunks[q++];
            EXPECT_TRUE(bytes == Bytes(plain.begin() + long(o.offset),
                                       plain.begin() + long(o.offset + o.bytes)))
                << "chunk " << k;
        }
    }
}

// Straight alpha: the colour under a fully transparent pixel is a sample like
// any other and comes back exactly.
TEST(ImageEncoder, colours_under_transparent_pixels_come_back_exactly) {
    for (uint32_t channels : {1u, 3u}) {
        const uint32_t w = 230, h = 170;
        const Bytes colour = test::generate_image(ImageKind::noise, w, h, channels, 8);
        const Bytes samples = with_alpha(colour, channels, [&](size_t p) {
            // The left half is fully transparent over noise. On the right, every third row is
            // opaque and the others cycle through 0 to 250, so the alpha plane mixes flat areas,
            // edges and ramps.
            return uint8_t(p % w < w / 2 ? 0 : (p / w) % 3 == 0 ? 255 : p % 251);
        });
        const ImageInfo info{w, h, channels + 1};
        Bytes file, back;
        // Passes no options, so this round trip runs with the encoder's defaults and not with
        // LAYOUT_1_OPTIONS.
        ASSERT_EQ(encode_image(info, samples.data(), samples.size(), file), Status::ok);
        ImageInfo read;
        ASSERT_EQ(decode_image(file.data(), file.size(), read, back), Status::ok);
        EXPECT_EQ(read.channels, channels + 1);
        EXPECT_TRUE(back == samples);
    }
}

TEST(ImageEncoder, descriptions_the_format_cannot_hold_are_refused) {
    Bytes out;
    // Enough for 9 x 9 pixels of five channels, so a refused channel count cannot be put down to a
    // short buffer.
    const Bytes samples(81 * 5);
    for (uint32_t channels : {0u, 5u}) {
        ImageInfo info = image_info(true, 9, 9);
        info.channels = channels;
        EXPECT_EQ(encode_image(info, samples.data(), samples.size(), out), Status::invalid_image)
            << channels << " channels";
    }
    for (const auto& [width, height] : {std::pair{0u, 9u}, {9u, 0u}})
        EXPECT_EQ(
            encode_image(image_info(false, width, height), samples.data(), samples.size(), out),
            Status::invalid_image);
    // One more than the 16-bit height field can hold. The buffer is also far too small for this
    // image, so the expected status shows that the size is checked before the sample count.
    EXPECT_EQ(encode_image(image_info(false, 9, 65536), samples.data(), samples.size(), out),
              Status::image_too_large);
    // One byte less than the 243 needed. Only the stated size is short; the buffer itself is
    // larger.
    EXPECT_EQ(encode_image(image_info(true, 9, 9), samples.data(), 81 * 3 - 1, out),
              Status::input_truncated);
}

}  // namespace
}  // namespace tovra
