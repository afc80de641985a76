#include "parallel/worker_team.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "parallel/thread_limit.hpp"
#include "parallel/wake_signal.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace tovra {
namespace {

// Threads kept from one call to the next: starting and joining a team costs
// a good part of a small image's coding, while a kept thread is handed a job
// in microseconds (wake_signal.hpp). One team at a time uses them: a call
// made while another runs starts threads of its own. Only the workers a job
// needs are called, so a small job leaves the others asleep.
// The pool is never destroyed: at exit its threads wait on the condition
// variable and end with the process (no join at static destruction, where
// other threads may still be coding). A child made by fork has none of the
// parent's threads: it forgets the pool and makes its own when it needs one.
class Pool {
  public:
    // Runs body(0) here and body(1) .. on pooled threads; false when the pool is busy.
    bool try_run(unsigned members, const std::function<void(unsigned)>& body);

  private:
    // One kept thread, on a cache line of its own.
    struct alignas(64) Worker {
        std::atomic<unsigned long long> job{0};  // the last job it was called to
        WakeSignal called;
    };
    void grow(unsigned workers);
    void serve(Worker& worker, unsigned member, unsigned long long done);

    std::mutex lock_;  // guards busy_
    bool busy_ = false;
    // Changed only by the caller that set busy_. Member i + 1 is workers_[i].
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    unsigned long long job_ = 0;
    const std::function<void(unsigned)>* body_ = nullptr;  // set before the workers are called
    std::atomic<unsigned> running_{0};                     // called workers that have not finished
    WakeSignal finished_;  // the caller waits here for running_ to reach 0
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
            if (workers_.size() == threads_.size()) workers_.push_back(std::make_unique<Worker>());
            Worker& worker = *workers_[threads_.size()];
            const unsigned member = static_cast<unsigned>(threads_.size()) + 1;
            // The worker's job changes only under this caller: it waits for the next one.
            threads_.emplace_back(&Pool::serve, this, std::ref(worker), member,
                                  worker.job.load(std::memory_order_relaxed));
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones running share the work.
    } catch (const std::bad_alloc&) {
    }
}

void Pool::serve(Worker& worker, unsigned member, unsigned long long done) {
    for (;;) {
        worker.called.wait([&] { return worker.job.load(std::memory_order_acquire) != done; });
        done = worker.job.load(std::memory_order_acquire);
        (*body_)(member);
        if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) finished_.wake_all();
    }
}

bool Pool::try_run(unsigned members, const std::function<void(unsigned)>& body) {
    {
        std::lock_guard<std::mutex> held(lock_);
        if (busy_) return false;
        busy_ = true;
    }
    grow(members - 1);  // only this caller changes the workers while busy_
    const unsigned called = std::min<unsigned>(members - 1, unsigned(threads_.size()));
    body_ = &body;
    running_.store(called, std::memory_order_relaxed);
    ++job_;
    for (unsigned w = 0; w < called; ++w) {
        workers_[w]->job.store(job_, std::memory_order_release);
        workers_[w]->called.wake_all();
    }
    body(0);
    finished_.wait([&] { return running_.load(std::memory_order_acquire) == 0; });
    body_ = nullptr;
    std::lock_guard<std::mutex> held(lock_);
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
    if (threads == 0) threads = machine_threads();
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
