// Qt 5 image-format plugin for TOVRA images (.tvr): QImageReader and
// QImageWriter (and QImage::load/save) through the library's streaming interface.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QRect>
#include <QSize>
#include <cstdint>

class TovraHandler : public QImageIOHandler {
  public:
    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;
    bool supportsOption(ImageOption option) const override;

    // True when the device's next bytes are a TOVRA file signature (nothing is consumed).
    static bool canRead(QIODevice* device);

  private:
    QRect clip_rect_;
    QSize scaled_size_;
    uint32_t layout_ = 2;  // written: QImageWriter::setSubType("layout1") for 1
};

class TovraPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "tovra.json")

  public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};
