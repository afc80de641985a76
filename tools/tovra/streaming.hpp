// Files coded as they are read, on the library's streaming coder: memory for
// a few strips per thread instead of the whole image and file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.hpp"

namespace tovra::cli {

struct StreamOutcome {
    bool streamed = false;  // false: the input is of a kind read whole instead; nothing done
    std::string error;      // empty on success
    std::vector<std::string> warnings;
    std::string listing;  // what else the format drops, for -v
    uint64_t input_bytes = 0, output_bytes = 0, sample_bytes = 0;
};

// Encodes a regular file of raw PNM/PAM samples, or a PNG read row by row
// (png_stream.hpp), to `output`.
StreamOutcome encode_streaming(const std::string& input, const std::string& output,
                               const ReadSettings& read, unsigned threads);

// Decodes `input` ("-": standard input) to `output` as PNM or PNG. Always streams.
StreamOutcome decode_streaming(const std::string& input, const std::string& output,
                               ImageFormat format, int png_level, unsigned threads);

}  // namespace tovra::cli
