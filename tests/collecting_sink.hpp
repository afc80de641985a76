// A byte sink for the thread tests: everything written, kept; optionally
// failing once `limit` bytes are reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tovra/tovra.hpp"

namespace tovra::test {

class CollectingSink final : public ByteSink {
  public:
    explicit CollectingSink(size_t limit = SIZE_MAX) : limit_(limit) {}
    Status write(const uint8_t* src, size_t n) override {
        if (bytes.size() + n > limit_) return Status::output_write_failed;
        bytes.insert(bytes.end(), src, src + n);
        return Status::ok;
    }
    std::vector<uint8_t> bytes;

  private:
    size_t limit_;
};

}  // namespace tovra::test
