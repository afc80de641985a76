// Waiting for another thread of a team: spin a while, then sleep. A thread
// woken from a condition variable runs again only once the system has
// scheduled it on a processor it let go idle (on a virtual machine, once the
// host has), a delay of the order of a tile's coding; a team's members wait
// for each other several times a call, and a call made soon after another
// finds the workers still spinning. Past the spin the waiter sleeps, so a
// team left idle costs no processor time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tovra {

// How long a waiter spins before it sleeps: longer than the wait of a
// worker done early for the end of its call, so that the next call finds it
// awake.
inline constexpr std::chrono::microseconds SPIN_BEFORE_SLEEP{1000};

inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// True once ready() is, false when SPIN_BEFORE_SLEEP passed first. Between
// rounds of looks the processor is offered to any other thread that is ready
// to run: when there are more threads than processors, the one this waits
// for may be among them.
template <class Ready>
bool spin_until(Ready ready) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + SPIN_BEFORE_SLEEP;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            spin_pause();
        }
        if (Clock::now() >= until) return ready();
        std::this_thread::yield();
    }
}

// Wakes the threads that wait for a condition made of atomics: the
// changer stores its atomics, then calls wake_all(); a waiter calls
// wait(ready) with a ready() that reads them (acquire loads).
class WakeSignal {
  public:
    template <class Ready>
    void wait(Ready ready) {
        if (spin_until(ready)) return;
        std::unique_lock<std::mutex> held(lock_);
        // Under the lock: a change made before wake_all() took it is seen
        // here, and one made after it finds this thread asleep.
        while (!ready()) wake_.wait(held);
    }

    void wake_all() {
        { std::lock_guard<std::mutex> held(lock_); }
        wake_.notify_all();  // no system call when nobody sleeps
    }

  private:
    std::mutex lock_;
    std::condition_variable wake_;
};

}  // namespace tovra
