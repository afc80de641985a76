// The tovra command's naming of outputs, folders, and the options around
// them, through its executable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace {

using tovra::test::Bytes;
using tovra::test::entries;
using tovra::test::file_exists;
using tovra::test::make_pnm;
using tovra::test::random_bytes;
using tovra::test::read_file;
using tovra::test::TempDir;
using tovra::test::tovra_run;
using tovra::test::write_file;

// The seed alone varies the samples, so files made with different seeds can be told apart after a
// round trip, while the size stays 20 x 13 with one byte a pixel.
Bytes gray(uint32_t seed) {
    return make_pnm(false, 20, 13, random_bytes(20 * 13, seed));
}
Bytes colour(uint32_t seed) {
    return make_pnm(true, 17, 9, random_bytes(17 * 9 * 3, seed));
}

// Every file below `root`, as paths relative to it, sorted.
std::set<std::string> tree(const std::string& root, const std::string& below = "") {
    // Only files and links enter the set: a folder shows up through the paths below it, and an
    // empty one leaves no trace.
    std::set<std::string> files;
    const std::string folder = below.empty() ? root : root + "/" + below;
    for (const std::string& name : entries(folder)) {
        const std::string relative = below.empty() ? name : below + "/" + name;
        struct stat st;
        // lstat does not follow links, so a link to a folder is listed as an entry of its own.
        // Following one that points to a parent folder would walk the same tree over and over.
        if (lstat((root + "/" + relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // The recursive call already returns paths relative to `root`, so they go in
            // unchanged.
            for (const std::string& f : tree(root, relative)) files.insert(f);
        } else {
            files.insert(relative);
        }
    }
    return files;
}

// Inputs that share a stem keep their extensions, and decoding restores the
// names and formats they had; a lone input drops its extension.
TEST(TovraNames, inputs_of_one_stem_keep_their_extension_and_decode_back_to_their_names) {
    TempDir dir;
    write_file(dir / "x.ppm", colour(1));
    // Wider than 128: its header is longer than layout 1's 17 bytes.
    write_file(dir / "x.pgm", make_pnm(false, 300, 2, random_bytes(300 * 2, 2)));
    write_file(dir / "y.pgm", gray(3));
    // All three go into one call because the clash is judged among its inputs: x occurs twice and
    // keeps .ppm and .pgm, y occurs once and becomes y.tvr.
    const auto encoded = tovra_run({"encode", dir / "x.ppm", dir / "x.pgm", dir / "y.pgm"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(tree(dir.path), (std::set<std::string>{"x.pgm", "x.pgm.tvr", "x.ppm", "x.ppm.tvr",
                                                     "y.pgm", "y.tvr"}));

    // Back to the names and bytes they had: x.ppm.tvr is PNM without --format.
    const auto restored =
        tovra_run({"decode", "-d", dir / "back", dir / "x.ppm.tvr", dir / "x.pgm.tvr"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(entries(dir / "back"), (std::vector<std::string>{"x.pgm", "x.ppm"}));
    EXPECT_TRUE(read_file(dir / "back/x.ppm") == read_file(dir / "x.ppm"));
    EXPECT_TRUE(read_file(dir / "back/x.pgm") == read_file(dir / "x.pgm"));

    // --format replaces the inner extension, keeping it only where the names clash.
    struct Case {
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
    };
    // Outputs are listed in sorted order, as entries() returns them, not in the order of the
    // inputs: x.pgm.png stands before x.ppm.png although x.ppm.tvr is given first.
    const Case cases[] = {
        {{"x.ppm.tvr"}, {"x.png"}},
        {{"x.ppm.tvr", "x.pgm.tvr"}, {"x.pgm.png", "x.ppm.png"}},
        {{"y.tvr"}, {"y.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs[0]);
        // The folder is named by the number of inputs, so the first and third cases both use png1.
        const std::string out = dir / ("png" + std::to_string(c.inputs.size()));
        std::vector<std::string> args = {"decode", "--format", "png", "-d", out};
        for (const std::string& input : c.inputs) args.push_back(dir / input);
        const auto run = tovra_run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(entries(out), c.outputs);
        // Without this the third case would still find x.png from the first one beside its own
        // y.png, and the exact comparison of the folder would fail.
        std::system(("rm -rf '" + out + "'").c_str());
    }
}

// -d flattens: inputs of the same name from two folders cannot both go
// there, and the second is refused with the first named; -r mirrors them.
TEST(TovraNames, same_names_from_two_folders_are_refused_under_d_and_mirrored_under_r) {
    TempDir dir;
    mkdir((dir / "a").c_str(), 0755);
    mkdir((dir / "b").c_str(), 0755);
    write_file(dir / "a/x.ppm", colour(4));
    write_file(dir / "b/x.ppm", colour(5));
    const auto flat = tovra_run({"encode", "-d", dir / "out", dir / "a/x.ppm", dir / "b/x.ppm"});
    // One refused input makes the status of the whole run 1, though the other input is coded.
    EXPECT_EQ(flat.status, 1);
    EXPECT_EQ(flat.err, "tovra: " + (dir / "b/x.ppm") + ": " + (dir / "out/x.tvr") +
                            " is also the output of " + (dir / "a/x.ppm") +
                            "; -d puts the outputs side by side, -r with their folders "
                            "mirrors the folders under it\n");
    // The first input's output must survive the refusal of the second, and no temporary file may
    // stay beside it.
    EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"x.tvr"});

    // The mirrored paths start with the name of each folder given, a and b, which is what keeps
    // the two x.tvr apart.
    const auto mirrored = tovra_run({"encode", "-r", "-d", dir / "tree", dir / "a", dir / "b"});
    ASSERT_EQ(mirrored.status, 0) << mirrored.err;
    EXPECT_EQ(tree(dir / "tree"), (std::set<std::string>{"a/x.tvr", "b/x.tvr"}));
}

// A folder tree: every image below it is coded, its other files and
// symbolic links left alone, and the tree mirrored under -d both ways.
TEST(TovraFolders, r_codes_a_tree_into_a_mirror_and_back_and_a_folder_needs_r) {
    TempDir dir;
    const std::string photos = dir / "photos";
    mkdir(photos.c_str(), 0755);
    mkdir((photos + "/2024").c_str(), 0755);
    mkdir((photos + "/2024/deep").c_str(), 0755);
    // The upper-case extension must be recognised as an image. It is not kept: the archive holds
    // a.tvr, and decoding names the file a.ppm after its format.
    write_file(photos + "/a.PPM", colour(6));
    write_file(photos + "/2024/b.pgm", gray(7));
    // These two share a stem within one folder, so their archive names keep .ppm and .pgm, while
    // b.pgm beside the folder becomes plain b.tvr.
    write_file(photos + "/2024/deep/c.ppm", colour(8));
    write_file(photos + "/2024/deep/c.pgm", gray(9));
    write_file(photos + "/notes.txt", std::string("not an image\n"));
    // The link has an image's extension and a valid image as its target, so only its being a link
    // can keep it out of the archive.
    ASSERT_EQ(symlink("a.PPM", (photos + "/link.ppm").c_str()), 0);
    // This link leads from photos/2024 back to photos; a walk that followed it would enter 2024
    // again.
    ASSERT_EQ(symlink("..", (photos + "/2024/loop").c_str()), 0);

    const auto encoded = tovra_run({"encode", "-r", "-j", "3", "-d", dir / "archive", photos});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    // Comparing the exact set also shows that notes.txt, link.ppm and loop left nothing behind in
    // the mirror.
    EXPECT_EQ(tree(dir / "archive"),
              (std::set<std::string>{"photos/2024/b.tvr", "photos/2024/deep/c.pgm.tvr",
                                     "photos/2024/deep/c.ppm.tvr", "photos/a.tvr"}));

    // The input is the inner folder archive/photos, so the restored paths begin with photos again.
    // The format pnm gives .pgm for gray and .ppm for colour images.
    const auto decoded = tovra_run(
        {"decode", "-r", "--format", "pnm", "-d", dir / "restored", dir / "archive/photos"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(tree(dir / "restored"),
              (std::set<std::string>{"photos/2024/b.pgm", "photos/2024/deep/c.pgm",
                                     "photos/2024/deep/c.ppm", "photos/a.ppm"}));
    EXPECT_TRUE(read_file(dir / "restored/photos/a.ppm") == read_file(photos + "/a.PPM"));
    EXPECT_TRUE(read_file(dir / "restored/photos/2024/deep/c.pgm") ==
                read_file(photos + "/2024/deep/c.pgm"));

    // Without -d the outputs go beside the inputs; without -r a folder is refused.
    const auto beside = tovra_run({"encode", "-r", photos + "/2024"});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_TRUE(file_exists(photos + "/2024/b.tvr"));
    EXPECT_TRUE(file_exists(photos + "/2024/deep/c.ppm.tvr"));
    const auto folder = tovra_run({"encode", photos});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err,
              "tovra: " + photos + ": is a folder; -r codes the images in it and below it\n");
}

TEST(TovraCommandLine, empty_names_and_options_that_exclude_each_other_are_usage_errors) {
    TempDir dir;
    write_file(dir / "a.pgm", gray(10));
    write_file(dir / "b.pgm", gray(11));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // No a.tvr exists in the second case: the empty folder name must be reported, not the missing
    // input.
    const Case cases[] = {
        {{"encode", "-o", "", dir / "a.pgm"},
         "-o takes the name of a file ('-': standard output), not an empty one"},
        {{"decode", "-d", "", dir / "a.tvr"}, "-d takes the name of a folder, not an empty one"},
        {{"encode", "-c", "-o", dir / "x.tvr", dir / "a.pgm"},
         "-c writes to standard output: it excludes -o and -d"},
        {{"encode", "-c", dir / "a.pgm", dir / "b.pgm"},
         "-c writes the output of a single input; use -d DIR for several"},
        {{"encode", "-r", "-o", dir / "x.tvr", dir.path},
         "-r writes an output for every image in the folders: -o and -c name one; use -d DIR "
         "or none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto run = tovra_run(c.args);
        // Usage errors end with 2, whereas an input that cannot be processed ends with 1, as in
        // the other tests here.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "tovra: " + c.message + "\nRun 'tovra --help' for more information.\n");
    }
    // Checked once after all the cases: none of them may have written an output, such as x.tvr, or
    // left a temporary file.
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"a.pgm", "b.pgm"}));
}

TEST(TovraFiles, o_naming_a_folder_is_refused_with_the_way_to_write_into_it) {
    TempDir dir;
    write_file(dir / "a.pgm", gray(12));
    mkdir((dir / "out").c_str(), 0755);
    // -f may replace a file but not a folder, so both runs must end in the same message.
    for (const bool force : {false, true}) {
        const auto run = tovra_run(
            force ? std::vector<std::string>{"encode", "-f", "-o", dir / "out", dir / "a.pgm"}
                  : std::vector<std::string>{"encode", "-o", dir / "out", dir / "a.pgm"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "tovra: " + (dir / "a.pgm") + ": " + (dir / "out") +
                               " is a folder; -d " + (dir / "out") + " writes into it\n");
        EXPECT_TRUE(entries(dir / "out").empty());
    }
}

// -f onto a link puts the new file in the link's place; the file it points
// to, here in another folder, keeps its bytes.
TEST(TovraFiles, force_onto_a_symbolic_link_replaces_the_link_not_its_target) {
    TempDir dir;
    mkdir((dir / "elsewhere").c_str(), 0755);
    write_file(dir / "a.pgm", gray(13));
    write_file(dir / "elsewhere/kept.tvr", std::string("someone's file\n"));
    ASSERT_EQ(symlink((dir / "elsewhere/kept.tvr").c_str(), (dir / "a.tvr").c_str()), 0);
    // Without -f the link counts as an existing output and the run is refused, which also shows
    // that a.tvr is the name the next run will write to.
    const auto refused = tovra_run({"encode", dir / "a.pgm"});
    EXPECT_EQ(refused.status, 1);
    const auto run = tovra_run({"encode", "-f", dir / "a.pgm"});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat st;
    // lstat looks at the name itself. stat would follow a link that was still there and report its
    // target as a regular file, so the check below would prove nothing.
    ASSERT_EQ(lstat((dir / "a.tvr").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(tovra::test::text_of(read_file(dir / "elsewhere/kept.tvr")), "someone's file\n");
    // Decoding through the replaced name shows that it holds the complete new image, not just some
    // regular file.
    const auto back = tovra_run({"decode", "--format", "pnm", "-c", dir / "a.tvr"});
    EXPECT_TRUE(Bytes(back.out.begin(), back.out.end()) == read_file(dir / "a.pgm"));
}

// --rm removes an input only after its output is complete (and, for
// encode, read back); a failed input stays. -c writes what -o writes.
TEST(TovraFiles, rm_removes_only_inputs_whose_output_is_complete_and_c_writes_standard_output) {
    TempDir dir;
    const Bytes image = colour(14);
    write_file(dir / "a.ppm", image);
    // The header promises 4 x 4 pixels of 3 bytes, 48 in all, but only the 5 bytes of "short"
    // follow.
    write_file(dir / "bad.ppm", std::string("P6\n4 4\n255\nshort"));
    const auto encoded = tovra_run({"encode", "--rm", dir / "a.ppm", dir / "bad.ppm"});
    EXPECT_EQ(encoded.status, 1);
    // a.ppm has given way to a.tvr, while bad.ppm is still there and has no output, not even a
    // partial one.
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"a.tvr", "bad.ppm"}));

    const auto to_stdout = tovra_run({"decode", "--format", "pnm", "-c", dir / "a.tvr"});
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_TRUE(Bytes(to_stdout.out.begin(), to_stdout.out.end()) == image);
    // Writing to standard output without --rm must leave the folder exactly as it was.
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"a.tvr", "bad.ppm"}));

    // a.ppm was removed by the encoding above, so its name is free and no -f is needed.
    const auto decoded = tovra_run({"decode", "--rm", "--format", "pnm", dir / "a.tvr"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"a.ppm", "bad.ppm"}));
    EXPECT_TRUE(read_file(dir / "a.ppm") == image);
}

// A large first file and quick failures after it, on several threads: the
// lines still come in input order.
TEST(TovraFiles, lines_come_in_input_order_on_several_threads) {
    TempDir dir;
    // The image has 4,500,000 sample bytes, so the short files behind it can fail on other threads
    // long before it is finished.
    write_file(dir / "big.ppm", make_pnm(true, 1500, 1000, random_bytes(1500 * 1000 * 3, 15)));
    std::vector<std::string> args = {"encode", "-v", "-j", "4", dir / "big.ppm"};
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        const std::string bad = dir / ("bad" + std::to_string(i) + ".ppm");
        write_file(bad, std::string("not an image"));
        args.push_back(bad);
        expected += "tovra: " + bad + ": is not a PNG, PNM or PAM image\n";
    }
    const auto run = tovra_run(args);
    EXPECT_EQ(run.status, 1);
    const std::string first = "tovra: " + (dir / "big.ppm") + " -> " + (dir / "big.tvr") + ": ";
    // rfind with position 0 matches only at the very start, so the line of the big file has to
    // come first. The figures after the colon vary and are not compared.
    ASSERT_EQ(run.err.rfind(first, 0), 0u) << run.err;
    const size_t end = run.err.find('\n') + 1;
    // Exactly as many bytes as the five messages take are compared, starting after the first line;
    // text behind them would not fail the test.
    EXPECT_EQ(run.err.substr(end, expected.size()), expected) << run.err;
}

TEST(TovraInputs, images_of_other_formats_are_named_with_a_way_to_convert_them) {
    TempDir dir;
    struct Case {
        std::string bytes, kind;
    };
    // The length passed to std::string keeps the zero bytes inside a signature, where a plain
    // literal would end at the first one. TIFF appears twice, for its two byte orders, II and MM.
    const Case cases[] = {
        {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), "JPEG"},
        {"GIF89a\x01\0\x01\0", "GIF"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "WebP"},
        {std::string("II*\0\x08\0\0\0", 8), "TIFF"},
        {std::string("MM\0*\0\0\0\x08", 8), "TIFF"},
        {"BM\x36\0\0\0", "BMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The name has no extension, so the format can only be told from the bytes.
        write_file(dir / "picture", c.bytes);
        const auto run = tovra_run({"encode", "-o", dir / "out.tvr", dir / "picture"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "tovra: " + (dir / "picture") + ": is a " + c.kind +
                               " image; tovra reads PNG, PNM and PAM: convert it first, for "
                               "example with `convert IN OUT.png` (ImageMagick)\n");
        EXPECT_FALSE(file_exists(dir / "out.tvr"));
    }
}

// Laid out from its size fields over the pixel limit, a file still has its
// chunk headers checked: a reserved bit fails it as decoding would.
TEST(TovraInfo, a_damaged_chunk_header_fails_over_the_pixel_limit_too) {
    TempDir dir;
    write_file(dir / "a.pgm", gray(16));
    ASSERT_EQ(tovra_run({"encode", dir / "a.pgm"}).status, 0);
    Bytes damaged = read_file(dir / "a.tvr");
    // The index is 24, the last byte of a word that starts at 21; setting 0x80 there turns on the
    // highest bit of a word stored least significant byte first.
    damaged[17 + 4 + 3] |= 0x80;  // the first chunk's header word, its top reserved bit
    write_file(dir / "damaged.tvr", damaged);
    // The image has 20 x 13 = 260 pixels, far over a limit of 1. The message must be the same
    // under both limits, so the check cannot depend on the samples being decoded.
    for (const char* limit : {"0", "1"}) {
        SCOPED_TRACE(limit);
        const auto run = tovra_run({"info", "--max-pixels", limit, dir / "damaged.tvr"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "tovra: " + (dir / "damaged.tvr") + ": TOVRA chunk header is invalid\n");
    }
}

// A full disk, as /dev/full is, gives the system's reason for every output
// format and level, to a named file and to standard output alike.
TEST(TovraFiles, a_full_output_says_no_space_for_every_format) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    write_file(dir / "a.ppm", colour(17));
    ASSERT_EQ(tovra_run({"encode", dir / "a.ppm"}).status, 0);
    const std::vector<std::vector<std::string>> formats = {{"--format", "png"},
                                                           {"--format", "png", "--png-level", "6"},
                                                           {"--format", "pnm"},
                                                           {"--format", "pam"}};
    for (const auto& format : formats) {
        // The last word of each list is unique, which tells the two PNG runs apart in a failure
        // message: png and 6.
        SCOPED_TRACE(format.back());
        // /dev/full already exists, so without -f the run would be refused before it wrote
        // anything.
        std::vector<std::string> args = {"decode", "-f", "-o", "/dev/full"};
        args.insert(args.end(), format.begin(), format.end());
        args.push_back(dir / "a.tvr");
        const auto named = tovra_run(args);
        EXPECT_EQ(named.status, 1);
        EXPECT_EQ(named.err, "tovra: " + (dir / "a.tvr") +
                                 ": cannot write /dev/full: No space left on device\n");
        // The shell takes the first word after the script as $0, here the tovra executable, and
        // the next as $1, the input. Both stand in quotes, so paths with spaces stay whole, and
        // exec lets the command's own status be the one returned.
        std::string line = "exec \"$0\" decode -c";
        for (const std::string& word : format) line += " " + word;
        const auto piped = tovra::test::run_process(
            "/bin/sh", {"-c", line + " \"$1\" > /dev/full", tovra::test::TOVRA, dir / "a.tvr"});
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.err, "tovra: " + (dir / "a.tvr") +
                                 ": cannot write standard stream: No space left on device\n");
    }
}

}  // namespace
