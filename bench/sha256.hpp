// SHA-256 (FIPS 180-4) of a byte buffer, as lower-case hex: the harness
// compares TOVRA's output against published digests of the expected files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

std::string sha256_hex(const uint8_t* data, size_t size);

}  // namespace bench
