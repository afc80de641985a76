#include "parallel/strip_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace tovra {
namespace {

// Records what the pipeline does and checks its order as it goes: strips
// opened and closed in order, a slot reused only once its strip is closed,
// every item of a strip run exactly once before the strip closes.
class RecordingStages final : public StripStages {
  public:
    RecordingStages(std::vector<uint32_t> items_of, uint32_t window)
        : items_of_(std::move(items_of)),
          window_(window),
          slot_strip_(window, NONE),
          runs_(items_of_.size()) {
        for (size_t s = 0; s < items_of_.size(); ++s)
            runs_[s] = std::vector<std::atomic<int>>(items_of_[s]);
    }

    uint32_t refuse_open_at = UINT32_MAX;
    uint32_t refuse_close_at = UINT32_MAX;

    bool open_strip(uint32_t strip, uint32_t slot, uint32_t& items) override {
        EXPECT_EQ(strip, opened_);
        EXPECT_EQ(slot, strip % window_);
        EXPECT_EQ(slot_strip_[slot], NONE) << "strip " << strip << " reuses an open slot";
        if (strip == refuse_open_at) return false;
        slot_strip_[slot] = strip;
        ++opened_;
        items = items_of_[strip];
        return true;
    }

    void run_item(unsigned, uint32_t slot, uint32_t item) override {
        const uint32_t strip = slot_strip_[slot];
        ASSERT_NE(strip, NONE);
        ASSERT_LT(item, items_of_[strip]);
        // Some work, so that items overlap and finish out of order.
        volatile uint32_t spin = (strip * 7 + item * 13) % 200;
        while (spin > 0) spin = spin - 1;
        runs_[strip][item].fetch_add(1, std::memory_order_relaxed);
    }

    bool close_strip(uint32_t strip, uint32_t slot) override {
        EXPECT_EQ(strip, closed_);
        EXPECT_EQ(slot_strip_[slot], strip);
        for (uint32_t i = 0; i < items_of_[strip]; ++i)
            EXPECT_EQ(runs_[strip][i].load(std::memory_order_relaxed), 1)
                << "strip " << strip << " item " << i;
        slot_strip_[slot] = NONE;
        ++closed_;
        return strip != refuse_close_at;
    }

    uint32_t opened() const { return opened_; }
    uint32_t closed() const { return closed_; }
    int runs_of(uint32_t strip, uint32_t item) const {
        return runs_[strip][item].load(std::memory_order_relaxed);
    }

  private:
    static constexpr uint32_t NONE = UINT32_MAX;
    const std::vector<uint32_t> items_of_;
    const uint32_t window_;
    std::vector<uint32_t> slot_strip_;  // the leader writes it; members read it after a claim
    std::vector<std::vector<std::atomic<int>>> runs_;
    uint32_t opened_ = 0, closed_ = 0;
};

// Strips of 0, 1, a few and many items (more than there are members).
std::vector<uint32_t> mixed_strips(uint32_t strips) {
    std::vector<uint32_t> items(strips);
    for (uint32_t s = 0; s < strips; ++s) items[s] = (s * 5 + 3) % 23 == 0 ? 0 : (s * 11) % 40 + 1;
    return items;
}

TEST(StripPipeline, every_item_runs_once_and_strips_close_in_order_for_any_team_and_window) {
    const std::vector<uint32_t> items = mixed_strips(37);
    for (unsigned members : {1u, 2u, 3u, 8u, 16u})
        for (uint32_t window : {1u, 2u, 4u, 18u}) {
            SCOPED_TRACE(testing::Message() << members << " members, window " << window);
            RecordingStages stages(items, window);
            run_strip_pipeline(stages, uint32_t(items.size()), window, members);
            EXPECT_EQ(stages.opened(), items.size());
            EXPECT_EQ(stages.closed(), items.size());
        }
}

TEST(StripPipeline, a_refused_open_or_close_stops_the_strips_after_it) {
    const std::vector<uint32_t> items = mixed_strips(20);
    for (unsigned members : {1u, 4u, 12u}) {
        SCOPED_TRACE(testing::Message() << members << " members");
        RecordingStages refused_open(items, 3);
        refused_open.refuse_open_at = 9;
        run_strip_pipeline(refused_open, uint32_t(items.size()), 3, members);
        // The strips opened before are all coded and closed; nothing after.
        EXPECT_EQ(refused_open.opened(), 9u);
        EXPECT_EQ(refused_open.closed(), 9u);

        RecordingStages refused_close(items, 3);
        refused_close.refuse_close_at = 5;
        run_strip_pipeline(refused_close, uint32_t(items.size()), 3, members);
        EXPECT_EQ(refused_close.closed(), 6u);
        EXPECT_LE(refused_close.opened(), 5u + 3u);  // the window when strip 5 closed
        for (uint32_t s = 6; s < refused_close.opened(); ++s)
            for (uint32_t i = 0; i < items[s]; ++i) EXPECT_LE(refused_close.runs_of(s, i), 1);
    }
}

// The kept workers are called job after job, sometimes fewer than the pool
// has, sometimes more, while other threads make calls of their own: a worker
// that missed its call, or ran one it was not called to, hangs or breaks
// the counts.
TEST(StripPipeline, kept_workers_serve_calls_of_every_size_one_after_another) {
    const std::vector<uint32_t> items = mixed_strips(9);
    const auto calls = [&](unsigned first) {
        for (unsigned call = 0; call < 200; ++call) {
            const unsigned members = (first + call * 7) % 17 + 1;
            RecordingStages stages(items, 2);
            run_strip_pipeline(stages, uint32_t(items.size()), 2, members);
            ASSERT_EQ(stages.closed(), items.size()) << "call " << call;
        }
    };
    std::thread other(calls, 5u);
    calls(0);
    other.join();
}

}  // namespace
}  // namespace tovra
