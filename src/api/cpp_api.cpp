// The C++ entry points: thin functions over the coders in src/parallel, which
// they call once the caller's arguments and limits are checked and the thread
// count is capped at what the machine can run.
#include <cstring>
#include <limits>

#include "format/format.hpp"
#include "parallel/parallel_coder.hpp"
#include "parallel/thread_limit.hpp"
#include "tiling/image_decoder.hpp"
#include "tiling/tiling.hpp"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

bool overlap(const void* a, size_t a_bytes, const void* b, size_t b_bytes) {
    if (a == nullptr || b == nullptr || a_bytes == 0 || b_bytes == 0) return false;
    const uintptr_t a_start = reinterpret_cast<uintptr_t>(a);
    const uintptr_t b_start = reinterpret_cast<uintptr_t>(b);
    return a_start < b_start + b_bytes && b_start < a_start + a_bytes;
}

EncodeOptions capped(const EncodeOptions& options) {
    EncodeOptions run = options;
    run.threads = usable_threads(options.threads);
    return run;
}

DecodeOptions capped(const DecodeOptions& options) {
    DecodeOptions run = options;
    run.threads = usable_threads(options.threads);
    return run;
}

bool over_limit(const ImageInfo& info, const DecodeOptions& options) {
    return options.max_pixels != 0 && uint64_t(info.width) * info.height > options.max_pixels;
}

// The bytes a strided image takes: (rows - 1) x stride + row_bytes, or 0 when
// that does not fit a size_t.
size_t strided_bytes(size_t row_bytes, size_t stride, uint32_t rows) {
    const size_t gaps = rows - 1;
    if (stride != 0 && gaps > (std::numeric_limits<size_t>::max() - row_bytes) / stride) return 0;
    return gaps * stride + row_bytes;
}

}  // namespace

const char* version() noexcept {
    return TOVRA_VERSION_STRING;
}

Status read_info(const uint8_t* data, size_t size, ImageInfo& info) noexcept {
    return read_file_header(data, size, info);
}

// The format's own limits make the worst case: the file header, then per
// strip its length field and the largest payload a strip of its rows may
// hold. Summed in 64 bits: 65535 x 65535 x 3 gives about 25.8 GB.
size_t encode_bound(const ImageInfo& info) noexcept {
    if (validate_image_info(info) != Status::ok) return 0;
    const PieceList strips = split_extent(info.height);
    uint64_t bound = FILE_HEADER_BYTES;
    for (uint32_t s = 0; s < strips.count; ++s)
        bound += STRIP_LENGTH_BYTES + max_strip_length(info.width, strips.length[s], info.channels);
    if (bound > std::numeric_limits<size_t>::max()) return 0;
    return static_cast<size_t>(bound);
}

Status encode_image(const ImageInfo& info, const uint8_t* samples, size_t sample_bytes,
                    std::vector<uint8_t>& out, const EncodeOptions& options) {
    const Status valid = validate_image_info(info);
    if (valid != Status::ok) return valid;
    const size_t image_bytes = strip_sample_bytes(info, info.height);
    const size_t read_bytes = sample_bytes < image_bytes ? sample_bytes : image_bytes;
    if (overlap(samples, read_bytes, out.data(), out.capacity())) return Status::invalid_argument;
    return team_encode_image(info, samples, sample_bytes, out, capped(options));
}

Status encode_stream(const ImageInfo& info, ByteSource& samples, ByteSink& out,
                     const EncodeOptions& options) {
    return team_encode_stream(info, samples, out, capped(options));
}

Status decode_image(DecodeSession& session, const uint8_t* data, size_t size, ImageInfo& info,
                    std::vector<uint8_t>& samples, const DecodeOptions& options) {
    if (overlap(data, size, samples.data(), samples.capacity())) return Status::invalid_argument;
    samples.clear();
    const Status header = read_file_header(data, size, info);
    if (header != Status::ok) return header;
    if (over_limit(info, options)) return Status::limit_exceeded;
    return team_decode_image(session.memory(), data, size, info, samples, capped(options));
}

Status decode_image(const uint8_t* data, size_t size, ImageInfo& info,
                    std::vector<uint8_t>& samples, const DecodeOptions& options) {
    DecodeSession session;
    return decode_image(session, data, size, info, samples, options);
}

Status decode_image(DecodeSession& session, const uint8_t* data, size_t size, ImageInfo& info,
                    uint8_t* samples, size_t row_stride, size_t capacity,
                    const DecodeOptions& options) {
    if (samples == nullptr || (data == nullptr && size != 0)) return Status::invalid_argument;
    const Status header = read_file_header(data, size, info);
    if (header != Status::ok) return header;
    if (over_limit(info, options)) return Status::limit_exceeded;
    const size_t row_bytes = strip_sample_bytes(info, 1);
    const size_t stride = row_stride == 0 ? row_bytes : row_stride;
    const size_t needed = strided_bytes(row_bytes, stride, info.height);
    if (stride < row_bytes || needed == 0 || needed > capacity) return Status::output_too_small;
    if (overlap(data, size, samples, needed)) return Status::invalid_argument;
    return team_decode_into(session.memory(), data, size, info, samples, stride, capped(options));
}

Status decode_image(const uint8_t* data, size_t size, ImageInfo& info, uint8_t* samples,
                    size_t row_stride, size_t capacity, const DecodeOptions& options) {
    DecodeSession session;
    return decode_image(session, data, size, info, samples, row_stride, capacity, options);
}

Status read_stream_header(ByteSource& in, ImageInfo& info) {
    uint8_t header[FILE_HEADER_BYTES];
    size_t got = 0;
    const Status s = in.read(header, sizeof header, got);
    if (s != Status::ok) return s;
    return read_file_header(header, got, info);
}

Status decode_stream(DecodeSession& session, ByteSource& in, const ImageInfo& info, ByteSink& out,
                     const DecodeOptions& options) {
    if (over_limit(info, options)) return Status::limit_exceeded;
    return team_decode_stream(session.memory(), in, info, out, capped(options));
}

Status decode_stream(ByteSource& in, const ImageInfo& info, ByteSink& out,
                     const DecodeOptions& options) {
    DecodeSession session;
    return decode_stream(session, in, info, out, options);
}

}  // namespace tovra
