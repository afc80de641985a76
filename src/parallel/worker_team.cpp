#include "parallel/worker_team.hpp"

#include <system_error>
#include <thread>
#include <vector>

namespace tovra {

unsigned team_size(unsigned requested, size_t work_items, size_t work_bytes) noexcept {
    size_t threads = requested;
    if (threads == 0) threads = std::thread::hardware_concurrency();
    if (threads > work_items) threads = work_items;
    if (threads > work_bytes / MIN_BYTES_PER_THREAD) threads = work_bytes / MIN_BYTES_PER_THREAD;
    return threads == 0 ? 1u : static_cast<unsigned>(threads);
}

void run_team(unsigned members, const std::function<void(unsigned member)>& body) {
    std::vector<std::thread> threads;
    try {
        threads.reserve(members > 0 ? members - 1 : 0);
        for (unsigned m = 1; m < members; ++m) threads.emplace_back(body, m);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones running share the work.
    } catch (const std::bad_alloc&) {
    }
    body(0);
    for (std::thread& t : threads) t.join();
}

}  // namespace tovra
