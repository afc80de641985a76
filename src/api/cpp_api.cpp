// The C++ entry points: thin functions over the coders in src/parallel, which
// they call once the caller's arguments and limits are checked and the thread
// count is capped at what the machine can run.
#include <cstring>
#include <limits>
#include <new>

#include "format/file_header.hpp"
#include "format/format.hpp"
#include "parallel/deep_parallel.hpp"
#include "parallel/parallel_coder.hpp"
#include "parallel/thread_limit.hpp"
#include "tiling/deep_codec.hpp"
#include "tiling/image_decoder.hpp"
#include "tiling/tiling.hpp"
#include "tiling/tool_savings.hpp"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

// Treats the buffers as half-open ranges, so two that only touch do not overlap: with a at
// 100..110 and b at 110..120, 110 < 110 is false. Null or empty buffers never overlap, which lets
// a vector without storage pass. The addresses are compared as integers because ordering pointers
// into different objects with < is unspecified.
bool overlap(const void* a, size_t a_bytes, const void* b, size_t b_bytes) {
    if (a == nullptr || b == nullptr || a_bytes == 0 || b_bytes == 0) return false;
    const uintptr_t a_start = reinterpret_cast<uintptr_t>(a);
    const uintptr_t b_start = reinterpret_cast<uintptr_t>(b);
    return a_start < b_start + b_bytes && b_start < a_start + a_bytes;
}

// Works on a copy, so the caller's options stay as given and only the thread count differs.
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

// A max_pixels of 0 means no limit, and an image of exactly max_pixels passes: with a limit of
// 1000000, 1000 x 1000 is accepted and 1001 x 1000 refused. Channels do not count. The cast comes
// before the product so that it is formed in 64 bits.
bool over_limit(const ImageInfo& info, const DecodeOptions& options) {
    return options.max_pixels != 0 && uint64_t(info.width) * info.height > options.max_pixels;
}

// The bytes a strided image takes: (rows - 1) x stride + row_bytes, or 0 when
// that does not fit a size_t.
size_t strided_bytes(size_t row_bytes, size_t stride, uint32_t rows) {
    // The last row needs no padding after it, so 3 rows of 10 bytes at stride 16 take 2 x 16 + 10
    // = 42 bytes. `rows` must be at least 1, or the subtraction wraps.
    const size_t gaps = rows - 1;
    // The division asks whether the product and sum would fit without computing them; the test for
    // 0 keeps it from dividing by zero.
    if (stride != 0 && gaps > (std::numeric_limits<size_t>::max() - row_bytes) / stride) return 0;
    return gaps * stride + row_bytes;
}

// A vector that the deep coder appends a file to.
struct VectorSink final : ByteSink {
    // Held by reference, so the vector must outlive the sink.
    std::vector<uint8_t>& bytes;
    explicit VectorSink(std::vector<uint8_t>& out) : bytes(out) {}
    Status write(const uint8_t* src, size_t n) override {
        // `src` must not point into `bytes` itself: the insert may move the storage while it is
        // still being read.
        bytes.insert(bytes.end(), src, src + n);
        return Status::ok;
    }
};

// Whether the metadata can go into a file of the options' layout (ok), and
// then whether any block lies inside `out`'s storage, which the encode replaces.
Status check_metadata(const ImageInfo& info, const EncodeOptions& options,
                      const std::vector<uint8_t>& out) {
    FileHeader header;
    // A deep image is written in layout 2 whatever layout the options name, so its metadata is
    // judged by that layout's rules.
    header.layout = is_deep(info) ? LAYOUT_2 : options.layout;
    const Status held = set_metadata_blocks(header, options.metadata);
    if (held != Status::ok) return held;
    const Metadata& metadata = options.metadata;
    for (uint32_t kind = 0; kind < METADATA_KINDS; ++kind) {
        const MetadataBlock& block = metadata_block(metadata, kind);
        // Capacity rather than size, since the encode also writes into storage past the current
        // end.
        if (overlap(block.data, block.size, out.data(), out.capacity()))
            return Status::invalid_argument;
    }
    return Status::ok;
}

// The bytes the metadata blocks add to a header of `layout`; false when the
// header cannot hold them.
bool metadata_header_bytes(const ImageInfo& info, const EncodeOptions& options, size_t& bytes) {
    // Sizes the same header twice, with its blocks and with their lengths zeroed, and returns the
    // difference. That leaves the caller free to add the bytes to a bound that already counts the
    // plain header.
    FileHeader header;
    header.info = info;
    header.layout = is_deep(info) ? LAYOUT_2 : options.layout;
    if (set_metadata_blocks(header, options.metadata) != Status::ok) return false;
    const size_t with_blocks = file_header_bytes(header);
    for (uint32_t& length : header.block_bytes) length = 0;
    bytes = with_blocks - file_header_bytes(header);
    return true;
}

Status encode_deep_image(const ImageInfo& info, const uint8_t* samples, size_t sample_bytes,
                         std::vector<uint8_t>& out, const EncodeOptions& options) {
    // Must come first: the sizes worked out below rely on an info that has passed this check.
    const Status valid = check_deep_info(info);
    if (valid != Status::ok) return valid;
    const size_t image_bytes = deep_row_bytes(info) * info.height;
    if (samples == nullptr || sample_bytes < image_bytes) return Status::input_truncated;
    // Needed before the clear below, as appending the file would overwrite samples that are still
    // to be read.
    if (overlap(samples, image_bytes, out.data(), out.capacity())) return Status::invalid_argument;
    out.clear();
    // Half the worst case is only a starting size; the vector grows if the file turns out longer.
    out.reserve(deep_encode_bound(info) / 2);
    VectorSink sink(out);
    const Status status =
        team_deep_encode(info, samples, nullptr, sink, options.metadata, capped(options).threads);
    // Drops what was already appended, so a failed encode leaves no partial file behind.
    if (status != Status::ok) out.clear();
    return status;
}

}  // namespace

const char* version() noexcept {
    return TOVRA_VERSION_STRING;
}

Status read_info(const uint8_t* data, size_t size, ImageInfo& info) noexcept {
    // Null is accepted only together with size 0, which is left to the header reader to judge.
    if (data == nullptr && size != 0) return Status::invalid_argument;
    FileHeader header;
    const Status status = read_decodable_header(data, size, header);
    // On failure the caller's info keeps its earlier value.
    if (status == Status::ok) info = header.info;
    return status;
}

// The format's own limits make the worst case: the file header, then per
// strip its length field and the largest payload a strip of its rows may
// hold. Summed in 64 bits: 65535 x 65535 x 3 gives about 25.8 GB.
size_t encode_bound(const ImageInfo& info, const EncodeOptions& options) noexcept {
    size_t metadata_bytes = 0;
    // 0 stands for "no bound" throughout: metadata that does not fit, an invalid image, or a sum
    // too large for size_t.
    if (!metadata_header_bytes(info, options, metadata_bytes)) return 0;
    if (is_deep(info)) {
        // The deep bound leaves metadata out, so it is added here, after a test that the sum
        // cannot wrap.
        const size_t samples_bound = deep_encode_bound(info);
        return samples_bound == 0 ||
                       metadata_bytes > std::numeric_limits<size_t>::max() - samples_bound
                   ? 0
                   : samples_bound + metadata_bytes;
    }
    if (validate_image_info(info) != Status::ok) return 0;
    const PieceList strips = split_extent(info.height);
    FileHeader header;
    header.layout = options.layout;
    header.info = info;
    uint64_t bound = FILE_HEADER_BYTES;
    // Layout 2 replaces the starting value instead of adding to it, because its fixed part already
    // stands in for the plain file header.
    if (options.layout == LAYOUT_2)
        bound = layout_2_fixed_bytes(header) + TRAILER_BYTES + uint64_t(metadata_bytes);
    for (uint32_t s = 0; s < strips.count; ++s)
        bound += STRIP_LENGTH_BYTES + max_strip_length(info.width, strips.length[s], info.channels);
    // Matters where size_t is narrower than 64 bits: the cast below would otherwise cut the bound
    // short.
    if (bound > std::numeric_limits<size_t>::max()) return 0;
    return static_cast<size_t>(bound);
}

size_t encode_bound(const ImageInfo& info) noexcept {
    return encode_bound(info, EncodeOptions{});
}

Status encode_image(const ImageInfo& info, const uint8_t* samples, size_t sample_bytes,
                    std::vector<uint8_t>& out, const EncodeOptions& options) {
    // Runs before either path touches `out`, so refused metadata leaves the previous contents in
    // place.
    const Status metadata = check_metadata(info, options, out);
    if (metadata != Status::ok) return metadata;
    if (is_deep(info)) return encode_deep_image(info, samples, sample_bytes, out, options);
    const Status valid = validate_image_info(info);
    if (valid != Status::ok) return valid;
    const size_t image_bytes = strip_sample_bytes(info, info.height);
    // Only bytes the encoder may read are tested for overlap, so surplus samples past the image
    // may share storage with `out`. The caller's own count is still passed on below.
    const size_t read_bytes = sample_bytes < image_bytes ? sample_bytes : image_bytes;
    if (overlap(samples, read_bytes, out.data(), out.capacity())) return Status::invalid_argument;
    return team_encode_image(info, samples, sample_bytes, out, capped(options));
}

Status encode_stream(const ImageInfo& info, ByteSource& samples, ByteSink& out,
                     const EncodeOptions& options) {
    // The deep coder takes its samples from memory or from a source; here the pointer is null and
    // the source is given, the reverse of encode_deep_image.
    if (is_deep(info))
        return team_deep_encode(info, nullptr, &samples, out, options.metadata,
                                capped(options).threads);
    return team_encode_stream(info, samples, out, capped(options));
}

Status encode_image(const ImageInfo& info, const uint16_t* samples, size_t sample_count,
                    std::vector<uint8_t>& out, const EncodeOptions& options) {
    // A count whose double would wrap becomes 0 bytes, so that the wrapped, smaller size is never
    // taken for the real one. For a valid deep image, 0 bytes then yields input_truncated.
    const size_t bytes =
        sample_count > std::numeric_limits<size_t>::max() / 2 ? 0 : 2 * sample_count;
    return encode_image(info, reinterpret_cast<const uint8_t*>(samples), bytes, out, options);
}

Status decode_image(DecodeSession& session, const uint8_t* data, size_t size, ImageInfo& info,
                    std::vector<uint8_t>& samples, const DecodeOptions& options) {
    // Comes before the clear and tests the whole capacity, since the resize may reuse any of that
    // storage while the file is still being read.
    if (overlap(data, size, samples.data(), samples.capacity())) return Status::invalid_argument;
    samples.clear();
    FileHeader header;
    const Status read = read_decodable_header(data, size, header);
    if (read != Status::ok) return read;
    // Set before the limit is tested, so a caller that gets limit_exceeded can still see the
    // image's dimensions.
    info = header.info;
    if (over_limit(info, options)) return Status::limit_exceeded;
    if (!is_deep(info))
        return team_decode_image(session.memory(), data, size, info, samples, capped(options));
    try {
        // Allocates only after the limit check, so max_pixels also caps the memory a header can
        // demand here.
        samples.resize(deep_row_bytes(info) * info.height);
    } catch (const std::bad_alloc&) {
        return Status::out_of_memory;
    }
    return team_deep_decode_into(header, data, size, samples.data(), deep_row_bytes(info),
                                 options.canonical, capped(options).threads);
}

Status decode_image(const uint8_t* data, size_t size, ImageInfo& info,
                    std::vector<uint16_t>& samples, const DecodeOptions& options) {
    // Capacity counts 16-bit elements, hence the doubling to bytes.
    if (overlap(data, size, samples.data(), samples.capacity() * 2))
        return Status::invalid_argument;
    samples.clear();
    FileHeader header;
    const Status read = read_decodable_header(data, size, header);
    if (read != Status::ok) return read;
    info = header.info;
    if (over_limit(info, options)) return Status::limit_exceeded;
    // This overload serves deep images only; for others `info` is filled in and `samples` stays
    // empty.
    if (!is_deep(info)) return Status::invalid_argument;
    try {
        // Row bytes are halved because the vector is sized in 16-bit samples, while the decoder
        // below is given the stride in bytes.
        samples.resize(deep_row_bytes(info) / 2 * info.height);
    } catch (const std::bad_alloc&) {
        return Status::out_of_memory;
    }
    return team_deep_decode_into(header, data, size, reinterpret_cast<uint8_t*>(samples.data()),
                                 deep_row_bytes(info), options.canonical, capped(options).threads);
}

Status decode_image(const uint8_t* data, size_t size, ImageInfo& info,
                    std::vector<uint8_t>& samples, const DecodeOptions& options) {
    // The session lasts for this one call; a caller with many images can pass its own to the
    // overload above.
    DecodeSession session;
    return decode_image(session, data, size, info, samples, options);
}

Status decode_image(DecodeSession& session, const uint8_t* data, size_t size, ImageInfo& info,
                    uint8_t* samples, size_t row_stride, size_t capacity,
                    const DecodeOptions& options) {
    if (samples == nullptr || (data == nullptr && size != 0)) return Status::invalid_argument;
    FileHeader header;
    const Status read = read_decodable_header(data, size, header);
    if (read != Status::ok) return read;
    info = header.info;
    if (over_limit(info, options)) return Status::limit_exceeded;
    const size_t row_bytes = is_deep(info) ? deep_row_bytes(info) : strip_sample_bytes(info, 1);
    // A stride of 0 means rows packed without gaps.
    const size_t stride = row_stride == 0 ? row_bytes : row_stride;
    const size_t needed = strided_bytes(row_bytes, stride, info.height);
    // A stride shorter than a row would make rows overwrite each other, and a `needed` of 0 means
    // the size did not fit a size_t. Nothing has been written to `samples` by this point.
    if (stride < row_bytes || needed == 0 || needed > capacity) return Status::output_too_small;
    // The range includes the gaps between rows, so the file may not lie in the padding either.
    if (overlap(data, size, samples, needed)) return Status::invalid_argument;
    if (is_deep(info))
        return team_deep_decode_into(header, data, size, samples, stride, options.canonical,
                                     capped(options).threads);
    return team_decode_into(session.memory(), data, size, info, samples, stride, capped(options));
}

Status decode_image(const uint8_t* data, size_t size, ImageInfo& info, uint8_t* samples,
                    size_t row_stride, size_t capacity, const DecodeOptions& options) {
    DecodeSession session;
    return decode_image(session, data, size, info, samples, row_stride, capacity, options);
}

Status read_metadata(const uint8_t* data, size_t size, Metadata& metadata) noexcept {
    if (data == nullptr && size != 0) return Status::invalid_argument;
    FileHeader header;
    const Status status = read_decodable_header(data, size, header);
    // On failure the caller's metadata is left as it was.
    if (status == Status::ok) metadata = metadata_of(header, data);
    return status;
}

Status measure_tools(const uint8_t* data, size_t size, ToolSavings& savings,
                     const DecodeOptions& options) {
    // Reset first, so a failure or a file without tools reports empty savings rather than an
    // earlier call's.
    savings = ToolSavings{};
    ImageInfo info;
    std::vector<uint8_t> samples;
    const Status decoded = decode_image(data, size, info, samples, options);
    // A file that decodes but has nothing to measure returns ok here, since `decoded` is then ok.
    if (decoded != Status::ok || info.layout != LAYOUT_2 || info.tools == 0 || is_deep(info))
        return decoded;
    std::unique_ptr<CanonicalWorkspace> ws;
    try {
        // One workspace serves all tiles of the loop below.
        ws = std::make_unique<CanonicalWorkspace>();
    } catch (const std::bad_alloc&) {
        return Status::out_of_memory;
    }
    const PieceList strips = split_extent(info.height), tiles = split_extent(info.width);
    const size_t stride = size_t(info.width) * info.channels;
    for (uint32_t s = 0; s < strips.count; ++s)
        for (uint32_t t = 0; t < tiles.count; ++t) {
            // Pieces start at multiples of PIECE_LENGTH; s steps down whole rows and t steps
            // across pixels. Only the lengths passed on vary, so a shorter last piece stays inside
            // the image.
            const uint8_t* tile = samples.data() + size_t(s) * PIECE_LENGTH * stride +
                                  size_t(t) * PIECE_LENGTH * info.channels;
            add_tool_savings(tile, stride, tiles.length[t], strips.length[s], info.channels,
                             info.tools, *ws, savings);
        }
    return Status::ok;
}

// Shared by both read_stream_header overloads; `bytes` is null when the caller does not want the
// header's raw bytes.
static Status read_stream_header_into(ByteSource& in, ImageInfo& info,
                                      std::vector<uint8_t>* bytes) {
    FileHeader header;
    const Status read = read_stream_file_header(in, header, bytes);
    if (read != Status::ok) return read;
    if (!tools_decoded(header)) return Status::bad_file_header;
    info = header.info;
    // Depth and maxval are copied into the info because decode_stream receives only that, and
    // rebuilds a deep header from it.
    info.bits_per_sample = header.bits_per_sample;
    info.maxval = header.maxval;
    return Status::ok;
}

Status read_stream_header(ByteSource& in, ImageInfo& info) {
    return read_stream_header_into(in, info, nullptr);
}

Status read_stream_header(ByteSource& in, ImageInfo& info, std::vector<uint8_t>& header) {
    header.clear();
    return read_stream_header_into(in, info, &header);
}

Status decode_stream(DecodeSession& session, ByteSource& in, const ImageInfo& info, ByteSink& out,
                     const DecodeOptions& options) {
    // Reads no header itself: `info` has to describe the samples that follow in `in`, as
    // read_stream_header leaves it.
    if (over_limit(info, options)) return Status::limit_exceeded;
    if (is_deep(info)) {
        // The info comes from the caller, not from a header parsed here, so it is checked before a
        // header is built from it; whatever the check reports becomes invalid_argument.
        if (check_deep_info(info) != Status::ok) return Status::invalid_argument;
        return team_deep_decode_stream(deep_file_header(info), in, out, options.canonical,
                                       capped(options).threads);
    }
    return team_decode_stream(session.memory(), in, info, out, capped(options));
}

Status decode_stream(ByteSource& in, const ImageInfo& info, ByteSink& out,
                     const DecodeOptions& options) {
    DecodeSession session;
    return decode_stream(session, in, info, out, options);
}

}  // namespace tovra
