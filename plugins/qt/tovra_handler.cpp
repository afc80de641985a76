// The handler streams: the library reads the file from the QIODevice and
// hands back the samples strip by strip, and each row is placed straight
// into the QImage (only the rows and columns of the clip rectangle, or the
// rows of the scaled size as they are reduced), so no copy of the whole file
// or of all samples is held; the pixel limit of plugins/common/tovra_plugin.h
// (TOVRA_MAX_PIXELS), and an image of more than 256 MB (QT_IMAGEIO_MAXALLOC,
// Qt 6's default allocation limit), refuse a larger picture from its header; writing streams the
// same way from the image's rows to the device. A damaged file gives no image and the library's
// message as a warning (a Qt 5 handler has no error text of its own to hand back). Samples map onto
// Qt's straight-alpha formats: gray -> Grayscale8, RGB -> RGB888, gray + alpha and RGB + alpha ->
// RGBA8888; deep samples (9 to 16 bits) to gray -> Grayscale16 and the others -> RGBA64, scaled to
// the full 16-bit range (v x 65535 / maxval, rounded: unchanged when maxval is 65535) as Qt takes
// 16-bit samples, except in a picture reduced to a scaled size, which is 8-bit. Grayscale16,
// RGBA64, RGBX64 and RGBA64_Premultiplied images are written as 16-bit files (maxval 65535).
// Files are written in layout 2, the library's default; the sub type "layout1"
// (QImageWriter::setSubType) writes 8-bit images in layout 1, which every reader takes.
// A file's ICC profile and XMP packet become the image's colour space and
// "XML:com.adobe.xmp" text, as Qt's PNG reader gives a PNG's, and go back
// into a layout 2 file written.
#include "tovra_handler.h"

#include <QByteArray>
#include <QColorSpace>
#include <QIODevice>
#include <QImage>
#include <QList>
#include <QSize>
#include <QVariant>
#include <QtGlobal>
#include <algorithm>
#include <cstring>
#include <new>
#include <tovra/tovra.hpp>
#include <vector>

#include "tovra_plugin.h"

namespace {

using tovra::Status;

constexpr int header_bytes = 17;

// The layouts as QImageWriter's sub types, the default first.
const QList<QByteArray> layout_sub_types = {"layout2", "layout1"};

QByteArray layout_sub_type(uint32_t layout) {
    return layout == 1 ? "layout1" : "layout2";
}

QImage::Format qt_format(uint32_t channels, bool deep) {
    if (deep) return channels == 1 ? QImage::Format_Grayscale16 : QImage::Format_RGBA64;
    switch (channels) {
        case 1:
            return QImage::Format_Grayscale8;
        case 3:
            return QImage::Format_RGB888;
        default:
            return QImage::Format_RGBA8888;
    }
}

bool report(Status status) {
    qWarning("%s", tovra::status_message(status));
    return false;
}

// Reads the header at the device's position without consuming it: the
// 17 bytes of layout 1, or as many more as a layout 2 header takes.
Status peek_info(QIODevice* device, tovra::ImageInfo& info) {
    Status status = Status::truncated_file;
    for (qint64 bytes = header_bytes; status == Status::truncated_file; bytes *= 16) {
        const QByteArray head = device->peek(bytes);
        status = tovra::read_info(reinterpret_cast<const uint8_t*>(head.constData()),
                                  size_t(head.size()), info);
        if (head.size() < bytes || bytes > (qint64(1) << 20)) break;
    }
    return status;
}

// The file, read from the device as the decoder asks for it.
class DeviceSource final : public tovra::ByteSource {
  public:
    explicit DeviceSource(QIODevice* device) : device_(device) {}

    Status read(uint8_t* dst, size_t n, size_t& got) override {
        got = 0;
        while (got < n) {
            const qint64 read = device_->read(reinterpret_cast<char*>(dst + got), qint64(n - got));
            if (read < 0) return Status::input_read_failed;
            if (read == 0) break;  // the end, as QImageReader's readAll() would see it
            got += size_t(read);
        }
        return Status::ok;
    }
    uint64_t remaining() const override {
        if (device_->isSequential()) return tovra::UNKNOWN_REMAINING;
        return uint64_t(std::max<qint64>(device_->size() - device_->pos(), 0));
    }

  private:
    QIODevice* device_;
};

// The most bytes an image made here may take, as Qt 6's
// QImageReader::allocationLimit has it by default: QT_IMAGEIO_MAXALLOC
// megabytes (0: no limit), else 256.
uint64_t allocation_limit() {
    bool set = false;
    const int megabytes = qEnvironmentVariableIntValue("QT_IMAGEIO_MAXALLOC", &set);
    return uint64_t(set && megabytes >= 0 ? megabytes : 256) << 20;
}

// The bytes of a QImage of this size in the format of this many channels
// (0 for an empty size), its rows padded to 4 bytes as Qt pads them.
uint64_t image_bytes(QSize size, uint32_t channels, bool deep) {
    if (size.isEmpty()) return 0;
    const uint64_t pixel_bytes = deep            ? (channels == 1 ? 2 : 8)
                                 : channels == 1 ? 1
                                 : channels == 3 ? 3
                                                 : 4;
    return (uint64_t(size.width()) * pixel_bytes + 3) / 4 * 4 * uint64_t(size.height());
}

// The picture being made: the rows of `area` (in the picture's coordinates)
// of each row handed over, in Qt's format. The image is made when the first
// row comes, once the first strip has decoded: a header alone never costs its
// picture's memory.
// deep: rows of uint16_t samples of at most maxval.
struct ImageTarget {
    QRect area;
    uint32_t channels;
    bool deep;
    uint32_t maxval;
    QImage image;
};

// A deep row's samples as Qt's full-range 16-bit ones, gray spread to R, G
// and B and a missing alpha opaque, as the target's format has them.
void put_deep_row(const ImageTarget& target, const uint8_t* samples, uint16_t* to) {
    const uint32_t channels = target.channels, maxval = target.maxval;
    const auto full_range = [maxval](uint16_t v) {
        return uint16_t((uint32_t(v) * 65535 + maxval / 2) / maxval);
    };
    const int width = target.area.width();
    for (int x = 0; x < width; ++x) {
        uint16_t s[4];
        std::memcpy(s, samples + (size_t(target.area.x()) + size_t(x)) * channels * 2,
                    channels * 2);
        for (uint32_t c = 0; c < channels; ++c) s[c] = full_range(s[c]);
        if (channels == 1) {
            to[x] = s[0];
            continue;
        }
        uint16_t* pixel = to + 4 * size_t(x);
        const bool colour = channels >= 3;
        pixel[0] = s[0];
        pixel[1] = colour ? s[1] : s[0];
        pixel[2] = colour ? s[2] : s[0];
        pixel[3] = channels % 2 == 0 ? s[channels - 1] : 65535;
    }
}

int put_image_row(void* context, uint32_t y, const uint8_t* samples) {
    auto* target = static_cast<ImageTarget*>(context);
    const QRect& area = target->area;
    if (target->image.isNull()) {
        target->image = QImage(area.size(), qt_format(target->channels, target->deep));
        if (target->image.isNull()) return TOVRA_OUT_OF_MEMORY;
    }
    if (int(y) < area.top() || int(y) > area.bottom()) return TOVRA_OK;
    uchar* to = target->image.scanLine(int(y) - area.y());
    if (target->deep) {
        put_deep_row(*target, samples, reinterpret_cast<uint16_t*>(to));
        return TOVRA_OK;
    }
    const uint32_t channels = target->channels;
    const uint8_t* from = samples + size_t(area.x()) * channels;
    if (channels != 2) {
        std::memcpy(to, from, size_t(area.width()) * channels);
        return TOVRA_OK;
    }
    for (int x = 0; x < area.width(); ++x, from += 2, to += 4) {
        to[0] = to[1] = to[2] = from[0];
        to[3] = from[1];
    }
    return TOVRA_OK;
}

// Whether the image is written with 16-bit samples.
bool is_deep(const QImage& image) {
    switch (image.format()) {
        case QImage::Format_Grayscale16:
        case QImage::Format_RGBA64:
        case QImage::Format_RGBX64:
        case QImage::Format_RGBA64_Premultiplied:
            return true;
        default:
            return false;
    }
}

// channels_for of a deep image, judged on its 16-bit samples.
uint32_t deep_channels_for(const QImage& image) {
    if (image.format() == QImage::Format_Grayscale16) return 1;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA64);
    bool gray = true, translucent = false;
    for (int y = 0; y < rgba.height(); ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(rgba.constScanLine(y));
        for (int x = 0; x < rgba.width(); ++x, row += 4) {
            gray = gray && row[0] == row[1] && row[1] == row[2];
            translucent = translucent || row[3] != 65535;
        }
    }
    return (gray ? 1u : 3u) + (translucent ? 1u : 0u);
}

// The fewest channels that hold the picture exactly: gray when every pixel
// is, alpha only when some pixel is not opaque.
uint32_t channels_for(const QImage& image) {
    if (is_deep(image)) return deep_channels_for(image);
    bool translucent = false;
    if (image.hasAlphaChannel()) {
        const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
        for (int y = 0; y < rgba.height() && !translucent; ++y) {
            const uchar* row = rgba.constScanLine(y);
            for (int x = 0; x < rgba.width(); ++x)
                if (row[4 * x + 3] != 255) {
                    translucent = true;
                    break;
                }
        }
    }
    return (image.isGrayscale() ? 1u : 3u) + (translucent ? 1u : 0u);
}

// The format whose rows ImageSource packs from.
QImage::Format packing_format(uint32_t channels, bool deep) {
    if (deep) return channels == 1 ? QImage::Format_Grayscale16 : QImage::Format_RGBA64;
    return channels == 1   ? QImage::Format_Grayscale8
           : channels == 3 ? QImage::Format_RGB888
                           : QImage::Format_RGBA8888;
}

// The image's rows as packed samples of the given channel count, as the
// encoder reads them: bytes, or uint16_t in the machine's order when deep.
class ImageSource final : public tovra::ByteSource {
  public:
    ImageSource(const QImage& image, uint32_t channels, bool deep)
        : image_(image.convertToFormat(packing_format(channels, deep))),
          channels_(channels),
          deep_(deep),
          row_(size_t(image.width()) * channels * (deep ? 2 : 1)) {}

    Status read(uint8_t* dst, size_t n, size_t& got) override {
        got = 0;
        while (got < n && (offset_ < row_.size() || next_row_ < image_.height())) {
            if (offset_ == row_.size()) pack(next_row_++);
            const size_t take = std::min(n - got, row_.size() - offset_);
            std::memcpy(dst + got, row_.data() + offset_, take);
            offset_ += take, got += take;
        }
        return Status::ok;
    }

  private:
    void pack(int y) {
        const uchar* from = image_.constScanLine(y);
        offset_ = 0;
        if (deep_) return pack_deep(reinterpret_cast<const uint16_t*>(from));
        if (channels_ != 2) {
            std::memcpy(row_.data(), from, row_.size());
            return;
        }
        for (size_t x = 0; x < size_t(image_.width()); ++x) {
            row_[2 * x] = from[4 * x];
            row_[2 * x + 1] = from[4 * x + 3];
        }
    }

    // From Grayscale16 (one sample a pixel) or RGBA64 (four).
    void pack_deep(const uint16_t* from) {
        uint8_t* to = row_.data();
        const size_t step = channels_ == 1 ? 1 : 4;
        for (size_t x = 0; x < size_t(image_.width()); ++x, from += step) {
            for (uint32_t c = 0; c < channels_; ++c, to += 2) {
                const uint16_t v = channels_ == 2 && c == 1 ? from[3] : from[c];
                std::memcpy(to, &v, 2);
            }
        }
    }

    const QImage image_;
    const uint32_t channels_;
    const bool deep_;
    std::vector<uint8_t> row_;
    size_t offset_ = row_.size();
    int next_row_ = 0;
};

// The compressed file, written to the device as the encoder makes it.
class DeviceSink final : public tovra::ByteSink {
  public:
    explicit DeviceSink(QIODevice* device) : device_(device) {}
    Status write(const uint8_t* src, size_t n) override {
        const qint64 written = device_->write(reinterpret_cast<const char*>(src), qint64(n));
        return written == qint64(n) ? Status::ok : Status::output_write_failed;
    }

  private:
    QIODevice* device_;
};

// The metadata of the header `header` on the image, as Qt's PNG reader puts
// a PNG's: the ICC profile as its colour space (where Qt reads the profile),
// the XMP packet as the text of the key "XML:com.adobe.xmp".
void keep_metadata(const std::vector<uint8_t>& header, QImage& image) {
    tovra::Metadata metadata;
    if (tovra::read_metadata(header.data(), header.size(), metadata) != Status::ok) return;
    const auto bytes = [](const tovra::MetadataBlock& block) {
        return QByteArray(reinterpret_cast<const char*>(block.data), int(block.size));
    };
    if (metadata.icc_profile.size != 0) {
        const QColorSpace space = QColorSpace::fromIccProfile(bytes(metadata.icc_profile));
        if (space.isValid()) image.setColorSpace(space);
    }
    if (metadata.xmp.size != 0)
        image.setText(QStringLiteral("XML:com.adobe.xmp"), QString::fromUtf8(bytes(metadata.xmp)));
}

}  // namespace

bool TovraHandler::canRead(QIODevice* device) {
    if (device == nullptr) return false;
    tovra::ImageInfo info;
    // Any answer but "not a TOVRA file" means the signature is there; the
    // rest of the header is judged when the file is read.
    return peek_info(device, info) != Status::not_tovra_file;
}

bool TovraHandler::canRead() const {
    if (!canRead(device())) return false;
    const_cast<TovraHandler*>(this)->setFormat("tvr");
    return true;
}

// The whole file is always decoded and checked. A scaled size below the
// picture's (and no clip rectangle) is made as the strips decode, in the
// memory of a few strips and of the result; otherwise the clipped picture is
// decoded and then scaled.
bool TovraHandler::read(QImage* image) try {
    DeviceSource source(device());
    tovra::ImageInfo info;
    std::vector<uint8_t> header;
    Status status = tovra::read_stream_header(source, info, header);
    if (status != Status::ok) return report(status);
    const QRect whole(0, 0, int(info.width), int(info.height));
    QRect area = clip_rect_.isValid() ? whole & clip_rect_ : whole;
    if (area.isEmpty()) return false;  // a clip rectangle outside the picture
    QSize decoded = whole.size();
    const bool reduce = area == whole && !scaled_size_.isEmpty() &&
                        scaled_size_.width() <= whole.width() &&
                        scaled_size_.height() <= whole.height();
    if (reduce) area = QRect(QPoint(0, 0), decoded = scaled_size_);
    const bool deep = info.bits_per_sample > 8 && !reduce;
    const uint64_t most_bytes = allocation_limit();
    if (most_bytes != 0 && (image_bytes(area.size(), info.channels, deep) > most_bytes ||
                            image_bytes(scaled_size_, info.channels, deep) > most_bytes))
        return report(Status::limit_exceeded);
    ImageTarget target{area, info.channels, deep, info.maxval, {}};
    status = tovra_plugin::decode(source, info, uint32_t(decoded.width()),
                                  uint32_t(decoded.height()), put_image_row, &target, deep);
    if (status != Status::ok) return report(status);
    if (!scaled_size_.isEmpty() && target.image.size() != scaled_size_)
        target.image =
            target.image.scaled(scaled_size_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    *image = target.image;
    if (image->isNull()) return report(Status::out_of_memory);
    keep_metadata(header, *image);
    return true;
} catch (const std::bad_alloc&) {
    return report(Status::out_of_memory);
}

bool TovraHandler::write(const QImage& image) try {
    if (image.isNull()) return report(Status::invalid_argument);
    const bool deep = is_deep(image);
    tovra::ImageInfo info{uint32_t(image.width()), uint32_t(image.height()), channels_for(image)};
    if (deep) info.bits_per_sample = 16, info.maxval = 65535;
    ImageSource source(image, info.channels, deep);
    DeviceSink sink(device());
    tovra::EncodeOptions options;
    options.threads = 0;
    options.layout = layout_;  // deep samples are layout 2 whatever it says
    // The colour space's profile and the XMP text go where a file holds them.
    const QByteArray profile =
        image.colorSpace().isValid() ? image.colorSpace().iccProfile() : QByteArray();
    const QByteArray xmp = image.text(QStringLiteral("XML:com.adobe.xmp")).toUtf8();
    if (layout_ == 2 || deep) {
        options.metadata.icc_profile = {reinterpret_cast<const uint8_t*>(profile.constData()),
                                        size_t(profile.size())};
        options.metadata.xmp = {reinterpret_cast<const uint8_t*>(xmp.constData()),
                                size_t(xmp.size())};
    }
    const Status status = tovra::encode_stream(info, source, sink, options);
    return status == Status::ok || report(status);
} catch (const std::bad_alloc&) {
    return report(Status::out_of_memory);
}

// Size, ImageFormat and SubType (the file's layout) of the file to read;
// SubType of the file to write when there is none to read.
QVariant TovraHandler::option(ImageOption option) const {
    if (option == SupportedSubTypes) return QVariant::fromValue(layout_sub_types);
    tovra::ImageInfo info;
    const bool read =
        device() != nullptr && device()->isReadable() && peek_info(device(), info) == Status::ok;
    if (option == SubType) return layout_sub_type(read ? info.layout : layout_);
    if ((option != Size && option != ImageFormat) || !read) return {};
    if (option == Size) return QSize(int(info.width), int(info.height));
    return int(qt_format(info.channels, info.bits_per_sample > 8));
}

// A sub type other than the layouts' leaves the layout written as it was.
void TovraHandler::setOption(ImageOption option, const QVariant& value) {
    if (option == ClipRect) clip_rect_ = value.toRect();
    if (option == ScaledSize) scaled_size_ = value.toSize();
    if (option == SubType && layout_sub_types.contains(value.toByteArray()))
        layout_ = value.toByteArray() == "layout1" ? 1 : 2;
}

bool TovraHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == ClipRect || option == ScaledSize ||
           option == SubType || option == SupportedSubTypes;
}

QImageIOPlugin::Capabilities TovraPlugin::capabilities(QIODevice* device,
                                                       const QByteArray& format) const {
    if (format == "tvr") return CanRead | CanWrite;
    if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
    Capabilities capabilities;
    if (device->isReadable() && TovraHandler::canRead(device)) capabilities |= CanRead;
    if (device->isWritable()) capabilities |= CanWrite;
    return capabilities;
}

QImageIOHandler* TovraPlugin::create(QIODevice* device, const QByteArray& format) const {
    auto* handler = new TovraHandler;
    handler->setDevice(device);
    handler->setFormat(format);
    return handler;
}
