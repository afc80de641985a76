// Whole files in and out for the tovra command: a path or "-" for the
// standard streams; outputs go through the library's temporary-file writer.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "tovra/tovra.hpp"

namespace tovra::cli {

inline const std::string STANDARD_STREAM = "-";

// Reads all of `path` ("-": standard input). Returns the failure's message or "".
std::string read_whole(const std::string& path, std::vector<uint8_t>& data);

// The device and inode of a file, to tell when an output would replace its input.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& o) const {
        return exists && o.exists && device == o.device && inode == o.inode;
    }
};
FileIdentity identify(const std::string& path);  // "-": standard input

// Writes the pieces, in order, as the file `path` ("-": standard output).
// A file is replaced only after it was written completely; on a failure an
// existing file stays as it was and no temporary file is left.
// An output written piece by piece: standard output directly, a file through
// a temporary file that finish() renames into place, or removes after a failure.
class OutputTarget final : public ByteSink {
  public:
    // The failure's message, or "". ExistingFile::keep: a file that has the name
    // by the time of the commit, even one created meanwhile, is not replaced.
    std::string open(const std::string& path, ExistingFile existing);
    Status write(const uint8_t* src, size_t n) override;
    // Commits the file when `ok` (the message of a failure then, or ""); else abandons it.
    std::string finish(bool ok);
    ~OutputTarget();  // abandons a file neither committed nor abandoned

  private:
    std::string path_;
    bool standard_ = false, open_ = false;
    OutputFile file_;
    FileError error_;
};

struct Piece {
    const void* data;
    size_t size;
};
std::string write_whole(const std::string& path, const std::vector<Piece>& pieces,
                        ExistingFile existing);

// The message for an output that exists without -f.
std::string exists_message(const std::string& path);

}  // namespace tovra::cli
