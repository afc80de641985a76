// The C++ entry points: thin functions over the coders in src/parallel, which
// they call after checking what the caller asked for.
#include "format/format.hpp"
#include "parallel/parallel_coder.hpp"
#include "tovra/tovra.hpp"

namespace tovra {

#define TOVRA_STRINGIFY_(x) #x
#define TOVRA_STRINGIFY(x) TOVRA_STRINGIFY_(x)

const char* version() noexcept {
    return TOVRA_STRINGIFY(TOVRA_VERSION_MAJOR) "." TOVRA_STRINGIFY(
        TOVRA_VERSION_MINOR) "." TOVRA_STRINGIFY(TOVRA_VERSION_PATCH);
}

Status read_info(const uint8_t* data, size_t size, ImageInfo& info) noexcept {
    return read_file_header(data, size, info);
}

Status encode_image(const ImageInfo& info, const uint8_t* samples, size_t sample_bytes,
                    std::vector<uint8_t>& out, const EncodeOptions& options) {
    return team_encode_image(info, samples, sample_bytes, out, options);
}

Status encode_stream(const ImageInfo& info, ByteSource& samples, ByteSink& out,
                     const EncodeOptions& options) {
    return team_encode_stream(info, samples, out, options);
}

Status decode_image(DecodeSession& session, const uint8_t* data, size_t size, ImageInfo& info,
                    std::vector<uint8_t>& samples, const DecodeOptions& options) {
    return team_decode_image(session.memory(), data, size, info, samples, options);
}

Status decode_image(const uint8_t* data, size_t size, ImageInfo& info,
                    std::vector<uint8_t>& samples, const DecodeOptions& options) {
    DecodeSession session;
    return decode_image(session, data, size, info, samples, options);
}

Status read_stream_header(ByteSource& in, ImageInfo& info) {
    uint8_t header[FILE_HEADER_BYTES];
    size_t got = 0;
    const Status s = in.read(header, sizeof header, got);
    if (s != Status::ok) return s;
    return read_file_header(header, got, info);
}

Status decode_stream(ByteSource& in, const ImageInfo& info, ByteSink& out,
                     const DecodeOptions& options) {
    DecodeSession session;
    return team_decode_stream(session.memory(), in, info, out, options);
}

}  // namespace tovra
