// The one-line texts of the statuses, printed by the tools as they stand.
#include "tovra/tovra.hpp"

namespace tovra {

const char* status_message(Status status) noexcept {
    switch (status) {
        case Status::ok:
            return "Success.";
        case Status::unsupported_type:
            return "Only .ppm .pnm or .pgm types are supported for input!";
        case Status::image_too_small:
            return "Image width and height should be greater than 8 pixels!";
        case Status::image_too_large:
            return "Image width and height should be less than 65536 pixels!";
        case Status::header_too_short:
            return "Input is too short to hold a PNM header!";
        case Status::header_no_space:
            return "PNM header has no space between width and height!";
        case Status::header_no_line_end:
            return "PNM header has no line feed after the height within its first 1024 bytes!";
        case Status::header_comment_unterminated:
            return "PNM header comment is not ended by a line feed!";
        case Status::header_bad_number:
            return "PNM header width or height has no digits!";
        case Status::header_number_range:
            return "PNM header width or height is out of range!";
        case Status::header_bad_maxval:
            return "Only a maximum value line of \"255\" and one white-space byte is supported!";
        case Status::input_truncated:
            return "Input ends before all samples of the image!";
        case Status::invalid_image:
            return "Image description is inconsistent!";
        case Status::input_open_failed:
            return "Cannot open the input file!";
        case Status::input_read_failed:
            return "Cannot read the input file!";
        case Status::input_is_directory:
            return "The input is a directory, not a file!";
        case Status::output_open_failed:
            return "Cannot create the output file!";
        case Status::output_write_failed:
            return "Cannot write the output file!";
        case Status::out_of_memory:
            return "Not enough memory!";
        case Status::not_tovra_file:
            return "Input is not a TOVRA file!";
        case Status::bad_file_header:
            return "TOVRA file header is invalid!";
        case Status::truncated_file:
            return "TOVRA file is truncated!";
        case Status::bad_strip_length:
            return "TOVRA strip length does not match its chunks!";
        case Status::bad_chunk_header:
            return "TOVRA chunk header is invalid!";
        case Status::bad_count_header:
            return "TOVRA count header is invalid!";
        case Status::bad_bitstream:
            return "TOVRA entropy-coded stream is invalid!";
        case Status::bad_sample:
            return "TOVRA file decodes to a sample out of range!";
        case Status::trailing_bytes:
            return "TOVRA file has bytes after its last strip!";
        case Status::header_second_comment:
            return "PNM header has a second comment line; only one comment line, "
                   "right after the magic, is read!";
        case Status::strip_too_long:
            return "TOVRA strip length is larger than any strip of this image can need!";
        case Status::output_too_small:
            return "Output buffer is too small for the result!";
        case Status::invalid_argument:
            return "A required pointer argument is null, or buffers overlap!";
        case Status::limit_exceeded:
            return "Image is larger than the caller's pixel limit!";
        case Status::bad_checksum:
            return "TOVRA samples do not match the file's checksum!";
        case Status::not_canonical:
            return "TOVRA file is not the encoder's own coding of its image!";
    }
    return "Unknown error!";
}

}  // namespace tovra
