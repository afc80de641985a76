// The decoder as a process, and round trips through both executables.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "format/file_header.hpp"
#include "format/format.hpp"
#include "image_samples.hpp"
#include "test_support.hpp"

namespace tovra {
namespace {

using test::Bytes;

// Both paths come from macros set by the build. ENCODER and DECODER have internal linkage through
// the unnamed namespace, so another test file can define the same names.
const std::string ENCODER = TOVRA_ENCODER_PATH;
const std::string DECODER = TOVRA_DECODER_PATH;

// One argument instead of two is enough to reach the usage text. The comparison covers the whole
// of standard output, including the version in the banner, so changing that text means changing
// this test with it.
TEST(DecoderApp, wrong_argument_count_prints_the_usage_and_fails) {
    const auto run = test::run_process(DECODER, {"only-one"});
    EXPECT_EQ(run.out,
              "TOVRA 0.7.2 - Single Thread Decoder\n"
              "Written by the TOVRA developers.\n"
              "Only TOVRA compressed files are supported for input!\n"
              "Please use this format: \"decoder input_file output_file\"\n");
    EXPECT_EQ(run.status, 1);
}

TEST(DecoderApp, both_executables_give_back_the_exact_image) {
    test::TempDir dir;
    // TOVRA_SAMPLES has to expand to a string literal, since it is joined to the file name by
    // literal concatenation.
    const std::string sample = TOVRA_SAMPLES "/chelsea_451x300.ppm";
    ASSERT_EQ(test::run_process(ENCODER, {sample, dir / "c.tvr"}).status, 0);
    const auto run = test::run_process(DECODER, {dir / "c.tvr", dir / "c.ppm"});
    // A successful decode is silent: joining the two streams checks both with one comparison.
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(test::read_file(dir / "c.ppm") == test::read_file(sample));

    // Gray and colour take turns over the same file names, each run replacing the files of the one
    // before. Whole files are compared, so the decoder's PNM header must match the one from
    // make_pnm byte for byte, not just the samples.
    for (bool colour : {false, true}) {
        const Bytes samples =
            test::generate_image(test::ImageKind::photo_like, 301, 401, colour ? 3 : 1, 8);
        const Bytes pnm = test::make_pnm(colour, 301, 401, samples);
        test::write_file(dir / "g.pnm", pnm);
        ASSERT_EQ(test::run_process(ENCODER, {dir / "g.pnm", dir / "g.tvr"}).status, 0);
        ASSERT_EQ(test::run_process(DECODER, {dir / "g.tvr", dir / "back.pnm"}).status, 0);
        EXPECT_TRUE(test::read_file(dir / "back.pnm") == pnm);
    }
}

// Most of the damaged files are derived from one good encoding, the others are fixed byte strings.
// Each must produce exactly its own message, exit status 1 and no change to the output path,
// whether or not a file was there before.
TEST(DecoderApp, damaged_input_fails_with_one_line_and_leaves_the_output_alone) {
    test::TempDir dir;
    const Bytes pnm =
        test::make_pnm(true, 30, 30, test::generate_image(test::ImageKind::noise, 30, 30, 3, 2));
    test::write_file(dir / "in.ppm", pnm);
    ASSERT_EQ(test::run_process(ENCODER, {dir / "in.ppm", dir / "good.tvr"}).status, 0);
    const Bytes good = test::read_file(dir / "good.tvr");
    Bytes trailing = good;
    trailing.push_back(1);
    Bytes endless = good;
    // Overwrites the length field of the first strip, which directly follows the file header, with
    // the largest 32-bit value. The decoder has to reject the number itself, before it looks for
    // that many bytes.
    store_le32(&endless[FILE_HEADER_BYTES], 0xFFFFFFFF);
    // Small gray files that each break one rule of the entropy coding and
    // used to decode to some image.
    const Bytes word_stream_not_ending_in_its_start_state = test::from_hex(
        "544f56524120302e372e325035090009003d000000010020003500000052cfffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffdc01d054175e591317");
    const Bytes count_header_padding_bits_set = test::from_hex(
        "544f56524120302e372e325035090009002800000001c8280020000000c0cc687c29c5e41d6c9323e16c"
        "c04bac2694870c4cf05bc2c80e5495b8813d03");
    const Bytes zero_count_right_after_a_zero_run = test::from_hex(
        "544f56524120302e372e325035100010006200000021ca28005a000000900acbb408ead981d049f1f37a"
        "e8ececb6b76588287952300a1048a42b7a350d879fb98700a03525b5b9a574cba01c0e9b4dc9e86d6419"
        "74d149aeb73fc5ec5eafa16ddf96e2649c65626a13ad59cd03d1b1b4e1b1def89be43c");
    // Pairs an input with the full line expected for it, so a file rejected by a different check
    // fails the test. The last two cases share a message although they break different rules. The
    // shortest possible cut, one byte, stands for truncation, and an intact PNM and an empty file
    // both count as not being a TOVRA file.
    struct Case {
        Bytes file;
        std::string message;
    } cases[] = {
        {Bytes(good.begin(), good.end() - 1), "TOVRA file is truncated!"},
        {trailing, "TOVRA file has bytes after its last strip!"},
        {pnm, "Input is not a TOVRA file!"},
        {Bytes(), "Input is not a TOVRA file!"},
        {endless, "TOVRA strip length is larger than any strip of this image can need!"},
        {word_stream_not_ending_in_its_start_state, "TOVRA entropy-coded stream is invalid!"},
        {count_header_padding_bits_set, "TOVRA count header is invalid!"},
        {zero_count_right_after_a_zero_run, "TOVRA count header is invalid!"},
    };
    for (const auto& c : cases) {
        test::write_file(dir / "bad.tvr", c.file);
        // Written afresh for each case, so that damage done by one case cannot show up in the
        // next.
        test::write_file(dir / "kept", std::string("keep"));
        const auto run = test::run_process(DECODER, {dir / "bad.tvr", dir / "kept"});
        EXPECT_EQ(run.out, c.message + "\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(test::read_file(dir / "kept"), Bytes({'k', 'e', 'e', 'p'}));
        // The second run covers an output that does not exist yet: a refused input must not create
        // it.
        EXPECT_EQ(test::run_process(DECODER, {dir / "bad.tvr", dir / "absent"}).status, 1);
        EXPECT_FALSE(test::file_exists(dir / "absent"));
    }
}

// Files of deep samples, gray and colour, as the library writes them.
TEST(DecoderApp, deep_sample_files_are_refused_at_the_header) {
    test::TempDir dir;
    for (uint32_t channels : {1u, 3u}) {
        ImageInfo info{20, 20, channels};
        info.bits_per_sample = 16;
        // The value 40000 does not fit in 8 bits, so these samples really need the 16-bit depth
        // declared above.
        const std::vector<uint16_t> samples(20 * 20 * channels, 40000);
        Bytes file;
        // Encoding must succeed first; the refusal below then concerns a file the library itself
        // considers valid.
        ASSERT_EQ(encode_image(info, samples.data(), samples.size(), file), Status::ok);
        test::write_file(dir / "deep.tvr", file);
        const auto run = test::run_process(DECODER, {dir / "deep.tvr", dir / "absent"});
        EXPECT_EQ(run.out, "TOVRA file header is invalid!\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(test::file_exists(dir / "absent"));
    }
}

// The library writes these with magics other than P5 and P6; this decoder
// writes PNM only and refuses them at the header, as it always has.
TEST(DecoderApp, alpha_and_small_images_are_refused_at_the_header) {
    test::TempDir dir;
    // The first two kinds have an alpha channel at an ordinary size; the other three are small,
    // and the last is both.
    const struct {
        uint32_t width, height, channels;
    } kinds[] = {{20, 20, 2}, {20, 20, 4}, {8, 8, 1}, {3, 2, 3}, {1, 1, 4}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(std::to_string(kind.width) + "x" + std::to_string(kind.height) + "x" +
                     std::to_string(kind.channels));
        const ImageInfo info{kind.width, kind.height, kind.channels};
        const Bytes samples = test::generate_image(test::ImageKind::photo_like, kind.width,
                                                   kind.height, kind.channels, 4);
        Bytes file;
        ASSERT_EQ(encode_image(info, samples.data(), samples.size(), file), Status::ok);
        test::write_file(dir / "new.tvr", file);
        test::write_file(dir / "kept", std::string("keep"));
        const auto run = test::run_process(DECODER, {dir / "new.tvr", dir / "kept"});
        EXPECT_EQ(run.out, "TOVRA file header is invalid!\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(test::read_file(dir / "kept"), Bytes({'k', 'e', 'e', 'p'}));
    }
}

// A layout 2 file of an image this decoder could write as PNM.
TEST(DecoderApp, layout_2_files_are_refused_at_the_header) {
    test::TempDir dir;
    for (uint32_t channels : {1u, 3u}) {
        const ImageInfo info{20, 20, channels};
        const Bytes samples =
            test::generate_image(test::ImageKind::photo_like, 20, 20, channels, 4);
        EncodeOptions options;
        // The layout is the only option changed; size and channel counts are ones PNM can hold, so
        // nothing else about the image explains the refusal.
        options.layout = LAYOUT_2;
        Bytes file;
        ASSERT_EQ(encode_image(info, samples.data(), samples.size(), file, options), Status::ok);
        test::write_file(dir / "next.tvr", file);
        const auto run = test::run_process(DECODER, {dir / "next.tvr", dir / "absent"});
        EXPECT_EQ(run.out, "TOVRA file header is invalid!\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(test::file_exists(dir / "absent"));
    }
}

// An address-space limit leaves no room for the sanitizer's shadow memory.
#if defined(__SANITIZE_ADDRESS__)
#define TOVRA_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces the sanitizer with a macro, Clang through __has_feature. The query has an #if of
// its own because a preprocessor without __has_feature could not parse it, even behind a defined()
// test on the same line.
#define TOVRA_TEST_UNDER_ASAN 1
#endif
#endif

// Hidden names are kept, so a leftover temporary file shows up: ".kept.x" passes because its
// second character is neither the end of the string nor a dot, while "." and ".." are dropped.
// Sorting makes the result independent of the order readdir returns.
std::vector<std::string> directory_entries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.'))
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The file promises a large strip but holds no payload. The length must pass the decoder's limit
// check and fail only when memory for it is requested, which is why the image is so wide and the
// address space so small.
TEST(DecoderApp, a_strip_too_large_for_memory_is_reported_and_leaves_the_output_alone) {
#ifdef TOVRA_TEST_UNDER_ASAN
    GTEST_SKIP() << "an address-space limit cannot hold the sanitizer's shadow memory";
#endif
    if (test::tools_emulated())
        GTEST_SKIP()
            << "an address-space limit cannot hold the emulator's reservation for its guest";
    test::TempDir dir;
    // The widest colour image, whose strip may claim up to about 118 MB;
    // through a pipe the decoder cannot know that the bytes are not there.
    ImageInfo info;
    info.width = 65535;
    info.height = 300;
    info.channels = 3;
    // Room for the file header and one strip length, nothing after them.
    Bytes file(FILE_HEADER_BYTES + STRIP_LENGTH_BYTES);
    write_file_header(info, file.data());
    // Stays below the limit of about 118 MB, unlike the 0xFFFFFFFF used for damaged input, so it
    // is not refused as too large for the image.
    store_le32(file.data() + FILE_HEADER_BYTES, 110000000);
    test::write_file(dir / "big.tvr", file);
    test::write_file(dir / "kept", std::string("keep"));
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, and the decoder starts only
    // later. Without the trailing "&" the call to std::system would never return.
    const std::string feed = "cat '" + dir / "big.tvr" + "' > '" + dir / "pipe" + "' &";
    ASSERT_EQ(std::system(feed.c_str()), 0);
    // 160 MB of address space: room for the strip of samples, not for the payload too.
    const auto run =
        test::run_process("/bin/sh", {"-c", "ulimit -v 160000 && exec '" + DECODER + "' '" +
                                                dir / "pipe" + "' '" + dir / "kept" + "'"});
    EXPECT_EQ(run.out, "Not enough memory!\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(test::read_file(dir / "kept"), Bytes({'k', 'e', 'e', 'p'}));
    // The exact listing also proves that no temporary output was left beside "kept".
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"big.tvr", "kept", "pipe"}));
}

}  // namespace
}  // namespace tovra
