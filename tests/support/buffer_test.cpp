/*
 * Allocates buffers on both sides of 2 MiB, then places a record in one, and writes to the last
 * byte or cell of each non-empty block.
 */
#include "support/buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace tovra {
namespace {

TEST(LargeBuffer, gives_writable_memory_of_every_size_and_aligns_the_large_ones) {
    // Alignment is required from 2 MiB upwards, so one size falls a byte short of it. Zero bytes
    // must still give a non-null buffer.
    const size_t sizes[] = {
        0, 1, 4096, (size_t(2) << 20) - 1, size_t(2) << 20, (size_t(5) << 20) + 3};
    for (const size_t bytes : sizes) {
        const LargeBuffer b = allocate_large_buffer(bytes);
        ASSERT_TRUE(b) << bytes;
        if (bytes >= (size_t(2) << 20)) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % (size_t(2) << 20), 0u) << bytes;
        }
        if (bytes > 0) {
            std::memset(b.get(), 0xA5, bytes);
            EXPECT_EQ(b[bytes - 1], 0xA5);
        }
    }
}

TEST(LargeBuffer, places_a_workspace_record_in_its_own_buffer) {
    struct Record {
        uint32_t cells[1 << 20];
    };
    LargeBuffer memory;
    Record* r = place_workspace<Record>(memory);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(static_cast<void*>(r), static_cast<void*>(memory.get()));
    // The last cell ends the 4 MiB record.
    r->cells[(1 << 20) - 1] = 7;
    EXPECT_EQ(r->cells[(1 << 20) - 1], 7u);
}

}  // namespace
}  // namespace tovra
