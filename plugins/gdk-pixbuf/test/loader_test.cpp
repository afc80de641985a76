// The loader inside GdkPixbuf itself: loaded through a private loaders cache
// (GDK_PIXBUF_MODULE_FILE, written by gdk-pixbuf-query-loaders), every pixel
// compared with the library's own decoding of the same file.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tovra/tovra.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pictures.hpp"

namespace {

using namespace plugin_test;

// The pixbuf's value of channel c (R, G, B, A) at a pixel of the picture.
uint8_t expected_sample(const Picture& p, size_t pixel, int c) {
    const uint8_t* s = &p.samples[pixel * p.channels];
    const bool gray = p.channels <= 2;
    if (c == 3) return s[gray ? 1 : 3];
    return gray ? s[0] : s[c];
}

void expect_same_pixels(GdkPixbuf* pixbuf, const Picture& p) {
    ASSERT_NE(pixbuf, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), int(p.width));
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), int(p.height));
    const bool alpha = p.channels == 2 || p.channels == 4;
    ASSERT_EQ(bool(gdk_pixbuf_get_has_alpha(pixbuf)), alpha);
    ASSERT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
    const int n = gdk_pixbuf_get_n_channels(pixbuf);
    ASSERT_EQ(n, alpha ? 4 : 3);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const size_t stride = size_t(gdk_pixbuf_get_rowstride(pixbuf));
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < n; ++c) {
                const uint8_t got = pixels[y * stride + x * size_t(n) + size_t(c)];
                const uint8_t want = expected_sample(p, size_t(y) * p.width + x, c);
                if (got != want)
                    FAIL() << "pixel (" << x << ", " << y << ") channel " << c << ": " << int(got)
                           << " instead of " << int(want);
            }
}

class GdkPixbufLoader_ : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = g_dir_make_tmp("tovra-pixbuf-XXXXXX", nullptr);
        ASSERT_NE(dir_, nullptr);
    }
    void TearDown() override {
        if (dir_ == nullptr) return;
        const std::string command = std::string("rm -rf '") + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        g_free(dir_);
    }
    std::string path(const std::string& name) const { return std::string(dir_) + "/" + name; }

    // Every file a test loads: each kind of file in both layouts, the sprite
    // sheet in layout 2 (every coding tool), and the golden files.
    struct Case {
        std::string name, path;
        Picture native;
    };
    std::vector<Case> cases() {
        std::vector<Case> all;
        for (const PictureFile& f : picture_files()) {
            all.push_back(Case{f.name, path(f.name + ".tvr"), f.native});
            write_file(all.back().path, f.file);
        }
        for (const char* golden : golden_files) {
            Case c;
            c.name = golden;
            c.path = std::string(TOVRA_TEST_DATA) + "/" + golden;
            EXPECT_EQ(native_decode(read_file(c.path), c.native), TOVRA_OK);
            all.push_back(c);
        }
        return all;
    }

    gchar* dir_ = nullptr;
};

// Feeds a GdkPixbufLoader the file in pieces of `piece` bytes.
struct FedLoader {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    int announced_width = 0, announced_height = 0;
    size_t bytes_fed_at_announcement = 0, bytes_fed = 0;

    FedLoader() { g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size), this); }
    ~FedLoader() {
        g_clear_error(&error);
        g_object_unref(loader);
    }
    static void on_size(GdkPixbufLoader*, int width, int height, gpointer self) {
        auto* fed = static_cast<FedLoader*>(self);
        fed->announced_width = width;
        fed->announced_height = height;
        fed->bytes_fed_at_announcement = fed->bytes_fed;
    }
    // True when every write and the close succeeded.
    bool feed(const Bytes& file, size_t piece) {
        for (size_t at = 0; at < file.size(); at += piece) {
            const size_t n = std::min(piece, file.size() - at);
            bytes_fed = at + n;
            if (!gdk_pixbuf_loader_write(loader, file.data() + at, n, &error)) {
                gdk_pixbuf_loader_close(loader, nullptr);
                return false;
            }
        }
        return gdk_pixbuf_loader_close(loader, &error);
    }
};

TEST_F(GdkPixbufLoader_, whole_file_load_gives_every_pixel_of_the_native_decoder) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(c.path.c_str(), &error);
        ASSERT_EQ(error, nullptr) << error->message;
        expect_same_pixels(pixbuf, c.native);
        g_object_unref(pixbuf);
    }
}

// Pieces of one byte cross the header and every strip record; the size is
// announced as soon as the loader sees the header, long before the end.
TEST_F(GdkPixbufLoader_, incremental_load_gives_every_pixel_and_the_size_after_the_header) {
    for (const Case& c : cases())
        for (size_t piece : {size_t(1), size_t(4093), size_t(1) << 24}) {
            SCOPED_TRACE(c.name + " in pieces of " + std::to_string(piece));
            const Bytes file = read_file(c.path);
            FedLoader fed;
            ASSERT_TRUE(fed.feed(file, piece)) << fed.error->message;
            EXPECT_EQ(fed.announced_width, int(c.native.width));
            EXPECT_EQ(fed.announced_height, int(c.native.height));
            // GdkPixbuf holds back the first 4 KB to choose its loader.
            const size_t held_back = std::max(piece, size_t(4096));
            EXPECT_LE(fed.bytes_fed_at_announcement, std::min(file.size(), held_back + piece));
            expect_same_pixels(gdk_pixbuf_loader_get_pixbuf(fed.loader), c.native);
            GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(fed.loader);
            ASSERT_NE(format, nullptr);
            gchar* name = gdk_pixbuf_format_get_name(format);
            EXPECT_STREQ(name, "tovra");
            g_free(name);
        }
}

// A layout 2 file whose header holds a profile and a long XMP packet: fed
// in pieces shorter than its header, the loader waits for the whole header,
// and the pixbuf carries the profile as GdkPixbuf's PNG loader does.
TEST_F(GdkPixbufLoader_, a_header_with_metadata_loads_in_small_pieces_and_gives_its_profile) {
    const Picture native = make_picture(230, 210, 3);
    const Bytes profile(5000, 0x5A), packet(70000, 'x');
    const tovra_sample_info info{native.width, native.height, native.channels, 8, 0};
    const tovra_encode_options options{1, 2};
    const tovra_metadata metadata{profile.data(), profile.size(), nullptr, 0,
                                  packet.data(),  packet.size()};
    Bytes file(tovra_encode_samples_bound(&info) + 21 + profile.size() + packet.size());
    size_t size = 0;
    ASSERT_EQ(tovra_encode_with_metadata(&info, native.samples.data(), native.samples.size(),
                                         file.data(), file.size(), &size, &options, &metadata),
              TOVRA_OK);
    file.resize(size);
    for (size_t piece : {size_t(4093), size}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        FedLoader fed;
        ASSERT_TRUE(fed.feed(file, piece)) << fed.error->message;
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(fed.loader);
        expect_same_pixels(pixbuf, native);
        const gchar* text = gdk_pixbuf_get_option(pixbuf, "icc-profile");
        ASSERT_NE(text, nullptr);
        gsize decoded = 0;
        guchar* bytes = g_base64_decode(text, &decoded);
        EXPECT_TRUE(Bytes(bytes, bytes + decoded) == profile);
        g_free(bytes);
    }
}

// A deep picture as the 8-bit pixbuf shows it: v x 255 / maxval, rounded.
Picture shown_8_bit(const DeepPicture& p) {
    Picture shown{p.width, p.height, p.channels, Bytes(p.samples.size())};
    for (size_t i = 0; i < p.samples.size(); ++i)
        shown.samples[i] = uint8_t((uint32_t(p.samples[i]) * 255 + p.maxval / 2) / p.maxval);
    return shown;
}

// Files of 9 to 16 bits, every channel count, read whole, fed in pieces
// (the size announced from a header the 8-bit calls refuse) and reduced.
TEST_F(GdkPixbufLoader_, deep_files_load_every_way_as_8_bit_pixbufs) {
    struct Kind {
        uint32_t width, height, channels, maxval;
    };
    const Kind kinds[] = {{211, 75, 1, 65535}, {37, 201, 2, 4095}, {203, 211, 3, 1023},
                          {64, 64, 4, 65535},  {1, 1, 1, 300},     {5, 3, 4, 511}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(std::to_string(k.channels) + " channels, maxval " + std::to_string(k.maxval));
        const DeepPicture deep = make_deep_picture(k.width, k.height, k.channels, k.maxval);
        const Picture shown = shown_8_bit(deep);
        const Bytes file = encode_deep(deep);
        write_file(path("deep.tvr"), file);

        GError* error = nullptr;
        GdkPixbuf* whole = gdk_pixbuf_new_from_file(path("deep.tvr").c_str(), &error);
        ASSERT_EQ(error, nullptr) << error->message;
        expect_same_pixels(whole, shown);
        g_object_unref(whole);

        for (size_t piece : {size_t(1), file.size()}) {
            FedLoader fed;
            ASSERT_TRUE(fed.feed(file, piece)) << fed.error->message;
            EXPECT_EQ(fed.announced_width, int(k.width));
            expect_same_pixels(gdk_pixbuf_loader_get_pixbuf(fed.loader), shown);
        }

        if (k.width < 2 || k.height < 2) continue;
        GdkPixbuf* reduced = gdk_pixbuf_new_from_file_at_scale(
            path("deep.tvr").c_str(), int(k.width / 2), int(k.height / 2), FALSE, &error);
        ASSERT_EQ(error, nullptr) << error->message;
        EXPECT_EQ(gdk_pixbuf_get_width(reduced), int(k.width / 2));
        g_object_unref(reduced);
    }
}

// The mean absolute difference of two pixbufs of one size and layout.
double mean_difference(GdkPixbuf* a, GdkPixbuf* b) {
    const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
    const int n = gdk_pixbuf_get_n_channels(a);
    const size_t stride_a = size_t(gdk_pixbuf_get_rowstride(a));
    const size_t stride_b = size_t(gdk_pixbuf_get_rowstride(b));
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * n; ++i)
            sum += std::abs(int(gdk_pixbuf_read_pixels(a)[size_t(y) * stride_a + size_t(i)]) -
                            int(gdk_pixbuf_read_pixels(b)[size_t(y) * stride_b + size_t(i)]));
    return sum / (double(width) * height * n);
}

// What a thumbnailer asks for: the picture reduced to fit, aspect kept, as
// the strips decode; each pixel is the mean of those it covers.
TEST_F(GdkPixbufLoader_, requested_smaller_size_is_the_picture_reduced) {
    // Four quadrants, each reduced to its own colour exactly.
    write_file(path("quadrants.tvr"), encode(quadrants(400, 200)));
    GError* error = nullptr;
    GdkPixbuf* small =
        gdk_pixbuf_new_from_file_at_size(path("quadrants.tvr").c_str(), 100, 100, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(gdk_pixbuf_get_width(small), 100);
    ASSERT_EQ(gdk_pixbuf_get_height(small), 50);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(small));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            const guint8* got = gdk_pixbuf_read_pixels(small) +
                                size_t(y) * size_t(gdk_pixbuf_get_rowstride(small)) + size_t(x) * 4;
            const uint8_t* want = quadrant_colour(uint32_t(x), uint32_t(y), 100, 50);
            ASSERT_EQ(std::memcmp(got, want, 4), 0) << "pixel (" << x << ", " << y << ")";
        }
    g_object_unref(small);

    // A photo at a size that divides nothing: close to GdkPixbuf's own box filter.
    const std::string golden = std::string(TOVRA_TEST_DATA) + "/chelsea_451x300.tvr";
    GdkPixbuf* full = gdk_pixbuf_new_from_file(golden.c_str(), nullptr);
    ASSERT_NE(full, nullptr);
    small = gdk_pixbuf_new_from_file_at_size(golden.c_str(), 128, 128, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(gdk_pixbuf_get_width(small), 128);
    ASSERT_EQ(gdk_pixbuf_get_height(small), 85);
    GdkPixbuf* reference = gdk_pixbuf_scale_simple(full, 128, 85, GDK_INTERP_TILES);
    // (whole-pixel spans here, fractional ones there)
    EXPECT_LT(mean_difference(small, reference), 3.0);
    g_object_unref(reference);
    g_object_unref(small);

    // Larger than the picture: the whole picture, scaled up.
    GdkPixbuf* large = gdk_pixbuf_new_from_file_at_scale(golden.c_str(), 902, 600, FALSE, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    reference = gdk_pixbuf_scale_simple(full, 902, 600, GDK_INTERP_BILINEAR);
    EXPECT_EQ(mean_difference(large, reference), 0.0);
    g_object_unref(reference);
    g_object_unref(large);
    g_object_unref(full);
}

TEST_F(GdkPixbufLoader_, file_info_is_read_from_the_header_alone) {
    Bytes header = read_file(std::string(TOVRA_TEST_DATA) + "/chelsea_451x300.tvr");
    header.resize(17);
    write_file(path("header.tvr"), header);
    int width = 0, height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path("header.tvr").c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "tovra");
    g_free(name);
    EXPECT_EQ(width, 451);
    EXPECT_EQ(height, 300);
}

// A damaged file gives GdkPixbuf's error with the library's message (after the
// file's name when GdkPixbuf opened the file), and no picture at all, through
// either way of loading.
TEST_F(GdkPixbufLoader_, damaged_file_gives_the_library_message_and_no_pixbuf) {
    const Bytes good = read_file(std::string(TOVRA_TEST_DATA) + "/chelsea_451x300.tvr");
    for (const Damage& d : damaged_files(good)) {
        SCOPED_TRACE(d.name);
        Picture ignored;
        const int status = native_decode(d.file, ignored);
        ASSERT_NE(status, TOVRA_OK) << "the damage must be one the library finds";
        const std::string file = path("damaged.tvr");
        write_file(file, d.file);

        GError* error = nullptr;
        EXPECT_EQ(gdk_pixbuf_new_from_file(file.c_str(), &error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
        EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
        EXPECT_TRUE(ends_with(error->message, tovra_status_message(status))) << error->message;
        g_clear_error(&error);

        for (size_t piece : {size_t(1), size_t(1) << 24}) {
            FedLoader fed;
            EXPECT_FALSE(fed.feed(d.file, piece));
            ASSERT_NE(fed.error, nullptr);
            EXPECT_STREQ(fed.error->message, tovra_status_message(status));
            EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(fed.loader), nullptr);
        }
    }
}

// A thumbnailer's run: how it ended, what it said, its peak memory.
struct ThumbnailerRun {
    bool succeeded = false;
    std::string errors;
    long peak_kilobytes = 0;
};

// The thumbnailer entry, run as a file manager runs it: %s the size, %u the
// file's URI, %o the PNG to write; `environment` added to the test's own.
ThumbnailerRun run_thumbnailer_entry(
    const std::string& input, const std::string& size, const std::string& output,
    const std::vector<std::pair<const char*, const char*>>& environment = {}) {
    ThumbnailerRun run;
    GKeyFile* entry = g_key_file_new();
    EXPECT_TRUE(
        g_key_file_load_from_file(entry, TOVRA_THUMBNAILER_ENTRY, G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(entry, "Thumbnailer Entry", "Exec", nullptr);
    gchar* uri = g_filename_to_uri(input.c_str(), nullptr, nullptr);
    gchar** words = nullptr;
    EXPECT_TRUE(exec != nullptr && g_shell_parse_argv(exec, nullptr, &words, nullptr));
    std::vector<std::string> argv;
    for (gchar** w = words; w != nullptr && *w != nullptr; ++w) {
        std::string word = *w;
        if (word == "%s") word = size;
        if (word == "%u") word = uri;
        if (word == "%o") word = output;
        if (argv.empty() && word == "gdk-pixbuf-thumbnailer") word = TOVRA_GDK_PIXBUF_THUMBNAILER;
        argv.push_back(word);
    }
    std::vector<char*> raw;
    for (std::string& word : argv) raw.push_back(word.data());
    raw.push_back(nullptr);
    gchar** env = g_get_environ();
    if (std::strlen(TOVRA_SANITIZER_PRELOAD) > 0) {
        env = g_environ_setenv(env, "LD_PRELOAD", TOVRA_SANITIZER_PRELOAD, TRUE);
        env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
    }
    for (const auto& [name, value] : environment) env = g_environ_setenv(env, name, value, TRUE);
    GPid pid = 0;
    gint errors_fd = -1;
    if (raw.size() > 1 &&
        g_spawn_async_with_pipes(nullptr, raw.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                 nullptr, &pid, nullptr, nullptr, &errors_fd, nullptr)) {
        char buffer[4096];
        ssize_t got;
        while ((got = read(errors_fd, buffer, sizeof buffer)) > 0)
            run.errors.append(buffer, size_t(got));
        close(errors_fd);
        int status = 0;
        struct rusage usage {};
        EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
        run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.peak_kilobytes = usage.ru_maxrss;
        g_spawn_close_pid(pid);
    } else {
        ADD_FAILURE() << "the thumbnailer did not start";
    }
    g_strfreev(env);
    g_strfreev(words);
    g_free(uri);
    g_free(exec);
    g_key_file_free(entry);
    return run;
}

TEST_F(GdkPixbufLoader_, thumbnailer_entry_writes_a_thumbnail_of_the_asked_size) {
    GKeyFile* entry = g_key_file_new();
    ASSERT_TRUE(
        g_key_file_load_from_file(entry, TOVRA_THUMBNAILER_ENTRY, G_KEY_FILE_NONE, nullptr));
    gchar* mime = g_key_file_get_string(entry, "Thumbnailer Entry", "MimeType", nullptr);
    EXPECT_STREQ(mime, "image/x-tovra;");
    g_free(mime);
    g_key_file_free(entry);
    const std::string output = path("thumbnail.png");
    const ThumbnailerRun run =
        run_thumbnailer_entry(std::string(TOVRA_TEST_DATA) + "/chelsea_451x300.tvr", "96", output);
    EXPECT_TRUE(run.succeeded) << run.errors;
    GdkPixbuf* thumbnail = gdk_pixbuf_new_from_file(output.c_str(), nullptr);
    ASSERT_NE(thumbnail, nullptr) << run.errors;
    EXPECT_EQ(gdk_pixbuf_get_width(thumbnail), 96);
    EXPECT_EQ(gdk_pixbuf_get_height(thumbnail), 64);
    g_object_unref(thumbnail);
}

// A file manager thumbnails every file it is given: a small file claiming a
// huge picture is refused from its header under the default pixel limit, and
// with no limit it is thumbnailed in the memory of a few strips, never in
// that of its picture (1.2 GB as RGB here).
TEST_F(GdkPixbufLoader_, thumbnailer_never_takes_the_memory_a_small_file_claims) {
    const std::string bomb = path("bomb.tvr"), output = path("bomb.png");
    write_file(bomb, largest_header());
    ThumbnailerRun run = run_thumbnailer_entry(bomb, "256", output);
    EXPECT_FALSE(run.succeeded);
    EXPECT_NE(run.errors.find(tovra_status_message(TOVRA_LIMIT_EXCEEDED)), std::string::npos)
        << run.errors;
    EXPECT_FALSE(g_file_test(output.c_str(), G_FILE_TEST_EXISTS));
    EXPECT_LT(run.peak_kilobytes, 64 << 10);

    write_file(bomb, flat_file(20000, 20000, 1, 77));
    run = run_thumbnailer_entry(bomb, "256", output, {{"TOVRA_MAX_PIXELS", "0"}});
    EXPECT_TRUE(run.succeeded) << run.errors;
    EXPECT_LT(run.peak_kilobytes, 256 << 10);
    GdkPixbuf* thumbnail = gdk_pixbuf_new_from_file(output.c_str(), nullptr);
    ASSERT_NE(thumbnail, nullptr) << run.errors;
    ASSERT_EQ(gdk_pixbuf_get_width(thumbnail), 256);
    ASSERT_EQ(gdk_pixbuf_get_height(thumbnail), 256);
    const guint8* pixels = gdk_pixbuf_read_pixels(thumbnail);
    const int n = gdk_pixbuf_get_n_channels(thumbnail);
    for (int y = 0; y < 256; ++y)
        for (int i = 0; i < 256 * n; i += n)
            ASSERT_EQ(pixels[size_t(y) * size_t(gdk_pixbuf_get_rowstride(thumbnail)) + size_t(i)],
                      77);
    g_object_unref(thumbnail);
}

// TOVRA_MAX_PIXELS sets the limit (0: none; not a number: the default) for
// whole and incremental loads alike; past it, the library's message.
TEST_F(GdkPixbufLoader_, pixel_limit_comes_from_the_environment_or_the_default) {
    const std::string golden = std::string(TOVRA_TEST_DATA) + "/chelsea_451x300.tvr";
    const Bytes file = read_file(golden);
    const std::string past_default = path("past_default.tvr");
    write_file(past_default, flat_file(16385, 16384, 1, 3));
    struct LimitCase {
        const char* limit;  // nullptr: unset
        std::string path;
        bool loads;
    } limit_cases[] = {
        {nullptr, golden, true},   {"135300", golden, true},
        {"135299", golden, false}, {"0", golden, true},
        {"lots", golden, true},    {nullptr, past_default, false},
        {"", past_default, false}, {"268435456", past_default, false},
    };
    for (const LimitCase& c : limit_cases) {
        SCOPED_TRACE(std::string("TOVRA_MAX_PIXELS=") + (c.limit ? c.limit : "(unset)") + " " +
                     c.path);
        if (c.limit != nullptr)
            g_setenv("TOVRA_MAX_PIXELS", c.limit, TRUE);
        else
            g_unsetenv("TOVRA_MAX_PIXELS");
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(c.path.c_str(), 64, 64, &error);
        EXPECT_EQ(pixbuf != nullptr, c.loads);
        if (pixbuf != nullptr) g_object_unref(pixbuf);
        if (!c.loads) {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
            EXPECT_TRUE(ends_with(error->message, tovra_status_message(TOVRA_LIMIT_EXCEEDED)))
                << error->message;
        }
        g_clear_error(&error);
        if (c.path != golden) continue;
        pixbuf = gdk_pixbuf_new_from_file(c.path.c_str(), &error);
        EXPECT_EQ(pixbuf != nullptr, c.loads);
        if (pixbuf != nullptr) g_object_unref(pixbuf);
        g_clear_error(&error);
        FedLoader fed;
        EXPECT_EQ(fed.feed(file, 4093), c.loads);
    }
    g_unsetenv("TOVRA_MAX_PIXELS");
}

// The file is checked before its picture is made: with no pixel limit, the
// beginning of a 65535 x 65535 file is a truncated file, loaded in a
// process that could not hold its picture.
TEST_F(GdkPixbufLoader_, truncated_huge_file_is_truncated_not_out_of_memory) {
    const std::string file = path("head.tvr");
    write_file(file, largest_header());
    gchar* argv[] = {const_cast<gchar*>("/proc/self/exe"),
                     const_cast<gchar*>("--load-within-1-gib"), const_cast<gchar*>(file.c_str()),
                     nullptr};
    gchar** env = g_environ_setenv(g_get_environ(), "TOVRA_MAX_PIXELS", "0", TRUE);
    gchar* said = nullptr;
    gint status = -1;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, &said, nullptr,
                             &status, nullptr));
    EXPECT_TRUE(ends_with(said, std::string(tovra_status_message(TOVRA_TRUNCATED_FILE)) + "\n"))
        << said;
    g_free(said);
    g_strfreev(env);
}

// The shared-mime-info entry (compiled into the tests' MIME database): a .tvr
// name and the file signature both say image/x-tovra.
TEST_F(GdkPixbufLoader_, mime_entry_names_tvr_files_by_name_and_by_signature) {
    const Bytes file = read_file(std::string(TOVRA_TEST_DATA) + "/text_448x172.tvr");
    gboolean uncertain = TRUE;
    gchar* by_name = g_content_type_guess("picture.tvr", nullptr, 0, nullptr);
    gchar* by_content = g_content_type_guess(nullptr, file.data(), 64, &uncertain);
    EXPECT_STREQ(by_name, "image/x-tovra");
    EXPECT_STREQ(by_content, "image/x-tovra");
    EXPECT_FALSE(uncertain);
    g_free(by_content);
    g_free(by_name);
}

}  // namespace

// GdkPixbuf and GIO read these once, at their first use: the loaders cache
// and MIME database that ctest's fixture has written (the system's MIME
// types behind them, so that the PNG thumbnail can be read back), and no
// user's own MIME types.
int main(int argc, char** argv) {
    // The child of truncated_huge_file_is_truncated_not_out_of_memory.
    if (argc == 3 && std::strcmp(argv[1], "--load-within-1-gib") == 0) {
        // A sanitizer's shadow memory alone is far more than 1 GiB of address
        // space; there the message is still checked, without the bound.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const struct rlimit one_gib = {rlim_t(1) << 30, rlim_t(1) << 30};
        setrlimit(RLIMIT_AS, &one_gib);
#endif
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[2], &error);
        std::printf("%s\n", pixbuf != nullptr ? "loaded" : error->message);
        return 0;
    }
    g_setenv("GDK_PIXBUF_MODULE_FILE", TOVRA_LOADERS_CACHE, TRUE);
    g_setenv("XDG_DATA_DIRS", TOVRA_MIME_DATA_DIR ":/usr/local/share:/usr/share", TRUE);
    g_setenv("XDG_DATA_HOME", TOVRA_MIME_DATA_DIR, TRUE);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
