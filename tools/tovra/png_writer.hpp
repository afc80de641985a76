// PNG written at the fast level: rows filtered with Up, cut into blocks of
// whole rows, each block deflated by ISA-L at its level 0 with Huffman codes
// of its own, as a stream of its own that ends on a byte boundary (a full
// flush), the blocks joined in order into one zlib stream, one IDAT chunk
// per block. A block needs nothing of the one before, so blocks are deflated
// side by side on several threads; where the cuts fall, and so the bytes,
// depend on the image alone, never on the thread count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tovra/tovra.hpp"

namespace tovra::cli {

class FastPngWriter {
  public:
    // Writes the signature, IHDR and `chunks` (whole chunks, written as they
    // are) through `out`; null when that fails, with `error` set unless `out`
    // refused the bytes (its own reason then tells why). `threads` deflate
    // blocks side by side (1: on the caller's).
    static std::unique_ptr<FastPngWriter> open(const ImageInfo& info, unsigned threads,
                                               ByteSink& out, std::string& error,
                                               const std::vector<uint8_t>& chunks = {});
    ~FastPngWriter();
    // The next row (width x channels samples: bytes, or 16-bit values in the
    // machine's order for deep samples); after the last, the image data ends
    // and IEND is written.
    Status write_row(const uint8_t* row);

    struct State;

  private:
    explicit FastPngWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tovra::cli
