/*
 * Turns a ToolStatus into its one-line message: the tools' own codes, numbered from 100, are
 * matched here, and every other value is handed to the library's status_message().
 */
#include "common/tool_status.hpp"

namespace tovra {

const char* tool_status_message(ToolStatus status) noexcept {
    switch (status) {
        case ToolStatus::unsupported_type:
            return "Only .ppm .pnm or .pgm types are supported for input!";
        case ToolStatus::image_too_small:
            return "Image width and height should be greater than 8 pixels!";
        // Also given when a zero byte cuts the text short: "P5" followed by a zero counts as two
        // bytes.
        case ToolStatus::header_too_short:
            return "Input is too short to hold a PNM header!";
        case ToolStatus::header_no_space:
            return "PNM header has no space between width and height!";
        // The 1024 is HEADER_PROBE_BYTES written out, so the two must change together.
        case ToolStatus::header_no_line_end:
            return "PNM header has no line feed after the height within its first 1024 bytes!";
        case ToolStatus::header_comment_unterminated:
            return "PNM header comment is not ended by a line feed!";
        case ToolStatus::header_bad_number:
            return "PNM header width or height has no digits!";
        case ToolStatus::header_number_range:
            return "PNM header width or height is out of range!";
        case ToolStatus::header_bad_maxval:
            return "Only a maximum value line of \"255\" and one white-space byte is supported!";
        case ToolStatus::header_second_comment:
            return "PNM header has a second comment line; only one comment line, "
                   "right after the magic, is read!";
        case ToolStatus::input_open_failed:
            return "Cannot open the input file!";
        case ToolStatus::input_is_directory:
            return "The input is a directory, not a file!";
        case ToolStatus::output_open_failed:
            return "Cannot create the output file!";
        // Library codes keep their numeric value in ToolStatus, so the cast restores the original
        // Status. A new tool code needs its own case above, or its number reaches the library as a
        // Status.
        default:
            return status_message(Status(int(status)));
    }
}

}  // namespace tovra
