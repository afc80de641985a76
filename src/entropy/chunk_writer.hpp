// The stream chunk writer: one plane's symbol array becomes one plane chunk
// (header word, then a stored, single-symbol or entropy-coded payload),
// appended to the strip's buffer.
#pragma once

#include <cstdint>

#include "format/format.hpp"

namespace tovra {

inline constexpr uint32_t WORD_SYMBOL_MAX = 1024;
inline constexpr uint32_t BYTE_SCRATCH_MAX = MAX_PLANE_SYMBOLS + MAX_PLANE_SYMBOLS / 128 + 524;
inline constexpr uint32_t WORD_SCRATCH_MAX = (22u * MAX_PLANE_SYMBOLS) / 10;  // floor(2.2 x 89,999)

// Working arrays of the chunk writer, allocated once per run and reused for
// every chunk (nothing is allocated per call).
struct EntropyWorkspace {
    uint8_t scratch[WORD_SCRATCH_MAX > BYTE_SCRATCH_MAX ? WORD_SCRATCH_MAX : BYTE_SCRATCH_MAX];
};

// Both return 0 for a stored chunk, 1 for a single-symbol chunk, else the
// entropy-coded payload size S. `header` receives the chosen stream_mode.
uint32_t emit_byte_stream(const uint8_t* symbols, uint32_t n, ChunkHeader& header,
                          StripBuffer& strip, EntropyWorkspace& ws) noexcept;
uint32_t emit_word_stream(const uint16_t* symbols, uint32_t n, ChunkHeader& header,
                          StripBuffer& strip, EntropyWorkspace& ws) noexcept;

}  // namespace tovra
