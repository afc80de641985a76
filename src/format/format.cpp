/*
 * Fixes the numeric rules that writer and reader must share: the planes of each colour mode, the
 * table log of a chunk, the cutting of sides into pieces, the 17-byte layout 1 header and the
 * longest strip. The results depend on the arguments alone, so both sides can derive the same
 * values instead of storing them. A change to a rule here therefore changes which files can be
 * read. The header functions meet in header_magic, which the writer stores and the reader compares
 * against.
 */
#include "format/format.hpp"

#include "support/bits.hpp"

namespace tovra {

// The row number is the colour_mode stored in chunk headers, so rows can't be reordered. Each
// row's three planes are enough to recover R, G and B: mode 8 has R, then G = R - (R - G) and B =
// R - (R - B).
const PlaneId COLOUR_MODE_PLANES[COLOUR_MODE_COUNT][3] = {
    {PLANE_Y, PLANE_R_MINUS_G, PLANE_G_MINUS_B},  // 0  reversible colour transform
    {PLANE_R, PLANE_G, PLANE_B},                  // 1  as is
    {PLANE_R, PLANE_G, PLANE_R_MINUS_B},          // 2
    {PLANE_R, PLANE_G, PLANE_G_MINUS_B},          // 3
    {PLANE_R, PLANE_B, PLANE_R_MINUS_G},          // 4
    {PLANE_R, PLANE_B, PLANE_G_MINUS_B},          // 5
    {PLANE_G, PLANE_B, PLANE_R_MINUS_G},          // 6
    {PLANE_G, PLANE_B, PLANE_R_MINUS_B},          // 7
    {PLANE_R, PLANE_R_MINUS_G, PLANE_R_MINUS_B},  // 8
    {PLANE_G, PLANE_R_MINUS_G, PLANE_R_MINUS_B},  // 9
    {PLANE_B, PLANE_R_MINUS_G, PLANE_R_MINUS_B},  // 10
    {PLANE_R, PLANE_R_MINUS_G, PLANE_G_MINUS_B},  // 11
    {PLANE_G, PLANE_R_MINUS_G, PLANE_G_MINUS_B},  // 12
    {PLANE_B, PLANE_R_MINUS_G, PLANE_G_MINUS_B},  // 13
    {PLANE_R, PLANE_R_MINUS_B, PLANE_G_MINUS_B},  // 14
    {PLANE_G, PLANE_R_MINUS_B, PLANE_G_MINUS_B},  // 15
    {PLANE_B, PLANE_R_MINUS_B, PLANE_G_MINUS_B},  // 16
};

// Takes the smaller of two sufficient sizes: more slots than there are symbols in total, or at
// least twice the alphabet. For 1000 symbols up to 20 that is min(10, 6) = 6, or 64 slots for at
// most 21 distinct symbols. The zero case keeps highbit from being asked about 0.
uint32_t minimum_table_log(uint32_t total, uint32_t max_symbol) noexcept {
    const uint32_t from_total = highbit(total) + 1;
    const uint32_t from_alphabet = max_symbol == 0 ? 2 : highbit(max_symbol) + 2;
    return from_total < from_alphabet ? from_total : from_alphabet;
}

// For n = 1000 and cap 11 the accuracy limit is 9 - 2 = 7. With symbols up to 20 the minimum is 6
// and the log stays 7; with symbols up to 200 the minimum is 9 and wins.
uint32_t choose_table_log(uint32_t n, uint32_t max_symbol, uint32_t cap) noexcept {
    uint32_t t = cap;
    // For n <= 4 this wraps to a huge value and sets no accuracy cap.
    const uint32_t accuracy = highbit(n - 1) - 2;
    if (accuracy < t) t = accuracy;
    // Applied after the accuracy limit because room for every symbol matters more than a small
    // table.
    const uint32_t needed = minimum_table_log(n, max_symbol);
    if (needed > t) t = needed;
    if (t < MIN_TABLE_LOG) t = MIN_TABLE_LOG;
    if (t > MAX_TABLE_LOG) t = MAX_TABLE_LOG;
    return t;
}

// 450 gives 200 and 250, while 550 gives 200, 200 and 150. The list has room for any n up to
// 65535, which gives 327 + 1 = 328 pieces.
PieceList split_extent(uint32_t n) noexcept {
    PieceList pieces;
    const uint32_t q = n / PIECE_LENGTH;
    const uint32_t r = n % PIECE_LENGTH;
    // Below 200 there is no earlier piece to merge into, so even a short extent stands alone; 0
    // gives one piece of length 0.
    if (q == 0) {
        pieces.count = 1;
        pieces.length[0] = static_cast<uint16_t>(n);
        return pieces;
    }
    const uint32_t count = r <= MERGE_LIMIT ? q : q + 1;
    for (uint32_t i = 0; i < count; ++i) pieces.length[i] = PIECE_LENGTH;
    // Overwrites the last 200 set by the loop; a remainder of 0 leaves it at 200.
    pieces.length[count - 1] = static_cast<uint16_t>(r <= MERGE_LIMIT ? PIECE_LENGTH + r : r);
    pieces.count = count;
    return pieces;
}

// Zero sides are tested before large ones, so an image with both gives invalid_image.
Status validate_image_info(const ImageInfo& info) noexcept {
    if (info.channels == 0 || info.channels > MAX_CHANNELS) return Status::invalid_image;
    if (info.width == 0 || info.height == 0) return Status::invalid_image;
    if (info.width > MAX_IMAGE_SIDE || info.height > MAX_IMAGE_SIDE) return Status::image_too_large;
    return Status::ok;
}

bool has_pnm_magic(const ImageInfo& info) noexcept {
    return (info.channels == 1 || info.channels == 3) && info.width >= MIN_IMAGE_SIDE &&
           info.height >= MIN_IMAGE_SIDE;
}

const char* header_magic(const ImageInfo& info) noexcept {
    static const char* const small_or_alpha[MAX_CHANNELS + 1] = {"T0", "T1", "T2", "T3", "T4"};
    if (has_pnm_magic(info)) return info.channels == 3 ? "P6" : "P5";
    // A channel count out of range maps to "T0", which channels_of_magic refuses, and keeps the
    // index inside the array.
    return small_or_alpha[info.channels <= MAX_CHANNELS ? info.channels : 0];
}

// Sides are stored as they are, not minus one as in layout 2, and store_le16 keeps 16 bits, so the
// image must have been validated before.
void write_file_header(const ImageInfo& info, uint8_t out[FILE_HEADER_BYTES]) noexcept {
    std::memcpy(out, FILE_SIGNATURE, FILE_SIGNATURE_BYTES);
    std::memcpy(out + 11, header_magic(info), 2);
    store_le16(out + 13, info.width);
    store_le16(out + 15, info.height);
}

// The channel count a magic names, 0 for none.
static uint32_t channels_of_magic(uint8_t first, uint8_t second) noexcept {
    if (first == 'P') return second == '5' ? 1 : second == '6' ? 3 : 0;
    if (first == 'T' && second >= '1' && second <= '4') return uint32_t(second - '0');
    return 0;
}

// The signature is judged before the length, so a foreign file of any size is not_tovra_file.
Status read_file_header(const uint8_t* data, size_t size, ImageInfo& info) noexcept {
    if (size < FILE_SIGNATURE_BYTES || std::memcmp(data, FILE_SIGNATURE, FILE_SIGNATURE_BYTES) != 0)
        return Status::not_tovra_file;
    if (size < FILE_HEADER_BYTES) return Status::truncated_file;
    ImageInfo read;
    read.maxval = 255;
    read.channels = channels_of_magic(data[11], data[12]);
    read.width = load_le16(data + 13);
    read.height = load_le16(data + 15);
    if (read.channels == 0) return Status::bad_file_header;
    // `info` is filled before the last two checks, so its contents count only when the result is
    // ok.
    info = read;
    if (validate_image_info(read) != Status::ok) return Status::bad_file_header;
    // Every image has exactly one magic: the one the writer gives it.
    return std::memcmp(data + 11, header_magic(read), 2) == 0 ? Status::ok
                                                              : Status::bad_file_header;
}

// A stored chunk of a w x h tile takes 4 header bytes and 2 x (w*h - 1) symbol bytes, or 2*w*h +
// 2, within the 3 spare bytes allowed per chunk. A colour strip of 200 rows by 450 columns has 2
// tiles, so the limit is 540,000 + 18 bytes.
size_t max_strip_length(uint32_t width, uint32_t rows, uint32_t channels) noexcept {
    const size_t tiles = split_extent(width).count;
    return 2 * size_t(rows) * width * channels + 3 * tiles * channels;
}

}  // namespace tovra
