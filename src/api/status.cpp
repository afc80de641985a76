// The one-line texts of the statuses, which the tools print as they stand.
#include "tovra/tovra.hpp"

namespace tovra {

// Returns string literals, which live as long as the program, so callers may keep the pointer and
// must not free it. The switch has no default, which lets a compiler warn when a new status has no
// text.
const char* status_message(Status status) noexcept {
    switch (status) {
        case Status::ok:
            return "Success.";
        // The largest side that fits this wording is 65535.
        case Status::image_too_large:
            return "Image width and height should be less than 65536 pixels!";
        // Concerns raw samples handed to an encode, also when a deep image's pointer is null; a
        // TOVRA file cut short is truncated_file.
        case Status::input_truncated:
            return "Input ends before all samples of the image!";
        case Status::invalid_image:
            return "Image description is inconsistent!";
        case Status::input_read_failed:
            return "Cannot read the input file!";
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
        case Status::strip_too_long:
            return "TOVRA strip length is larger than any strip of this image can need!";
        // Besides a small capacity, decode_image returns this for a stride shorter than a row.
        case Status::output_too_small:
            return "Output buffer is too small for the result!";
        case Status::invalid_argument:
            return "A required pointer argument is null, or buffers overlap!";
        // The limit is DecodeOptions::max_pixels, not one of the format's own.
        case Status::limit_exceeded:
            return "Image is larger than the caller's pixel limit!";
        case Status::bad_checksum:
            return "TOVRA samples do not match the file's checksum!";
        case Status::not_canonical:
            return "TOVRA file is not the encoder's own coding of its image!";
        // One status covers both causes; 2^28 - 1 is 268435455 bytes.
        case Status::metadata_not_held:
            return "Layout 1 holds no metadata, and a block at most 2^28 - 1 bytes!";
    }
    // Reached only by a value outside the cases above, such as an integer cast to Status.
    return "Unknown error!";
}

}  // namespace tovra
