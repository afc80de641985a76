/*
 * Writes the command's messages and its progress line straight to file descriptor 2. Coders and
 * workers add to atomic counts, from which a ticker thread builds the progress text and passes it
 * to Messages, whose mutex keeps it from mixing with message lines. The Messages object must
 * outlive the Progress, which keeps a reference to it.
 */
#include "terminal.hpp"

#include <unistd.h>

#include <cstdio>

namespace tovra::cli {
namespace {

constexpr auto TICK = std::chrono::milliseconds(100);  // at most ten updates a second
const char ERASE_LINE[] = "\r\033[K";

void write_error(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(2, text.data() + done, text.size() - done);
        // A short write goes on from where it stopped; a failed one drops the rest of the text.
        if (n <= 0) return;
        done += size_t(n);
    }
}

std::string megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(bytes) / 1e6);
    return text;
}

std::string minutes_and_seconds(double seconds) {
    // Rounded before the split, so 59.6 seconds gives 1:00, not 0:60.
    const long s = long(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

std::string library_message(Status status) {
    std::string text = status_message(status);
    if (!text.empty() && text.back() == '!') text.pop_back();
    return text;
}

void Messages::line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_error((status_shown_ ? ERASE_LINE : "") + text + "\n");
    status_shown_ = false;
}

void Messages::status(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (text.empty() && !status_shown_) return;
    write_error(ERASE_LINE + text);
    status_shown_ = !text.empty();
}

Progress::Progress(Messages& messages, bool enabled, uint64_t files, uint64_t bytes)
    : messages_(messages), files_(files), bytes_(bytes) {
    if (enabled) ticker_ = std::thread(&Progress::run, this);
}

Progress::~Progress() {
    if (!ticker_.joinable()) return;
    {
        // Set under the lock, or the change could fall between run()'s test and its wait, and the
        // wake-up would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    ticker_.join();
    // After the join no tick can redraw the line.
    messages_.status("");
}

void Progress::file_done(uint64_t bytes) {
    bytes_done_ += bytes;
    ++files_done_;
}

void Progress::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    do {
        messages_.status(text());
    } while (!wake_.wait_for(lock, TICK, [this] { return stopping_; }));
}

std::string Progress::text() const {
    // Read once, so that all figures in the line agree while coders go on counting.
    const uint64_t done = bytes_done_;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    // Standard input and pipes have no size to count against.
    // One file is counted by its bytes alone: "0 of 1 files" says nothing.
    std::string line = "tovra: ";
    if (files_ != 1)
        line += std::to_string(files_done_) + " of " + std::to_string(files_) + " files, ";
    line += megabytes(done) + (bytes_ ? " of " + megabytes(bytes_) : std::string()) + " MB";
    if (done > 0 && rate > 0) {
        line += ", " + megabytes(uint64_t(rate)) + " MB/s";
        // Keeps the unsigned difference from wrapping. With 30 of 90 MB done in 10 s, 60 MB at 3
        // MB/s shows 0:20.
        if (bytes_ > done)
            line += ", " + minutes_and_seconds(double(bytes_ - done) / rate) + " left";
    }
    return line;
}

}  // namespace tovra::cli
