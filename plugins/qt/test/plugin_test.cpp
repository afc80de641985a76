// The plugin inside Qt itself: found through QT_PLUGIN_PATH by QImageReader
// and QImageWriter on the offscreen platform, every pixel compared with the
// library's own coding of the same picture, both ways.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tovra/tovra.h>

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pictures.hpp"

namespace {

using namespace plugin_test;

// The image's R, G, B, A (or its gray level as R = G = B) at a pixel of the picture.
QRgb expected_pixel(const Picture& p, uint32_t x, uint32_t y) {
    const uint8_t* s = &p.samples[(size_t(y) * p.width + x) * p.channels];
    switch (p.channels) {
        case 1:
            return qRgb(s[0], s[0], s[0]);
        case 2:
            return qRgba(s[0], s[0], s[0], s[1]);
        case 3:
            return qRgb(s[0], s[1], s[2]);
        default:
            return qRgba(s[0], s[1], s[2], s[3]);
    }
}

QImage::Format expected_format(uint32_t channels) {
    return channels == 1   ? QImage::Format_Grayscale8
           : channels == 3 ? QImage::Format_RGB888
                           : QImage::Format_RGBA8888;
}

// Compares the image with the part of the picture at `origin`.
void expect_same_pixels(const QImage& image, const Picture& p, QPoint origin = {0, 0}) {
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.format(), expected_format(p.channels));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb got = image.pixel(x, y);
            const QRgb want = expected_pixel(p, uint32_t(origin.x() + x), uint32_t(origin.y() + y));
            if (got != want)
                FAIL() << "pixel (" << x << ", " << y << "): " << std::hex << got << " instead of "
                       << want;
        }
}

// The warnings Qt gives while a test runs: the plugin's way of naming an error.
std::vector<std::string> warnings;
void keep_warning(QtMsgType, const QMessageLogContext&, const QString& text) {
    warnings.push_back(text.toStdString());
}

class QtPlugin : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QImageReader::supportedImageFormats().contains("tvr"));
        ASSERT_TRUE(QImageWriter::supportedImageFormats().contains("tvr"));
        warnings.clear();
        previous_handler_ = qInstallMessageHandler(keep_warning);
    }
    void TearDown() override { qInstallMessageHandler(previous_handler_); }
    QString path(const QString& name) const { return dir_.filePath(name); }

    struct Case {
        std::string name;
        QString path;
        Picture native;
    };
    // Every kind of file in both layouts, the sprite sheet in layout 2 (every
    // coding tool), and the golden files.
    std::vector<Case> cases() {
        std::vector<Case> all;
        for (const PictureFile& f : picture_files()) {
            all.push_back(Case{f.name, path(QString::fromStdString(f.name) + ".tvr"), f.native});
            write_file(all.back().path.toStdString(), f.file);
        }
        for (const char* golden : golden_files) {
            Case c{golden, QString(TOVRA_TEST_DATA) + "/" + golden, {}};
            EXPECT_EQ(native_decode(read_file(c.path.toStdString()), c.native), TOVRA_OK);
            all.push_back(c);
        }
        return all;
    }

    QTemporaryDir dir_;
    QtMessageHandler previous_handler_ = nullptr;
};

// A layout 2 file with an ICC profile and an XMP packet: the image takes the
// profile as its colour space and the packet as text, as from a PNG.
TEST_F(QtPlugin, reader_gives_the_files_profile_as_colour_space_and_its_xmp_as_text) {
    const Picture native = make_picture(40, 30, 4);
    const QByteArray profile = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    ASSERT_FALSE(profile.isEmpty());
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\xc3\xa9</x:xmpmeta>";
    const tovra_sample_info info{native.width, native.height, native.channels, 8, 0};
    const tovra_encode_options options{1, 2};
    const tovra_metadata metadata{
        reinterpret_cast<const uint8_t*>(profile.constData()), size_t(profile.size()), nullptr, 0,
        reinterpret_cast<const uint8_t*>(packet.data()),       packet.size()};
    Bytes file(tovra_encode_samples_bound(&info) + 21 + size_t(profile.size()) + packet.size());
    size_t size = 0;
    ASSERT_EQ(tovra_encode_with_metadata(&info, native.samples.data(), native.samples.size(),
                                         file.data(), file.size(), &size, &options, &metadata),
              TOVRA_OK);
    file.resize(size);
    write_file(path("meta.tvr").toStdString(), file);
    QImageReader reader(path("meta.tvr"));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    expect_same_pixels(image, native);
    EXPECT_EQ(image.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    EXPECT_EQ(image.text("XML:com.adobe.xmp").toStdString(), packet);
    // Written again in layout 2, the file is the one made with these blocks.
    QImageWriter writer(path("again.tvr"));
    writer.setSubType("layout2");
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    EXPECT_TRUE(read_file(path("again.tvr").toStdString()) == file);
}

TEST_F(QtPlugin, reader_gives_every_pixel_of_the_native_decoder) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        QImageReader reader(c.path);
        ASSERT_TRUE(reader.canRead());
        EXPECT_EQ(reader.format(), "tvr");
        EXPECT_EQ(reader.size(), QSize(int(c.native.width), int(c.native.height)));
        EXPECT_EQ(reader.imageFormat(), expected_format(c.native.channels));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        expect_same_pixels(image, c.native);
    }
}

// A pipe or socket: no size known, the file handed over in small pieces.
class TrickleDevice : public QIODevice {
  public:
    explicit TrickleDevice(QByteArray bytes) : bytes_(std::move(bytes)) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return bytes_.size() - at_ + QIODevice::bytesAvailable();
    }

  protected:
    qint64 readData(char* data, qint64 n) override {
        const qint64 take = std::min<qint64>({n, 997, bytes_.size() - at_});
        std::memcpy(data, bytes_.constData() + at_, size_t(take));
        at_ += take;
        return take;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QByteArray bytes_;
    qint64 at_ = 0;
};

TEST_F(QtPlugin, reader_streams_from_a_sequential_device_in_small_pieces) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = read_file(c.path.toStdString());
        TrickleDevice device(
            QByteArray(reinterpret_cast<const char*>(file.data()), int(file.size())));
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        QImageReader reader(&device);
        EXPECT_EQ(reader.format(), "tvr");
        expect_same_pixels(reader.read(), c.native);
    }
}

// canRead looks at the signature: a TOVRA file is found under any name, and
// another format's file under a .tvr name is left to its own plugin.
TEST_F(QtPlugin, format_is_known_from_the_signature_not_the_name) {
    const std::string golden = std::string(TOVRA_TEST_DATA) + "/text_448x172.tvr";
    write_file(path("picture.data").toStdString(), read_file(golden));
    EXPECT_EQ(QImageReader::imageFormat(path("picture.data")), "tvr");
    QImageReader unnamed(path("picture.data"));
    EXPECT_FALSE(unnamed.read().isNull());

    ASSERT_TRUE(QImage(golden.c_str()).save(path("png_named.tvr"), "png"));
    EXPECT_EQ(QImageReader::imageFormat(path("png_named.tvr")), "png");
    EXPECT_FALSE(QImage(path("png_named.tvr")).isNull());

    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    EXPECT_EQ(QImageReader::imageFormat(&empty), "");
}

// What file dialogs and KDE's viewers go by: the plugin's MIME type, and
// the installed MIME entry naming .tvr files by name and by signature.
TEST_F(QtPlugin, mime_type_is_offered_and_names_tvr_files) {
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-tovra"));
    EXPECT_TRUE(QImageWriter::supportedMimeTypes().contains("image/x-tovra"));
    const QString golden = QString(TOVRA_TEST_DATA) + "/chelsea_451x300.tvr";
    write_file(path("picture.data").toStdString(), read_file(golden.toStdString()));
    const QMimeDatabase mime;
    EXPECT_EQ(mime.mimeTypeForFile(golden).name(), "image/x-tovra");
    EXPECT_EQ(mime.mimeTypeForFile(path("picture.data")).name(), "image/x-tovra");
}

TEST_F(QtPlugin, size_is_read_from_the_header_alone) {
    Bytes header = read_file(std::string(TOVRA_TEST_DATA) + "/chelsea_451x300.tvr");
    header.resize(17);
    write_file(path("header.tvr").toStdString(), header);
    QImageReader reader(path("header.tvr"));
    EXPECT_EQ(reader.size(), QSize(451, 300));
    EXPECT_EQ(reader.imageFormat(), QImage::Format_RGB888);
    EXPECT_TRUE(reader.read().isNull());
}

TEST_F(QtPlugin, clip_rect_gives_that_part_of_the_picture) {
    const QRect clips[] = {
        {100, 50, 201, 177},   // across tile and strip edges
        {400, 250, 100, 100},  // beyond the bottom right: cut to the picture
        {0, 0, 1, 1},
    };
    for (const Case& c : cases()) {
        for (const QRect& clip : clips) {
            const QRect part = clip & QRect(0, 0, int(c.native.width), int(c.native.height));
            if (part.isEmpty()) continue;
            SCOPED_TRACE(c.name);
            QImageReader reader(c.path);
            reader.setClipRect(clip);
            const QImage image = reader.read();
            ASSERT_EQ(image.size(), part.size());
            expect_same_pixels(image, c.native, part.topLeft());
        }
    }
}

// Written through QImageWriter and QImage::save, read back by the library
// and by QImageReader: every pixel as it was, in the fewest channels that
// hold the picture.
TEST_F(QtPlugin, writer_stores_every_pixel_in_the_fewest_channels) {
    const Picture gray = make_picture(201, 37, 1), rgb = make_picture(211, 13, 3);
    const Picture rgba = make_picture(13, 211, 4), gray_alpha = make_picture(37, 201, 2);
    const QImage gray_image(gray.samples.data(), 201, 37, 201, QImage::Format_Grayscale8);
    const QImage rgb_image(rgb.samples.data(), 211, 13, 211 * 3, QImage::Format_RGB888);
    const QImage rgba_image(rgba.samples.data(), 13, 211, 13 * 4, QImage::Format_RGBA8888);
    QImage gray_alpha_image(37, 201, QImage::Format_ARGB32);
    for (int y = 0; y < 201; ++y)
        for (int x = 0; x < 37; ++x) {
            const uint8_t* s = &gray_alpha.samples[(size_t(y) * 37 + size_t(x)) * 2];
            gray_alpha_image.setPixel(x, y, qRgba(s[0], s[0], s[0], s[1]));
        }
    QImage indexed = gray_image.convertToFormat(QImage::Format_Indexed8);
    const struct {
        const char* name;
        QImage image;
        uint32_t channels;
    } sources[] = {
        {"Grayscale8", gray_image, 1},
        {"RGB888", rgb_image, 3},
        {"RGB32", rgb_image.convertToFormat(QImage::Format_RGB32), 3},
        {"opaque ARGB32", rgb_image.convertToFormat(QImage::Format_ARGB32), 3},
        {"gray palette", indexed, 1},
        {"RGBA8888", rgba_image, 4},
        {"gray ARGB32", gray_alpha_image, 2},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        const uint32_t width = uint32_t(source.image.width()),
                       height = uint32_t(source.image.height());
        const QString file = path(QString(source.name) + ".tvr");
        ASSERT_TRUE(source.image.save(file));  // the format chosen by the suffix
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tvr");
        ASSERT_TRUE(writer.write(source.image)) << writer.errorString().toStdString();
        const Bytes saved = read_file(file.toStdString());
        EXPECT_EQ(saved, Bytes(buffer.data().begin(), buffer.data().end()));

        Picture native;
        ASSERT_EQ(native_decode(saved, native), TOVRA_OK);
        EXPECT_EQ(native.channels, source.channels);
        const QImage expected = source.image.convertToFormat(QImage::Format_ARGB32);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                ASSERT_EQ(expected_pixel(native, x, y), expected.pixel(int(x), int(y)))
                    << "pixel (" << x << ", " << y << ")";
        expect_same_pixels(QImage(file), native);
    }
}

// The layout written: the library's default, layout 2, unless the sub type
// asks for layout 1, whose file is tovra_encode's byte for byte; a sub type
// that names no layout changes nothing. The reader gives a file's layout.
TEST_F(QtPlugin, writer_writes_the_layout_its_sub_type_names_and_the_reader_names_it) {
    const Picture rgba = make_picture(211, 13, 4);
    const QImage image(rgba.samples.data(), 211, 13, 211 * 4, QImage::Format_RGBA8888);
    const auto written = [&](const QByteArray& sub_type) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tvr");
        EXPECT_EQ(writer.supportedSubTypes(), QList<QByteArray>({"layout2", "layout1"}));
        if (!sub_type.isEmpty()) writer.setSubType(sub_type);
        EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        return Bytes(buffer.data().begin(), buffer.data().end());
    };
    const struct {
        QByteArray asked, read;
        Bytes expected;
    } cases[] = {{"", "layout2", encode_layout_2(rgba)},
                 {"layout2", "layout2", encode_layout_2(rgba)},
                 {"layout1", "layout1", encode(rgba)},
                 {"layout9", "layout2", encode_layout_2(rgba)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked.toStdString());
        const Bytes file = written(c.asked);
        EXPECT_TRUE(file == c.expected);
        write_file(path("written.tvr").toStdString(), file);
        QImageReader reader(path("written.tvr"));
        EXPECT_EQ(reader.subType(), c.read);
        expect_same_pixels(reader.read(), rgba);
    }
}

TEST_F(QtPlugin, writer_refuses_a_size_the_format_cannot_hold_with_the_library_message) {
    QImage wide(70000, 9, QImage::Format_Grayscale8);
    wide.fill(7);
    QImageWriter writer(path("wide.tvr"));
    EXPECT_FALSE(writer.write(wide));
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(), tovra_status_message(TOVRA_IMAGE_TOO_LARGE));
}

// A damaged file gives no image, a reader error and the library's message.
TEST_F(QtPlugin, damaged_file_gives_an_error_with_the_library_message_and_no_image) {
    const Bytes good = read_file(std::string(TOVRA_TEST_DATA) + "/chelsea_451x300.tvr");
    for (const Damage& d : damaged_files(good)) {
        SCOPED_TRACE(d.name);
        Picture ignored;
        const int status = native_decode(d.file, ignored);
        ASSERT_NE(status, TOVRA_OK) << "the damage must be one the library finds";
        write_file(path("damaged.tvr").toStdString(), d.file);
        warnings.clear();
        QImageReader reader(path("damaged.tvr"));
        EXPECT_TRUE(reader.read().isNull());
        EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.back(), tovra_status_message(status));
    }
}

// The pixel limit (TOVRA_MAX_PIXELS, else a default of 16384 x 16384)
// refuses from the header, before the picture is made: the header of the
// largest picture alone is over the limit by default, and with no limit it
// says the file is cut short, not that memory ran out.
TEST_F(QtPlugin, pixel_limit_and_truncation_are_found_before_any_allocation) {
    write_file(path("largest.tvr").toStdString(), largest_header());
    write_file(path("past_default.tvr").toStdString(), flat_file(16385, 16384, 1, 3));
    const struct {
        const char* limit;  // nullptr: unset
        const char* file;
        int status;
    } limit_cases[] = {
        {nullptr, "largest.tvr", TOVRA_LIMIT_EXCEEDED},
        {"0", "largest.tvr", TOVRA_TRUNCATED_FILE},
        {nullptr, "past_default.tvr", TOVRA_LIMIT_EXCEEDED},
        {"not a number", "past_default.tvr", TOVRA_LIMIT_EXCEEDED},
        {"135299", "chelsea_451x300.tvr", TOVRA_LIMIT_EXCEEDED},
        {"135300", "chelsea_451x300.tvr", TOVRA_OK},
    };
    qputenv("QT_IMAGEIO_MAXALLOC", "0");  // the pixel limit alone (the test below has the other)
    for (const auto& c : limit_cases) {
        SCOPED_TRACE(std::string(c.file) +
                     " with TOVRA_MAX_PIXELS=" + (c.limit ? c.limit : "(unset)"));
        if (c.limit != nullptr)
            qputenv("TOVRA_MAX_PIXELS", c.limit);
        else
            qunsetenv("TOVRA_MAX_PIXELS");
        warnings.clear();
        const QString file = std::strcmp(c.file, "chelsea_451x300.tvr") == 0
                                 ? QString(TOVRA_TEST_DATA) + "/" + c.file
                                 : path(c.file);
        QImageReader reader(file);
        const QImage image = reader.read();
        EXPECT_EQ(image.isNull(), c.status != TOVRA_OK);
        if (c.status == TOVRA_OK) continue;
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.back(), tovra_status_message(c.status));
    }
    qunsetenv("TOVRA_MAX_PIXELS");
    qunsetenv("QT_IMAGEIO_MAXALLOC");
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss, 256 << 10) << "kilobytes at the peak";
}

// As Qt 6's allocation limit: an image of more than QT_IMAGEIO_MAXALLOC
// megabytes (default 256, 0: none) is refused from the header, counted as
// the image the read makes (the clip rectangle's, the scaled size's).
TEST_F(QtPlugin, allocation_limit_refuses_images_of_more_megabytes) {
    write_file(path("past_256_mb.tvr").toStdString(), flat_file(8193, 8192, 4, 5));
    write_file(path("gray.tvr").toStdString(), flat_file(1024, 1024, 1, 5));
    write_file(path("rgba.tvr").toStdString(), flat_file(1024, 1024, 4, 5));
    const struct {
        const char* megabytes;  // nullptr: unset
        const char* file;
        QRect clip;
        QSize scaled;
        bool reads;
    } limit_cases[] = {
        {nullptr, "past_256_mb.tvr", {}, {}, false},
        {nullptr, "past_256_mb.tvr", {0, 0, 8192, 8192}, {}, true},
        {nullptr, "past_256_mb.tvr", {}, {256, 256}, true},
        {"0", "past_256_mb.tvr", {}, {256, 256}, true},
        {"1", "gray.tvr", {}, {}, true},
        {"1", "rgba.tvr", {}, {}, false},
        {"1", "rgba.tvr", {0, 0, 512, 512}, {}, true},
        {"1", "gray.tvr", {}, {1025, 1024}, false},
        {"4", "rgba.tvr", {}, {}, true},
    };
    for (const auto& c : limit_cases) {
        SCOPED_TRACE(std::string(c.file) +
                     " with QT_IMAGEIO_MAXALLOC=" + (c.megabytes ? c.megabytes : "(unset)"));
        if (c.megabytes != nullptr)
            qputenv("QT_IMAGEIO_MAXALLOC", c.megabytes);
        else
            qunsetenv("QT_IMAGEIO_MAXALLOC");
        warnings.clear();
        QImageReader reader(path(c.file));
        if (c.clip.isValid()) reader.setClipRect(c.clip);
        if (c.scaled.isValid()) reader.setScaledSize(c.scaled);
        EXPECT_EQ(!reader.read().isNull(), c.reads);
        if (c.reads) continue;
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.back(), tovra_status_message(TOVRA_LIMIT_EXCEEDED));
    }
    qunsetenv("QT_IMAGEIO_MAXALLOC");
}

// A scaled size below the picture's is made as the strips decode: each pixel
// the mean of those it covers, in the memory of a few strips, never in that
// of the picture (400 MB here).
TEST_F(QtPlugin, scaled_size_is_the_picture_reduced_as_it_decodes) {
    write_file(path("quadrants.tvr").toStdString(), encode(quadrants(400, 200)));
    QImageReader reader(path("quadrants.tvr"));
    reader.setScaledSize(QSize(100, 50));
    const QImage small = reader.read();
    ASSERT_EQ(small.size(), QSize(100, 50));
    ASSERT_EQ(small.format(), QImage::Format_RGBA8888);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(std::memcmp(small.constScanLine(y) + x * 4,
                                  quadrant_colour(uint32_t(x), uint32_t(y), 100, 50), 4),
                      0)
                << "pixel (" << x << ", " << y << ")";

    // Larger than the picture, or clipped first: Qt's own scaling of the part.
    const QString golden = QString(TOVRA_TEST_DATA) + "/chelsea_451x300.tvr";
    const QImage full(golden);
    const struct {
        QRect clip;
        QSize size;
    } scalings[] = {{{}, {902, 600}}, {{100, 50, 201, 177}, {50, 40}}};
    for (const auto& scaling : scalings) {
        QImageReader scaled(golden);
        if (scaling.clip.isValid()) scaled.setClipRect(scaling.clip);
        scaled.setScaledSize(scaling.size);
        const QImage part = scaling.clip.isValid() ? full.copy(scaling.clip) : full;
        EXPECT_EQ(scaled.read(),
                  part.scaled(scaling.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }

    qputenv("TOVRA_MAX_PIXELS", "0");
    write_file(path("bomb.tvr").toStdString(), flat_file(20000, 20000, 1, 77));
    QImageReader bomb(path("bomb.tvr"));
    bomb.setScaledSize(QSize(256, 256));
    const QImage thumbnail = bomb.read();
    qunsetenv("TOVRA_MAX_PIXELS");
    ASSERT_EQ(thumbnail.size(), QSize(256, 256));
    for (int y = 0; y < 256; ++y)
        ASSERT_EQ(std::count(thumbnail.constScanLine(y), thumbnail.constScanLine(y) + 256, 77),
                  256);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss, 256 << 10) << "kilobytes at the peak";
}

// A deep sample as Qt's full-range 16-bit one.
uint16_t full_range(uint32_t v, uint32_t maxval) {
    return uint16_t((v * 65535 + maxval / 2) / maxval);
}

// Holds a Grayscale16 or RGBA64 image to the part of a deep picture at
// `origin`, each sample scaled to the full 16-bit range.
void expect_same_deep_pixels(const QImage& image, const DeepPicture& p, QPoint origin = {0, 0}) {
    ASSERT_EQ(image.format(), p.channels == 1 ? QImage::Format_Grayscale16 : QImage::Format_RGBA64);
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const size_t at =
                (size_t(origin.y() + y) * p.width + size_t(origin.x() + x)) * p.channels;
            uint16_t want[4] = {};
            for (uint32_t c = 0; c < p.channels; ++c)
                want[c] = full_range(p.samples[at + c], p.maxval);
            const uint16_t* got = row + (p.channels == 1 ? size_t(x) : 4 * size_t(x));
            const bool colour = p.channels >= 3;
            const uint16_t rgba[4] = {want[0], colour ? want[1] : want[0],
                                      colour ? want[2] : want[0],
                                      p.channels % 2 == 0 ? want[p.channels - 1] : uint16_t(65535)};
            if (std::memcmp(got, rgba, p.channels == 1 ? 2 : 8) != 0)
                FAIL() << "pixel (" << x << ", " << y << "): " << got[0] << " instead of "
                       << rgba[0];
        }
    }
}

struct DeepKind {
    uint32_t width, height, channels, maxval;
};
// Every channel count; 16 bits (kept as they are), 9, 10 and 12 bits (scaled).
const DeepKind deep_kinds[] = {
    {211, 75, 1, 65535}, {37, 201, 2, 4095}, {203, 211, 3, 1023},
    {64, 64, 4, 65535},  {1, 1, 1, 300},     {5, 3, 4, 511},
};

TEST_F(QtPlugin, deep_files_read_as_full_range_16_bit_images) {
    for (const DeepKind& k : deep_kinds) {
        SCOPED_TRACE(std::to_string(k.channels) + " channels, maxval " + std::to_string(k.maxval));
        const DeepPicture p = make_deep_picture(k.width, k.height, k.channels, k.maxval);
        const QString file = path("deep.tvr");
        write_file(file.toStdString(), encode_deep(p));
        QImageReader reader(file);
        EXPECT_EQ(reader.imageFormat(),
                  k.channels == 1 ? QImage::Format_Grayscale16 : QImage::Format_RGBA64);
        expect_same_deep_pixels(reader.read(), p);

        QImageReader clipped(file);
        const QRect clip(1, 1, 100, 100);
        const QRect part = clip & QRect(0, 0, int(k.width), int(k.height));
        if (part.isEmpty()) continue;
        clipped.setClipRect(clip);
        const QImage image = clipped.read();
        ASSERT_EQ(image.size(), part.size());
        expect_same_deep_pixels(image, p, part.topLeft());
    }
}

TEST_F(QtPlugin, deep_file_reduced_to_a_scaled_size_is_8_bit_means) {
    // 2 x 2 blocks of 12-bit gray reduced to one pixel each.
    DeepPicture p{4, 2, 1, 4095, {0, 4095, 1000, 1001, 4095, 4095, 3000, 3003}};
    write_file(path("deep.tvr").toStdString(), encode_deep(p));
    QImageReader reader(path("deep.tvr"));
    reader.setScaledSize(QSize(2, 1));
    const QImage small = reader.read();
    ASSERT_EQ(small.format(), QImage::Format_Grayscale8);
    // Each sample to 8 bits (v x 255 / 4095, rounded), then the mean, rounded.
    EXPECT_EQ(small.pixel(0, 0), qRgb(191, 191, 191));
    EXPECT_EQ(small.pixel(1, 0), qRgb(125, 125, 125));  // 62, 62, 187, 187
}

TEST_F(QtPlugin, deep_allocation_limit_counts_16_bit_pixels) {
    // 8 bytes a pixel: 1024 x 600 RGBA64 is 4.7 MB, over a 4 MB limit that
    // the same picture as RGBA8888 (2.4 MB) keeps within.
    write_file(path("deep.tvr").toStdString(), encode_deep(make_deep_picture(1024, 600, 4, 65535)));
    qputenv("QT_IMAGEIO_MAXALLOC", "4");
    const QImage refused = QImageReader(path("deep.tvr")).read();
    QImageReader scaled(path("deep.tvr"));
    scaled.setScaledSize(QSize(1024, 600 - 1));
    const QImage reduced = scaled.read();
    qunsetenv("QT_IMAGEIO_MAXALLOC");
    EXPECT_TRUE(refused.isNull());
    EXPECT_FALSE(reduced.isNull());
}

TEST_F(QtPlugin, writer_stores_16_bit_images_exactly_in_the_fewest_channels) {
    const DeepPicture gray = make_deep_picture(201, 37, 1, 65535);
    const DeepPicture rgba = make_deep_picture(37, 201, 4, 65535);
    QImage gray_image(201, 37, QImage::Format_Grayscale16);
    QImage rgba_image(37, 201, QImage::Format_RGBA64);
    QImage gray_alpha_image(37, 201, QImage::Format_RGBA64);
    for (int y = 0; y < 37; ++y)
        std::memcpy(gray_image.scanLine(y), &gray.samples[size_t(y) * 201], 201 * 2);
    for (int y = 0; y < 201; ++y) {
        const uint16_t* from = &rgba.samples[size_t(y) * 37 * 4];
        std::memcpy(rgba_image.scanLine(y), from, 37 * 8);
        auto* row = reinterpret_cast<uint16_t*>(gray_alpha_image.scanLine(y));
        for (int x = 0; x < 37; ++x) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = from[4 * x];
            row[4 * x + 3] = from[4 * x + 3];
        }
    }
    const QImage rgbx_image = rgba_image.convertToFormat(QImage::Format_RGBX64);
    const struct {
        const char* name;
        QImage image;
        uint32_t channels;
    } sources[] = {
        {"Grayscale16", gray_image, 1},
        {"gray opaque RGBA64", gray_image.convertToFormat(QImage::Format_RGBA64), 1},
        {"gray RGBA64", gray_alpha_image, 2},
        {"RGBX64", rgbx_image, 3},
        {"RGBA64", rgba_image, 4},
        {"RGBA64_Premultiplied", rgba_image.convertToFormat(QImage::Format_RGBA64_Premultiplied),
         4},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImageWriter(&buffer, "tvr").write(source.image));
        const Bytes saved(buffer.data().begin(), buffer.data().end());
        DeepPicture native;
        ASSERT_EQ(native_decode_deep(saved, native), TOVRA_OK);
        EXPECT_EQ(native.channels, source.channels);
        EXPECT_EQ(native.maxval, 65535u);
        // Premultiplied samples come back as Qt unpremultiplies them.
        const QImage want = source.image.convertToFormat(
            source.channels == 1 ? QImage::Format_Grayscale16 : QImage::Format_RGBA64);
        expect_same_deep_pixels(want, native);
        buffer.close();
        buffer.open(QIODevice::ReadOnly);
        EXPECT_EQ(QImageReader(&buffer, "tvr").read(), want);
    }
}

}  // namespace

// Qt's offscreen platform keeps its screen to the end of the process: the one
// leak LeakSanitizer is told to pass over (whole allocation stacks, so that
// only what the platform plugin allocated matches). Without sanitizers the
// runtime never asks for these.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n";
}

// Qt reads these once, when the application starts: this build's plugin
// ahead of the system's, no display, and the MIME database ctest's fixture
// has compiled (the system's types behind it; no user's own).
int main(int argc, char** argv) {
    qputenv("QT_PLUGIN_PATH", TOVRA_QT_PLUGIN_PATH);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_DIRS", TOVRA_MIME_DATA_DIR ":/usr/local/share:/usr/share");
    qputenv("XDG_DATA_HOME", TOVRA_MIME_DATA_DIR);
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
