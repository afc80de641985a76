/*
 * Reads strip records one after another, from memory or from a stream, and hands out where each
 * payload lies and its length. Both sources go through take, so next and finish share one set of
 * checks. The read position only moves forward: next must be called once per strip in file order,
 * then finish.
 */
#include "tiling/image_decoder.hpp"

#include <cstdlib>

namespace tovra {

size_t max_strip_payload(const ImageInfo& info, uint32_t rows) noexcept {
    return max_strip_length(info.width, rows, info.channels);
}

Status StripRecordReader::take(size_t n, uint8_t* room, const uint8_t*& bytes, size_t& got) {
    if (stream_) {
        bytes = room;
        return stream_->read(room, n, got);
    }
    bytes = file_ + pos_;
    // Comparing n with what is left avoids a sum that could overflow. A short count is not an
    // error here; the callers judge it.
    got = n < size_ - pos_ ? n : size_ - pos_;
    pos_ += got;
    return Status::ok;
}

// A stream's payload buffer grows at least twofold, up to `limit` (the
// longest payload of the image), and when the stream knows what it holds, at
// once to that: a file's strips then share one allocation.
bool StripRecordReader::make_room(PayloadBuffer& buffer, size_t length, size_t limit) const {
    if (length <= buffer.capacity) return true;
    size_t room = buffer.capacity < limit / 2 ? buffer.capacity * 2 : limit;
    const uint64_t left = remaining();
    if (left != UNKNOWN_REMAINING) room = left < limit ? size_t(left) : limit;
    // Doubling can fall short: capacity 100, limit 1000 and length 500 give 200, raised here to
    // 500.
    if (room < length) room = length;
    // Freed first, so that old and new blocks never coexist. The old contents are lost, which is
    // fine as next refills the buffer from its start.
    buffer.bytes.reset();
    buffer.bytes = buffer.huge_pages ? allocate_large_buffer(room)
                                     : LargeBuffer(static_cast<uint8_t*>(std::malloc(room)));
    buffer.capacity = buffer.bytes ? room : 0;
    return buffer.bytes != nullptr;
}

Status StripRecordReader::next(const ImageInfo& info, uint32_t rows, PayloadBuffer& buffer,
                               StripRecord& record) {
    uint8_t field_room[STRIP_LENGTH_BYTES];
    const uint8_t* field = nullptr;
    size_t got = 0;
    Status s = take(sizeof field_room, field_room, field, got);
    if (s != Status::ok) return s;
    if (got != sizeof field_room) return Status::truncated_file;
    const size_t length = load_le32(field);
    if (length > max_strip_payload(info, rows)) return Status::strip_too_long;
    const uint64_t left = remaining();
    if (left != UNKNOWN_REMAINING && left < length) return Status::truncated_file;
    if (stream_ && !make_room(buffer, length, max_strip_payload(info, MAX_PIECE_LENGTH)))
        return Status::out_of_memory;
    s = take(length, buffer.bytes.get(), record.payload, got);
    if (s != Status::ok) return s;
    if (got != length) return Status::truncated_file;
    record.length = length;
    return Status::ok;
}

Status StripRecordReader::finish() {
    uint8_t room = 0;
    const uint8_t* extra = nullptr;
    size_t got = 0;
    // kept_back_ plays no part here: kept-back bytes still unread count as trailing.
    const Status s = take(1, &room, extra, got);
    if (s != Status::ok) return s;
    return got == 0 ? Status::ok : Status::trailing_bytes;
}

}  // namespace tovra
