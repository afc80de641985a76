// PNG row by row, for images coded as they are read or written: memory
// for a few rows instead of the whole image.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "picture.hpp"
#include "png_chunks.hpp"
#include "tovra/tovra.hpp"

namespace tovra::cli {

// The samples of a PNG file as a byte source, for the kinds read row by row:
// 8-bit gray, RGB, gray + alpha or RGBA, with or without tRNS, not interlaced,
// that the codec takes as they are read.
class PngRowSource final : public ByteSource {
  public:
    // Null when the file is not such a PNG (or not a PNG at all), or its
    // chunks are refused; the file must then be read whole (where the refusal
    // is reported). `file` stays owned by the caller. With `threads` above 1
    // the image data's end is checked on a thread of its own as the rows are
    // read; else after the last row.
    static std::unique_ptr<PngRowSource> open(std::FILE* file, const ReadSettings& settings,
                                              unsigned threads, ImageInfo& info);
    ~PngRowSource();
    Status read(uint8_t* dst, size_t n, size_t& got) override;
    // After the last row: the chunks the format drops, as read_png reports them.
    DroppedChunks dropped_chunks();
    // The ICC profile, EXIF and XMP, known once it is open (with
    // settings.keep_metadata; a PNG that has any after its image data is
    // read whole instead).
    const ImageMetadata& metadata() const;
    const std::string& error() const { return error_; }  // why a read failed

    struct State;

  private:
    explicit PngRowSource(std::unique_ptr<State> state);
    Status decode_row(uint8_t* row);
    std::unique_ptr<State> state_;
    std::string error_;
};

inline constexpr int FAST_PNG_LEVEL = 1;  // the default --png-level

// Samples written to it, row after row, leave as a PNG file through `out`
// (gray, gray + alpha, RGB or RGBA by the image's channels), deflated at zlib
// `level` (0-9): at the fast default on `threads` (png_writer.hpp), at the
// others through libspng with its adaptive filters.
class PngRowSink final : public ByteSink {
  public:
    // The metadata's blocks go into chunks before the image data.
    static std::unique_ptr<PngRowSink> open(const ImageInfo& info, const Metadata& metadata,
                                            int level, unsigned threads, ByteSink& out,
                                            std::string& error);
    ~PngRowSink();
    Status write(const uint8_t* src, size_t n) override;

    struct State;

  private:
    explicit PngRowSink(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tovra::cli
