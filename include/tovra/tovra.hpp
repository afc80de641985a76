// TOVRA: lossless compression of 8-bit gray and colour images, with or without alpha.
//
// The C++ interface of the codec library: the description of an image, the
// one vocabulary of errors, in-memory and streaming encode and decode, and a
// reusable decode session. The library installs four headers: this one,
// tovra/tovra.h (the C interface to the same library), tovra/export.h (the
// symbol marking both use) and tovra/version.h (the version macros,
// generated when the library is built). Link with tovra::tovra (CMake) or
// `pkg-config --libs tovra`.
//
//   tovra::ImageInfo info{width, height, 3};   // colour: R, G, B per pixel
//   std::vector<uint8_t> file;
//   if (tovra::encode_image(info, rgb, rgb_bytes, file) != tovra::Status::ok) ...
//   std::vector<uint8_t> back;
//   if (tovra::decode_image(file.data(), file.size(), info, back) != tovra::Status::ok) ...
//
// Separate threads may encode and decode at the same time. What a call keeps
// afterwards is process-wide and invisible to its result: the worker threads,
// in one pool reused by later calls (see EncodeOptions; they spin for up to a
// millisecond after a call, then sleep), and the blocks that held their
// workspaces (a few megabytes per thread) and an encoder's strips in flight,
// kept for the next calls, up to eight blocks. A decoder's strips in flight
// are allocated once per call and freed on return; a DecodeSession keeps a
// decoder's memory between the calls given it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tovra/version.h"  // TOVRA_VERSION_MAJOR, _MINOR, _PATCH, _STRING

// Only the names declared here are exported from a shared libtovra; the
// library is built with hidden visibility for everything else.
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC visibility push(default)
#endif

namespace tovra {

// "MAJOR.MINOR.PATCH" of the library linked in, e.g. "0.7.2".
const char* version() noexcept;

// An image as the codec sees it: its size and its samples per pixel, 1 for
// gray, 2 for gray and alpha, 3 for colour (red, green, blue in that order),
// 4 for colour and alpha (R, G, B, A). Alpha is straight (not premultiplied)
// and kept exactly, as every sample is. Width and height lie in 1..65535.
//
// Deep samples: `bits_per_sample` 9..16 codes samples of two bytes each, in
// the machine's byte order (uint16), up to `maxval` (0 when writing means
// 2^bits - 1; otherwise 2^(bits - 1) <= maxval <= 2^bits - 1, so a PGM of
// maxval 1000 is 10 bits). Every byte count of the calls below is then twice
// the samples. 8 (the default) is the one-byte samples, maxval ignored when
// writing and 255 when read. Readers set both from the file.
//
// `layout` and `tools` describe a compressed file: the readers (read_info,
// decode_image, read_stream_header) set them from its header, decode_stream
// reads the file `layout` names, and encoding ignores both (EncodeOptions
// chooses). Layout 1 is the 17-byte header's, which every reader of the format
// takes; layout 2 adds the header of one form for every kind, coding tools
// (`tools`: the TOOL_* bits its header names) and a checksum of the samples.
struct ImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    uint32_t bits_per_sample = 8;
    uint32_t maxval = 0;
    uint32_t layout = 1;
    uint32_t tools = 0;
};

// The largest width and height the format holds.
inline constexpr uint32_t MAX_IMAGE_SIDE = 65535;

// The coding tools a layout 2 file may use: the bits of ImageInfo::tools.
inline constexpr uint32_t TOOL_ZERO_RUNS = 1u << 0;
inline constexpr uint32_t TOOL_CHEAP_TABLES = 1u << 1;
inline constexpr uint32_t TOOL_PALETTE_TILES = 1u << 2;
inline constexpr uint32_t TOOL_COPIES = 1u << 3;
inline constexpr uint32_t TOOL_COUNT = 4;  // tool i is bit i

// Every failure the library reports. status_message() gives the one-line
// text printed for it. [[nodiscard]]: every function returning a Status is
// marked by it, so that a failure cannot be dropped unseen. The values are
// those of the TOVRA_* codes of the C interface and never change; 1, 2, 4 to
// 10, 13, 15, 16 and 28 are not used (they named the command-line tools' own
// failures, which the tools now keep to themselves) and new codes come after
// the last.
enum class [[nodiscard]] Status : int{
    ok = 0,

    // The image handed to the encoder.
    image_too_large = 3,   // width or height above 65535
    input_truncated = 11,  // fewer sample bytes than width x height x channels
    invalid_image = 12,    // in-memory image whose description is inconsistent

    // What a ByteSource or ByteSink returns when it cannot read or write: the
    // library hands back whatever status they return, so a caller that needs
    // the cause (a file's name and errno, say) keeps it in its source or sink.
    input_read_failed = 14,    // a ByteSource's read failed
    output_write_failed = 17,  // a ByteSink's write failed
    out_of_memory = 18,        // the memory a call needs cannot be had

    // Compressed-file problems found by the decoder.
    not_tovra_file = 19,    // signature mismatch
    bad_file_header = 20,   // magic field or size out of range
    truncated_file = 21,    // a strip or chunk runs past the end of the data
    bad_strip_length = 22,  // strip length disagrees with its chunks
    bad_chunk_header = 23,  // reserved bits, stream mode or colour mode out of range
    bad_count_header = 24,  // normalised-count description malformed
    bad_bitstream = 25,     // entropy-coded payload malformed
    bad_sample = 26,        // reconstructed sample outside its range
    trailing_bytes = 27,    // bytes after the last strip record
    strip_too_long = 29,    // a strip length beyond what any strip of the image can need

    // The caller's arguments.
    output_too_small = 30,  // the caller's output buffer cannot hold the result
    invalid_argument = 31,  // a null pointer where data is needed, or overlapping buffers
    limit_exceeded = 32,    // width x height above DecodeOptions::max_pixels

    // Added after the codes above, which keep their values.
    bad_checksum = 33,       // a layout 2 file's samples differ from its checksum
    not_canonical = 34,      // chunks the encoder would not write (DecodeOptions::canonical)
    metadata_not_held = 35,  // metadata for layout 1, which holds none, or a block too long
};

// The one-line text of a status, ending in "!" (or "." for ok); the tools
// print exactly this. Never null; a value outside the enum gives "Unknown error!".
const char* status_message(Status status) noexcept;

// Bytes the caller owns: `size` bytes at `data`; size 0 is none.
struct MetadataBlock {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The image metadata a layout 2 file carries in its header, each block
// absent when empty and at most 2^28 - 1 bytes, kept byte for byte and never
// read by the codec: the ICC profile as an ICC file holds it (PNG's iCCP
// chunk holds it compressed), EXIF from its "II" or "MM" byte-order mark on
// (as PNG's eXIf chunk holds it), the XMP packet as UTF-8 text. When
// encoding the blocks are the caller's, read while the call runs;
// read_metadata hands out blocks that point into the file's bytes.
struct Metadata {
    MetadataBlock icc_profile;
    MetadataBlock exif;
    MetadataBlock xmp;
};

// How many threads a call may use. 1 codes on the calling thread only; 0 asks
// for one per CPU the process may use (see usable_threads). The output never
// depends on this setting, nor does the status of a damaged file (that of its
// first bad strip). A call uses no more threads than it has tiles to code,
// nor more than one per 128 KB of samples (fewer would not pay for the
// hand-over), and their work is done before it returns. The threads are kept,
// idle, in one pool for the whole process and reused by the next call that
// needs them. A request above what the machine can run at once is lowered to
// that.
//
// `layout` chooses the file's layout: 2 (the default), the newest and
// smallest, with the coding tools and the checksum, read by this library's
// readers of this version on; 1, the 17-byte header's, which every reader of
// the format takes, byte for byte as it always was, for readers of older files.
//
// `metadata`: the image's ICC profile, EXIF and XMP, which a layout 2 file
// keeps in its header as they are given (see Metadata). Layout 1 holds none:
// an encode of layout 1 given any block is refused with invalid_argument, so
// that nothing is dropped unseen (metadata_not_held, as for a block of more
// than 2^28 - 1 bytes).
struct EncodeOptions {
    unsigned threads = 1;
    uint32_t layout = 2;
    Metadata metadata = {};
};
struct DecodeOptions {
    unsigned threads = 1;
    // The largest width x height a decode call accepts, 0 for no limit: a
    // larger image is refused with limit_exceeded from its header alone,
    // before anything is allocated. A server sets it, as a valid file of a
    // few megabytes can describe a 65535 x 65535 colour image (12.9 GB).
    uint64_t max_pixels = 0;
    // Every decode checks every field of the file and gives one image for one
    // file, but a file may hold other bytes than the encoder writes for that
    // image (another predictor, colour mode, chunk form or normalised counts
    // that decode to the same samples). With canonical set, each tile is coded
    // again from its decoded samples and a tile whose chunks differ is refused
    // with not_canonical, as a damaged tile is: an accepted file is then the
    // one file the encoder makes of its image. It costs about an encode.
    bool canonical = false;
};

// The threads a call given `requested` in EncodeOptions or DecodeOptions
// runs on at most (fewer when it has less work): a request capped at the
// CPUs the calling thread may run on (its CPU affinity, as set by taskset or
// a container's cpuset); 0, those CPUs within the CPU quota of the
// process's control groups (cgroup v2 cpu.max, v1 cpu.cfs_quota_us over
// cpu.cfs_period_us, rounded up to whole CPUs), which is read once.
unsigned usable_threads(unsigned requested) noexcept;

// The largest file encode_image can make for an image of this description
// in the layout `options` choose (a little over twice its samples, for the
// worst case of noise), so that a buffer of this many bytes always suffices;
// 0 when the description is not one the format holds (invalid_image,
// image_too_large) or the size does not fit a size_t.
size_t encode_bound(const ImageInfo& info, const EncodeOptions& options) noexcept;
size_t encode_bound(const ImageInfo& info) noexcept;  // for EncodeOptions' defaults

// Compresses an image held in memory. `samples` holds width x height x channels
// bytes, row after row (R, G, B within a colour pixel); bytes beyond those
// are ignored. On success `out` holds the complete compressed file, replacing
// what it held. Errors: invalid_image (channels not 1..4, or a side of 0),
// image_too_large, input_truncated (fewer than width x height x channels
// sample bytes, or no samples), invalid_argument (`samples` lies inside
// `out`'s own storage), out_of_memory. The same image always
// gives the same bytes, whatever `options` says. Like any std::vector, `out`
// may throw std::bad_alloc when it cannot grow.
Status encode_image(const ImageInfo& info, const uint8_t* samples, size_t sample_bytes,
                    std::vector<uint8_t>& out, const EncodeOptions& options = {});

// Deep samples (bits_per_sample 9..16) as uint16 values: sample_count is
// width x height x channels at least. Otherwise as the call above.
Status encode_image(const ImageInfo& info, const uint16_t* samples, size_t sample_count,
                    std::vector<uint8_t>& out, const EncodeOptions& options = {});

// Decompresses a complete compressed file held in memory. On success `info`
// describes the image and `samples` holds its width x height x channels bytes.
// Every field is checked; a malformed file gives an error (not_tovra_file ..
// trailing_bytes, strip_too_long, or out_of_memory), never a crash or a read
// outside `data`. limit_exceeded: see DecodeOptions::max_pixels;
// invalid_argument: `data` lies inside `samples`' own storage. After an error
// `samples` may hold the strips decoded before it.
Status decode_image(const uint8_t* data, size_t size, ImageInfo& info,
                    std::vector<uint8_t>& samples, const DecodeOptions& options = {});

// A file of deep samples into uint16 values; invalid_argument for a file of
// 8-bit samples (read_info tells which).
Status decode_image(const uint8_t* data, size_t size, ImageInfo& info,
                    std::vector<uint16_t>& samples, const DecodeOptions& options = {});

// The same into the caller's buffer: row y of the image starts at
// samples + y x row_stride (0: rows back to back, width x channels bytes
// apart), and the bytes between rows are left as they were. output_too_small
// when `capacity` cannot hold (height - 1) x row_stride + width x channels
// bytes, or row_stride is below width x channels; invalid_argument when
// `samples` is null or overlaps `data`. Both are found from the header,
// before anything is decoded; after a later error the rows before the bad
// strip are written.
Status decode_image(const uint8_t* data, size_t size, ImageInfo& info, uint8_t* samples,
                    size_t row_stride, size_t capacity, const DecodeOptions& options = {});

// The image description from the 17-byte file header alone, without decoding:
// not_tovra_file, truncated_file (fewer than 17 bytes) or bad_file_header on failure.
Status read_info(const uint8_t* data, size_t size, ImageInfo& info) noexcept;

// The metadata blocks of a file, from its header alone, without decoding:
// each block points into `data` (every block is empty for a layout 1 file or
// a layout 2 file without them). `data` may be the header only, as
// read_stream_header hands it out. Errors as read_info, truncated_file when
// the bytes end inside the blocks.
Status read_metadata(const uint8_t* data, size_t size, Metadata& metadata) noexcept;

// What each coding tool of a layout 2 file of 8-bit samples is worth, indexed
// by its bit (0 zero runs, 1 cheap tables, 2 palette tiles, 3 copies): the
// tiles whose coding changes when that tool alone is taken away, and the
// bytes they then take more (negative where the encoder's choices do worse
// with it). Each tool is taken away with the others kept, so the savings of
// two tools need not add up to what the two together save.
struct ToolSavings {
    uint64_t tiles[TOOL_COUNT] = {};
    int64_t bytes_saved[TOOL_COUNT] = {};
};

// Decodes the file (checking it as decode_image does, with its options) and
// codes each tile again, with the file's tools and without each of them in
// turn: about (1 + the tools the header names) encodes of the image. A file
// of layout 1 or of deep samples has no tools: every figure is 0. Errors as
// decode_image.
Status measure_tools(const uint8_t* data, size_t size, ToolSavings& savings,
                     const DecodeOptions& options = {});

// ---- Streaming ----------------------------------------------------------------
// The coder can read its input and write its output piece by piece, so that an
// image larger than memory passes through a file, a pipe or a socket: memory
// stays bounded by (threads + 2) strips of 200 rows plus a workspace per
// thread, whatever the image height. The caller implements the two classes
// below; the library calls them from the calling thread only, in order, so
// they need not be thread-safe.
//
//   // encode: `in` at the first sample
//   Status s = tovra::encode_stream(info, in, out, tovra::EncodeOptions{threads});
//
//   // decode: the 17-byte file header first, then whatever the caller writes
//   // before the samples (a PNM header, say), then the samples
//   tovra::ImageInfo info;
//   Status s = tovra::read_stream_header(in, info);
//   if (s == tovra::Status::ok) s = tovra::decode_stream(in, info, out);

// ByteSource::remaining() when the source cannot tell.
inline constexpr uint64_t UNKNOWN_REMAINING = ~uint64_t(0);

class ByteSource {
  public:
    // Reads up to n bytes into dst and sets `got`; got < n only at the end of
    // the input. Returns ok, or input_read_failed on a read error (any other
    // status returned is handed on by the call as it is).
    virtual Status read(uint8_t* dst, size_t n, size_t& got) = 0;
    // The bytes left when that is known (a regular file), else UNKNOWN_REMAINING:
    // lets the decoder refuse a strip the input cannot hold before it allocates.
    virtual uint64_t remaining() const { return UNKNOWN_REMAINING; }

  protected:
    ~ByteSource() = default;
};

class ByteSink {
  public:
    // Writes all n bytes, or returns output_write_failed (or another status,
    // handed on by the call as it is).
    virtual Status write(const uint8_t* src, size_t n) = 0;

  protected:
    ~ByteSink() = default;
};

// Bytes already in memory as a ByteSource, handed out in order: a compressed
// file for decode_stream, or samples for encode_stream. The bytes must stay
// in place while it is read. Defined here in full, so that nothing of it
// depends on how the library was linked.
class MemorySource final : public ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size) noexcept : data_(data), size_(size) {}
    Status read(uint8_t* dst, size_t n, size_t& got) override {
        got = n < size_ - pos_ ? n : size_ - pos_;
        if (got > 0) std::memcpy(dst, data_ + pos_, got);
        pos_ += got;
        return Status::ok;
    }
    uint64_t remaining() const override { return size_ - pos_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Codes width x height x channels samples read from `samples`, row after row,
// into a complete compressed file written to `out`: the same bytes as
// encode_image. Errors as encode_image, input_truncated when the input ends
// early, and the source's and sink's own.
Status encode_stream(const ImageInfo& info, ByteSource& samples, ByteSink& out,
                     const EncodeOptions& options = {});

// Reads and checks the 17-byte file header: not_tovra_file, truncated_file,
// bad_file_header or the source's own error.
Status read_stream_header(ByteSource& in, ImageInfo& info);

// The same, handing out the header's bytes, metadata blocks included, in
// `header` (replacing what it held), for read_metadata.
Status read_stream_header(ByteSource& in, ImageInfo& info, std::vector<uint8_t>& header);

// Decodes the strip records that follow the header into width x height x
// channels samples written to `out`, checking everything decode_image checks,
// with the same status for every thread count; trailing_bytes when the input
// goes on after the last strip, limit_exceeded as decode_image. Samples are
// written strip by strip in order; after an error, the strips before the bad
// one have been written. The caller's ByteSource and ByteSink are not checked
// for overlap: a source must not hand out bytes the sink has written.
Status decode_stream(ByteSource& in, const ImageInfo& info, ByteSink& out,
                     const DecodeOptions& options = {});

// ---- Reusable decoding ----------------------------------------------------------
// Working memory of decode calls kept from one call to the next: the workspaces
// of the threads, allocated when a first tile is decoded, and the scratch of a
// strip that fails. A server decoding many small files keeps one per thread
// and so allocates nothing after the first calls but the output:
//
//   static thread_local tovra::DecodeSession session;
//   tovra::Status s = tovra::decode_image(session, data, size, info, samples);
//
// A session is used by one call at a time.
class DecodeSession {
  public:
    DecodeSession();
    ~DecodeSession();
    DecodeSession(const DecodeSession&) = delete;
    DecodeSession& operator=(const DecodeSession&) = delete;

    // The library's own state, opaque here.
    struct Memory;
    Memory& memory() noexcept { return *memory_; }

  private:
    std::unique_ptr<Memory> memory_;
};

// decode_image and decode_stream with the session's memory.
Status decode_image(DecodeSession& session, const uint8_t* data, size_t size, ImageInfo& info,
                    std::vector<uint8_t>& samples, const DecodeOptions& options = {});
Status decode_image(DecodeSession& session, const uint8_t* data, size_t size, ImageInfo& info,
                    uint8_t* samples, size_t row_stride, size_t capacity,
                    const DecodeOptions& options = {});
Status decode_stream(DecodeSession& session, ByteSource& in, const ImageInfo& info, ByteSink& out,
                     const DecodeOptions& options = {});

}  // namespace tovra

#if defined(__GNUC__) || defined(__clang__)
#pragma GCC visibility pop
#endif
