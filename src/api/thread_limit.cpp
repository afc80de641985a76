#include "api/thread_limit.hpp"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace tovra {

unsigned machine_threads() noexcept {
    // Read once: counting the processors reads a file under /sys on every
    // ask, a good part of a small image's call; the affinity below is asked
    // each time, as the caller may change it.
    static const unsigned hardware = std::thread::hardware_concurrency();
    unsigned threads = hardware;
#if defined(__linux__)
    // A process confined by taskset or a container's cpuset runs on fewer
    // processors than the machine has; threads beyond them only queue up.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0 && (threads == 0 || unsigned(count) < threads)) threads = unsigned(count);
    }
#endif
    return threads == 0 ? 1u : threads;
}

unsigned usable_threads(unsigned requested) noexcept {
    if (requested == 1) return 1;
    const unsigned machine = machine_threads();
    return requested == 0 || requested > machine ? machine : requested;
}

}  // namespace tovra
