// Large per-run buffers (a strip of samples, a strip record): allocated once
// per run, not value-initialised, so only the pages a strip fills are touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace tovra {

struct LargeBufferRelease {
    void operator()(uint8_t* p) const noexcept;
};
using LargeBuffer = std::unique_ptr<uint8_t[], LargeBufferRelease>;

// `bytes` uninitialised bytes, or null when memory is short. Buffers of 256 KiB
// and more are rounded up to whole 2 MiB pages, aligned to them and offered to
// the kernel for huge pages.
LargeBuffer allocate_large_buffer(size_t bytes) noexcept;

// A per-run workspace record placed in its own large buffer, uninitialised
// like `new T`; null when memory is short. The buffer's release ends it.
template <class T>
T* place_workspace(LargeBuffer& memory) noexcept {
    static_assert(std::is_trivially_destructible<T>::value, "released without a destructor call");
    static_assert(alignof(T) <= alignof(std::max_align_t), "malloc's alignment must suffice");
    memory = allocate_large_buffer(sizeof(T));
    return memory ? new (memory.get()) T : nullptr;
}

}  // namespace tovra
