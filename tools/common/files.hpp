// Input and output files of the command-line tools.
//
// Output is never left half written: a regular file (or a path that does not
// exist yet) is written to a temporary file in the same directory and renamed
// over the target only after a complete, successful write, so an existing file
// survives every failure. Anything else (a device, a pipe) is written directly.
//
// When the new file replaces an existing one, its data is flushed to the disk
// before the rename and the directory after it, so that after a power failure
// the old file is only ever found replaced by a complete new one. A file that
// did not exist before is not flushed: nothing is at risk.
//
// SIGINT, SIGTERM and SIGHUP remove every temporary file still open, in any
// thread, and then end the process with the signal's usual status; from the
// moment a signal arrives no thread renames, creates or reports an output. The
// handlers are installed with the first temporary file, for each signal that
// is at its default action then (a signal the process was started ignoring,
// as under nohup, stays ignored; a handler of the program's own is kept).
// Up to TEMPORARY_FILE_SLOTS temporary files are protected at a time; one
// opened beyond that is written the same way, but not removed on a signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/tool_status.hpp"
#include "tovra/tovra.hpp"

namespace tovra {

// Why the last file operation failed, for the one-line message: the path and
// the system's reason.
struct FileError {
    std::string path;
    int error_number = 0;
};

struct InputFile {
    std::FILE* stream = nullptr;
    bool regular = false;
    uint64_t size = 0;  // bytes, when regular
    uint8_t head[1040];
    size_t head_bytes = 0;   // bytes read into `head`
    size_t head_offset = 0;  // next byte of `head` not yet handed out
    uint64_t position = 0;   // bytes of the file handed out or skipped so far
};

// Opens `path` for reading and reads its first `head_bytes` bytes (fewer when
// the file is shorter) into `head`.
ToolStatus open_input(InputFile& in, const char* path, size_t head_bytes, FileError& error);
// Skips to absolute `offset`, which must lie within the bytes of `head`.
void skip_input_to(InputFile& in, size_t offset);
void close_input(InputFile& in);

// An open input as the library's ByteSource: the bytes of `head` not handed
// out yet, then the rest of the stream; remaining() known for a regular file.
// A read failure is input_read_failed, its reason kept in `error`.
class InputSource final : public ByteSource {
  public:
    InputSource(InputFile& in, FileError& error) : in_(in), error_(error) {}
    Status read(uint8_t* dst, size_t n, size_t& got) override;
    uint64_t remaining() const override;

  private:
    InputFile& in_;
    FileError& error_;
};

inline constexpr int TEMPORARY_FILE_SLOTS = 256;

// What the final rename does to a file that has the target's name by then
// (created during the run, or a dangling symbolic link): keep refuses with
// EEXIST and leaves it as it is.
enum class ExistingFile { replace, keep };

struct OutputFile {
    std::FILE* stream = nullptr;
    std::string target;     // the path the user named (resolved through a followed link)
    std::string temporary;  // empty when writing directly
    bool replaces = false;  // the temporary file will replace an existing regular file
    ExistingFile existing = ExistingFile::replace;
    int slot = -1;  // where the signal handlers find `temporary`; -1 for none
};

// What writing to a path that is a symbolic link changes: follow writes the
// link's target (the link stays), replace puts the new file in the link's place
// and leaves the target as it was.
enum class SymbolicLink { follow, replace };

// With ExistingFile::keep, a target that exists already fails at once (output_open_failed,
// EEXIST), and one that appears before the commit fails it (output_write_failed, EEXIST).
ToolStatus open_output(OutputFile& out, const char* path, FileError& error,
                       ExistingFile existing = ExistingFile::replace,
                       SymbolicLink link = SymbolicLink::follow);
Status write_output(OutputFile& out, const void* data, size_t n, FileError& error);

// An open output as the library's ByteSink (write_output).
class OutputSink final : public ByteSink {
  public:
    OutputSink(OutputFile& out, FileError& error) : out_(out), error_(error) {}
    Status write(const uint8_t* src, size_t n) override {
        return write_output(out_, src, n, error_);
    }

  private:
    OutputFile& out_;
    FileError& error_;
};
// Flushes and closes; moves the temporary file into place (flushing it to the
// disk first when it replaces a file).
Status commit_output(OutputFile& out, FileError& error);
// Closes and removes the temporary file after a failure.
void abandon_output(OutputFile& out);

// Removes every temporary file still open, for a process that is ending: a
// thread that creates, commits or abandons an output after it has begun
// stops there for good. Async-signal-safe: for a program that handles these
// signals itself (its handler is then left in place).
void remove_temporary_outputs() noexcept;

// Ends a run's output: after success the file is committed, after a failure
// it is abandoned. Returns the run's final status.
Status finish_output(OutputFile& out, Status status, FileError& error);

// "<message>" or "<message> (<path>: <reason>)".
std::string describe_failure(ToolStatus status, const FileError& error);

// The process exit status of a run; a failure is first reported as one line
// on standard output.
int exit_status(ToolStatus status, const FileError& error);

}  // namespace tovra
