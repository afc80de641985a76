// The workspaces of a team's members in one block, allocated by the calling
// thread once per call, one page-aligned record per member (each touched by
// its member alone). One block rather than one allocation per thread: freed
// memory of the calling thread's heap is reused by the next call, where the
// heaps of threads that have ended are trimmed and come back as fresh pages
// (0.4 MP photo, 8 threads: every call faulted 8 workspaces back in).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "support/buffer.hpp"

namespace tovra {

// Memory of one call, from malloc as it is: no huge-page advice. A call's
// buffers are short-lived; a fresh huge page costs the clearing of 2 MiB at
// first touch and, on a busy machine, the kernel's compaction to find one,
// which every call paid again (a 0.26 MP photo on 2 threads took 2.8 times
// as long as on one).
inline LargeBuffer allocate_call_buffer(size_t bytes) noexcept {
    return LargeBuffer(static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes)));
}

template <class T>
class MemberWorkspaces {
    static_assert(std::is_trivially_destructible<T>::value, "released without a destructor call");

  public:
    // Room for `members` workspaces (kept when there already is); false when memory is short.
    bool allocate(unsigned members) noexcept {
        if (members <= members_) return true;
        block_ = allocate_call_buffer(STRIDE * members);
        members_ = block_ ? members : 0;
        for (unsigned m = 0; m < members_; ++m) new (block_.get() + STRIDE * m) T;
        return block_ != nullptr;
    }
    T& of(unsigned member) noexcept {
        return *reinterpret_cast<T*>(block_.get() + STRIDE * member);
    }

  private:
    static constexpr size_t PAGE = 4096;
    static constexpr size_t STRIDE = (sizeof(T) + PAGE - 1) / PAGE * PAGE;
    LargeBuffer block_;
    unsigned members_ = 0;
};

}  // namespace tovra
