/*
 * Keeps a fixed table of memory blocks under one mutex, for later calls to reuse. Taking a block
 * empties its place, so one caller holds it at a time; giving it back fills the smallest place or
 * frees the loser. Allocating and freeing happen outside the lock.
 */
#include "parallel/kept_blocks.hpp"

#include <cstdlib>
#include <mutex>

#include "support/buffer.hpp"

namespace tovra {
namespace {

struct KeptBlocks {
    std::mutex lock;
    KeptBlock blocks[KEPT_BLOCKS];  // size 0: an empty place
};

// Never destroyed: a call may give a block back while the process exits.
KeptBlocks& kept() {
    static KeptBlocks* blocks = new KeptBlocks;
    return *blocks;
}

}  // namespace

KeptBlock take_kept_block(size_t bytes, bool huge_pages) noexcept {
    // A request of 0 would match an empty place, whose size is 0, and return null bytes.
    if (bytes == 0) bytes = 1;
    KeptBlocks& k = kept();
    {
        std::lock_guard<std::mutex> held(k.lock);
        KeptBlock* best = nullptr;
        for (KeptBlock& b : k.blocks)
            if (b.size >= bytes && (best == nullptr || b.size < best->size)) best = &b;
        if (best != nullptr) {
            const KeptBlock taken = *best;
            *best = KeptBlock{};
            return taken;
        }
    }
    KeptBlock fresh;
    fresh.bytes = huge_pages ? allocate_large_buffer(bytes).release()
                             : static_cast<uint8_t*>(std::malloc(bytes));
    fresh.size = fresh.bytes ? bytes : 0;
    return fresh;
}

void give_back_kept_block(KeptBlock block) noexcept {
    if (block.bytes == nullptr) return;
    KeptBlocks& k = kept();
    {
        std::lock_guard<std::mutex> held(k.lock);
        KeptBlock* smallest = &k.blocks[0];
        for (KeptBlock& b : k.blocks)
            if (b.size < smallest->size) smallest = &b;
        // Empty places, at size 0, fill first. With a full table whose smallest is 4096, a block
        // of 8192 displaces it, while another of 4096 is freed itself.
        if (smallest->size < block.size) {
            const KeptBlock dropped = *smallest;
            *smallest = block;
            block = dropped;
        }
    }
    std::free(block.bytes);  // the one not kept (free(nullptr) does nothing)
}

}  // namespace tovra
