// A whole file's strip records: their framing read in one place for the
// decoder's every path, a file in memory or a stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.hpp"
#include "support/buffer.hpp"

namespace tovra {

// The bytes of samples in a strip of `rows` rows.
inline size_t strip_sample_bytes(const ImageInfo& info, uint32_t rows) {
    return size_t(info.width) * info.channels * rows;
}

// The largest strip payload a valid file can hold for a strip of `rows` rows:
// anything longer is refused before it is read.
size_t max_strip_payload(const ImageInfo& info, uint32_t rows) noexcept;

// One strip record's payload: its chunks, `length` bytes.
struct StripRecord {
    const uint8_t* payload = nullptr;
    size_t length = 0;
};

// Room for a stream's strip payloads, not value-initialised: only the bytes
// read are touched.
struct PayloadBuffer {
    LargeBuffer bytes;
    size_t capacity = 0;
    bool huge_pages = false;  // allocate_large_buffer (support/buffer.hpp), else malloc
};

// The strip records after the file header, one after another: a u32 length
// field, then that many bytes. From a file in memory the payloads point into
// the file; from a stream they are read into the caller's buffer.
class StripRecordReader {
  public:
    // The records of the file `file` (`size` bytes, the header included),
    // from byte `start` on: after the file header.
    StripRecordReader(const uint8_t* file, size_t size, size_t start = FILE_HEADER_BYTES) noexcept
        : file_(file), size_(size), pos_(start) {}
    // The records of a stream whose file header has been read; `kept_back`
    // bytes at its end follow the records (a layout 2 file's checksum), so
    // that no record may reach into them.
    explicit StripRecordReader(ByteSource& stream, uint64_t kept_back = 0) noexcept
        : stream_(&stream), kept_back_(kept_back) {}

    // The next record, that of a strip of `rows` rows of the image `info`:
    // strip_too_long for a length no such strip can need, truncated_file when
    // the field or the payload runs past the end, both found before anything
    // is allocated for the payload (a stream's remaining() permitting);
    // out_of_memory when `buffer` cannot grow; a stream's own error.
    Status next(const ImageInfo& info, uint32_t rows, PayloadBuffer& buffer, StripRecord& record);
    // After the last record: ok when the input ends there, trailing_bytes when
    // it goes on, or a stream's own error.
    Status finish();

  private:
    // The next n bytes (fewer only at the end): where they lie in the file,
    // or read from the stream into `room`.
    Status take(size_t n, uint8_t* room, const uint8_t*& bytes, size_t& got);
    uint64_t remaining() const {
        if (!stream_) return size_ - pos_;
        const uint64_t left = stream_->remaining();
        if (left == UNKNOWN_REMAINING) return left;
        return left > kept_back_ ? left - kept_back_ : 0;
    }
    bool make_room(PayloadBuffer& buffer, size_t length, size_t limit) const;

    const uint8_t* file_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;  // in the file: where the next record starts
    ByteSource* stream_ = nullptr;
    uint64_t kept_back_ = 0;
};

}  // namespace tovra
