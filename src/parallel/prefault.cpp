#include "parallel/prefault.hpp"

#include <cstdint>

#include "parallel/worker_team.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tovra {

void prefault_pages(void* begin, size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(page - 1);
    // A megabyte at a time: the call holds the address space's lock, which an
    // allocating thread must wait for.
    constexpr uintptr_t STEP = uintptr_t(1) << 20;
    for (uintptr_t at = start; at < end; at += STEP) {
        const uintptr_t n = end - at < STEP ? end - at : STEP;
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
    const size_t share = (bytes / members + 4095) & ~size_t(4095);
    uint8_t* const base = static_cast<uint8_t*>(begin);
    run_team(members, [=](unsigned member) {
        const size_t from = share * member;
        if (from < bytes) prefault_pages(base + from, bytes - from < share ? bytes - from : share);
    });
}

}  // namespace tovra
