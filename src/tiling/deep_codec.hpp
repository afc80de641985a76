// Deep samples (9..16 bits per sample): the layout 2 files whose header says
// more than 8 bits, and the coding of their strips (shared among threads by
// parallel/deep_parallel.hpp).
//
//   File        := layout 2 header (bits, maxval), StripRecord*, Adler-32 u32
//   StripRecord := length u32, then the deep chunks of the strip's tiles, left
//                  to right: 1 (gray) or 3 (colour, the tile's colour mode's
//                  planes in its order) and then 1 more for alpha
//
// Each tile's colour samples, and apart from them its alpha samples, lose
// their common low zero bits before they are coded (the chunks' shift), so
// that 12-bit values stored in the top of 16 cost what they cost unshifted.
// The checksum is that of the samples as little-endian 16-bit words, row
// after row. Samples are handed in and out as native-order uint16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "entropy/stream_arrays.hpp"
#include "format/file_header.hpp"
#include "plane/deep_plane.hpp"
#include "tiling/tiling.hpp"
#include "tovra/tovra.hpp"

namespace tovra {

// Whether an image description asks for deep samples (bits_per_sample > 8).
inline bool is_deep(const ImageInfo& info) {
    return info.bits_per_sample != 8;
}

// The maxval a description means: its own, or 2^bits - 1 when 0.
uint32_t effective_maxval(const ImageInfo& info) noexcept;

// Checks a deep description: a valid image, 9..16 bits, maxval 0 or one that
// needs exactly those bits (invalid_image otherwise).
Status check_deep_info(const ImageInfo& info) noexcept;

// The bytes of `rows` rows of samples, 2 per sample.
inline size_t deep_row_bytes(const ImageInfo& info) {
    return size_t(info.width) * info.channels * 2;
}

// The largest deep file of this description; 0 when it is not one.
size_t deep_encode_bound(const ImageInfo& info) noexcept;

// One coder's working memory for deep tiles: the seven planes a colour tile
// can be coded from, then alpha, and the plane coder's own.
struct DeepWorkspace {
    int32_t planes[PLANE_ID_COUNT + 1][PLANE_CELLS];
    DeepPlaneWorkspace plane;
};

// The layout 2 header of a deep description.
FileHeader deep_file_header(const ImageInfo& info) noexcept;

// Checks the description and the metadata, then writes the file's header and
// its blocks to `out`; `header` is the file's. Errors: those of
// check_deep_info and set_metadata_blocks, and the sink's.
Status write_deep_file_head(const ImageInfo& info, const Metadata& metadata, ByteSink& out,
                            FileHeader& header) noexcept;

// The longest payload a strip record of `rows` rows may have, and the room
// its writer needs (the payload plus the chunks' slack), length field apart.
size_t max_deep_strip_length(const ImageInfo& info, uint32_t rows) noexcept;
size_t deep_strip_room(const ImageInfo& info, uint32_t rows) noexcept;

// Codes a strip's rows (stride bytes apart, native uint16) into a strip
// record at `out` (STRIP_LENGTH_BYTES + deep_strip_room bytes of room);
// returns its bytes, 0 for a sample above maxval.
size_t encode_deep_strip(const ImageInfo& info, const uint8_t* rows, size_t stride,
                         uint32_t strip_rows, uint32_t maxval, DeepWorkspace& ws,
                         uint8_t* out) noexcept;

// The room tiles first .. first + count - 1 of a strip of `rows` rows need,
// and their chunks coded at `out` (the strip's rows at `rows`, stride bytes
// apart): their bytes, 0 for a sample above maxval. A strip's tiles coded in
// runs and joined in order are encode_deep_strip's payload.
size_t deep_tiles_room(const ImageInfo& info, uint32_t first, uint32_t count,
                       uint32_t rows) noexcept;
size_t encode_deep_tiles(const ImageInfo& info, const uint8_t* rows, size_t stride,
                         uint32_t strip_rows, uint32_t first, uint32_t count, uint32_t maxval,
                         DeepWorkspace& ws, uint8_t* out) noexcept;

// Decodes a strip record's `length` bytes of chunks into rows `stride`
// bytes apart: bad_strip_length when the chunks do not fill it exactly, or
// the first bad chunk's status.
Status decode_deep_strip(const ImageInfo& info, const uint8_t* chunks, size_t length,
                         uint32_t strip_rows, uint32_t maxval, DeepWorkspace& ws, uint8_t* rows,
                         size_t stride) noexcept;

// The canonical check of a decoded strip: whether encode_deep_strip makes of
// its rows the record's chunks, with `record` as its room.
bool deep_strip_is_canonical(const ImageInfo& info, const uint8_t* chunks, size_t length,
                             const uint8_t* rows, size_t stride, uint32_t strip_rows,
                             uint32_t maxval, DeepWorkspace& ws, uint8_t* record) noexcept;

// The Adler-32 of a strip's rows (stride bytes apart) as little-endian
// 16-bit words, started from ADLER_START.
uint32_t deep_strip_adler32(const uint8_t* rows, size_t row_bytes, size_t stride,
                            uint32_t strip_rows) noexcept;

// Reads a whole header of either layout from a stream, blocks included; with
// `bytes`, hands out the header's bytes there.
Status read_stream_file_header(ByteSource& in, FileHeader& header,
                               std::vector<uint8_t>* bytes = nullptr) noexcept;

}  // namespace tovra
