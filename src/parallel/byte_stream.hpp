// Where the streaming coder reads its input and writes its output: a file,
// a pipe, memory. The coder calls these from the calling thread only, in
// order; their implementations need not be thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "tovra/tovra.hpp"

namespace tovra {

inline constexpr uint64_t UNKNOWN_REMAINING = std::numeric_limits<uint64_t>::max();

class ByteSource {
  public:
    // Reads up to n bytes into dst and sets `got`; got < n only at the end of
    // the input. Returns ok, or the status of a read error (e.g. input_read_failed).
    virtual Status read(uint8_t* dst, size_t n, size_t& got) = 0;
    // The bytes left when that is known (a regular file), else UNKNOWN_REMAINING:
    // lets the decoder refuse a strip the input cannot hold before it allocates.
    virtual uint64_t remaining() const { return UNKNOWN_REMAINING; }

  protected:
    ~ByteSource() = default;
};

class ByteSink {
  public:
    // Writes all n bytes, or returns the status of the failure (e.g. output_write_failed).
    virtual Status write(const uint8_t* src, size_t n) = 0;

  protected:
    ~ByteSink() = default;
};

// Bytes held in memory, handed out in order.
class MemorySource final : public ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    Status read(uint8_t* dst, size_t n, size_t& got) override;
    uint64_t remaining() const override { return size_ - pos_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace tovra
