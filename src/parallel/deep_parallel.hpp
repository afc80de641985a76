// Deep samples (tiling/deep_codec.hpp) on a team of threads, through the
// strip pipeline. The leader opens strips in file order (reads or locates
// their samples or records and checks their length fields) and closes them in
// file order, joining the strips' checksums from their lengths and writing
// their bytes; the members code the work items between. An encode's items
// are a strip's tiles, each coded into its own region of the strip's record,
// and one that takes the strip's checksum; a decode's item is a whole strip,
// since a chunk's raw bits end where its tokens say and a strip's tiles are
// only found by decoding them. So the file, the samples and a damaged file's
// status (that of its first bad strip) are the same at every thread count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/file_header.hpp"
#include "tovra/tovra.hpp"

namespace tovra {

// The whole file written to `out`, the samples (native uint16, row after row)
// at `samples` in memory or else read from `source`, on up to `threads`
// threads (0: one per CPU). Errors: invalid_image (also for a sample above
// maxval), invalid_argument or metadata_not_held (a block set_metadata_blocks
// refuses), input_truncated, out_of_memory, and the source's and sink's.
Status team_deep_encode(const ImageInfo& info, const uint8_t* samples, ByteSource* source,
                        ByteSink& out, const Metadata& metadata, unsigned threads) noexcept;

// Decodes the strips and the checksum that follow a deep file's header in
// memory (data .. data + size, the header's `bytes` first) into rows of
// `stride` bytes at `samples`; trailing_bytes when the file goes on,
// bad_checksum when the samples differ from it. With `canonical`, each strip
// is coded again from its samples and a record that differs is not_canonical.
Status team_deep_decode_into(const FileHeader& header, const uint8_t* data, size_t size,
                             uint8_t* samples, size_t stride, bool canonical,
                             unsigned threads) noexcept;

// The same for the strips that follow a header read from a stream, the rows
// written to `out` strip by strip in file order.
Status team_deep_decode_stream(const FileHeader& header, ByteSource& in, ByteSink& out,
                               bool canonical, unsigned threads) noexcept;

}  // namespace tovra
