// Bytes held in memory as a ByteSource (the streaming interface is public,
// in tovra/tovra.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tovra/tovra.hpp"

namespace tovra {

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
