// The C interface: thin wrappers over the C++ entry points that keep every
// allocation and every exception on this side of the boundary.
#include <cstring>
#include <limits>

#include "format/file_header.hpp"
#include "format/format.hpp"
#include "tiling/deep_codec.hpp"
#include "tiling/image_decoder.hpp"
#include "tovra/tovra.h"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

// The C codes are tovra::Status values; a code added to one side without the
// other, or in between, stops the build here.
#define TOVRA_SAME_CODE(c_code, status) \
    static_assert((c_code) == static_cast<int>(Status::status), #c_code " drifted")
TOVRA_SAME_CODE(TOVRA_OK, ok);
TOVRA_SAME_CODE(TOVRA_IMAGE_TOO_LARGE, image_too_large);
TOVRA_SAME_CODE(TOVRA_INPUT_TRUNCATED, input_truncated);
TOVRA_SAME_CODE(TOVRA_INVALID_IMAGE, invalid_image);
TOVRA_SAME_CODE(TOVRA_INPUT_READ_FAILED, input_read_failed);
TOVRA_SAME_CODE(TOVRA_OUTPUT_WRITE_FAILED, output_write_failed);
TOVRA_SAME_CODE(TOVRA_OUT_OF_MEMORY, out_of_memory);
TOVRA_SAME_CODE(TOVRA_NOT_TOVRA_FILE, not_tovra_file);
TOVRA_SAME_CODE(TOVRA_BAD_FILE_HEADER, bad_file_header);
TOVRA_SAME_CODE(TOVRA_TRUNCATED_FILE, truncated_file);
TOVRA_SAME_CODE(TOVRA_BAD_STRIP_LENGTH, bad_strip_length);
TOVRA_SAME_CODE(TOVRA_BAD_CHUNK_HEADER, bad_chunk_header);
TOVRA_SAME_CODE(TOVRA_BAD_COUNT_HEADER, bad_count_header);
TOVRA_SAME_CODE(TOVRA_BAD_BITSTREAM, bad_bitstream);
TOVRA_SAME_CODE(TOVRA_BAD_SAMPLE, bad_sample);
TOVRA_SAME_CODE(TOVRA_TRAILING_BYTES, trailing_bytes);
TOVRA_SAME_CODE(TOVRA_STRIP_TOO_LONG, strip_too_long);
TOVRA_SAME_CODE(TOVRA_OUTPUT_TOO_SMALL, output_too_small);
TOVRA_SAME_CODE(TOVRA_INVALID_ARGUMENT, invalid_argument);
TOVRA_SAME_CODE(TOVRA_LIMIT_EXCEEDED, limit_exceeded);
TOVRA_SAME_CODE(TOVRA_BAD_CHECKSUM, bad_checksum);
TOVRA_SAME_CODE(TOVRA_NOT_CANONICAL, not_canonical);
TOVRA_SAME_CODE(TOVRA_METADATA_NOT_HELD, metadata_not_held);
#undef TOVRA_SAME_CODE

// A plain cast is enough because the assertions above tie each listed C code to the Status of the
// same value; no lookup table has to be kept in step.
int code(Status status) {
    return static_cast<int>(status);
}

// The calls without options (tovra_encode, tovra_encode_samples and their
// bounds) keep writing layout 1 for 8-bit samples: programs built on them
// rely on those bytes, readable by every reader of the format, and on files
// that fit the bound they were given. tovra_encode_with_options writes the
// library's default layout unless told otherwise.
constexpr uint32_t CALLS_WITHOUT_OPTIONS_LAYOUT = 1;

// Used by the bound functions, while tovra_encode_samples names the same layout constant itself.
// The two must agree: a bound computed for one layout says nothing about a file written in the
// other.
EncodeOptions calls_without_options() {
    EncodeOptions options;
    options.layout = CALLS_WITHOUT_OPTIONS_LAYOUT;
    return options;
}

// Checks the channel count alone and leaves info untouched when it returns false. The remaining
// fields are copied as given; when encoding, encode_into has them validated before they are used.
// The bound functions turn false into 0, the encoder into TOVRA_INVALID_IMAGE.
bool to_image_info(const tovra_sample_info& c_info, ImageInfo& info) {
    if (c_info.channels == 0 || c_info.channels > MAX_CHANNELS) return false;
    info.width = c_info.width;
    info.height = c_info.height;
    info.channels = c_info.channels;
    info.bits_per_sample = c_info.bits_per_sample;
    info.maxval = c_info.maxval;
    return true;
}

// Filled by position, so the order here has to follow the field order of the struct in tovra.h.
tovra_sample_info to_c_sample_info(const ImageInfo& info) {
    return tovra_sample_info{info.width, info.height, info.channels, info.bits_per_sample,
                             info.maxval};
}

// Drops the depth and maxval, which tovra_info has no room for. Callers therefore turn away files
// whose samples are not 8 bits before the result reaches the user.
tovra_info to_c_info(const ImageInfo& info) {
    return tovra_info{info.width, info.height, info.channels};
}

// The caller's output buffer; a write that does not fit is refused whole.
class BufferSink final : public ByteSink {
  public:
    // Borrows the buffer, which must outlive the sink. size_ starts at 0 and grows after a write
    // that fits, so size_ <= capacity_ holds throughout.
    BufferSink(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
    Status write(const uint8_t* src, size_t n) override {
        // Compares with the room left instead of adding size_ + n, which could wrap; the
        // subtraction cannot, as size_ <= capacity_. With capacity 100 and 90 bytes written, n =
        // 11 exceeds the 10 left: nothing is copied and size_ stays 90.
        if (n > capacity_ - size_) return Status::output_too_small;
        // memcpy must not be given a null pointer even for zero bytes, and an empty write may come
        // with one.
        if (n != 0) std::memcpy(out_ + size_, src, n);
        size_ += n;
        return Status::ok;
    }
    size_t size() const { return size_; }

  private:
    uint8_t* out_;
    size_t capacity_;
    size_t size_ = 0;
};

// Treats both ranges as half-open and compares them as integers, since ordering pointers into
// unrelated objects is not defined by the language. Ranges that merely touch do not overlap: 10
// bytes at 100 and 10 bytes at 110 give 110 < 110, false. With 11 bytes at 100 the test is 110 <
// 111, true. An empty range overlaps nothing, whatever its pointer.
bool overlap(const void* a, size_t a_bytes, const void* b, size_t b_bytes) {
    const uintptr_t a_start = reinterpret_cast<uintptr_t>(a);
    const uintptr_t b_start = reinterpret_cast<uintptr_t>(b);
    return a_bytes != 0 && b_bytes != 0 && a_start < b_start + b_bytes &&
           b_start < a_start + a_bytes;
}

// Passes on pointers and sizes, not the bytes, so the caller's blocks must stay in place and
// unchanged until the encoding call returns.
Metadata to_metadata(const tovra_metadata& c_metadata) {
    Metadata metadata;
    metadata.icc_profile = {c_metadata.icc_profile, c_metadata.icc_profile_size};
    metadata.exif = {c_metadata.exif, c_metadata.exif_size};
    metadata.xmp = {c_metadata.xmp, c_metadata.xmp_size};
    return metadata;
}

tovra_metadata to_c_metadata(const Metadata& metadata) {
    return tovra_metadata{metadata.icc_profile.data, metadata.icc_profile.size, metadata.exif.data,
                          metadata.exif.size,        metadata.xmp.data,         metadata.xmp.size};
}

// An absent block needs no test of its own: its size is 0, and overlap() answers false for that.
bool overlaps_any(const Metadata& metadata, const uint8_t* out, size_t out_capacity) {
    return overlap(metadata.icc_profile.data, metadata.icc_profile.size, out, out_capacity) ||
           overlap(metadata.exif.data, metadata.exif.size, out, out_capacity) ||
           overlap(metadata.xmp.data, metadata.xmp.size, out, out_capacity);
}

// The C options and metadata as EncodeOptions; false for a layout the
// format does not have, whatever the samples' depth.
bool to_encode_options(const tovra_encode_options* c_options, const tovra_metadata* c_metadata,
                       EncodeOptions& options) {
    // Null options leave the defaults of EncodeOptions in place, the layout included.
    if (c_options != nullptr) {
        if (c_options->layout > LAYOUT_2) return false;
        options.threads = c_options->threads;
        // Layout 0 asks for the library's default, so the value already in options is kept; a
        // caller who zero-initialises the struct gets the same layout as one who passes null.
        if (c_options->layout != 0) options.layout = c_options->layout;
    }
    if (c_metadata != nullptr) options.metadata = to_metadata(*c_metadata);
    return true;
}

}  // namespace
}  // namespace tovra

using tovra::Status;

extern "C" {

const char* tovra_version(void) {
    return tovra::version();
}

const char* tovra_status_message(int status) {
    return tovra::status_message(static_cast<Status>(status));
}

int tovra_read_info(const uint8_t* data, size_t size, tovra_info* info) {
    // A null pointer with size 0 is accepted as empty input and goes on to the library, which
    // answers with its own status. A null pointer with a size is a caller's mistake.
    if (info == nullptr || (data == nullptr && size != 0)) return TOVRA_INVALID_ARGUMENT;
    tovra::ImageInfo read;
    const Status status = tovra::read_info(data, size, read);
    // tovra_info cannot tell the caller about the depth. Samples above 8 bits take two bytes each,
    // so a 10 x 10 gray picture would need 200 bytes where the caller would reckon 100. Such files
    // are refused here and read through tovra_read_sample_info.
    if (status == Status::ok && read.bits_per_sample != 8) return TOVRA_BAD_FILE_HEADER;
    if (status == Status::ok) *info = tovra::to_c_info(read);
    return tovra::code(status);
}

int tovra_read_sample_info(const uint8_t* data, size_t size, tovra_sample_info* info) {
    if (info == nullptr || (data == nullptr && size != 0)) return TOVRA_INVALID_ARGUMENT;
    tovra::ImageInfo read;
    const Status status = tovra::read_info(data, size, read);
    // The header is read into a local first, so a failed call leaves the caller's struct as it
    // was.
    if (status == Status::ok) *info = tovra::to_c_sample_info(read);
    return tovra::code(status);
}

// The blocks are handed out as pointers with sizes and no copy is made here; the caller copies
// what it wants to keep beyond the life of the input.
int tovra_read_metadata(const uint8_t* data, size_t size, tovra_metadata* metadata) {
    if (metadata == nullptr || (data == nullptr && size != 0)) return TOVRA_INVALID_ARGUMENT;
    tovra::Metadata read;
    const Status status = tovra::read_metadata(data, size, read);
    if (status == Status::ok) *metadata = tovra::to_c_metadata(read);
    return tovra::code(status);
}

// 0 stands for failure: info is null or the channel count is out of range. The figure suits
// tovra_encode_samples, which writes the same layout.
size_t tovra_encode_samples_bound(const tovra_sample_info* info) {
    tovra::ImageInfo image;
    if (info == nullptr || !tovra::to_image_info(*info, image)) return 0;
    return tovra::encode_bound(image, tovra::calls_without_options());
}

size_t tovra_encode_bound(uint32_t width, uint32_t height, uint32_t channels) {
    return tovra::encode_bound(tovra::ImageInfo{width, height, channels},
                               tovra::calls_without_options());
}

size_t tovra_encode_bound_with_options(const tovra_sample_info* info,
                                       const tovra_encode_options* options) {
    return tovra_encode_bound_with_metadata(info, options, nullptr);
}

// The bound depends on the options and the metadata as well as the picture, so the encoding call
// must be given the same three. Null is accepted for options and metadata, not for info.
size_t tovra_encode_bound_with_metadata(const tovra_sample_info* info,
                                        const tovra_encode_options* options,
                                        const tovra_metadata* metadata) {
    tovra::ImageInfo image;
    tovra::EncodeOptions encode_options;
    // The null test comes first because the next operand dereferences info.
    if (info == nullptr || !tovra::to_image_info(*info, image) ||
        !tovra::to_encode_options(options, metadata, encode_options))
        return 0;
    return tovra::encode_bound(image, encode_options);
}

// The file is coded straight into the caller's buffer, strip by strip, with
// no whole-image vector on the way.
}  // extern "C"

namespace tovra {
namespace {

// The common end of the C encoding calls. It writes *out_size on success alone and relies on
// tovra_encode_with_metadata having set it to 0; after a failure the buffer may already hold some
// strips.
int encode_into(const ImageInfo& image, const uint8_t* samples, size_t sample_bytes, uint8_t* out,
                size_t out_capacity, size_t* out_size, const EncodeOptions& options) {
    const bool deep = is_deep(image);
    // Validation precedes the size computation below, which multiplies these dimensions. Deep and
    // 8-bit samples have separate rules and separate row sizes.
    const Status valid = deep ? check_deep_info(image) : validate_image_info(image);
    if (valid != Status::ok) return code(valid);
    const size_t image_bytes =
        deep ? deep_row_bytes(image) * image.height : strip_sample_bytes(image, image.height);
    // A sample buffer longer than the picture counts up to the picture's end only. With 1000 bytes
    // given for a 600-byte picture, an output that starts at byte 600 of the same block is
    // allowed.
    const size_t read_bytes = sample_bytes < image_bytes ? sample_bytes : image_bytes;
    // Output is written while later samples are still to be read, so shared memory would corrupt
    // them. The whole capacity is tested because the file's size is not known yet.
    if (overlap(samples, read_bytes, out, out_capacity)) return TOVRA_INVALID_ARGUMENT;
    try {
        MemorySource source(samples, sample_bytes);
        BufferSink sink(out, out_capacity);
        const Status status = encode_stream(image, source, sink, options);
        if (status != Status::ok) return code(status);
        *out_size = sink.size();
        return TOVRA_OK;
    } catch (...) {  // std::bad_alloc is the only exception the coder lets through
        return TOVRA_OUT_OF_MEMORY;
    }
}

// The common end of the C decoding calls. canonical is a separate parameter because
// tovra_decode_options has no such field: tovra_decode_samples takes it from its flags, the 8-bit
// calls pass false.
int decode_into(const uint8_t* data, size_t size, ImageInfo& image, uint8_t* samples,
                size_t sample_capacity, const tovra_decode_options* options, bool canonical) {
    DecodeOptions decode_options;
    decode_options.canonical = canonical;
    // Stride 0, also the result of null options, means rows packed without padding.
    size_t row_stride = 0;
    if (options != nullptr) {
        decode_options.threads = options->threads;
        decode_options.max_pixels = options->max_pixels;
        row_stride = options->row_stride;
    }
    try {
        return code(
            decode_image(data, size, image, samples, row_stride, sample_capacity, decode_options));
    } catch (...) {
        return TOVRA_OUT_OF_MEMORY;
    }
}

}  // namespace
}  // namespace tovra

extern "C" {

int tovra_encode(const tovra_info* info, const uint8_t* samples, size_t sample_bytes, uint8_t* out,
                 size_t out_capacity, size_t* out_size, unsigned threads) {
    // Tested here because info is dereferenced just below, before the shared checks run. *out_size
    // is cleared too, as the shared path does for its own failures.
    if (info == nullptr) {
        if (out_size != nullptr) *out_size = 0;
        return TOVRA_INVALID_ARGUMENT;
    }
    const tovra_sample_info eight_bit = {info->width, info->height, info->channels, 8, 0};
    return tovra_encode_samples(&eight_bit, samples, sample_bytes, out, out_capacity, out_size,
                                threads);
}

int tovra_encode_samples(const tovra_sample_info* info, const void* samples, size_t sample_bytes,
                         uint8_t* out, size_t out_capacity, size_t* out_size, unsigned threads) {
    // The layout is spelled out because null options or layout 0 would select the library's
    // default instead.
    const tovra_encode_options options = {threads, tovra::CALLS_WITHOUT_OPTIONS_LAYOUT};
    return tovra_encode_with_options(info, samples, sample_bytes, out, out_capacity, out_size,
                                     &options);
}

int tovra_encode_with_options(const tovra_sample_info* info, const void* samples,
                              size_t sample_bytes, uint8_t* out, size_t out_capacity,
                              size_t* out_size, const tovra_encode_options* options) {
    return tovra_encode_with_metadata(info, samples, sample_bytes, out, out_capacity, out_size,
                                      options, nullptr);
}

int tovra_encode_with_metadata(const tovra_sample_info* info, const void* samples,
                               size_t sample_bytes, uint8_t* out, size_t out_capacity,
                               size_t* out_size, const tovra_encode_options* options,
                               const tovra_metadata* metadata) {
    // Cleared before any check, so each failure below reports a size of 0. The pointer itself is
    // tested in the next statement.
    if (out_size != nullptr) *out_size = 0;
    if (info == nullptr || samples == nullptr || out == nullptr || out_size == nullptr)
        return TOVRA_INVALID_ARGUMENT;
    tovra::ImageInfo image;
    if (!tovra::to_image_info(*info, image)) return TOVRA_INVALID_IMAGE;
    tovra::EncodeOptions encode_options;
    if (!tovra::to_encode_options(options, metadata, encode_options)) return TOVRA_INVALID_ARGUMENT;
    // Metadata is checked before coding starts, so a refusal leaves the output buffer untouched.
    // The header is a scratch object, built to ask whether the layout can hold these blocks and
    // then dropped.
    if (metadata != nullptr) {
        tovra::FileHeader header;
        // Deep samples are checked against layout 2 whatever the options say: 16-bit samples with
        // layout 1 requested still count as layout 2 here.
        header.layout = tovra::is_deep(image) ? tovra::LAYOUT_2 : encode_options.layout;
        const Status held = tovra::set_metadata_blocks(header, encode_options.metadata);
        if (held != Status::ok) return tovra::code(held);
        // The blocks are borrowed from the caller, so writing the file over them would change what
        // is being stored. The samples get their own test in encode_into.
        if (tovra::overlaps_any(encode_options.metadata, out, out_capacity))
            return TOVRA_INVALID_ARGUMENT;
    }
    return tovra::encode_into(image, static_cast<const uint8_t*>(samples), sample_bytes, out,
                              out_capacity, out_size, encode_options);
}

int tovra_decode_with_options(const uint8_t* data, size_t size, tovra_info* info, uint8_t* samples,
                              size_t sample_capacity, const tovra_decode_options* options) {
    if (info == nullptr || samples == nullptr || (data == nullptr && size != 0))
        return TOVRA_INVALID_ARGUMENT;
    tovra::ImageInfo image;
    // A header that cannot be read is not reported here; decode_into meets the same bytes and
    // returns the status. This look ahead just stops deep files before two-byte samples reach a
    // buffer meant for bytes.
    if (tovra::read_info(data, size, image) == Status::ok && image.bits_per_sample != 8)
        return TOVRA_BAD_FILE_HEADER;
    const int status =
        tovra::decode_into(data, size, image, samples, sample_capacity, options, false);
    if (status == TOVRA_OK) *info = tovra::to_c_info(image);
    return status;
}

int tovra_decode_samples(const uint8_t* data, size_t size, tovra_sample_info* info, void* samples,
                         size_t sample_capacity, const tovra_decode_options* options,
                         unsigned flags) {
    // Any flag bit other than TOVRA_DECODE_CANONICAL is refused, so a caller learns that an option
    // is unknown instead of having it ignored.
    if (info == nullptr || samples == nullptr || (data == nullptr && size != 0) ||
        (flags & ~TOVRA_DECODE_CANONICAL) != 0)
        return TOVRA_INVALID_ARGUMENT;
    tovra::ImageInfo image;
    // sample_capacity counts bytes, not samples: a deep picture needs two for each sample.
    const int status =
        tovra::decode_into(data, size, image, static_cast<uint8_t*>(samples), sample_capacity,
                           options, (flags & TOVRA_DECODE_CANONICAL) != 0);
    if (status == TOVRA_OK) *info = tovra::to_c_sample_info(image);
    return status;
}

int tovra_decode(const uint8_t* data, size_t size, tovra_info* info, uint8_t* samples,
                 size_t sample_capacity, unsigned threads) {
    // The zeros mean no pixel limit and packed rows.
    tovra_decode_options options = {threads, 0, 0};
    return tovra_decode_with_options(data, size, info, samples, sample_capacity, &options);
}

}  // extern "C"
