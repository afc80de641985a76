// The handler reads a whole file, decodes it with the library and copies the
// wanted rectangle into a QImage; a damaged file gives no image and the
// library's message as a warning (Qt 5 handlers have no error text of their
// own to hand back). Samples map onto Qt's straight-alpha formats: gray ->
// Grayscale8, RGB -> RGB888, gray + alpha and RGB + alpha -> RGBA8888.
#include "tovra_handler.h"

#include <tovra/tovra.h>

#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QVariant>
#include <QtGlobal>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int header_bytes = 17;

struct FreeSamples {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Samples = std::unique_ptr<uint8_t[], FreeSamples>;

QImage::Format qt_format(uint32_t channels) {
    switch (channels) {
        case 1:
            return QImage::Format_Grayscale8;
        case 3:
            return QImage::Format_RGB888;
        default:
            return QImage::Format_RGBA8888;
    }
}

bool report(int status) {
    qWarning("%s", tovra_status_message(status));
    return false;
}

// Reads the header at the device's position without consuming it.
int peek_info(QIODevice* device, tovra_info& info) {
    const QByteArray head = device->peek(header_bytes);
    return tovra_read_info(reinterpret_cast<const uint8_t*>(head.constData()), size_t(head.size()),
                           &info);
}

// Copies `width` pixels of a packed row into an image row of the matching format.
void place_row(const uint8_t* from, uchar* to, int width, uint32_t channels) {
    if (channels != 2) {
        std::memcpy(to, from, size_t(width) * channels);
        return;
    }
    for (int x = 0; x < width; ++x, from += 2, to += 4) {
        to[0] = to[1] = to[2] = from[0];
        to[3] = from[1];
    }
}

// The fewest channels that hold the picture exactly: gray when every pixel
// is, alpha only when some pixel is not opaque.
uint32_t channels_for(const QImage& image) {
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

// The picture as packed samples of the given channel count.
void pack_samples(const QImage& image, uint32_t channels, uint8_t* samples) {
    const QImage::Format format = channels == 1   ? QImage::Format_Grayscale8
                                  : channels == 3 ? QImage::Format_RGB888
                                                  : QImage::Format_RGBA8888;
    const QImage converted = image.convertToFormat(format);
    const size_t width = size_t(converted.width());
    for (int y = 0; y < converted.height(); ++y) {
        const uchar* row = converted.constScanLine(y);
        uint8_t* to = samples + size_t(y) * width * channels;
        if (channels != 2) {
            std::memcpy(to, row, width * channels);
            continue;
        }
        for (size_t x = 0; x < width; ++x) {
            to[2 * x] = row[4 * x];
            to[2 * x + 1] = row[4 * x + 3];
        }
    }
}

}  // namespace

bool TovraHandler::canRead(QIODevice* device) {
    if (device == nullptr) return false;
    tovra_info info;
    // Any answer but "not a TOVRA file" means the signature is there; the
    // rest of the header is judged when the file is read.
    const int status = peek_info(device, info);
    return status != TOVRA_NOT_TOVRA_FILE && status != TOVRA_INVALID_ARGUMENT;
}

bool TovraHandler::canRead() const {
    if (!canRead(device())) return false;
    const_cast<TovraHandler*>(this)->setFormat("tvr");
    return true;
}

bool TovraHandler::read(QImage* image) {
    const QByteArray file = device()->readAll();
    const auto* data = reinterpret_cast<const uint8_t*>(file.constData());
    const size_t size = size_t(file.size());
    tovra_info info;
    int status = tovra_read_info(data, size, &info);
    if (status != TOVRA_OK) return report(status);
    const size_t packed_row = size_t(info.width) * info.channels;
    const size_t sample_bytes = packed_row * info.height;
    Samples samples(static_cast<uint8_t*>(std::malloc(sample_bytes)));
    if (!samples) return report(TOVRA_OUT_OF_MEMORY);
    status = tovra_decode(data, size, &info, samples.get(), sample_bytes, 0);
    if (status != TOVRA_OK) return report(status);

    // Only the clip rectangle is made into an image.
    QRect area(0, 0, int(info.width), int(info.height));
    if (clip_rect_.isValid()) area &= clip_rect_;
    if (area.isEmpty()) return false;  // a clip rectangle outside the picture
    QImage picture(area.size(), qt_format(info.channels));
    if (picture.isNull()) return report(TOVRA_OUT_OF_MEMORY);
    for (int y = 0; y < area.height(); ++y)
        place_row(
            samples.get() + size_t(area.y() + y) * packed_row + size_t(area.x()) * info.channels,
            picture.scanLine(y), area.width(), info.channels);
    *image = picture;
    return true;
}

bool TovraHandler::write(const QImage& image) {
    if (image.isNull()) return report(TOVRA_INVALID_ARGUMENT);
    tovra_info info{uint32_t(image.width()), uint32_t(image.height()), channels_for(image)};
    const size_t sample_bytes = size_t(info.width) * info.height * info.channels;
    Samples samples(static_cast<uint8_t*>(std::malloc(sample_bytes)));
    if (!samples) return report(TOVRA_OUT_OF_MEMORY);
    pack_samples(image, info.channels, samples.get());
    // A size the format cannot hold has no bound; the encoder still names the reason.
    const size_t capacity =
        std::max<size_t>(tovra_encode_bound(info.width, info.height, info.channels), 1);
    Samples file(static_cast<uint8_t*>(std::malloc(capacity)));
    if (!file) return report(TOVRA_OUT_OF_MEMORY);
    size_t file_size = 0;
    const int status =
        tovra_encode(&info, samples.get(), sample_bytes, file.get(), capacity, &file_size, 0);
    if (status != TOVRA_OK) return report(status);
    const qint64 written =
        device()->write(reinterpret_cast<const char*>(file.get()), qint64(file_size));
    if (written != qint64(file_size)) return report(TOVRA_OUTPUT_WRITE_FAILED);
    return true;
}

QVariant TovraHandler::option(ImageOption option) const {
    tovra_info info;
    if ((option != Size && option != ImageFormat) || device() == nullptr ||
        peek_info(device(), info) != TOVRA_OK)
        return {};
    if (option == Size) return QSize(int(info.width), int(info.height));
    return int(qt_format(info.channels));
}

void TovraHandler::setOption(ImageOption option, const QVariant& value) {
    if (option == ClipRect) clip_rect_ = value.toRect();
}

bool TovraHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == ClipRect;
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
