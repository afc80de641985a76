// The image coder on a team of threads: strips and tiles coded in parallel,
// joined in file order, the same bytes for every thread count. Behind the
// public encode_image / decode_image, and the
// streaming form for files, whose memory is bounded by (threads + 2) strips
// plus a workspace per thread, whatever the image height:
//
//   // encode: the PNM header already read, `in` at the first sample
//   Status s = encode_stream(info, in, out, EncodeOptions{threads});
//
//   // decode: the 17-byte file header first, then the image's own header, then the rest
//   ImageInfo info;
//   Status s = read_stream_header(in, info);
//   if (s == Status::ok) s = write_pnm_header(out, info);     // the caller's own
//   if (s == Status::ok) s = decode_stream(in, info, out, DecodeOptions{threads});
//
// where `in` is a ByteSource and `out` a ByteSink (parallel/byte_stream.hpp)
// over the caller's files. Reads and writes happen on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "parallel/byte_stream.hpp"
#include "tovra/tovra.hpp"

namespace tovra {

// Codes width x height x channels samples read from `samples`, row after row,
// into a complete compressed file written to `out`. Errors as encode_image,
// input_truncated when the input ends early, and the source's and sink's own.
Status encode_stream(const ImageInfo& info, ByteSource& samples, ByteSink& out,
                     const EncodeOptions& options);

// Reads and checks the 17-byte file header: not_tovra_file, truncated_file,
// bad_file_header or a read error.
Status read_stream_header(ByteSource& in, ImageInfo& info);

// Decodes the strip records that follow the header into width x height x
// channels samples written to `out`, checking everything decode_image checks,
// with the same status for every thread count; trailing_bytes when the input
// goes on after the last strip. Samples are written strip by strip in order;
// after an error, the strips before the bad one have been written.
Status decode_stream(ByteSource& in, const ImageInfo& info, ByteSink& out,
                     const DecodeOptions& options);

// Working memory of decode calls kept from one call to the next: the workspaces
// of the threads, allocated when a first tile is decoded, and the scratch of a
// strip that fails. A fuzz target or a server decoding many small files keeps
// one per thread and so allocates nothing after the first calls:
//
//   static DecodeSession session;   // one per thread that decodes
//   static std::vector<uint8_t> samples;
//   Status s = decode_image(session, data, size, info, samples, DecodeOptions{});
class DecodeSession {
  public:
    DecodeSession();
    ~DecodeSession();
    DecodeSession(const DecodeSession&) = delete;
    DecodeSession& operator=(const DecodeSession&) = delete;

    struct Memory;
    std::unique_ptr<Memory> memory;
};

// decode_image with the session's memory.
Status decode_image(DecodeSession& session, const uint8_t* data, size_t size, ImageInfo& info,
                    std::vector<uint8_t>& samples, const DecodeOptions& options);

}  // namespace tovra
