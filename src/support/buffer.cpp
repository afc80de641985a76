#include "support/buffer.hpp"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tovra {

namespace {

constexpr size_t HUGE_PAGE_BYTES = size_t(2) << 20;
// A huge page costs one fault but the kernel clears all 2 MiB of it; 4 KiB
// pages cost one fault each. From about 256 KiB on, the faults saved
// outweigh the clearing.
constexpr size_t HUGE_PAGE_FROM = size_t(256) << 10;

}  // namespace

void LargeBufferRelease::operator()(uint8_t* p) const noexcept {
    std::free(p);
}

// A strip of a wide image fills tens of megabytes once per strip; with 4 KiB
// pages that is one page fault per 4 KiB of first touch.
LargeBuffer allocate_large_buffer(size_t bytes) noexcept {
    if (bytes == 0) bytes = 1;
    if (bytes < HUGE_PAGE_FROM) return LargeBuffer(static_cast<uint8_t*>(std::malloc(bytes)));
    const size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    void* p = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: without transparent huge pages the buffer works the same.
    if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return LargeBuffer(static_cast<uint8_t*>(p));
}

}  // namespace tovra
