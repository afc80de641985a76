// Where else people meet .tvr files: file(1) with the magic entry,
// ImageMagick's convert with the delegates, and the desktop entry that opens
// them, each through its real program and the files as they are installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_support.hpp"

namespace {

using tovra::test::Bytes;
using tovra::test::file_exists;
using tovra::test::make_pnm;
using tovra::test::random_bytes;
using tovra::test::read_file;
using tovra::test::run_process;
using tovra::test::TempDir;
using tovra::test::TOVRA;
using tovra::test::tovra_run;
using tovra::test::write_file;

const std::string SOURCE = TOVRA_SOURCE_DIR;

// The first of `names` found as an executable in /usr/bin, or "".
std::string system_program(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (access(("/usr/bin/" + name).c_str(), X_OK) == 0) return "/usr/bin/" + name;
    return {};
}

std::string folder_of(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

Bytes pam(uint32_t width, uint32_t height, uint32_t depth, const char* tuple_type, uint32_t seed) {
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                               std::to_string(height) + "\nDEPTH " + std::to_string(depth) +
                               "\nMAXVAL 255\nTUPLTYPE " + tuple_type + "\nENDHDR\n";
    Bytes file(header.begin(), header.end());
    const Bytes samples = random_bytes(size_t(width) * height * depth, seed);
    file.insert(file.end(), samples.begin(), samples.end());
    return file;
}

TEST(TovraHosts, file_names_the_kind_size_and_samples_of_every_layout) {
    const std::string file = system_program({"file"});
    if (file.empty()) GTEST_SKIP() << "no file(1)";
    TempDir dir;
    struct Case {
        std::string name;
        Bytes image;
        std::string layout, description;
    };
    Bytes deep = {'P', '5', '\n', '3', ' ', '2', '\n', '6', '5', '5', '3', '5', '\n'};
    for (int i = 0; i < 12; ++i) deep.push_back(uint8_t(i * 37));
    const Bytes gray = make_pnm(false, 300, 20, random_bytes(6000, 1));
    const Bytes rgba = pam(40000, 2, 4, "RGB_ALPHA", 5);
    // Layout 2's sides are varints, which magic(5) shows when each is one byte (up to 128).
    const Case cases[] = {
        {"gray.pgm", gray, "1", "300 x 20, gray, 8-bit"},
        {"gray.pgm", gray, "2", "gray, 8-bit"},
        {"colour.ppm", make_pnm(true, 12, 10, random_bytes(360, 2)), "2", "12 x 10, RGB, 8-bit"},
        {"colour.ppm", make_pnm(true, 12, 10, random_bytes(360, 2)), "1", "12 x 10, RGB, 8-bit"},
        {"tiny.pgm", make_pnm(false, 3, 2, random_bytes(6, 3)), "2", "3 x 2, gray, 8-bit"},
        {"ga.pam", pam(5, 4, 2, "GRAYSCALE_ALPHA", 4), "2", "5 x 4, gray with alpha, 8-bit"},
        {"ga.pam", pam(5, 4, 2, "GRAYSCALE_ALPHA", 4), "1", "5 x 4, gray with alpha, 8-bit"},
        {"rgba.pam", rgba, "1", "40000 x 2, RGBA, 8-bit"},
        {"rgba.pam", rgba, "2", "RGBA, 8-bit"},
        {"deep.pgm", deep, "2", "3 x 2, gray, 16-bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ", layout " + c.layout);
        write_file(dir / c.name, c.image);
        const auto encoded =
            tovra_run({"encode", "--layout", c.layout, "-o", dir / "x.tvr", dir / c.name});
        ASSERT_EQ(encoded.status, 0) << encoded.err;
        const std::string magic = "MAGIC=" + SOURCE + "/plugins/magic/tovra.magic";
        const auto named = run_process("/usr/bin/env", {magic, file, "-b", dir / "x.tvr"});
        EXPECT_EQ(named.out, "TOVRA image data, " + c.description + "\n");
        const auto typed =
            run_process("/usr/bin/env", {magic, file, "-b", "--mime-type", dir / "x.tvr"});
        EXPECT_EQ(typed.out, "image/x-tovra\n");
        unlink((dir / "x.tvr").c_str());
    }
}

// convert reads a .tvr as tovra decodes it and writes one as tovra encodes
// the image: the same bytes as tovra's own, alpha and all.
TEST(TovraHosts, convert_reads_and_writes_tvr_through_the_delegates) {
    const std::string convert = system_program({"convert-im6.q16", "convert-im6"});
    if (convert.empty()) GTEST_SKIP() << "no ImageMagick 6";
    TempDir dir;
    const std::vector<std::string> environment = {
        "MAGICK_CONFIGURE_PATH=" + SOURCE + "/plugins/imagemagick",
        "PATH=" + folder_of(TOVRA) + ":/usr/bin:/bin"};
    const auto convert_run = [&](const std::string& from, const std::string& to) {
        std::vector<std::string> args = environment;
        args.insert(args.end(), {convert, from, to});
        return run_process("/usr/bin/env", args);
    };
    const struct {
        const char* tuple_type;
        uint32_t depth;
    } kinds[] = {{"GRAYSCALE", 1}, {"GRAYSCALE_ALPHA", 2}, {"RGB", 3}, {"RGB_ALPHA", 4}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.tuple_type);
        write_file(dir / "a.pam", pam(23, 17, kind.depth, kind.tuple_type, kind.depth));
        ASSERT_EQ(tovra_run({"encode", "-f", dir / "a.pam"}).status, 0);

        const auto read = convert_run(dir / "a.tvr", dir / "b.png");
        ASSERT_EQ(read.status, 0) << read.err;
        const auto written = convert_run(dir / "b.png", dir / "c.tvr");
        ASSERT_EQ(written.status, 0) << written.err;
        EXPECT_TRUE(read_file(dir / "c.tvr") == read_file(dir / "a.tvr"));
        // And back from PNG by tovra itself: the pixels convert read.
        ASSERT_EQ(tovra_run({"encode", "-f", "-o", dir / "d.tvr", dir / "b.png"}).status, 0);
        EXPECT_TRUE(read_file(dir / "d.tvr") == read_file(dir / "a.tvr"));
    }
    // A damaged file fails convert, as it fails tovra.
    write_file(dir / "bad.tvr", std::string("TOVRA 0.7.2P6\x10\0\x10\0", 17));
    EXPECT_NE(convert_run(dir / "bad.tvr", dir / "bad.png").status, 0);
    EXPECT_FALSE(file_exists(dir / "bad.png"));
}

// The desktop entry is valid and makes its viewer a handler of the MIME type.
TEST(TovraHosts, the_desktop_entry_is_valid_and_handles_image_x_tovra) {
    const std::string validate = system_program({"desktop-file-validate"});
    const std::string update = system_program({"update-desktop-database"});
    if (validate.empty() || update.empty()) GTEST_SKIP() << "no desktop-file-utils";
    const std::string entry = SOURCE + "/plugins/desktop/tovra-image-viewer.desktop";
    const auto checked = run_process(validate, {entry});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out + checked.err, "");
    TempDir dir;
    write_file(dir / "tovra-image-viewer.desktop", read_file(entry));
    ASSERT_EQ(run_process(update, {dir.path}).status, 0);
    const std::string cache = tovra::test::text_of(read_file(dir / "mimeinfo.cache"));
    EXPECT_NE(cache.find("image/x-tovra=tovra-image-viewer.desktop;"), std::string::npos) << cache;
}

}  // namespace
