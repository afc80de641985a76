#include "tiling/image_encoder.hpp"

namespace tovra {

Status validate_image_info(const ImageInfo& info) noexcept {
    const bool gray = info.magic[0] == 'P' && info.magic[1] == '5' && info.channels == 1;
    const bool colour = info.magic[0] == 'P' && info.magic[1] == '6' && info.channels == 3;
    if (!gray && !colour) return Status::invalid_image;
    if (info.width < MIN_IMAGE_SIDE || info.height < MIN_IMAGE_SIDE) return Status::image_too_small;
    if (info.width > MAX_IMAGE_SIDE || info.height > MAX_IMAGE_SIDE) return Status::image_too_large;
    return Status::ok;
}

Status start_image_encoder(ImageEncoder& encoder, const ImageInfo& info) noexcept {
    const Status valid = validate_image_info(info);
    if (valid != Status::ok) return valid;
    encoder.info = info;
    encoder.strips = split_extent(info.height);
    // The record buffer is sized for the worst case of the tallest strip, but
    // only the pages a strip actually fills are ever touched.
    const size_t capacity = strip_buffer_capacity(info.width, MAX_PIECE_LENGTH, info.channels);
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

Status encode_image(const ImageInfo& info, const uint8_t* samples, size_t sample_bytes,
                    std::vector<uint8_t>& out) {
    ImageEncoder encoder;
    const Status started = start_image_encoder(encoder, info);
    if (started != Status::ok) return started;
    const size_t row_bytes = size_t(info.width) * info.channels;
    if (samples == nullptr || sample_bytes / row_bytes < info.height) return Status::input_truncated;

    // Room for a file of half the raw size up front: photographs compress to
    // less than that, so the strip records are appended without the vector
    // moving its bytes on every doubling; an image that compresses worse grows
    // it as usual.
    out.clear();
    out.reserve(FILE_HEADER_BYTES + row_bytes * info.height / 2);
    out.resize(FILE_HEADER_BYTES);
    write_file_header(info, out.data());
    const uint8_t* strip_samples = samples;
    for (uint32_t s = 0; s < encoder.strips.count; ++s) {
        const uint32_t rows = encoder.strips.length[s];
        size_t record_bytes = 0;
        const uint8_t* record = encode_strip_record(encoder, strip_samples, rows, record_bytes);
        out.insert(out.end(), record, record + record_bytes);
        strip_samples += row_bytes * rows;
    }
    return Status::ok;
}

Status encode_image(const ImageInfo& info, const uint8_t* samples, size_t sample_bytes,
                    std::vector<uint8_t>& out, const EncodeOptions&) {
    return encode_image(info, samples, sample_bytes, out);
}

}  // namespace tovra
