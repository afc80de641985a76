#include "parallel/strip_pipeline.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "parallel/worker_team.hpp"

namespace tovra {
namespace {

struct OpenStrip {
    uint32_t items = 0;
    uint32_t claimed = 0;
    uint32_t remaining = 0;  // items claimed or not that have not finished
};

// Everything below is guarded by `lock`.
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
    void run(unsigned member, const Item& item, std::unique_lock<std::mutex>& held);
    bool can_open() const {
        return !opening_stopped_ && opened_ < strips_ && opened_ - closed_ < window_;
    }
    bool can_close() const { return closed_ < opened_ && slots_[closed_ % window_].remaining == 0; }

    StripStages& stages_;
    const uint32_t strips_;
    const uint32_t window_;
    std::vector<OpenStrip> slots_;
    std::mutex lock_;
    std::condition_variable work_ready_;  // the followers wait here
    std::condition_variable strip_done_;  // the leader waits here
    uint32_t opened_ = 0;
    uint32_t closed_ = 0;
    uint32_t claiming_ = 0;         // the earliest open strip that may have unclaimed items
    bool opening_stopped_ = false;  // an open_strip returned false
    bool stopped_ = false;          // a close_strip returned false: the rest is dropped
    bool finished_ = false;
};

bool Pipeline::claim(Item& item) {
    while (claiming_ < opened_) {
        OpenStrip& open = slots_[claiming_ % window_];
        if (open.claimed < open.items) {
            item = Item{claiming_ % window_, open.claimed++};
            return true;
        }
        ++claiming_;
    }
    return false;
}

void Pipeline::run(unsigned member, const Item& item, std::unique_lock<std::mutex>& held) {
    if (!stopped_) {
        held.unlock();
        stages_.run_item(member, item.slot, item.item);
        held.lock();
    }
    if (--slots_[item.slot].remaining == 0) strip_done_.notify_one();
}

void Pipeline::lead() {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        if (can_open()) {
            const uint32_t strip = opened_, slot = strip % window_;
            uint32_t items = 0;
            held.unlock();
            const bool ok = stages_.open_strip(strip, slot, items);
            held.lock();
            if (!ok) {
                opening_stopped_ = true;
                continue;
            }
            slots_[slot] = OpenStrip{items, 0, items};
            ++opened_;
            if (items > 1)
                work_ready_.notify_all();
            else if (items == 1)
                work_ready_.notify_one();
            continue;
        }
        if (can_close()) {
            const uint32_t strip = closed_;
            bool ok = true;
            if (!stopped_) {
                held.unlock();
                ok = stages_.close_strip(strip, strip % window_);
                held.lock();
            }
            ++closed_;
            if (!ok) stopped_ = opening_stopped_ = true;
            continue;
        }
        if (closed_ == opened_ && (opening_stopped_ || opened_ == strips_)) break;
        Item item{};
        if (claim(item)) {
            run(0, item, held);
            continue;
        }
        strip_done_.wait(held);
    }
    finished_ = true;
    work_ready_.notify_all();
}

void Pipeline::follow(unsigned member) {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        Item item{};
        if (claim(item)) {
            run(member, item, held);
            continue;
        }
        if (finished_) return;
        work_ready_.wait(held);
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
