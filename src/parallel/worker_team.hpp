// A team of threads for one library call: the calling thread and up to
// threads - 1 more, taken from threads kept between calls (started when a call
// first needs them), all done before the call returns.
#pragma once

#include <cstddef>
#include <functional>

namespace tovra {

// Samples a thread must have to code for its hand-over to pay, with the
// threads kept between calls (bench/threads.cpp measures the scaling).
inline constexpr size_t MIN_BYTES_PER_THREAD = size_t(128) << 10;

// The threads a call asks for: 0 means machine_threads(); never more
// than `work_items`, nor than one per MIN_BYTES_PER_THREAD of `work_bytes`
// (at least 1).
unsigned team_size(unsigned requested, size_t work_items, size_t work_bytes) noexcept;

// Runs body(0) on the calling thread and body(1) .. body(members - 1) on
// threads of their own, and returns when all have returned. A thread that
// cannot be started is left out: the body must finish the work with whatever
// members run (member 0 always does).
void run_team(unsigned members, const std::function<void(unsigned member)>& body);

}  // namespace tovra
