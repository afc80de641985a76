#include "parallel/prefault.hpp"

#include <algorithm>
#include <cstdint>

#include "parallel/worker_team.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tovra {

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
namespace {

// A megabyte at a time: madvise holds the address space's lock, which an
// allocating thread must wait for.
constexpr uintptr_t STEP = uintptr_t(1) << 20;

struct PageRange {
    uintptr_t start = 0, end = 0;  // whole pages
};

PageRange whole_pages(void* begin, size_t bytes) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = reinterpret_cast<uintptr_t>(begin);
    return PageRange{(from + page - 1) & ~(page - 1), (from + bytes) & ~(page - 1)};
}

// Whether [at, at + n) (n at most STEP) is mapped already. Asking costs far
// less than populating mapped pages, which walks them one by one all the
// same: an output reused from an earlier call is mapped throughout.
bool mapped(uintptr_t at, uintptr_t n) {
    unsigned char resident[STEP / 4096];
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    if (page < 4096 || mincore(reinterpret_cast<void*>(at), n, resident) != 0) return false;
    for (uintptr_t i = 0; i < n / page; ++i)
        if (!(resident[i] & 1)) return false;
    return true;
}

bool all_mapped(const PageRange& range) {
    for (uintptr_t at = range.start; at < range.end; at += STEP)
        if (!mapped(at, std::min(STEP, range.end - at))) return false;
    return true;
}

}  // namespace
#endif

void prefault_pages(void* begin, size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const PageRange range = whole_pages(begin, bytes);
    for (uintptr_t at = range.start; at < range.end; at += STEP) {
        const uintptr_t n = std::min(STEP, range.end - at);
        if (mapped(at, n)) continue;
        if (madvise(reinterpret_cast<void*>(at), n, MADV_POPULATE_WRITE) != 0) return;
    }
#else
    (void)begin;
    (void)bytes;
#endif
}

void prefault_pages_together(void* begin, size_t bytes, unsigned members) {
    constexpr size_t WORTHWHILE = size_t(4) << 20;
    if (members < 2 || bytes < WORTHWHILE) return;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (all_mapped(whole_pages(begin, bytes))) return;
#endif
    const size_t share = (bytes / members + 4095) & ~size_t(4095);
    uint8_t* const base = static_cast<uint8_t*>(begin);
    run_team(members, [=](unsigned member) {
        const size_t from = share * member;
        if (from < bytes) prefault_pages(base + from, bytes - from < share ? bytes - from : share);
    });
}

}  // namespace tovra
