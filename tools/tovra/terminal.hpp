// Standard error of the tovra command: one line per message, and while a
// batch runs on a terminal, one self-updating progress line beneath them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tovra/tovra.hpp"

namespace tovra::cli {

// A library status as the command's lines say it: the library's one-line
// messages end in '!', the command's do not.
std::string library_message(Status status);

// Serialises the lines of all workers; each is written whole, with the
// progress line, if shown, erased first and redrawn by the next tick.
class Messages {
  public:
    void line(const std::string& text);
    // The progress line in place of the previous one ("" erases it).
    void status(const std::string& text);

  private:
    std::mutex mutex_;
    bool status_shown_ = false;
};

// Files and input bytes done of a batch, shown at most ten times a second;
// the time left is estimated from the bytes coded so far.
class Progress {
  public:
    Progress(Messages& messages, bool enabled, uint64_t files, uint64_t bytes);
    ~Progress();  // erases the line
    // A file of `bytes` done; what a coder added to bytes_coded() for it meanwhile it has taken
    // back.
    void file_done(uint64_t bytes);
    // Where coders count the bytes of the files in progress as they go.
    std::atomic<uint64_t>& bytes_coded() { return bytes_done_; }

  private:
    void run();
    std::string text() const;

    Messages& messages_;
    const uint64_t files_, bytes_;
    std::atomic<uint64_t> files_done_{0}, bytes_done_{0};
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread ticker_;
};

}  // namespace tovra::cli
