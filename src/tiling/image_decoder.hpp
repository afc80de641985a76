// Strip-by-strip decoding of a whole file: the mirror of ImageEncoder, behind
// the in-memory entry point and the file driver. Memory is bounded by one strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "format/buffer.hpp"
#include "format/format.hpp"
#include "tiling/strip_reader.hpp"

namespace tovra {

struct ImageDecoder {
    ImageInfo info;
    PieceList strips;
    LargeBuffer workspace_memory;
    TileReadWorkspace* workspace = nullptr;  // placed in workspace_memory
};

// Checks the 17-byte file header and fills `info`.
Status read_file_header(const uint8_t* data, size_t size, ImageInfo& info) noexcept;

// Makes `decoder` ready for an image of `info`; a decoder started before keeps
// its workspace.
Status start_image_decoder(ImageDecoder& decoder, const ImageInfo& info) noexcept;

// decode_image of tovra.hpp with a decoder the caller keeps between calls, so
// that its workspace is allocated once (the fuzz targets decode millions of
// small inputs with one).
Status decode_image(ImageDecoder& decoder, const uint8_t* data, size_t size, ImageInfo& info,
                    std::vector<uint8_t>& samples);

// The bytes of samples in a strip of `rows` rows.
inline size_t strip_sample_bytes(const ImageInfo& info, uint32_t rows) {
    return size_t(info.width) * info.channels * rows;
}

// The largest strip payload a valid file can hold for a strip of `rows` rows:
// anything longer is refused before it is read.
size_t max_strip_payload(const ImageInfo& info, uint32_t rows) noexcept;

// Decodes one strip's payload into `samples` (rows x width x channels bytes).
Status decode_strip_record(ImageDecoder& decoder, const uint8_t* payload, size_t length,
                           uint32_t rows, uint8_t* samples) noexcept;

}  // namespace tovra
