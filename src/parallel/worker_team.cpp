#include "parallel/worker_team.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace tovra {
namespace {

// Threads kept from one call to the next: starting and joining a team costs
// a good part of a small image's coding, while threads woken from a condition
// variable start in a few microseconds. One team at a
// time uses them: a call made while another runs starts threads of its own.
// The pool is never destroyed: at exit its threads wait on the condition
// variable and end with the process (no join at static destruction, where
// other threads may still be coding). A child made by fork has none of the
// parent's threads: it forgets the pool and makes its own when it needs one.
class Pool {
  public:
    // Runs body(0) here and body(1) .. on pooled threads; false when the pool is busy.
    bool try_run(unsigned members, const std::function<void(unsigned)>& body);

  private:
    void grow(unsigned workers);
    void serve(unsigned member, unsigned long long seen);

    std::mutex lock_;
    std::condition_variable wake_;      // the workers wait here for a job
    std::condition_variable done_;      // the caller waits here for its workers
    std::vector<std::thread> threads_;  // member i + 1 is threads_[i]
    const std::function<void(unsigned)>* body_ = nullptr;
    unsigned members_ = 0;  // of the present job, the caller included
    unsigned running_ = 0;  // workers of the present job that have not finished
    unsigned long long job_ = 0;
    bool busy_ = false;
};

std::atomic<Pool*> the_pool{nullptr};

#if defined(__unix__) || defined(__APPLE__)
void forget_pool_in_child() {
    the_pool.store(nullptr, std::memory_order_relaxed);
}
#endif

Pool* pool() {
    Pool* p = the_pool.load(std::memory_order_acquire);
    if (p) return p;
#if defined(__unix__) || defined(__APPLE__)
    static const bool registered = pthread_atfork(nullptr, nullptr, forget_pool_in_child) == 0;
    (void)registered;
#endif
    Pool* made = new (std::nothrow) Pool;
    if (!made) return nullptr;
    if (the_pool.compare_exchange_strong(p, made, std::memory_order_acq_rel)) return made;
    delete made;  // another thread made one first
    return p;
}

void Pool::grow(unsigned workers) {
    try {
        while (threads_.size() < workers) {
            const unsigned member = static_cast<unsigned>(threads_.size()) + 1;
            // job_ changes only under this caller: the new thread waits for the next one.
            threads_.emplace_back(&Pool::serve, this, member, job_);
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones running share the work.
    } catch (const std::bad_alloc&) {
    }
}

void Pool::serve(unsigned member, unsigned long long seen) {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        wake_.wait(held, [&] { return job_ != seen; });
        seen = job_;
        if (member >= members_) continue;
        const std::function<void(unsigned)>& body = *body_;
        held.unlock();
        body(member);
        held.lock();
        if (--running_ == 0) done_.notify_one();
    }
}

bool Pool::try_run(unsigned members, const std::function<void(unsigned)>& body) {
    std::unique_lock<std::mutex> held(lock_);
    if (busy_) return false;
    busy_ = true;
    held.unlock();
    grow(members - 1);  // only this caller changes threads_ while busy_
    held.lock();
    members_ = std::min<unsigned>(members, static_cast<unsigned>(threads_.size()) + 1);
    running_ = members_ - 1;
    body_ = &body;
    ++job_;
    held.unlock();
    wake_.notify_all();
    body(0);
    held.lock();
    done_.wait(held, [&] { return running_ == 0; });
    body_ = nullptr;
    busy_ = false;
    return true;
}

void run_own_team(unsigned members, const std::function<void(unsigned member)>& body) {
    std::vector<std::thread> threads;
    try {
        threads.reserve(members - 1);
        for (unsigned m = 1; m < members; ++m) threads.emplace_back(body, m);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones running share the work.
    } catch (const std::bad_alloc&) {
    }
    body(0);
    for (std::thread& t : threads) t.join();
}

}  // namespace

unsigned team_size(unsigned requested, size_t work_items, size_t work_bytes) noexcept {
    size_t threads = requested;
    if (threads == 0) threads = std::thread::hardware_concurrency();
    if (threads > work_items) threads = work_items;
    if (threads > work_bytes / MIN_BYTES_PER_THREAD) threads = work_bytes / MIN_BYTES_PER_THREAD;
    return threads == 0 ? 1u : static_cast<unsigned>(threads);
}

void run_team(unsigned members, const std::function<void(unsigned member)>& body) {
    if (members <= 1) {
        body(0);
        return;
    }
    Pool* p = pool();
    if (p && p->try_run(members, body)) return;
    run_own_team(members, body);
}

}  // namespace tovra
