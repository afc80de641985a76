// TOVRA: lossless compression of 8-bit gray and colour images.
//
// The public entry points of the codec library: the description of an image,
// the one vocabulary of errors, and in-memory encode and decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovra {

// An image as the codec sees it: the PNM magic ("P5" gray, one sample per
// pixel; "P6" colour, three samples per pixel in the order red, green, blue),
// and its size. Width and height lie in 9..65535 for every image the format holds.
struct ImageInfo {
    char magic[2] = {0, 0};
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
};

// Every failure the library or its tools report. status_message() gives the
// one-line text printed for it.
enum class Status : int {
    ok = 0,

    // Input image (PNM) problems.
    unsupported_type,        // magic is not P5 / P6
    image_too_small,         // width or height below 9
    image_too_large,         // width or height above 65535
    header_too_short,        // fewer than four header bytes
    header_no_space,         // no space after the width
    header_no_line_end,      // dimensions line not ended by a line feed in the first 1024 bytes
    header_comment_unterminated,
    header_bad_number,       // width or height without digits
    header_number_range,     // width or height outside the signed 32-bit range
    header_bad_maxval,       // maximum-value line other than "255" and one white-space byte
    input_truncated,         // fewer sample bytes than width x height x channels
    invalid_image,           // in-memory image whose description is inconsistent

    // Files.
    input_open_failed,
    input_read_failed,
    input_is_directory,
    output_open_failed,
    output_write_failed,
    out_of_memory,

    // Compressed-file problems found by the decoder.
    not_tovra_file,          // signature mismatch
    bad_file_header,         // magic or size out of range
    truncated_file,          // a strip or chunk runs past the end of the data
    bad_strip_length,        // strip length disagrees with its chunks
    bad_chunk_header,        // reserved bits, stream mode or colour mode out of range
    bad_count_header,        // normalised-count description malformed
    bad_bitstream,           // entropy-coded payload malformed
    bad_sample,              // reconstructed sample outside its range
    trailing_bytes,          // bytes after the last strip record
};

const char* status_message(Status status) noexcept;

// Compresses an image held in memory. `samples` holds width x height x channels
// bytes, row after row. On success `out` holds the complete compressed file.
Status encode_image(const ImageInfo& info, const uint8_t* samples, size_t sample_bytes,
                    std::vector<uint8_t>& out);

// Decompresses a complete compressed file held in memory. On success `info`
// describes the image and `samples` holds its width x height x channels bytes.
// Every field is checked; a malformed file gives an error, never a crash.
Status decode_image(const uint8_t* data, size_t size, ImageInfo& info,
                    std::vector<uint8_t>& samples);

}  // namespace tovra
