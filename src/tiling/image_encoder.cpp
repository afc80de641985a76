#include "tiling/image_encoder.hpp"

namespace tovra {

Status start_image_encoder(ImageEncoder& encoder, const ImageInfo& info) noexcept {
    const Status valid = validate_image_info(info);
    if (valid != Status::ok) return valid;
    encoder.info = info;
    encoder.strips = split_extent(info.height);
    // The record buffer is sized for the worst case of the tallest strip, but
    // only the pages a strip actually fills are ever touched.
    const size_t capacity = max_strip_length(info.width, MAX_PIECE_LENGTH, info.channels);
    encoder.workspace = place_workspace<TileWorkspace>(encoder.workspace_memory);
    encoder.record = allocate_large_buffer(STRIP_LENGTH_BYTES + capacity);
    if (!encoder.workspace || !encoder.record) return Status::out_of_memory;
    encoder.strip.bytes = encoder.record.get() + STRIP_LENGTH_BYTES;
    encoder.strip.capacity = capacity;
    encoder.strip.length = 0;
    return Status::ok;
}

const uint8_t* encode_strip_record(ImageEncoder& encoder, const uint8_t* strip_samples,
                                   uint32_t rows, size_t& record_bytes) noexcept {
    encode_strip(strip_samples, encoder.info.width, rows, encoder.info.channels, encoder.strip,
                 *encoder.workspace);
    store_le32(encoder.record.get(), encoder.strip.length);
    record_bytes = STRIP_LENGTH_BYTES + encoder.strip.length;
    return encoder.record.get();
}

}  // namespace tovra
