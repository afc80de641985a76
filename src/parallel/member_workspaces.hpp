// The workspaces of a team's members in one block, one page-aligned record
// per member (each touched by its member alone). One block rather than one
// allocation per thread, taken from the blocks kept between calls
// (kept_blocks.hpp), so that a call in steady state maps no fresh memory.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "parallel/kept_blocks.hpp"
#include "support/buffer.hpp"

namespace tovra {

// Memory of one call, from malloc as it is: no huge-page advice. A call's
// buffers are short-lived; a fresh huge page costs the clearing of 2 MiB at
// first touch and, on a busy machine, the kernel's compaction to find one,
// which every call would pay again.
inline LargeBuffer allocate_call_buffer(size_t bytes) noexcept {
    return LargeBuffer(static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes)));
}

template <class T>
class MemberWorkspaces {
    static_assert(std::is_trivially_destructible<T>::value, "released without a destructor call");

  public:
    MemberWorkspaces() = default;
    MemberWorkspaces(const MemberWorkspaces&) = delete;
    MemberWorkspaces& operator=(const MemberWorkspaces&) = delete;
    ~MemberWorkspaces() { give_back_kept_block(block_); }

    // Room for `members` workspaces (kept when there already is); false when memory is short.
    bool allocate(unsigned members) noexcept {
        if (members <= members_) return true;
        give_back_kept_block(block_);
        // A lone workspace on huge pages: a program that makes one call on
        // one thread (the decoder executable) would otherwise fault in each
        // 4 KiB page of it. A team's block stays on small pages, where each
        // member's sparse first touches would round up to 2 MiB apiece.
        block_ = take_kept_block(STRIDE * members, members == 1);
        members_ = block_.bytes ? members : 0;
        for (unsigned m = 0; m < members_; ++m) new (block_.bytes + STRIDE * m) T;
        return block_.bytes != nullptr;
    }
    T& of(unsigned member) noexcept {
        return *reinterpret_cast<T*>(block_.bytes + STRIDE * member);
    }

  private:
    static constexpr size_t PAGE = 4096;
    static constexpr size_t STRIDE = (sizeof(T) + PAGE - 1) / PAGE * PAGE;
    KeptBlock block_;
    unsigned members_ = 0;
};

}  // namespace tovra
