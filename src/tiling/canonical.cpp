/*
 * Codes a decoded tile again inside the caller's workspace, which holds both encoder state and
 * output, then compares the result.
 */
#include "tiling/canonical.hpp"

#include <cstring>

namespace tovra {

bool tile_is_canonical(const uint8_t* chunks, size_t bytes, const uint8_t* pixels, size_t stride,
                       uint32_t tw, uint32_t rows, uint32_t channels,
                       CanonicalWorkspace& ws) noexcept {
    StripBuffer written;
    written.bytes = ws.chunks;
    written.capacity = sizeof ws.chunks;
    written.length = 0;
    encode_tile(pixels, stride, tw, rows, channels, written, ws.encoder);
    // Equal lengths are required first, so memcmp stays within the bytes just written.
    return written.length == bytes && std::memcmp(written.bytes, chunks, bytes) == 0;
}

}  // namespace tovra
