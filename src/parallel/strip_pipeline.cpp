#include "parallel/strip_pipeline.hpp"

#include <atomic>
#include <vector>

#include "parallel/wake_signal.hpp"
#include "parallel/worker_team.hpp"

namespace tovra {
namespace {

// A strip's items are claimed through one word: the strip's number + 1 (0: no
// strip yet), its item count and the items claimed so far. A slot's word only
// ever moves on to a later strip, so a claim made on a strip's word cannot
// land on the strip that reuses its slot.
class ClaimWord {
  public:
    static uint64_t of(uint32_t strip, uint32_t items, uint32_t claimed) {
        return (uint64_t(strip) + 1) << 32 | uint64_t(items) << 16 | claimed;
    }
    static uint64_t tag(uint64_t word) { return word >> 32; }
    static uint32_t items(uint64_t word) { return uint32_t(word >> 16) & 0xffff; }
    static uint32_t claimed(uint64_t word) { return uint32_t(word) & 0xffff; }
};

struct alignas(64) OpenStrip {
    std::atomic<uint64_t> claims{0};
    std::atomic<uint32_t> remaining{0};  // items claimed or not that have not finished
};

// The leader's counts are its own; the members meet only on atomics: the
// slots' claim words and counts, the strip claims start from, and the flags.
class Pipeline {
  public:
    Pipeline(StripStages& stages, uint32_t strips, uint32_t window)
        : stages_(stages), strips_(strips), window_(window), slots_(window) {}

    void lead();
    void follow(unsigned member);

  private:
    struct Item {
        uint32_t slot, item;
    };
    bool claim(Item& item);
    // Whether claim() finds an item, or a strip to pass over, without claiming.
    bool has_claimable() const {
        const uint32_t strip = claiming_.load(std::memory_order_acquire);
        const uint64_t word = slots_[strip % window_].claims.load(std::memory_order_acquire);
        return ClaimWord::tag(word) > strip;
    }
    void run(unsigned member, const Item& item);
    bool can_open() const {
        return !opening_stopped_ && opened_ < strips_ && opened_ - closed_ < window_;
    }
    bool earliest_done() const {
        return slots_[closed_ % window_].remaining.load(std::memory_order_acquire) == 0;
    }
    void open_next();
    void close_next();

    StripStages& stages_;
    const uint32_t strips_;
    const uint32_t window_;
    std::vector<OpenStrip> slots_;
    uint32_t opened_ = 0;                // the leader's
    uint32_t closed_ = 0;                // the leader's
    bool opening_stopped_ = false;       // an open_strip returned false; the leader's
    std::atomic<uint32_t> claiming_{0};  // the earliest strip that may have unclaimed items
    std::atomic<bool> stopped_{false};   // a close_strip returned false: the rest is dropped
    std::atomic<bool> finished_{false};
    WakeSignal work_ready_;  // the followers wait here
    WakeSignal strip_done_;  // the leader waits here
};

bool Pipeline::claim(Item& item) {
    for (;;) {
        const uint32_t strip = claiming_.load(std::memory_order_acquire);
        std::atomic<uint64_t>& claims = slots_[strip % window_].claims;
        uint64_t word = claims.load(std::memory_order_acquire);
        while (ClaimWord::tag(word) == uint64_t(strip) + 1 &&
               ClaimWord::claimed(word) < ClaimWord::items(word)) {
            if (claims.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
                item = Item{strip % window_, ClaimWord::claimed(word)};
                return true;
            }
        }
        if (ClaimWord::tag(word) <= strip) return false;  // the strip is not open yet
        // Every item of the strip is claimed: go on to the next one.
        uint32_t expected = strip;
        claiming_.compare_exchange_strong(expected, strip + 1, std::memory_order_acq_rel);
    }
}

void Pipeline::run(unsigned member, const Item& item) {
    if (!stopped_.load(std::memory_order_relaxed)) stages_.run_item(member, item.slot, item.item);
    if (slots_[item.slot].remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
        strip_done_.wake_all();
}

void Pipeline::open_next() {
    const uint32_t strip = opened_, slot = strip % window_;
    uint32_t items = 0;
    if (!stages_.open_strip(strip, slot, items)) {
        opening_stopped_ = true;
        return;
    }
    slots_[slot].remaining.store(items, std::memory_order_relaxed);
    slots_[slot].claims.store(ClaimWord::of(strip, items, 0), std::memory_order_release);
    ++opened_;
    if (items > 0) work_ready_.wake_all();
}

void Pipeline::close_next() {
    const uint32_t strip = closed_;
    if (!stopped_.load(std::memory_order_relaxed) && !stages_.close_strip(strip, strip % window_)) {
        stopped_.store(true, std::memory_order_relaxed);
        opening_stopped_ = true;
    }
    ++closed_;
}

void Pipeline::lead() {
    for (;;) {
        if (can_open()) {
            open_next();
            continue;
        }
        if (closed_ < opened_ && earliest_done()) {
            close_next();
            continue;
        }
        if (closed_ == opened_) break;  // and none can be opened
        Item item{};
        if (claim(item)) {
            run(0, item);
            continue;
        }
        strip_done_.wait([this] { return earliest_done(); });
    }
    finished_.store(true, std::memory_order_release);
    work_ready_.wake_all();
}

// A follower leaves once every item of the image is claimed, so that the
// call's end waits for no follower to wake up.
void Pipeline::follow(unsigned member) {
    const auto all_claimed = [this] {
        return claiming_.load(std::memory_order_acquire) >= strips_;
    };
    for (;;) {
        Item item{};
        if (claim(item)) {
            run(member, item);
            continue;
        }
        if (all_claimed() || finished_.load(std::memory_order_acquire)) return;
        work_ready_.wait([&] {
            return has_claimable() || all_claimed() || finished_.load(std::memory_order_acquire);
        });
    }
}

}  // namespace

void run_strip_pipeline(StripStages& stages, uint32_t strips, uint32_t window, unsigned members) {
    if (window < 1) window = 1;
    Pipeline pipeline(stages, strips, window);
    run_team(members, [&pipeline](unsigned member) {
        if (member == 0)
            pipeline.lead();
        else
            pipeline.follow(member);
    });
}

}  // namespace tovra
