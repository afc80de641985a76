// The image coder on a team of threads: strips and tiles coded in parallel,
// joined in file order, the same bytes for every thread count. The engines
// behind the public entry points (src/api), which check the options first;
// the streaming forms' memory is bounded by (threads + 2) strips plus a
// workspace per thread, whatever the image height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tovra/tovra.hpp"

namespace tovra {

// encode_image: the whole file appended to `out`.
Status team_encode_image(const ImageInfo& info, const uint8_t* samples, size_t sample_bytes,
                         std::vector<uint8_t>& out, const EncodeOptions& options);

// encode_stream: the header, then strip record after strip record, written to `out`.
Status team_encode_stream(const ImageInfo& info, ByteSource& samples, ByteSink& out,
                          const EncodeOptions& options);

// decode_image with the session's memory.
Status team_decode_image(DecodeSession::Memory& memory, const uint8_t* data, size_t size,
                         ImageInfo& info, std::vector<uint8_t>& samples,
                         const DecodeOptions& options);

// decode_image into the caller's memory with the session's memory: row y at
// samples + y x row_stride (at least width x channels, the memory checked by
// the caller), each tile decoded where it lies, nothing written between rows.
Status team_decode_into(DecodeSession::Memory& memory, const uint8_t* data, size_t size,
                        ImageInfo& info, uint8_t* samples, size_t row_stride,
                        const DecodeOptions& options);

// decode_stream with the session's memory: the strip records after the header.
Status team_decode_stream(DecodeSession::Memory& memory, ByteSource& in, const ImageInfo& info,
                          ByteSink& out, const DecodeOptions& options);

}  // namespace tovra
