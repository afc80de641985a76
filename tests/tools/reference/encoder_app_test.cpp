// The encoder as a process: its usage text, exit status, messages, and what
// it leaves on disk.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "format/format.hpp"
#include "test_support.hpp"

namespace tovra {
namespace {

using test::Bytes;

const std::string ENCODER = TOVRA_ENCODER_PATH;

// Compared byte for byte. Here "pgm" has no dot, while the message for an unsupported type,
// expected further down, says ".pgm".
const char USAGE[] =
    "TOVRA 0.7.2 - Single Thread Encoder\n"
    "Written by the TOVRA developers.\n"
    "Only .ppm .pnm or pgm types are supported for input!\n"
    "Please use this format: \"encoder input_file output_file\"\n";

// Only "." and ".." are dropped, so hidden temporary files are listed too. The names are sorted
// because readdir promises no order, and a directory that cannot be opened gives an empty list.
std::vector<std::string> directory_entries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(EncoderApp, wrong_argument_count_prints_the_usage_and_fails) {
    test::TempDir dir;
    // None, one and three arguments: the counts around the accepted two.
    const std::vector<std::vector<std::string>> calls = {
        {}, {dir / "a.pgm"}, {dir / "a.pgm", dir / "b.tvr", dir / "c"}};
    for (const auto& args : calls) {
        const auto run = test::run_process(ENCODER, args);
        EXPECT_EQ(run.out, USAGE);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 1);
    }
    // Even the call with three arguments, which names possible output files, must not create
    // anything.
    EXPECT_TRUE(directory_entries(dir.path).empty());
}

// The output is walked as a file header followed by records, each a 4-byte little-endian length
// and that many payload bytes. The number of records must match what split_extent gives for the
// image height.
TEST(EncoderApp, successful_run_prints_nothing_and_writes_one_record_per_strip) {
    test::TempDir dir;
    struct Shape {
        bool colour;
        // 9 x 9 is the smallest size the encoder accepts; the other shapes vary the height, on
        // which the expected number of records depends.
        uint32_t width, height;
    } shapes[] = {{false, 9, 9}, {false, 16, 301}, {true, 17, 500}, {false, 301, 200}};
    for (const auto& s : shapes) {
        const Bytes samples =
            test::random_bytes(size_t(s.width) * s.height * (s.colour ? 3 : 1), 7);
        test::write_file(dir / "in.pnm", test::make_pnm(s.colour, s.width, s.height, samples));
        const auto run = test::run_process(ENCODER, {dir / "in.pnm", dir / "out"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out + run.err, "");
        const Bytes out = test::read_file(dir / "out");
        // Must hold before the header bytes are indexed below; a shorter file would be read out of
        // bounds.
        ASSERT_GE(out.size(), FILE_HEADER_BYTES);
        // The magic is 13 bytes: 11 for "TOVRA 0.7.2" and 2 for the PNM type. Width and height
        // follow as 16-bit little-endian values at offsets 13 and 15.
        EXPECT_EQ(std::string(out.begin(), out.begin() + 13),
                  s.colour ? "TOVRA 0.7.2P6" : "TOVRA 0.7.2P5");
        EXPECT_EQ(load_le16(&out[13]), s.width);
        EXPECT_EQ(load_le16(&out[15]), s.height);
        size_t pos = FILE_HEADER_BYTES, records = 0;
        while (pos + 4 <= out.size()) {
            // Skips the length field and its payload: a record at 17 with length 100 moves pos to
            // 121. A length that overruns the file takes pos past the end, and one to three stray
            // bytes stop the loop before the end, so the equality check below catches both.
            pos += 4 + load_le32(&out[pos]);
            ++records;
        }
        EXPECT_EQ(pos, out.size());
        EXPECT_EQ(records, split_extent(s.height).count);
    }
    // Checked once after the loop, as all shapes share the same two file names; any additional
    // name would be a leftover of one of the runs.
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"in.pnm", "out"}));
}

struct Rejection {
    // Shown in the trace of a failing case; it plays no part in the run.
    const char* name;
    Bytes input;
    std::string message;
};

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Appends filler bytes as the samples, so that a case can have a complete image behind a faulty
// header, or be short by a chosen number of bytes.
Bytes with_samples(const std::string& header, size_t samples) {
    Bytes b = text(header);
    b.resize(b.size() + samples, 0x55);
    return b;
}

TEST(EncoderApp, rejected_input_fails_with_one_line_and_leaves_the_output_alone) {
    // Where a 9 x 9 gray header is at fault, its 81 samples are present, so the header alone can
    // cause the refusal. The last case has a good header but 242 of the 9 * 9 * 3 = 243 bytes. The
    // 70000 x 4 case breaks both size limits and fixes which one is reported.
    const Rejection cases[] = {
        {"plain-text magic", with_samples("P3\n9 9\n255\n", 81),
         "Only .ppm .pnm or .pgm types are supported for input!"},
        {"width 8", with_samples("P5\n8 9\n255\n", 72),
         "Image width and height should be greater than 8 pixels!"},
        {"width 65536", with_samples("P5\n65536 9\n255\n", 100),
         "Image width and height should be less than 65536 pixels!"},
        {"width -5", with_samples("P5\n-5 9\n255\n", 100),
         "Image width and height should be less than 65536 pixels!"},
        {"lower bounds first", with_samples("P5\n70000 4\n255\n", 100),
         "Image width and height should be greater than 8 pixels!"},
        {"empty", text(""), "Input is too short to hold a PNM header!"},
        {"no space", with_samples("P5\n9\n9\n255\n", 81),
         "PNM header has no space between width and height!"},
        {"no digits", with_samples("P5\nx 9\n255\n", 81),
         "PNM header width or height has no digits!"},
        {"beyond 32 bits", with_samples("P5\n99999999999 9\n255\n", 81),
         "PNM header width or height is out of range!"},
        {"two comment lines", with_samples("P5\n# CREATOR: gd-jpeg\n# quality 90\n9 9\n255\n", 81),
         "PNM header has a second comment line; only one comment line, right after the magic, "
         "is read!"},
        {"comment without end", text("P5\n# a comment"),
         "PNM header comment is not ended by a line feed!"},
        {"16-bit samples", with_samples("P5\n9 9\n65535\n", 162),
         "Only a maximum value line of \"255\" and one white-space byte is supported!"},
        {"one sample short", with_samples("P6\n9 9\n255\n", 242),
         "Input ends before all samples of the image!"},
    };
    test::TempDir dir;
    const Bytes kept = text("an existing file that must survive");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / "in", c.input);
        // Restored before each case, so a run that damaged the file cannot affect the next one.
        test::write_file(dir / "kept", kept);
        auto run = test::run_process(ENCODER, {dir / "in", dir / "kept"});
        EXPECT_EQ(run.out, c.message + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(test::read_file(dir / "kept"), kept);
        // Repeated with an output that does not exist, to see that failure creates nothing. This
        // run checks the status alone, as its message was compared above.
        run = test::run_process(ENCODER, {dir / "in", dir / "absent"});
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(test::file_exists(dir / "absent"));
    }
    // After all cases, neither a temporary file nor an output remains beside the two files the
    // test wrote.
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"in", "kept"}));
}

// The message must carry the path as it was given and, for errors of the system, its reason text.
// The image itself is valid, so a failure can only come from the files.
TEST(EncoderApp, file_errors_name_the_file_and_the_reason) {
    test::TempDir dir;
    const Bytes image = test::make_pnm(false, 9, 9, Bytes(81, 3));
    test::write_file(dir / "in.pgm", image);
    // Linux lets a directory be opened for reading and fails at the read, which is why a directory
    // as input has its own message instead of the one for a failed open.
    mkdir((dir / "sub").c_str(), 0755);
    struct Case {
        std::vector<std::string> args;
        // /dev/full opens normally and fails each write with "No space left on device", which
        // brings out the error for writing as opposed to creating the output.
        std::string message;
    } cases[] = {
        {{dir / "missing.pgm", dir / "o"},
         "Cannot open the input file! (" + dir / "missing.pgm" + ": No such file or directory)"},
        {{dir / "sub", dir / "o"}, "The input is a directory, not a file! (" + dir / "sub" + ")"},
        {{dir / "in.pgm", dir / "no/such/dir/o"},
         "Cannot create the output file! (" + dir / "no/such/dir/o" +
             ": No such file or directory)"},
        {{dir / "in.pgm", "/dev/full"},
         "Cannot write the output file! (/dev/full: No space left on device)"},
    };
    for (const auto& c : cases) {
        const auto run = test::run_process(ENCODER, c.args);
        EXPECT_EQ(run.out, c.message + "\n");
        EXPECT_EQ(run.status, 1);
    }
    // The output named "o" in the first two cases must not have been created.
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "sub"}));
}

TEST(EncoderApp, truncated_input_through_a_pipe_leaves_no_output) {
    test::TempDir dir;
    // One byte short: 1199 of the 20 * 20 * 3 = 1200 the header promises. A pipe has no size to
    // check beforehand, so the shortage shows only when the data ends.
    const Bytes image = test::make_pnm(true, 20, 20, Bytes(20 * 20 * 3 - 1, 9));
    test::write_file(dir / "short.ppm", image);
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    test::write_file(dir / "kept", std::string("old"));
    // Run in the background because opening the pipe for writing blocks until the encoder opens it
    // for reading.
    const std::string feed = "cat '" + dir / "short.ppm" + "' > '" + dir / "pipe" + "' &";
    ASSERT_EQ(std::system(feed.c_str()), 0);
    const auto run = test::run_process(ENCODER, {dir / "pipe", dir / "kept"});
    EXPECT_EQ(run.out, "Input ends before all samples of the image!\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(test::read_file(dir / "kept"), text("old"));
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"kept", "pipe", "short.ppm"}));
}

// A regular file is read knowing its size, a pipe without: the two must
// write the same file, here for an image of several strips with bytes after
// its samples, which neither path may read as samples.
TEST(EncoderApp, a_file_and_the_same_image_through_a_pipe_give_the_same_output) {
    test::TempDir dir;
    // 405,120 bytes, more than a Linux pipe holds by default, so the encoder cannot receive the
    // image in one piece.
    const Bytes samples = test::random_bytes(size_t(211) * 640 * 3, 11);
    Bytes image = test::make_pnm(true, 211, 640, samples);
    image.insert(image.end(), 100, 0xEE);
    test::write_file(dir / "in.ppm", image);
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    const std::string feed = "cat '" + dir / "in.ppm" + "' > '" + dir / "pipe" + "' &";
    ASSERT_EQ(std::system(feed.c_str()), 0);
    const auto from_pipe = test::run_process(ENCODER, {dir / "pipe", dir / "piped.tvr"});
    const auto from_file = test::run_process(ENCODER, {dir / "in.ppm", dir / "file.tvr"});
    EXPECT_EQ(from_pipe.status, 0);
    EXPECT_EQ(from_file.status, 0);
    const Bytes from_regular = test::read_file(dir / "file.tvr");
    // Makes sure that the comparison below is between files with strips and not between two bare
    // headers.
    EXPECT_GT(from_regular.size(), FILE_HEADER_BYTES);
    EXPECT_EQ(test::read_file(dir / "piped.tvr"), from_regular);
}

// Writing to a link must update the file it points to: the link stays a link, and the target keeps
// its permissions while its contents are replaced.
TEST(EncoderApp, output_replaces_a_file_and_writes_through_a_symbolic_link) {
    test::TempDir dir;
    test::write_file(dir / "in.pgm", test::make_pnm(false, 9, 9, Bytes(81, 3)));
    test::write_file(dir / "target", std::string("old contents"));
    // Set explicitly, so it does not depend on the umask, and to a mode that differs from the
    // usual 0644 of a new file. A target replaced without carrying its mode over would be noticed.
    chmod((dir / "target").c_str(), 0640);
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(test::run_process(ENCODER, {dir / "in.pgm", dir / "link"}).status, 0);
    struct stat st;
    // lstat describes the link itself, where stat would follow it; the check of the target below
    // uses stat for that reason.
    ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat((dir / "target").c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const Bytes out = test::read_file(dir / "target");
    EXPECT_EQ(std::string(out.begin(), out.begin() + 11), "TOVRA 0.7.2");
}

}  // namespace
}  // namespace tovra
