/*
 * Reads whole inputs and writes outputs for the command, with a path or "-" for a standard stream.
 * An output goes through open(), any number of write() calls, then finish(), which commits or
 * gives it up; the destructor abandons a file that never reached finish(). A failed write leaves
 * its error number in error_, from which finish() makes the message. write_whole runs that
 * sequence for data already in memory.
 */
#include "file_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace tovra::cli {
namespace {

// The error number is a parameter because errno may have changed since the failing call.
std::string system_reason(const char* what, const std::string& path, int error_number) {
    return std::string(what) + " " + (path == STANDARD_STREAM ? "standard stream" : path) + ": " +
           std::strerror(error_number);
}

bool read_stream(int fd, std::vector<uint8_t>& data) {
    size_t used = data.size();
    for (;;) {
        // Keeps at least 64 KiB free for each read: below 1 MiB the buffer grows by 1 MiB, above
        // that it doubles, so 3 MiB used becomes 6 MiB.
        if (data.size() - used < (size_t(1) << 16))
            data.resize(used + (used < (1u << 20) ? (1u << 20) : used));
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        used += size_t(n);
    }
    data.resize(used);
    return true;
}

// A write may take only part of the data: if 4 of 10 bytes go out, the loop carries on with the
// other 6.
bool write_all(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

std::string read_whole(const std::string& path, std::vector<uint8_t>& data) {
    data.clear();
    const bool standard = path == STANDARD_STREAM;
    const int fd = standard ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The line names the input already: only the system's reason follows it.
    if (fd < 0) return std::strerror(errno);
    struct stat st;
    std::string failure;
    try {
        const bool known = fstat(fd, &st) == 0;
        if (known && S_ISDIR(st.st_mode)) {
            failure = "is a directory";
        } else {
            // The size is only a hint. Reading goes on to the end of the input, so a file that
            // grows meanwhile is still read whole.
            if (known && S_ISREG(st.st_mode)) data.reserve(size_t(st.st_size) + 1);
            if (!read_stream(fd, data))
                failure = std::string("read error: ") + std::strerror(errno);
        }
    } catch (const std::bad_alloc&) {
        failure = "not enough memory to read it";
    }
    if (!standard) ::close(fd);
    return failure;
}

// Symbolic links are followed. A failed lookup gives exists == false, which compares equal to
// nothing, not even to itself.
FileIdentity identify(const std::string& path) {
    struct stat st;
    const int result = path == STANDARD_STREAM ? fstat(0, &st) : stat(path.c_str(), &st);
    if (result != 0) return {};
    return {true, st.st_dev, st.st_ino};
}

std::string exists_message(const std::string& path) {
    return path + " exists; -f replaces it";
}

std::string OutputTarget::open(const std::string& path, ExistingFile existing) {
    path_ = path;
    standard_ = path == STANDARD_STREAM;
    if (!standard_ &&
        open_output(file_, path.c_str(), error_, existing, SymbolicLink::replace) != ToolStatus::ok)
        return error_.error_number == EEXIST
                   ? exists_message(path)
                   : system_reason("cannot create", path, error_.error_number);
    open_ = true;
    return {};
}

Status OutputTarget::write(const uint8_t* src, size_t n) {
    if (standard_) {
        if (write_all(1, src, n)) return Status::ok;
        error_.error_number = errno;
        return Status::output_write_failed;
    }
    return write_output(file_, src, n, error_);
}

std::string OutputTarget::finish(bool ok) {
    if (!open_) return {};
    open_ = false;
    // Taken before finish_output, which is handed the same error_ and may overwrite it.
    const int write_error = error_.error_number;  // of a failed write, if any
    // Bytes sent to standard output cannot be taken back, so `ok` plays no part here.
    if (standard_) return write_error ? system_reason("cannot write", path_, write_error) : "";
    const Status status =
        finish_output(file_, ok ? Status::ok : Status::output_write_failed, error_);
    if (ok && status == Status::ok) return {};
    const int reason = ok ? error_.error_number : write_error;
    if (ok && reason == EEXIST) return exists_message(path_);  // created during the run
    return reason ? system_reason("cannot write", path_, reason) : "";
}

OutputTarget::~OutputTarget() {
    if (open_ && !standard_) abandon_output(file_);
}

std::string write_whole(const std::string& path, const std::vector<Piece>& pieces,
                        ExistingFile existing) {
    OutputTarget out;
    std::string failure = out.open(path, existing);
    if (!failure.empty()) return failure;
    Status status = Status::ok;
    for (const Piece& piece : pieces)
        if (status == Status::ok)
            status = out.write(static_cast<const uint8_t*>(piece.data), piece.size);
    failure = out.finish(status == Status::ok);
    // finish() returns "" when it has no error number, so a failed write still needs a message.
    if (status != Status::ok && failure.empty()) failure = "cannot write " + path;
    return failure;
}

}  // namespace tovra::cli
