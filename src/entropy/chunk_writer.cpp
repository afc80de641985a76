// Placeholder until the entropy coder lands: every chunk is stored.
#include "entropy/chunk_writer.hpp"

namespace tovra {

uint32_t emit_byte_stream(const uint8_t* symbols, uint32_t n, ChunkHeader& header,
                          StripBuffer& strip, EntropyWorkspace&) noexcept {
    header = with_stream_mode(header, STREAM_STORED);
    uint8_t* out = strip.bytes + strip.length;
    store_le32(out, header);
    std::memcpy(out + 4, symbols, n);
    strip.length += 4 + n;
    return 0;
}

uint32_t emit_word_stream(const uint16_t* symbols, uint32_t n, ChunkHeader& header,
                          StripBuffer& strip, EntropyWorkspace&) noexcept {
    header = with_stream_mode(header, STREAM_STORED);
    uint8_t* out = strip.bytes + strip.length;
    store_le32(out, header);
    for (uint32_t i = 0; i < n; ++i) store_le16(out + 4 + 2 * i, symbols[i]);
    strip.length += 4 + 2 * n;
    return 0;
}

}  // namespace tovra
