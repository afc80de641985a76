// Binary 8-bit PNM files ("P5" gray, "P6" colour) for the comparison harness.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tovra/tovra.hpp"

namespace bench {

// Reads a P5 or P6 file with maximum value 255 (comments allowed between the
// header fields). On failure returns false and says why in `error`.
bool read_pnm(const std::string& path, tovra::ImageInfo& info, std::vector<uint8_t>& samples,
              std::string& error);

// Writes the one header layout the encoder executable reads:
// magic, line feed, "width height", line feed, "255", line feed, samples.
bool write_pnm(const std::string& path, const tovra::ImageInfo& info, const uint8_t* samples);

size_t sample_bytes(const tovra::ImageInfo& info);

}  // namespace bench
