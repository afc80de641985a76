// PNG written at the fast level: rows filtered with Up. An image of up to
// 32 MB of rows is deflated whole by libdeflate at level 1 once its last row
// is in. A larger one, on several threads, is cut into blocks of whole rows,
// each block deflated by runs (zlib's Z_RLE at level 1) on its own stream that
// ends on a byte boundary (a sync flush), the blocks joined in order into one
// zlib stream, one IDAT chunk per block. Runs reach one byte back only, so a
// block needs nothing of the one before. Which way an image goes, and so its
// bytes, depend on the image alone, never on the thread count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tovra/tovra.hpp"

namespace tovra::cli {

class FastPngWriter {
  public:
    // Writes the signature and IHDR through `out`; null when that fails, with
    // `error` set unless `out` refused the bytes (its own reason then tells
    // why). `threads` deflate blocks side by side (1: on the caller's).
    static std::unique_ptr<FastPngWriter> open(const ImageInfo& info, unsigned threads,
                                               ByteSink& out, std::string& error);
    ~FastPngWriter();
    // The next row (width x channels bytes); after the last, the image data
    // ends and IEND is written.
    Status write_row(const uint8_t* row);

    struct State;

  private:
    explicit FastPngWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tovra::cli
