// A team of threads for one library call: the calling thread and up to
// threads - 1 more, taken from threads kept between calls (started when a call
// first needs them), all done before the call returns.
#pragma once

#include <cstddef>
#include <functional>

namespace tovra {

// Samples a thread must have to code for its hand-over to pay. With threads
// started for each call it took 256 KB (a 512 x 512 gray image, 9 tiles,
// 0.4 ms on one thread, took 0.49 ms on 2 threads and 0.75 ms on 8); with
// the threads kept between calls 128 KB: asked for 8 threads, that image
// (now 2) encoded in 0.26-0.29 ms instead of 0.31 and decoded in 0.28-0.37
// instead of 0.41, and a 451 x 300 colour one (now 3) in 0.36-0.41 ms
// instead of 0.43-0.47 and 0.38-0.45 instead of 0.53.
inline constexpr size_t MIN_BYTES_PER_THREAD = size_t(128) << 10;

// The threads a call asks for: 0 means one per hardware thread; never more
// than `work_items`, nor than one per MIN_BYTES_PER_THREAD of `work_bytes`
// (at least 1).
unsigned team_size(unsigned requested, size_t work_items, size_t work_bytes) noexcept;

// Runs body(0) on the calling thread and body(1) .. body(members - 1) on
// threads of their own, and returns when all have returned. A thread that
// cannot be started is left out: the body must finish the work with whatever
// members run (member 0 always does).
void run_team(unsigned members, const std::function<void(unsigned member)>& body);

}  // namespace tovra
