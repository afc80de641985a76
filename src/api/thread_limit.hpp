// The threads a call may run on: what the caller asks for, lowered to what
// the machine can run at once for this process.
#pragma once

namespace tovra {

// The hardware threads, and of those the ones the calling thread may run on
// (its CPU affinity); at least 1.
unsigned machine_threads() noexcept;

// `requested` (0: one per machine thread) capped at machine_threads().
unsigned usable_threads(unsigned requested) noexcept;

}  // namespace tovra
