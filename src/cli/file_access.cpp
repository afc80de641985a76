/*
 * Reads and writes whole files for the command line, with STANDARD_STREAM standing for descriptor
 * 0 when reading and 1 when writing. read_whole and write_whole return an empty string on success
 * and a reason otherwise. Reading works on raw descriptors, while writing to a path goes through
 * the OutputFile functions, so a failed write leaves an existing regular file as it was.
 */
#include "cli/file_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "app/files.hpp"

namespace tovra::cli {
namespace {

std::string system_reason(const char* what, const std::string& path, int error_number) {
    return std::string(what) + " " + (path == STANDARD_STREAM ? "standard stream" : path) + ": " +
           std::strerror(error_number);
}

bool read_stream(int fd, std::vector<uint8_t>& data) {
    size_t used = data.size();
    for (;;) {
        // Keeps at least 64 KiB free, so read is never asked for zero bytes and a result of 0
        // means the end. Growth is 1 MiB at first, then doubles: 3 MiB used becomes 6 MiB.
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
    // Drops the unused tail; a failed read skips this, so `data` counts only on success.
    data.resize(used);
    return true;
}

bool write_all(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // write may take fewer bytes than asked, so the loop carries on from the first unwritten
        // one.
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
    if (fd < 0) return system_reason("cannot open", path, errno);
    struct stat st;
    std::string failure;
    // Catching the allocation failure here lets the descriptor still be closed below.
    try {
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            failure = "is a directory";
        } else {
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) data.reserve(size_t(st.st_size) + 1);
            if (!read_stream(fd, data)) failure = system_reason("cannot read", path, errno);
        }
    } catch (const std::bad_alloc&) {
        failure = "not enough memory to read it";
    }
    if (!standard) ::close(fd);
    return failure;
}

FileIdentity identify(const std::string& path) {
    struct stat st;
    const int result = path == STANDARD_STREAM ? fstat(0, &st) : stat(path.c_str(), &st);
    if (result != 0) return {};
    // Device and inode together name a file, so two paths to the same file, by hard or symbolic
    // link, give equal pairs.
    return {true, st.st_dev, st.st_ino};
}

std::string write_whole(const std::string& path, const std::vector<Piece>& pieces) {
    if (path == STANDARD_STREAM) {
        // Pieces go straight out, so those written before a failure cannot be taken back.
        for (const Piece& piece : pieces)
            if (!write_all(1, piece.data, piece.size))
                return system_reason("cannot write", path, errno);
        return {};
    }
    OutputFile out;
    FileError error;
    Status status = open_output(out, path.c_str(), error);
    if (status != Status::ok) return system_reason("cannot create", path, error.error_number);
    for (const Piece& piece : pieces)
        if (status == Status::ok) status = write_output(out, piece.data, piece.size, error);
    // Called after a failed write too: it then removes the temporary file and hands back the same
    // status, with the error number of the write untouched.
    status = finish_output(out, status, error);
    if (status == Status::ok) return {};
    return system_reason("cannot write", path, error.error_number);
}

}  // namespace tovra::cli
