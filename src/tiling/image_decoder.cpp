#include "tiling/image_decoder.hpp"

namespace tovra {

Status start_image_decoder(ImageDecoder& decoder, const ImageInfo& info) noexcept {
    decoder.info = info;
    decoder.strips = split_extent(info.height);
    decoder.workspace = place_workspace<TileReadWorkspace>(decoder.workspace_memory);
    if (!decoder.workspace) return Status::out_of_memory;
    return Status::ok;
}

size_t max_strip_payload(const ImageInfo& info, uint32_t rows) noexcept {
    return max_strip_length(info.width, rows, info.channels);
}

Status decode_strip_record(ImageDecoder& decoder, const uint8_t* payload, size_t length,
                           uint32_t rows, uint8_t* samples) noexcept {
    return decode_strip(payload, length, decoder.info.width, rows, decoder.info.channels, samples,
                        *decoder.workspace);
}

Status locate_strip_record(const uint8_t* data, size_t size, size_t& pos, const ImageInfo& info,
                           uint32_t rows, size_t& length) noexcept {
    if (size - pos < STRIP_LENGTH_BYTES) return Status::truncated_file;
    length = load_le32(data + pos);
    pos += STRIP_LENGTH_BYTES;
    if (length > max_strip_payload(info, rows)) return Status::strip_too_long;
    if (length > size - pos) return Status::truncated_file;
    return Status::ok;
}

}  // namespace tovra
