// Page faults taken ahead, by another thread. The first write to fresh memory
// costs a page fault per 4 KiB page, as long, for a large output, as several
// threads take to decode into it, so the thread that grows the output must
// not take them all itself.
#pragma once

#include <cstddef>

namespace tovra {

// Maps the whole pages inside [begin, begin + bytes) of memory the caller owns,
// without changing a byte of it (Linux 5.14 and later; elsewhere, or when the
// kernel refuses, nothing happens and the first write takes the faults as usual).
void prefault_pages(void* begin, size_t bytes) noexcept;

// prefault_pages by `members` threads at once, each on its share, returning
// when all are done: for the first strips of an output, which the coder needs
// before any other thread could have mapped them. Ranges below 4 MB are left
// to the first writes (a team would cost more than it saves).
void prefault_pages_together(void* begin, size_t bytes, unsigned members);

}  // namespace tovra
