/*
 * Reads an input through a buffered head and writes an output so that a regular target changes
 * only once the new bytes are complete. open_input fills the head, skip_input_to picks the offset
 * where reading starts, and read_input drains the head before it turns to the stream. On the
 * output side, open_output comes first, then write_output, then finish_output, which commits or
 * abandons according to the status so far. Failing system calls leave errno in a FileError, from
 * which describe_failure builds the message.
 */
#include "app/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tovra {

// Failures after fopen return with the stream still open, so close_input is needed on those paths
// too.
Status open_input(InputFile& in, const char* path, size_t head_bytes, FileError& error) {
    error.path = path;
    in.stream = std::fopen(path, "rb");
    if (!in.stream) {
        error.error_number = errno;
        return Status::input_open_failed;
    }
    struct stat st;
    if (fstat(fileno(in.stream), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Status::input_is_directory;
        in.regular = S_ISREG(st.st_mode);
        in.size = static_cast<uint64_t>(st.st_size);
    }
    if (head_bytes > sizeof in.head) head_bytes = sizeof in.head;
    // A short read is no error here: head_bytes keeps the count that really arrived.
    in.head_bytes = std::fread(in.head, 1, head_bytes, in.stream);
    in.head_offset = 0;
    if (std::ferror(in.stream)) {
        error.error_number = errno;
        return Status::input_read_failed;
    }
    return Status::ok;
}

void skip_input_to(InputFile& in, size_t offset) {
    // An offset beyond head_bytes is accepted here and makes the next non-empty read_input report
    // truncation.
    in.head_offset = offset;
    in.position = offset;
}

bool input_shorter_than(const InputFile& in, uint64_t n) {
    // Pipes and devices have no dependable size, so the answer for them is false and read_input
    // finds the end. Testing position against size first keeps the unsigned subtraction from
    // wrapping. With size 100 and position 54, 46 bytes remain: n = 46 gives false, n = 47 true.
    return in.regular && (in.position > in.size || in.size - in.position < n);
}

Status read_input(InputFile& in, uint8_t* dst, size_t n, FileError& error) {
    // The samples begin inside the bytes already read for the header; hand
    // those out first, so that no seek is needed and pipes work too.
    const size_t buffered = in.head_offset < in.head_bytes ? in.head_bytes - in.head_offset : 0;
    // With 64 head bytes, an offset of 54 and n = 100, 10 bytes come from the head and 90 from the
    // stream.
    const size_t from_head = buffered < n ? buffered : n;
    std::memcpy(dst, in.head + in.head_offset, from_head);
    in.head_offset += from_head;
    if (in.head_offset > in.head_bytes && n > 0) return Status::input_truncated;
    const size_t rest = n - from_head;
    in.position += n;
    if (rest == 0) return Status::ok;
    if (std::fread(dst + from_head, 1, rest, in.stream) == rest) return Status::ok;
    if (std::ferror(in.stream)) {
        error.error_number = errno;
        return Status::input_read_failed;
    }
    return Status::input_truncated;
}

void close_input(InputFile& in) {
    // Clearing the pointer afterwards makes a second call harmless.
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
    // "a/b/c" gives "a/b", "/c" gives "/" and a bare "c" gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t new_file_mode() {
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

Status open_output(OutputFile& out, const char* path, FileError& error) {
    out.target = resolve_target(path);
    out.temporary.clear();
    error.path = path;
    struct stat st;
    const bool exists = stat(out.target.c_str(), &st) == 0;
    // A device or pipe must be written in place, since a rename would replace it. The empty
    // `temporary` tells commit_output and abandon_output that there is nothing to rename or
    // remove.
    if (exists && !S_ISREG(st.st_mode)) {
        out.stream = std::fopen(out.target.c_str(), "wb");
        if (!out.stream) {
            error.error_number = errno;
            return Status::output_open_failed;
        }
        return Status::ok;
    }
    const size_t slash = out.target.rfind('/');
    const std::string name = slash == std::string::npos ? out.target : out.target.substr(slash + 1);
    // The temporary file sits beside its target because rename cannot cross file systems: "out/a"
    // is written as "out/.a." plus six characters that mkstemp fills in.
    std::string temporary = directory_of(out.target) + "/." + name + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error.error_number = errno;
        return Status::output_open_failed;
    }
    // The finished file gets the mode the replaced file had, or that of a new file.
    fchmod(fd, exists ? (st.st_mode & 07777) : new_file_mode());
    out.stream = fdopen(fd, "wb");
    if (!out.stream) {
        error.error_number = errno;
        close(fd);
        unlink(temporary.c_str());
        return Status::output_open_failed;
    }
    // Recorded only once the stream exists; the failure path above removes the file itself.
    out.temporary = temporary;
    return Status::ok;
}

Status write_output(OutputFile& out, const void* data, size_t n, FileError& error) {
    if (std::fwrite(data, 1, n, out.stream) == n) return Status::ok;
    error.error_number = errno;
    return Status::output_write_failed;
}

Status commit_output(OutputFile& out, FileError& error) {
    const bool flushed = std::fflush(out.stream) == 0;
    // Saved before fclose, which may overwrite errno; the flush error is the one reported if both
    // fail.
    const int flush_error = errno;
    const bool closed = std::fclose(out.stream) == 0;
    const int close_error = errno;
    // fclose releases the stream even when it fails, so abandon_output must not close it again.
    out.stream = nullptr;
    if (!flushed || !closed) {
        error.error_number = !flushed ? flush_error : close_error;
        abandon_output(out);
        return Status::output_write_failed;
    }
    if (!out.temporary.empty()) {
        if (std::rename(out.temporary.c_str(), out.target.c_str()) != 0) {
            error.error_number = errno;
            abandon_output(out);
            return Status::output_write_failed;
        }
        // After the rename the temporary name is gone; clearing it keeps a later abandon_output
        // from unlinking it.
        out.temporary.clear();
    }
    return Status::ok;
}

void abandon_output(OutputFile& out) {
    if (out.stream) std::fclose(out.stream);
    out.stream = nullptr;
    if (!out.temporary.empty()) unlink(out.temporary.c_str());
    out.temporary.clear();
}

Status finish_output(OutputFile& out, Status status, FileError& error) {
    if (status == Status::ok) return commit_output(out, error);
    abandon_output(out);
    return status;
}

int exit_status(Status status, const FileError& error) {
    if (status == Status::ok) return 0;
    std::printf("%s\n", describe_failure(status, error).c_str());
    return 1;
}

std::string describe_failure(Status status, const FileError& error) {
    std::string line = status_message(status);
    const bool about_file = status == Status::input_open_failed ||
                            status == Status::input_read_failed ||
                            status == Status::input_is_directory ||
                            status == Status::output_open_failed ||
                            status == Status::output_write_failed;
    // A zero error number leaves just the path in the brackets; otherwise the system's reason
    // follows it after a colon.
    if (about_file && !error.path.empty()) {
        line += " (" + error.path;
        if (error.error_number != 0) line += std::string(": ") + std::strerror(error.error_number);
        line += ")";
    }
    return line;
}

}  // namespace tovra
