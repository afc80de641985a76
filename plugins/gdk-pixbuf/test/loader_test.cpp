// The loader inside GdkPixbuf itself: loaded through a private loaders cache
// (GDK_PIXBUF_MODULE_FILE, written by gdk-pixbuf-query-loaders), every pixel
// compared with the library's own decoding of the same file.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <tovra/tovra.h>

#include <algorithm>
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

    // Every file a test loads: each kind of file, and the golden files.
    struct Case {
        std::string name, path;
        Picture native;
    };
    std::vector<Case> cases() {
        std::vector<Case> all;
        for (const Kind& k : kinds) {
            Case c;
            c.name = kind_name(k);
            c.path = path(c.name + ".tvr");
            c.native = make_picture(k.width, k.height, k.channels);
            write_file(c.path, encode(c.native));
            all.push_back(c);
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

// What a thumbnailer asks for: the picture scaled to fit, aspect kept.
TEST_F(GdkPixbufLoader_, requested_size_is_honoured_with_the_same_picture_scaled) {
    const std::string golden = std::string(TOVRA_TEST_DATA) + "/chelsea_451x300.tvr";
    Picture native;
    ASSERT_EQ(native_decode(read_file(golden), native), TOVRA_OK);
    GdkPixbuf* full = gdk_pixbuf_new_from_file(golden.c_str(), nullptr);
    ASSERT_NE(full, nullptr);
    GError* error = nullptr;
    GdkPixbuf* small = gdk_pixbuf_new_from_file_at_size(golden.c_str(), 128, 128, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(gdk_pixbuf_get_width(small), 128);
    ASSERT_EQ(gdk_pixbuf_get_height(small), 85);
    // The scaled picture is the full one, scaled: compare against GdkPixbuf's own scaling.
    GdkPixbuf* reference = gdk_pixbuf_scale_simple(full, 128, 85, GDK_INTERP_BILINEAR);
    const size_t stride = size_t(gdk_pixbuf_get_rowstride(small));
    ASSERT_EQ(stride, size_t(gdk_pixbuf_get_rowstride(reference)));
    EXPECT_EQ(std::memcmp(gdk_pixbuf_read_pixels(small), gdk_pixbuf_read_pixels(reference),
                          stride * 84 + 128 * 3),
              0);
    g_object_unref(reference);
    g_object_unref(small);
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

// The thumbnailer entry, run as a file manager runs it: %s the size, %u the
// file's URI, %o the PNG to write.
TEST_F(GdkPixbufLoader_, thumbnailer_entry_writes_a_thumbnail_of_the_asked_size) {
    GKeyFile* entry = g_key_file_new();
    ASSERT_TRUE(
        g_key_file_load_from_file(entry, TOVRA_THUMBNAILER_ENTRY, G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(entry, "Thumbnailer Entry", "Exec", nullptr);
    gchar* mime = g_key_file_get_string(entry, "Thumbnailer Entry", "MimeType", nullptr);
    ASSERT_NE(exec, nullptr);
    EXPECT_STREQ(mime, "image/x-tovra;");
    const std::string input = std::string(TOVRA_TEST_DATA) + "/chelsea_451x300.tvr";
    gchar* uri = g_filename_to_uri(input.c_str(), nullptr, nullptr);
    const std::string output = path("thumbnail.png");
    gchar** words = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &words, nullptr));
    std::vector<std::string> argv;
    for (gchar** w = words; *w != nullptr; ++w) {
        std::string word = *w;
        if (word == "%s") word = "96";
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
    gint status = -1;
    gchar* errors = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, raw.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                             &errors, &status, nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << errors;
    GdkPixbuf* thumbnail = gdk_pixbuf_new_from_file(output.c_str(), nullptr);
    ASSERT_NE(thumbnail, nullptr) << errors;
    EXPECT_EQ(gdk_pixbuf_get_width(thumbnail), 96);
    EXPECT_EQ(gdk_pixbuf_get_height(thumbnail), 64);
    g_object_unref(thumbnail);
    g_free(errors);
    g_strfreev(env);
    g_strfreev(words);
    g_free(uri);
    g_free(mime);
    g_free(exec);
    g_key_file_free(entry);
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
    g_setenv("GDK_PIXBUF_MODULE_FILE", TOVRA_LOADERS_CACHE, TRUE);
    g_setenv("XDG_DATA_DIRS", TOVRA_MIME_DATA_DIR ":/usr/local/share:/usr/share", TRUE);
    g_setenv("XDG_DATA_HOME", TOVRA_MIME_DATA_DIR, TRUE);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
