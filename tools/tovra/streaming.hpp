// Files coded as they are read, on the library's streaming coder: memory for
// a few strips per thread instead of the whole image and file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "picture.hpp"

namespace tovra::cli {

struct StreamOutcome {
    bool streamed = false;  // false: the input is of a kind read whole instead; nothing done
    std::string error;      // empty on success
    std::vector<std::string> warnings;
    std::string listing;  // what else the format drops, for -v
    uint64_t input_bytes = 0, output_bytes = 0, sample_bytes = 0;
};

struct StreamSettings {
    unsigned threads = 1;
    ExistingFile existing = ExistingFile::keep;
    // Receives the input file's bytes as they are coded, for the progress line
    // (a PNG's by the share of its samples read); null for none.
    std::atomic<uint64_t>* bytes_coded = nullptr;
    ReadSettings read;        // encode
    bool verify = false;      // encode: each strip decoded back and compared before the commit
    uint32_t layout = 2;      // encode: the file layout (EncodeOptions::layout)
    uint64_t max_pixels = 0;  // decode: larger images refused; 0 for no limit
    bool canonical = false;   // decode: DecodeOptions::canonical
};

// Encodes a regular file of raw PNM/PAM samples, or a PNG read row by row
// (png_stream.hpp), to `output`.
StreamOutcome encode_streaming(const std::string& input, const std::string& output,
                               const StreamSettings& settings);

// Encodes a picture read whole (from a file of `input_bytes`) to `output`.
StreamOutcome encode_picture(const Picture& picture, uint64_t input_bytes,
                             const std::string& output, const StreamSettings& settings);

// Decodes `input` ("-": standard input) to `output` as PNG, PNM or PAM. Always streams.
StreamOutcome decode_streaming(const std::string& input, const std::string& output,
                               ImageFormat format, int png_level, const StreamSettings& settings);

// The message for an image over a pixel limit.
std::string pixel_limit_message(const ImageInfo& info, uint64_t max_pixels);

}  // namespace tovra::cli
