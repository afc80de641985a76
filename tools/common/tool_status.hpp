// The failures the tools report: every status of the library, and the tools'
// own, for their files and for the reference tools' PNM input.
#pragma once

#include "tovra/tovra.hpp"

namespace tovra {

// A library Status keeps its value here (tool_status() converts it); the
// tools' own failures are numbered from 100, clear of the library's codes.
enum class [[nodiscard]] ToolStatus : int{
    ok = 0,

    // The library's statuses the tools name themselves.
    image_too_large = int(Status::image_too_large),
    input_truncated = int(Status::input_truncated),
    input_read_failed = int(Status::input_read_failed),
    output_write_failed = int(Status::output_write_failed),
    out_of_memory = int(Status::out_of_memory),
    bad_file_header = int(Status::bad_file_header),

    // The reference tools' PNM input (tools/reference/pnm_reader.hpp).
    unsupported_type = 100,       // magic is not P5 / P6
    image_too_small,              // width or height below 9
    header_too_short,             // fewer than four header bytes
    header_no_space,              // no space after the width
    header_no_line_end,           // dimensions line not ended by a line feed in 1024 bytes
    header_comment_unterminated,  // the comment at byte 3 not ended by a line feed
    header_bad_number,            // width or height without digits
    header_number_range,          // width or height outside the signed 32-bit range
    header_bad_maxval,            // maximum-value line other than "255" and one white-space byte
    header_second_comment,        // a second comment line after the one at byte 3

    // Files (tools/common/files.hpp); reading and writing fail with the
    // library's input_read_failed and output_write_failed.
    input_open_failed,
    input_is_directory,
    output_open_failed,
};

constexpr ToolStatus tool_status(Status status) noexcept {
    return ToolStatus(int(status));
}

// The one-line text of a status, ending in "!" (or "." for ok): the tools'
// own, or the library's status_message().
const char* tool_status_message(ToolStatus status) noexcept;

}  // namespace tovra
