// The order of work of the parallel coder. Strips are opened in file order
// into a window of slots (their input read or located, their output made
// ready), the work items of the open strips (tiles or runs of tiles) are coded
// by any member of the team, earliest first, and each strip is closed in file
// order once its items are done (its output joined or written). So the output
// never depends on the number of threads or on timing, and memory is bounded
// by the window, whatever the image height.
//
// Member 0, the calling thread, opens and closes strips and codes items while
// it waits; the other members only code items.
#pragma once

#include <climits>
#include <cstdint>

#include "tovra/tovra.hpp"

namespace tovra {

// A team's answer when strips fail: they fail out of order (a strip found
// bad, or its read or write failing, while earlier ones are still being
// coded), and the earliest strip's status is the one a reading in file order
// would give. Used by member 0 alone, from open_strip and close_strip.
class FirstFailure {
  public:
    // Keeps `status` when `strip` comes before every strip failed so far.
    // Returns false, which open_strip and close_strip return to stop.
    bool fail(uint32_t strip, Status status) {
        if (strip < strip_) {
            strip_ = strip;
            status_ = status;
        }
        return false;
    }
    Status status() const { return status_; }

  private:
    uint32_t strip_ = UINT32_MAX;
    Status status_ = Status::ok;
};

class StripStages {
  public:
    // Member 0 only, strips in order, `slot` = strip % window. Sets `items`
    // (0 or more) and returns true, or returns false to stop opening strips.
    virtual bool open_strip(uint32_t strip, uint32_t slot, uint32_t& items) = 0;
    // Any member, concurrently; items of one strip may run in any order.
    virtual void run_item(unsigned member, uint32_t slot, uint32_t item) = 0;
    // Member 0 only, strips in order, once all the strip's items have run.
    // Returns false to stop: no later strip is closed.
    virtual bool close_strip(uint32_t strip, uint32_t slot) = 0;

  protected:
    ~StripStages() = default;
};

// Runs strips 0 .. strips - 1 through the stages with `members` threads and
// at most `window` strips open at a time. After an open_strip returned false
// the strips already open are still coded and closed; after a close_strip
// returned false, items not yet started are dropped.
void run_strip_pipeline(StripStages& stages, uint32_t strips, uint32_t window, unsigned members);

}  // namespace tovra
