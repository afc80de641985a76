#include "format/format.hpp"

namespace tovra {

PieceList split_extent(uint32_t n) noexcept {
    PieceList pieces;
    const uint32_t q = n / PIECE_LENGTH;
    const uint32_t r = n % PIECE_LENGTH;
    if (q == 0) {
        pieces.count = 1;
        pieces.length[0] = static_cast<uint16_t>(n);
        return pieces;
    }
    const uint32_t count = r <= MERGE_LIMIT ? q : q + 1;
    for (uint32_t i = 0; i < count; ++i) pieces.length[i] = PIECE_LENGTH;
    pieces.length[count - 1] = static_cast<uint16_t>(r <= MERGE_LIMIT ? PIECE_LENGTH + r : r);
    pieces.count = count;
    return pieces;
}

void write_file_header(const ImageInfo& info, uint8_t out[FILE_HEADER_BYTES]) noexcept {
    std::memcpy(out, FILE_SIGNATURE, FILE_SIGNATURE_BYTES);
    out[11] = static_cast<uint8_t>(info.magic[0]);
    out[12] = static_cast<uint8_t>(info.magic[1]);
    store_le16(out + 13, info.width);
    store_le16(out + 15, info.height);
}

size_t strip_buffer_capacity(uint32_t width, uint32_t rows, uint32_t channels) noexcept {
    const size_t tiles = split_extent(width).count;
    return 2 * size_t(rows) * width * channels + 3 * tiles * channels;
}

}  // namespace tovra
