// Deep samples (9..16 bits per sample): the layout 2 files whose header says
// more than 8 bits, coded strip by strip on the calling thread.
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

#include "format/file_header.hpp"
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

// Codes the image read from `samples` (row after row, native uint16) into a
// complete file written to `out`, with the metadata blocks given. Errors:
// invalid_image (also for a sample above maxval), invalid_argument or
// metadata_not_held (a block set_metadata_blocks refuses), input_truncated, out_of_memory, and the
// source's and sink's.
Status deep_encode(const ImageInfo& info, ByteSource& samples, ByteSink& out,
                   const Metadata& metadata = {}) noexcept;

// The same for samples in memory, row after row, all of them there: coded
// where they lie.
Status deep_encode_memory(const ImageInfo& info, const uint8_t* samples, ByteSink& out,
                          const Metadata& metadata = {}) noexcept;

// Decodes the strips and the checksum that follow a deep file's header (its
// blocks' bytes already read) into rows written to `out`; trailing_bytes
// when the input goes on, bad_checksum when the samples differ from it.
// With `canonical`, each strip is coded again from its samples and a record
// that differs is not_canonical (DecodeOptions::canonical).
Status deep_decode(const FileHeader& header, ByteSource& in, ByteSink& out,
                   bool canonical) noexcept;

// The same for a file in memory: rows of `stride` bytes at `samples`. Every
// field of a header has one form, and the blocks are the caller's, so any
// header the reader takes is the one the encoder writes.
Status deep_decode_into(const FileHeader& header, const uint8_t* data, size_t size,
                        uint8_t* samples, size_t stride, bool canonical) noexcept;

// Reads a whole header of either layout from a stream, blocks included; with
// `bytes`, hands out the header's bytes there.
Status read_stream_file_header(ByteSource& in, FileHeader& header,
                               std::vector<uint8_t>* bytes = nullptr) noexcept;

}  // namespace tovra
