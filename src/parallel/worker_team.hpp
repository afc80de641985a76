// A team of threads for one library call: the calling thread and up to
// threads - 1 more, started once per call and joined before it returns.
#pragma once

#include <cstddef>
#include <functional>

namespace tovra {

// The threads a call asks for: 0 means one per hardware thread; never more
// than `work_items` (at least 1).
unsigned team_size(unsigned requested, size_t work_items) noexcept;

// Runs body(0) on the calling thread and body(1) .. body(members - 1) on
// threads of their own, and returns when all have returned. A thread that
// cannot be started is left out: the body must finish the work with whatever
// members run (member 0 always does).
void run_team(unsigned members, const std::function<void(unsigned member)>& body);

}  // namespace tovra
