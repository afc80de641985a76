// Blocks of memory kept from one call to the next, for the workspaces of a
// call's team: the threads are kept between calls (worker_team.hpp), and so
// is their working memory. A block of many workspaces is large enough for the
// allocator to map it afresh on every call and unmap it after, so that every
// call would fault all of its pages in again; a kept block stays mapped.
// Blocks are shared by the calls of the process: each call takes one for
// itself and gives it back, so calls at the same time each have their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovra {

struct KeptBlock {
    uint8_t* bytes = nullptr;  // null when memory is short
    size_t size = 0;
};

// A kept block of at least `bytes` (the smallest that will do), else a new
// one, on huge pages when `huge_pages` (support/buffer.hpp) and large enough.
KeptBlock take_kept_block(size_t bytes, bool huge_pages = false) noexcept;

// Keeps the block for a later call (the largest KEPT_BLOCKS of those given
// back; any other is freed). Null blocks are ignored.
void give_back_kept_block(KeptBlock block) noexcept;

// A kept block held by one call and given back when it ends.
class HeldBlock {
  public:
    HeldBlock() = default;
    HeldBlock(const HeldBlock&) = delete;
    HeldBlock& operator=(const HeldBlock&) = delete;
    ~HeldBlock() { give_back_kept_block(block_); }

    // At least `bytes` held (kept when there already are); false when memory is short.
    bool hold(size_t bytes) noexcept {
        if (block_.bytes && block_.size >= bytes) return true;
        give_back_kept_block(block_);
        block_ = take_kept_block(bytes);
        return block_.bytes != nullptr;
    }
    uint8_t* bytes() const noexcept { return block_.bytes; }

  private:
    KeptBlock block_;
};

// Blocks kept at most: one for each call that may run at the same time.
inline constexpr unsigned KEPT_BLOCKS = 8;

}  // namespace tovra
