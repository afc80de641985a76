// Strip-by-strip encoding of a whole image: the one engine behind the
// in-memory entry point and the file driver. Memory is bounded by one strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "format/format.hpp"
#include "support/buffer.hpp"
#include "tiling/tiling.hpp"

namespace tovra {

struct ImageEncoder {
    ImageInfo info;
    PieceList strips;
    LargeBuffer workspace_memory;
    TileWorkspace* workspace = nullptr;  // placed in workspace_memory
    LargeBuffer record;                  // strip length field, then the StripBuffer
    StripBuffer strip;
};

// Allocates the run's buffers: the workspace and one worst-case strip record.
Status start_image_encoder(ImageEncoder& encoder, const ImageInfo& info) noexcept;

// Codes one strip of `rows` rows (rows x width x channels sample bytes) and
// returns its complete strip record, valid until the next call.
const uint8_t* encode_strip_record(ImageEncoder& encoder, const uint8_t* strip_samples,
                                   uint32_t rows, size_t& record_bytes) noexcept;

}  // namespace tovra
