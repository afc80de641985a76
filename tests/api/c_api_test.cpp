// The C interface: the same files as the C++ entry points, buffers that belong
// to the caller, a bound that holds for the worst images, and every refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image_samples.hpp"
#include "test_support.hpp"
#include "tovra/tovra.h"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

using test::Bytes;

tovra_info c_info(uint32_t width, uint32_t height, uint32_t channels) {
    return tovra_info{width, height, channels};
}

std::string describe(uint32_t width, uint32_t height, uint32_t channels) {
    return std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(channels);
}

// encode_image's file in layout 1, the one tovra_encode writes.
Bytes cpp_encode(const tovra_info& c, const Bytes& samples) {
    Bytes file;
    EncodeOptions layout_1;
    layout_1.layout = 1;
    EXPECT_EQ(encode_image(ImageInfo{c.width, c.height, c.channels}, samples.data(), samples.size(),
                           file, layout_1),
              Status::ok);
    return file;
}

// Encodes through the C interface into a buffer of exactly the bound.
Bytes c_encode(const tovra_info& info, const Bytes& samples, unsigned threads = 1) {
    Bytes out(tovra_encode_bound(info.width, info.height, info.channels));
    size_t size = 0;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns one.
    EXPECT_EQ(
        tovra_encode(&info, samples.data(), samples.size(), out.data(), out.size(), &size, threads),
        TOVRA_OK);
    // The buffer was made as long as the bound, which is usually more than the file needs; it is
    // cut to the written size so that callers can compare whole files with ==.
    out.resize(size);
    return out;
}

TEST(CInterface, encodes_the_same_file_as_cpp_and_decodes_it_back_with_any_thread_count) {
    const struct {
        uint32_t width, height, channels;
        test::ImageKind kind;
    } cases[] = {
        {9, 9, 1, test::ImageKind::noise},          {301, 199, 3, test::ImageKind::photo_like},
        {200, 401, 1, test::ImageKind::gradient},   {450, 260, 3, test::ImageKind::colour_extremes},
        {1, 1, 2, test::ImageKind::noise},          {3, 2, 4, test::ImageKind::noise},
        {8, 300, 3, test::ImageKind::photo_like},   {611, 401, 4, test::ImageKind::photo_like},
        {250, 9, 2, test::ImageKind::checkerboard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.width, c.height, c.channels) + " " + test::kind_name(c.kind));
        const tovra_info info = c_info(c.width, c.height, c.channels);
        const Bytes samples = test::generate_image(c.kind, c.width, c.height, c.channels, 5);
        const Bytes file = c_encode(info, samples);
        // This ties the one-thread C file to the C++ entry point's, so the thread loop below needs
        // only `file` as its reference.
        EXPECT_EQ(file, cpp_encode(info, samples));
        for (unsigned threads : {0u, 1u, 3u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            EXPECT_EQ(c_encode(info, samples, threads), file);
            tovra_info read = {};
            // The checks below read `read`, so a failure here ends the whole test and does not go
            // on to compare fields that were not filled.
            ASSERT_EQ(tovra_read_info(file.data(), file.size(), &read), TOVRA_OK);
            EXPECT_EQ(read.width, c.width);
            EXPECT_EQ(read.height, c.height);
            EXPECT_EQ(read.channels, c.channels);
            // The C call does not allocate the samples: the caller's buffer has to hold width x
            // height x channels bytes, which is exactly the size of the input.
            Bytes back(samples.size());
            tovra_info decoded = {};
            ASSERT_EQ(
                tovra_decode(file.data(), file.size(), &decoded, back.data(), back.size(), threads),
                TOVRA_OK);
            EXPECT_EQ(back, samples);
            EXPECT_EQ(decoded.channels, c.channels);
        }
    }
}

// The worst case allowed by the format: 17 header bytes, 4 per strip, and per
// plane chunk 2 x its samples + 3.
TEST(CInterface, encode_bound_is_the_format_worst_case_and_overflow_safe) {
    // Each row spells the formula out, so a wrong count of strips, tiles or planes shows. For
    // 9x9x1 it is 17 + 4 + 165 = 186. For 301x9x1 the samples are 2709 and the row is cut into two
    // tiles, hence two chunks with 3 bytes each: 17 + 4 + 5418 + 6 = 5445. The 65535 row has 328
    // strips of 328 tiles, and its 2ull keeps the product in 64 bits.
    const struct {
        uint32_t width, height, channels;
        uint64_t bound;
    } cases[] = {
        {9, 9, 1, 17 + 4 + (2 * 81 + 3)},
        {9, 9, 3, 17 + 4 + 3 * (2 * 81 + 3)},
        {301, 9, 1, 17 + 4 + (2 * 301 * 9 + 2 * 3)},          // two tiles
        {9, 301, 3, 17 + 2 * 4 + 3 * (2 * 9 * 301 + 2 * 3)},  // two strips
        {65535, 65535, 3, 17 + 328 * 4 + 3 * (2ull * 65535 * 65535 + 328 * 328 * 3)},
        {1, 1, 1, 17 + 4 + (2 * 1 + 3)},
        {8, 3, 2, 17 + 4 + 2 * (2 * 24 + 3)},                 // gray + alpha: two planes
        {9, 301, 4, 17 + 2 * 4 + 4 * (2 * 9 * 301 + 2 * 3)},  // colour + alpha: four
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(tovra_encode_bound(c.width, c.height, c.channels), c.bound);
    }
    // The bound for this image is 25769986935 bytes, above 2^34 = 17179869184, so arithmetic that
    // wrapped at 32 bits anywhere on the way could not reach it. The check needs a size_t of 64
    // bits.
    EXPECT_GT(uint64_t(tovra_encode_bound(65535, 65535, 3)), uint64_t(1) << 34);
    // A bound of 0 is how this function refuses, as it has no status to return. The rows hold a
    // zero side, a height of 65536, which is one past the largest, channel counts on both sides of
    // 1 to 4, and everything zero at once.
    for (const auto& bad :
         {c_info(0, 9, 1), c_info(9, 65536, 3), c_info(9, 9, 5), c_info(9, 9, 0), c_info(0, 0, 0)})
        EXPECT_EQ(tovra_encode_bound(bad.width, bad.height, bad.channels), 0u);
}

// The bound of a call with options is 0 where that call refuses: a layout
// the format does not have, a block layout 1 cannot hold or one too long for
// any header, a description the format does not hold. The metadata's bytes
// are counted, not read.
TEST(CInterface, encode_bound_with_options_is_zero_where_the_encode_refuses) {
    const uint8_t byte = 0;
    // The struct is three pairs of pointer and size. This one fills the first pair with a single
    // byte and leaves the other two blocks absent as null and 0.
    const tovra_metadata one_byte{&byte, 1, nullptr, 0, nullptr, 0};
    // Claims 2^28 bytes behind a pointer to a single one. The size alone has to settle the
    // refusal, since a bound that read the block would run far past `byte`.
    const tovra_metadata too_long{nullptr, 0, &byte, size_t(1) << 28, nullptr, 0};
    const tovra_metadata no_pointer{nullptr, 5, nullptr, 0, nullptr, 0};
    const tovra_sample_info eight{64, 64, 3, 8, 0}, deep{64, 64, 3, 16, 0};
    // The fields are the thread count and then the layout, so both of these ask for one thread and
    // differ in the layout.
    const tovra_encode_options layout_1{1, 1}, layout_3{1, 3};
    const struct {
        const char* what;
        const tovra_sample_info* info;
        const tovra_encode_options* options;
        const tovra_metadata* metadata;
    } refused[] = {
        {"no description", nullptr, nullptr, nullptr},
        {"layout 3", &eight, &layout_3, nullptr},
        {"layout 3 of deep samples", &deep, &layout_3, nullptr},
        {"a block in layout 1", &eight, &layout_1, &one_byte},
        {"a block of 2^28 bytes", &eight, nullptr, &too_long},
        {"a block without its bytes", &eight, nullptr, &no_pointer},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tovra_encode_bound_with_metadata(c.info, c.options, c.metadata), 0u);
    }
    // The last two fields are the bits per sample and the largest sample value. 17 bits is over
    // the limit of 16, and 5000 does not fit 12 bits, whose largest value is 4095.
    for (const tovra_sample_info& bad :
         {tovra_sample_info{0, 9, 1, 8, 0}, tovra_sample_info{9, 9, 5, 8, 0},
          tovra_sample_info{9, 9, 3, 17, 0}, tovra_sample_info{9, 9, 3, 12, 5000}})
        EXPECT_EQ(tovra_encode_bound_with_options(&bad, nullptr), 0u);
    // The buffer is sized for the default layout, where this image is valid, and the samples are
    // the full 64 x 64 x 3 x 2 = 24576 bytes. Neither can be the cause of the refusal, which
    // leaves the layout.
    Bytes out(tovra_encode_bound_with_options(&deep, nullptr));
    const Bytes samples(64 * 64 * 3 * 2);
    size_t size = 1;
    EXPECT_EQ(tovra_encode_with_options(&deep, samples.data(), samples.size(), out.data(),
                                        out.size(), &size, &layout_3),
              TOVRA_INVALID_ARGUMENT);

    // Layout 2 adds at most 8 bytes to layout 1's bound, and a block its
    // bytes and at most 13 more; the largest image's bound is still counted.
    EXPECT_EQ(tovra_encode_bound_with_options(&eight, &layout_1), tovra_encode_bound(64, 64, 3));
    // Null options mean the default layout, which is 2, so this bound is the one to hold against
    // layout 1's.
    const size_t layout_2 = tovra_encode_bound_with_options(&eight, nullptr);
    EXPECT_GT(layout_2, tovra_encode_bound(64, 64, 3));
    EXPECT_LE(layout_2, tovra_encode_bound(64, 64, 3) + 8);
    const size_t with_block = tovra_encode_bound_with_metadata(&eight, nullptr, &one_byte);
    // Strictly more than the one byte of the block itself, so the bound must also count some bytes
    // around it. With the next check the block adds from 2 to 14 bytes in all.
    EXPECT_GT(with_block, layout_2 + 1);
    EXPECT_LE(with_block, layout_2 + 1 + 13);
    // Four channels of two bytes at the largest size are 34358689800 bytes of raw samples. The
    // bound has to exceed that, which it could not do after wrapping at 32 bits.
    const tovra_sample_info largest{65535, 65535, 4, 16, 0};
    EXPECT_GT(uint64_t(tovra_encode_bound_with_options(&largest, nullptr)),
              uint64_t(4) * 65535 * 65535 * 2);
}

// Samples of every value up to 2^bits - 1 in no order: 8-bit ones as bytes,
// deep ones as native uint16_t, the bytes the C calls take either way.
Bytes noise_samples(uint32_t width, uint32_t height, uint32_t channels, uint32_t bits) {
    const size_t count = size_t(width) * height * channels;
    if (bits == 8) return test::generate_image(test::ImageKind::noise, width, height, channels, 9);
    const Bytes random = test::random_bytes(2 * count, 9);
    std::vector<uint16_t> deep(count);
    // Two random bytes make one sample, the first being the low byte, and the mask keeps the
    // lowest `bits` bits. With 12 bits, the bytes 0xCD and 0xAB give 0xABCD & 0xFFF = 0xBCD. At 16
    // bits the mask is 0xFFFF and nothing is cut.
    for (size_t i = 0; i < count; ++i)
        deep[i] = uint16_t((random[2 * i] | random[2 * i + 1] << 8) & ((1u << bits) - 1));
    Bytes bytes(2 * count);
    // Copying the array as it lies in memory keeps the machine's own byte order, which is the
    // order deep samples are passed in. Building the bytes by shifts would fix one order and be
    // wrong on some machines.
    std::memcpy(bytes.data(), deep.data(), bytes.size());
    return bytes;
}

// An encode call into `capacity` bytes of `out`, giving the file's size.
using CEncode = std::function<int(uint8_t* out, size_t capacity, size_t* size, unsigned threads)>;

// The file made into `bound` bytes fits them, and one byte less is refused
// without a byte written past the shorter buffer, at any thread count.
void expect_fits_and_one_byte_less_is_refused(size_t bound, const CEncode& encode) {
    // A bound of 0 stands for a refused call, so going on would encode into an empty buffer.
    // ASSERT leaves only this helper: the caller's loop still goes on to its next call.
    ASSERT_NE(bound, 0u);
    Bytes file(bound);
    size_t size = 0;
    ASSERT_EQ(encode(file.data(), file.size(), &size, 1), TOVRA_OK);
    // The capacity used below is the file's size minus one, which would wrap to a huge number for
    // an empty file.
    ASSERT_NE(size, 0u);
    file.resize(size);
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        // The buffer really has file.size() bytes while the call is told one fewer, so its last
        // byte lies just past the stated capacity. Filled with 0xAB, that byte shows whether the
        // encoder kept to its limit, and writing it by mistake still stays inside the vector.
        Bytes out(file.size(), 0xAB);
        // Set to something other than 0, so that the 0 expected after the refusal must have been
        // written by the call.
        size = 1;
        EXPECT_EQ(encode(out.data(), file.size() - 1, &size, threads), TOVRA_OUTPUT_TOO_SMALL);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(out.back(), 0xAB);
        // The same buffer with its true capacity: the file's exact size is enough, with no spare
        // room for any of the thread counts, and the result equals the one-thread file.
        EXPECT_EQ(encode(out.data(), out.size(), &size, threads), TOVRA_OK);
        EXPECT_EQ(out, file);
    }
}

// Noise is the least compressible image; small tiles of noise come within a
// few bytes of the bound (their planes are stored as 16-bit symbols). Each
// call's own bound holds: tovra_encode's for layout 1, and the bound with
// options (and metadata) for the default layout 2 and its metadata blocks.
TEST(CInterface, worst_case_images_fit_the_bound_and_a_shorter_buffer_is_refused) {
    const Bytes icc = test::random_bytes(300, 7), exif = test::from_hex("4D4D002A00000008");
    const Bytes xmp(20000, 'x');
    // All three blocks are present, with sizes of 300, 8 and 20000 bytes, so the metadata bound is
    // tried with short and long blocks together.
    const tovra_metadata blocks{icc.data(),  icc.size(), exif.data(),
                                exif.size(), xmp.data(), xmp.size()};
    // Rows that leave out the last field get its default of 8 bits. Sizes just past 200, such as
    // 201 and 203, and single pixels are here because the fixed bytes per strip and chunk weigh
    // most beside few samples.
    const struct {
        uint32_t width, height, channels;
        test::ImageKind kind;
        uint32_t bits = 8;
    } cases[] = {
        {9, 9, 1, test::ImageKind::noise},
        {9, 9, 3, test::ImageKind::noise},
        {9, 9, 3, test::ImageKind::colour_extremes},
        {301, 301, 3, test::ImageKind::noise},
        {200, 9, 1, test::ImageKind::checkerboard},
        {120, 340, 3, test::ImageKind::colour_extremes},
        {1, 1, 1, test::ImageKind::noise},
        {1, 1, 4, test::ImageKind::noise},
        {7, 203, 2, test::ImageKind::noise},
        {203, 3, 4, test::ImageKind::photo_like},
        {1, 1, 3, test::ImageKind::noise, 16},
        {9, 9, 1, test::ImageKind::noise, 16},
        {201, 13, 3, test::ImageKind::noise, 12},
        {5, 211, 4, test::ImageKind::noise, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.width, c.height, c.channels) + " " + test::kind_name(c.kind) + " " +
                     std::to_string(c.bits) + " bits");
        // generate_image takes no depth, so two-byte samples come only from noise_samples. A new
        // row with more than 8 bits therefore has to be noise, or its samples would be half as
        // many bytes as the calls expect.
        const Bytes samples = c.kind == test::ImageKind::noise
                                  ? noise_samples(c.width, c.height, c.channels, c.bits)
                                  : test::generate_image(c.kind, c.width, c.height, c.channels, 9);
        const tovra_sample_info info{c.width, c.height, c.channels, c.bits, 0};
        // tovra_encode's description has no field for the depth, so the deep rows can go only
        // through the calls below that take a tovra_sample_info.
        if (c.bits == 8) {
            SCOPED_TRACE("tovra_encode");
            const tovra_info old_info = c_info(c.width, c.height, c.channels);
            expect_fits_and_one_byte_less_is_refused(
                tovra_encode_bound(c.width, c.height, c.channels),
                [&](uint8_t* out, size_t capacity, size_t* size, unsigned threads) {
                    return tovra_encode(&old_info, samples.data(), samples.size(), out, capacity,
                                        size, threads);
                });
        }
        for (uint32_t layout : {0u, 1u}) {
            SCOPED_TRACE("tovra_encode_with_options, layout " + std::to_string(layout));
            // The bound is asked for with one thread, while the helper encodes with one and with
            // four. A bound that depended on the thread count would be caught here.
            const tovra_encode_options sized{1, layout};
            expect_fits_and_one_byte_less_is_refused(
                tovra_encode_bound_with_options(&info, &sized),
                [&](uint8_t* out, size_t capacity, size_t* size, unsigned threads) {
                    const tovra_encode_options options{threads, layout};
                    return tovra_encode_with_options(&info, samples.data(), samples.size(), out,
                                                     capacity, size, &options);
                });
        }
        // The bound is taken with null options and the encodes pass layout 0, which both mean the
        // default layout, so they describe the same file.
        SCOPED_TRACE("tovra_encode_with_metadata");
        expect_fits_and_one_byte_less_is_refused(
            tovra_encode_bound_with_metadata(&info, nullptr, &blocks),
            [&](uint8_t* out, size_t capacity, size_t* size, unsigned threads) {
                const tovra_encode_options options{threads, 0};
                return tovra_encode_with_metadata(&info, samples.data(), samples.size(), out,
                                                  capacity, size, &options, &blocks);
            });
    }
    // The bound must also be tight. For 9x9x3 it is 17 + 4 + 3 x 165 = 516 bytes, so this noise
    // has to take at least 508. The 8 is added to the size, as subtracting it could wrap for an
    // empty file.
    const Bytes noise = test::generate_image(test::ImageKind::noise, 9, 9, 3, 1);
    EXPECT_GE(c_encode(c_info(9, 9, 3), noise).size() + 8, tovra_encode_bound(9, 9, 3));
}

TEST(CInterface, encode_refuses_bad_arguments_and_images) {
    const tovra_info good = c_info(16, 16, 3);
    const Bytes samples(16 * 16 * 3, 7);
    Bytes out(tovra_encode_bound(16, 16, 3));
    size_t size = 0;
    // Each row spoils one argument of an otherwise good call, so the status can have only one
    // cause. The capacity passed is out.size() even where the output pointer is null, which makes
    // the pointer the thing refused.
    const struct {
        const char* what;
        const tovra_info* info;
        const uint8_t* samples;
        size_t bytes;
        uint8_t* out;
        size_t* out_size;
        int status;
    } cases[] = {
        {"no info", nullptr, samples.data(), samples.size(), out.data(), &size,
         TOVRA_INVALID_ARGUMENT},
        {"no samples", &good, nullptr, samples.size(), out.data(), &size, TOVRA_INVALID_ARGUMENT},
        {"no output", &good, samples.data(), samples.size(), nullptr, &size,
         TOVRA_INVALID_ARGUMENT},
        {"no size", &good, samples.data(), samples.size(), out.data(), nullptr,
         TOVRA_INVALID_ARGUMENT},
        {"short samples", &good, samples.data(), samples.size() - 1, out.data(), &size,
         TOVRA_INPUT_TRUNCATED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tovra_encode(c.info, c.samples, c.bytes, c.out, out.size(), c.out_size, 1),
                  c.status);
    }
    // A zero side and a channel count outside 1 to 4 are invalid images, but a side over 65535 has
    // a status of its own.
    const struct {
        tovra_info info;
        int status;
    } images[] = {
        {c_info(16, 16, 0), TOVRA_INVALID_IMAGE},     {c_info(16, 16, 5), TOVRA_INVALID_IMAGE},
        {c_info(0, 16, 1), TOVRA_INVALID_IMAGE},      {c_info(16, 0, 4), TOVRA_INVALID_IMAGE},
        {c_info(65536, 9, 1), TOVRA_IMAGE_TOO_LARGE},
    };
    for (const auto& c : images) {
        SCOPED_TRACE(describe(c.info.width, c.info.height, c.info.channels));
        // The extra byte keeps the vector from being empty when a side is 0, as an empty vector
        // may give a null pointer and be refused for that. `out` is still sized for 16x16x3, so
        // the image must be judged before the room for its file.
        const Bytes big(size_t(c.info.width) * c.info.height * 4 + 1);
        EXPECT_EQ(tovra_encode(&c.info, big.data(), big.size(), out.data(), out.size(), &size, 1),
                  c.status);
    }
}

TEST(CInterface, decode_refuses_short_buffers_and_bad_files_without_writing_past_them) {
    const tovra_info info = c_info(40, 30, 3);
    const Bytes samples = test::generate_image(test::ImageKind::photo_like, 40, 30, 3, 2);
    const Bytes file = c_encode(info, samples);
    tovra_info read = {};

    // One byte short: nothing is decoded, the buffer is left as it was.
    Bytes back(samples.size() - 1, 0xAB);
    EXPECT_EQ(tovra_decode(file.data(), file.size(), &read, back.data(), back.size(), 1),
              TOVRA_OUTPUT_TOO_SMALL);
    EXPECT_EQ(back, Bytes(back.size(), 0xAB));

    // Now the buffer has the full size, so the statuses below come from the files and not from a
    // lack of room.
    back.assign(samples.size(), 0);
    Bytes truncated(file.begin(), file.end() - 1);
    Bytes trailing = file;
    trailing.push_back(0);
    // A change in byte 0 makes the file a foreign one, while a change in byte 12 leaves it
    // recognised but with a bad header. The two must not share a status.
    Bytes not_ours = file;
    not_ours[0] = 'X';
    Bytes bad_magic = file;
    bad_magic[12] = '7';
    const struct {
        const char* what;
        const Bytes& data;
        int status;
    } cases[] = {
        {"truncated", truncated, TOVRA_TRUNCATED_FILE},
        {"trailing byte", trailing, TOVRA_TRAILING_BYTES},
        {"other signature", not_ours, TOVRA_NOT_TOVRA_FILE},
        {"bad magic", bad_magic, TOVRA_BAD_FILE_HEADER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tovra_decode(c.data.data(), c.data.size(), &read, back.data(), back.size(), 1),
                  c.status);
        // The same bytes go through the C++ decoder. Comparing plain ints also checks that the C
        // codes have the same numbers as the values of Status.
        ImageInfo cpp_info;
        Bytes cpp_samples;
        EXPECT_EQ(c.status, int(decode_image(c.data.data(), c.data.size(), cpp_info, cpp_samples)));
    }
    // 16 bytes is one short of the 17-byte header, so both calls must stop before they have a size
    // to work with.
    EXPECT_EQ(tovra_decode(file.data(), 16, &read, back.data(), back.size(), 1),
              TOVRA_TRUNCATED_FILE);
    EXPECT_EQ(tovra_read_info(file.data(), 16, &read), TOVRA_TRUNCATED_FILE);
    // A null pointer with length 0 is an empty file here and gets a file status. The last check of
    // this test gives tovra_decode a null pointer with length 5, which is a bad argument.
    EXPECT_EQ(tovra_read_info(nullptr, 0, &read), TOVRA_NOT_TOVRA_FILE);
    EXPECT_EQ(tovra_read_info(file.data(), file.size(), nullptr), TOVRA_INVALID_ARGUMENT);
    EXPECT_EQ(tovra_decode(file.data(), file.size(), nullptr, back.data(), back.size(), 1),
              TOVRA_INVALID_ARGUMENT);
    EXPECT_EQ(tovra_decode(file.data(), file.size(), &read, nullptr, back.size(), 1),
              TOVRA_INVALID_ARGUMENT);
    EXPECT_EQ(tovra_decode(nullptr, 5, &read, back.data(), back.size(), 1), TOVRA_INVALID_ARGUMENT);
}

// The C calls stream through the caller's buffers; every damaged file must
// still get the status the in-memory decoder gives it.
TEST(CInterface, decode_reports_what_decode_image_reports_for_every_cut_and_flipped_byte) {
    for (const tovra_info& info : {c_info(230, 40, 3), c_info(230, 40, 4), c_info(7, 40, 2)}) {
        SCOPED_TRACE(describe(info.width, info.height, info.channels));
        const Bytes samples = test::generate_image(test::ImageKind::photo_like, info.width,
                                                   info.height, info.channels, 4);
        const Bytes file = c_encode(info, samples);
        const auto expect_same_status = [&](const Bytes& data) {
            tovra_info read = {};  // a flip in the header may change the size
            // The buffer is sized from the header as it now reads, not from the original image, so
            // a flip that enlarges the image does not turn into an output that is too small. Where
            // the header cannot be read, one byte keeps the pointer from being null.
            Bytes back(tovra_read_info(data.data(), data.size(), &read) == TOVRA_OK
                           ? size_t(read.width) * read.height * read.channels
                           : 1);
            ImageInfo cpp_info;
            Bytes cpp_samples;
            const Status expected = decode_image(data.data(), data.size(), cpp_info, cpp_samples);
            // ASSERT leaves only the lambda, so the loops go on and report each differing file.
            // The message gives its length, which for a cut file is also the place of the cut.
            ASSERT_EQ(tovra_decode(data.data(), data.size(), &read, back.data(), back.size(), 1),
                      int(expected))
                << "file of " << data.size() << " bytes";
        };
        // Every length from the empty file up to one byte short is tried, so cuts fall inside the
        // header and at each point of the strips after it.
        for (size_t cut = 0; cut < file.size(); ++cut)
            expect_same_status(Bytes(file.begin(), file.begin() + cut));
        // Every seventh byte is flipped, in bit at % 8: byte 0 in bit 0, byte 7 in bit 7, byte 14
        // in bit 6. As 7 and 8 share no factor, all eight bits come round every 56 bytes. A flip
        // need not make the file invalid; only agreement between the decoders is asked.
        for (size_t at = 0; at < file.size(); at += 7) {
            Bytes flipped = file;
            flipped[at] ^= uint8_t(1u << (at % 8));
            expect_same_status(flipped);
        }
    }
}

// 16-bit samples in native order through the sample calls; the 8-bit calls
// refuse the file instead of filling a buffer sized for bytes.
TEST(CInterface, deep_samples_round_trip_and_the_eight_bit_calls_refuse_them) {
    const tovra_sample_info info = {19, 11, 3, 12, 4000};
    std::vector<uint16_t> samples(19 * 11 * 3);
    // The remainder by 4001 keeps the samples from 0 to 4000, the stated maximum. Sample 108 is
    // 3996, and sample 109 wraps from 4033 to 32.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t((i * 37) % 4001);
    std::vector<uint8_t> file(tovra_encode_samples_bound(&info));
    size_t size = 0;
    // Sizes are counted in bytes and not in samples, so the 627 samples are passed as 1254 bytes.
    ASSERT_EQ(tovra_encode_samples(&info, samples.data(), samples.size() * 2, file.data(),
                                   file.size(), &size, 1),
              TOVRA_OK);
    tovra_sample_info read = {};
    ASSERT_EQ(tovra_read_sample_info(file.data(), size, &read), TOVRA_OK);
    EXPECT_EQ(read.bits_per_sample, 12u);
    EXPECT_EQ(read.maxval, 4000u);
    std::vector<uint16_t> back(samples.size());
    ASSERT_EQ(
        tovra_decode_samples(file.data(), size, &read, back.data(), back.size() * 2, nullptr, 0),
        TOVRA_OK);
    EXPECT_EQ(back, samples);
    EXPECT_EQ(tovra_decode_samples(file.data(), size, &read, back.data(), back.size() * 2 - 1,
                                   nullptr, 0),
              TOVRA_OUTPUT_TOO_SMALL);
    // The last argument is a set of flags. The bit above TOVRA_DECODE_CANONICAL has no meaning,
    // and an unknown flag is refused rather than ignored. A new flag that takes this bit needs
    // this line moved on.
    EXPECT_EQ(tovra_decode_samples(file.data(), size, &read, back.data(), back.size() * 2, nullptr,
                                   TOVRA_DECODE_CANONICAL << 1),
              TOVRA_INVALID_ARGUMENT);
    tovra_info old = {};
    EXPECT_EQ(tovra_read_info(file.data(), size, &old), TOVRA_BAD_FILE_HEADER);
    // The buffer is large enough for the deep samples, so the refusal can come only from the kind
    // of file.
    EXPECT_EQ(tovra_decode(file.data(), size, &old, reinterpret_cast<uint8_t*>(back.data()),
                           back.size() * 2, 1),
              TOVRA_BAD_FILE_HEADER);
    const tovra_sample_info too_deep = {19, 11, 3, 17, 0};
    EXPECT_EQ(tovra_encode_samples(&too_deep, samples.data(), samples.size() * 2, file.data(),
                                   file.size(), &size, 1),
              TOVRA_INVALID_IMAGE);
}

// The layout option: 0 (the default) and 2 give encode_image's default bytes,
// layout 2's, which tovra_decode reads back; 1 gives tovra_encode's and
// tovra_encode_samples' layout 1 bytes; other layouts are refused.
TEST(CInterface, encode_with_options_writes_the_layout_asked) {
    const uint32_t width = 301, height = 20, channels = 4;
    const Bytes samples =
        test::generate_image(test::ImageKind::photo_like, width, height, channels, 3);
    const tovra_sample_info info{width, height, channels, 8, 0};
    Bytes expected;
    ASSERT_EQ(
        encode_image(ImageInfo{width, height, channels}, samples.data(), samples.size(), expected),
        Status::ok);
    // Bytes 11 and 12 show which layout the default file has. Without this check, a change of the
    // default would quietly change what `expected` stands for in the comparisons below.
    ASSERT_EQ(std::string(expected.begin() + 11, expected.begin() + 13), "TV");
    // The samples bound is for layout 1, and layout 2 may need up to 8 bytes more. This one buffer
    // serves both.
    Bytes out(tovra_encode_samples_bound(&info) + 8);
    const Bytes layout_1 = c_encode(c_info(width, height, channels), samples);
    size_t samples_size = 0;
    ASSERT_EQ(tovra_encode_samples(&info, samples.data(), samples.size(), out.data(), out.size(),
                                   &samples_size, 1),
              TOVRA_OK);
    EXPECT_TRUE(Bytes(out.begin(), out.begin() + long(samples_size)) == layout_1);
    for (uint32_t layout : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        const tovra_encode_options options{4, layout};
        size_t size = 0;
        const int status = tovra_encode_with_options(&info, samples.data(), samples.size(),
                                                     out.data(), out.size(), &size, &options);
        // No file is made for a refused layout, so there is nothing to compare or decode.
        if (layout == 3) {
            EXPECT_EQ(status, TOVRA_INVALID_ARGUMENT);
            continue;
        }
        ASSERT_EQ(status, TOVRA_OK);
        const Bytes file(out.begin(), out.begin() + long(size));
        // Layouts 0 and 2 must both give the default file, byte for byte, although they are coded
        // here with four threads.
        EXPECT_TRUE(layout == 1 ? file == layout_1 : file == expected);
        Bytes back(samples.size());
        tovra_info read;
        ASSERT_EQ(tovra_decode(file.data(), file.size(), &read, back.data(), back.size(), 1),
                  TOVRA_OK);
        EXPECT_TRUE(back == samples);
    }
}

TEST(CInterface, messages_and_version_are_those_of_the_library) {
    EXPECT_STREQ(tovra_status_message(TOVRA_OK), "Success.");
    // The C code is passed on its own and the C++ value on the other side, so the messages match
    // only while the two lists of codes agree.
    EXPECT_STREQ(tovra_status_message(TOVRA_TRUNCATED_FILE),
                 status_message(Status::truncated_file));
    EXPECT_STREQ(tovra_status_message(-1), "Unknown error!");
    // A status added to the library needs its TOVRA_ name: the code after the
    // last one must still be unknown.
    EXPECT_STREQ(tovra_status_message(TOVRA_METADATA_NOT_HELD + 1), "Unknown error!");
    // The values the tools' own failures once had stay unused.
    for (int retired : {1, 2, 4, 5, 6, 7, 8, 9, 10, 13, 15, 16, 28})
        EXPECT_STREQ(tovra_status_message(retired), "Unknown error!") << retired;
    EXPECT_STREQ(tovra_version(), version());
}

}  // namespace
}  // namespace tovra
