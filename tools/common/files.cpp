#include "files.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tovra {

ToolStatus open_input(InputFile& in, const char* path, size_t head_bytes, FileError& error) {
    error.path = path;
    in.stream = std::fopen(path, "rb");
    if (!in.stream) {
        error.error_number = errno;
        return ToolStatus::input_open_failed;
    }
    struct stat st;
    if (fstat(fileno(in.stream), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return ToolStatus::input_is_directory;
        in.regular = S_ISREG(st.st_mode);
        in.size = static_cast<uint64_t>(st.st_size);
    }
    if (head_bytes > sizeof in.head) head_bytes = sizeof in.head;
    in.head_bytes = std::fread(in.head, 1, head_bytes, in.stream);
    in.head_offset = 0;
    if (std::ferror(in.stream)) {
        error.error_number = errno;
        return ToolStatus::input_read_failed;
    }
    return ToolStatus::ok;
}

void skip_input_to(InputFile& in, size_t offset) {
    in.head_offset = offset;
    in.position = offset;
}

Status InputSource::read(uint8_t* dst, size_t n, size_t& got) {
    // The samples begin inside the bytes already read for the header; hand
    // those out first, so that no seek is needed and pipes work too.
    const size_t buffered = in_.head_offset < in_.head_bytes ? in_.head_bytes - in_.head_offset : 0;
    const size_t from_head = buffered < n ? buffered : n;
    std::memcpy(dst, in_.head + in_.head_offset, from_head);
    in_.head_offset += from_head;
    got = from_head;
    if (from_head < n && in_.head_offset <= in_.head_bytes)
        got += std::fread(dst + from_head, 1, n - from_head, in_.stream);
    in_.position += got;
    if (got < n && std::ferror(in_.stream)) {
        error_.error_number = errno;
        return Status::input_read_failed;
    }
    return Status::ok;
}

uint64_t InputSource::remaining() const {
    if (!in_.regular) return UNKNOWN_REMAINING;
    return in_.position < in_.size ? in_.size - in_.position : 0;
}

void close_input(InputFile& in) {
    if (in.stream) std::fclose(in.stream);
    in.stream = nullptr;
}

namespace {

// The path that writing through `path` would change: a symbolic link is
// followed, so that the link stays and its target receives the new bytes.
std::string resolve_target(const char* path) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path, resolved)) return resolved;
    }
    return path;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// umask can only be read by setting it; that is done once, so that threads
// writing outputs side by side never see each other's zero mask.
mode_t new_file_mode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return 0666 & ~mask;
    }();
    return mode;
}

// ---- Temporary files removed on a signal ---------------------------------
//
// The handler may run on any thread at any moment, so it reads only this
// fixed table: per slot one lock-free word and the path in a fixed buffer.
// The word holds the slot's state in its low two bits and, above them, a
// count of how often the slot was claimed. The owner of a slot marks it busy
// while it creates, renames or removes the file; the handler waits for a
// busy slot to settle and takes an armed one for itself before removing its
// file, so that a file is either removed by the handler or renamed or
// removed by its owner, never left behind. Once the handler has begun, an
// owner that finds its slot taken, or that settles a slot, stops for good:
// the process is ending, and nothing more is renamed, created or reported.
enum SlotState : uint32_t { slot_free = 0, slot_busy = 1, slot_armed = 2, slot_taken = 3 };
constexpr uint32_t SLOT_STATE_MASK = 3;
// How long the handler waits for an owner's rename or removal: far longer
// than one system call takes.
constexpr int BUSY_WAITS = 2000;
constexpr long BUSY_WAIT_NANOSECONDS = 1000000;

static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler needs lock-free words");
std::atomic<uint32_t> slot_words[TEMPORARY_FILE_SLOTS];
char slot_paths[TEMPORARY_FILE_SLOTS][PATH_MAX];
std::atomic<bool> ending{false};

const int REMOVAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

uint32_t with_state(uint32_t word, SlotState state) {
    return (word & ~SLOT_STATE_MASK) | state;
}

// Removes the file of slot `i` once no owner is working on it.
void take_and_remove(int i) noexcept {
    for (int waits = 0;;) {
        uint32_t word = slot_words[i].load();
        const uint32_t state = word & SLOT_STATE_MASK;
        if (state == slot_busy && waits++ < BUSY_WAITS) {
            const timespec pause_time{0, BUSY_WAIT_NANOSECONDS};
            nanosleep(&pause_time, nullptr);
            continue;
        }
        if (state != slot_armed) return;
        if (slot_words[i].compare_exchange_strong(word, with_state(word, slot_taken))) {
            unlink(slot_paths[i]);
            return;
        }
    }
}

}  // namespace

void remove_temporary_outputs() noexcept {
    ending.store(true);
    for (int i = 0; i < TEMPORARY_FILE_SLOTS; ++i) take_and_remove(i);
}

namespace {

extern "C" void remove_temporaries_and_end(int signal_number) {
    remove_temporary_outputs();
    // SA_RESETHAND has restored the default action; the signal is blocked
    // while this handler runs, so it ends the process once unblocked.
    raise(signal_number);
    sigset_t this_signal;
    sigemptyset(&this_signal);
    sigaddset(&this_signal, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &this_signal, nullptr);
}

void install_removal_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_temporaries_and_end;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (int s : REMOVAL_SIGNALS) sigaddset(&action.sa_mask, s);
        for (int s : REMOVAL_SIGNALS) {
            struct sigaction current;
            if (sigaction(s, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
                current.sa_handler == SIG_DFL)
                sigaction(s, &action, nullptr);
        }
    });
}

int claim_slot() {
    for (int i = 0; i < TEMPORARY_FILE_SLOTS; ++i) {
        uint32_t word = slot_words[i].load(std::memory_order_relaxed);
        while ((word & SLOT_STATE_MASK) == slot_free) {
            const uint32_t busy = (word & ~SLOT_STATE_MASK) + 4 + slot_busy;
            if (slot_words[i].compare_exchange_weak(word, busy)) return i;
        }
    }
    return -1;
}

void set_slot_state(int slot, SlotState state) {
    slot_words[slot].store(with_state(slot_words[slot].load(), state));
}

// Blocks the removal signals in this thread for the life of the object, so
// that the handler never runs on a thread whose slot is busy.
struct RemovalSignalsBlocked {
    sigset_t previous;
    RemovalSignalsBlocked() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int s : REMOVAL_SIGNALS) sigaddset(&blocked, s);
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    }
    ~RemovalSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
};

// The signal handler, on another thread, is removing the temporary files and
// ending the process: this thread does nothing more.
[[noreturn]] void wait_for_the_end() {
    for (;;) pause();
}

// mkstemp on `name_template`; the file is armed for removal on a signal from
// the moment it exists. Returns the descriptor, or -1 with errno set.
int create_temporary(std::string& name_template, int& slot) {
    install_removal_handlers();
    const RemovalSignalsBlocked blocked;
    slot = name_template.size() < PATH_MAX ? claim_slot() : -1;
    // Checked with the slot busy: a handler that began before this saw the
    // slot busy and waits for it, or this sees that the handler began.
    if (ending.load()) {
        if (slot >= 0) set_slot_state(slot, slot_free);
        wait_for_the_end();
    }
    char* path = name_template.data();
    if (slot >= 0) path = std::strcpy(slot_paths[slot], name_template.c_str());
    const int fd = mkstemp(path);
    const int saved = errno;
    if (slot >= 0) set_slot_state(slot, fd < 0 ? slot_free : slot_armed);
    if (fd < 0) {
        slot = -1;
        errno = saved;
        return -1;
    }
    name_template = path;
    return fd;
}

// Takes the temporary file back from the handler's reach before it is
// renamed or removed; the caller blocks the removal signals until release_slot.
void hold_slot(const OutputFile& out) {
    if (out.slot >= 0) {
        uint32_t word = slot_words[out.slot].load();
        if ((word & SLOT_STATE_MASK) != slot_armed ||
            !slot_words[out.slot].compare_exchange_strong(word, with_state(word, slot_busy)))
            wait_for_the_end();  // the handler took it
    }
    if (ending.load()) {
        unlink(out.temporary.c_str());
        if (out.slot >= 0) set_slot_state(out.slot, slot_free);
        wait_for_the_end();
    }
}

// After the temporary file was renamed or removed. Once the handler has
// begun, the outcome is not reported: the process is ending.
void release_slot(OutputFile& out) {
    if (out.slot >= 0) set_slot_state(out.slot, slot_free);
    out.slot = -1;
    if (ending.load()) wait_for_the_end();
}

// The temporary file renamed to the target; with ExistingFile::keep only
// where no file of that name exists at this moment (EEXIST otherwise).
bool move_into_place(const OutputFile& out) {
    const char* from = out.temporary.c_str();
    const char* to = out.target.c_str();
    if (out.existing == ExistingFile::replace) return std::rename(from, to) == 0;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without that rename: a new link is refused the same way.
    if (link(from, to) != 0) return false;
    unlink(from);
    return true;
}

// fsync, where the file system offers it: EINVAL says it cannot, as before.
bool flush_to_disk(int fd) {
    return fsync(fd) == 0 || errno == EINVAL;
}

// Makes a rename in `directory` durable. The new file is in place whatever
// this gives, so a failure here is not the run's failure.
void flush_directory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// A file that will replace another is flushed before the rename. Starting the
// disk writes of what has been written so far while the rest is still being
// made leaves less for that flush to wait for.
void start_disk_writes(int fd) {
#if defined(SYNC_FILE_RANGE_WRITE)
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

}  // namespace

ToolStatus open_output(OutputFile& out, const char* path, FileError& error, ExistingFile existing,
                       SymbolicLink link) {
    out.target = link == SymbolicLink::follow ? resolve_target(path) : std::string(path);
    out.temporary.clear();
    out.replaces = false;
    out.existing = existing;
    out.slot = -1;
    error.path = path;
    struct stat st;
    // lstat: a dangling symbolic link is a name in use too.
    if (existing == ExistingFile::keep && lstat(out.target.c_str(), &st) == 0) {
        error.error_number = EEXIST;
        return ToolStatus::output_open_failed;
    }
    bool exists = stat(out.target.c_str(), &st) == 0;
    // A link to be replaced is replaced like a file, whatever it points to.
    if (link == SymbolicLink::replace && lstat(out.target.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
        exists = true;
        st.st_mode = S_IFREG | new_file_mode();
    }
    if (exists && !S_ISREG(st.st_mode)) {
        out.stream = std::fopen(out.target.c_str(), "wb");
        if (!out.stream) {
            error.error_number = errno;
            return ToolStatus::output_open_failed;
        }
        return ToolStatus::ok;
    }
    const size_t slash = out.target.rfind('/');
    const std::string name = slash == std::string::npos ? out.target : out.target.substr(slash + 1);
    std::string temporary = directory_of(out.target) + "/." + name + ".XXXXXX";
    int slot = -1;
    const int fd = create_temporary(temporary, slot);
    if (fd < 0) {
        error.error_number = errno;
        return ToolStatus::output_open_failed;
    }
    out.temporary = temporary;
    out.slot = slot;
    out.replaces = exists;
    // The finished file gets the mode the replaced file had, or that of a new file.
    fchmod(fd, exists ? (st.st_mode & 07777) : new_file_mode());
    out.stream = fdopen(fd, "wb");
    if (!out.stream) {
        error.error_number = errno;
        close(fd);
        abandon_output(out);
        return ToolStatus::output_open_failed;
    }
    return ToolStatus::ok;
}

Status write_output(OutputFile& out, const void* data, size_t n, FileError& error) {
    if (std::fwrite(data, 1, n, out.stream) == n) {
        if (out.replaces) start_disk_writes(fileno(out.stream));
        return Status::ok;
    }
    error.error_number = errno;
    return Status::output_write_failed;
}

Status commit_output(OutputFile& out, FileError& error) {
    bool flushed = std::fflush(out.stream) == 0;
    if (flushed && out.replaces) flushed = flush_to_disk(fileno(out.stream));
    const int flush_error = errno;
    const bool closed = std::fclose(out.stream) == 0;
    const int close_error = errno;
    out.stream = nullptr;
    if (!flushed || !closed) {
        error.error_number = !flushed ? flush_error : close_error;
        abandon_output(out);
        return Status::output_write_failed;
    }
    if (!out.temporary.empty()) {
        const RemovalSignalsBlocked blocked;
        hold_slot(out);
        const bool moved = move_into_place(out);
        const int move_error = errno;
        if (!moved) unlink(out.temporary.c_str());
        release_slot(out);
        out.temporary.clear();
        if (!moved) {
            error.error_number = move_error;
            return Status::output_write_failed;
        }
        if (out.replaces) flush_directory(directory_of(out.target));
    }
    return Status::ok;
}

void abandon_output(OutputFile& out) {
    if (out.stream) std::fclose(out.stream);
    out.stream = nullptr;
    if (!out.temporary.empty()) {
        const RemovalSignalsBlocked blocked;
        hold_slot(out);
        unlink(out.temporary.c_str());
        release_slot(out);
    }
    out.temporary.clear();
}

Status finish_output(OutputFile& out, Status status, FileError& error) {
    if (status == Status::ok) return commit_output(out, error);
    abandon_output(out);
    return status;
}

int exit_status(ToolStatus status, const FileError& error) {
    if (status == ToolStatus::ok) return 0;
    std::printf("%s\n", describe_failure(status, error).c_str());
    return 1;
}

std::string describe_failure(ToolStatus status, const FileError& error) {
    std::string line = tool_status_message(status);
    const bool about_file =
        status == ToolStatus::input_open_failed || status == ToolStatus::input_read_failed ||
        status == ToolStatus::input_is_directory || status == ToolStatus::output_open_failed ||
        status == ToolStatus::output_write_failed;
    if (about_file && !error.path.empty()) {
        line += " (" + error.path;
        if (error.error_number != 0) line += std::string(": ") + std::strerror(error.error_number);
        line += ")";
    }
    return line;
}

}  // namespace tovra
