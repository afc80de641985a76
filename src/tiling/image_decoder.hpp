// Strip-by-strip decoding of a whole file: the mirror of ImageEncoder, behind
// the in-memory entry point and the file driver. Memory is bounded by one strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "format/format.hpp"
#include "support/buffer.hpp"
#include "tiling/strip_reader.hpp"

namespace tovra {

struct ImageDecoder {
    ImageInfo info;
    PieceList strips;
    LargeBuffer workspace_memory;
    TileReadWorkspace* workspace = nullptr;  // placed in workspace_memory
};

Status start_image_decoder(ImageDecoder& decoder, const ImageInfo& info) noexcept;

// The bytes of samples in a strip of `rows` rows.
inline size_t strip_sample_bytes(const ImageInfo& info, uint32_t rows) {
    return size_t(info.width) * info.channels * rows;
}

// The largest strip payload a valid file can hold for a strip of `rows` rows:
// anything longer is refused before it is read.
size_t max_strip_payload(const ImageInfo& info, uint32_t rows) noexcept;

// The strip record at `pos` of a file of `size` bytes, for a strip of `rows`
// rows: its length field read into `length` and pos moved past it;
// strip_too_long for a length no such strip can need, truncated_file when the
// field or the payload runs past the end.
Status locate_strip_record(const uint8_t* data, size_t size, size_t& pos, const ImageInfo& info,
                           uint32_t rows, size_t& length) noexcept;

// Decodes one strip's payload into `samples` (rows x width x channels bytes).
Status decode_strip_record(ImageDecoder& decoder, const uint8_t* payload, size_t length,
                           uint32_t rows, uint8_t* samples) noexcept;

}  // namespace tovra
