// Reference forms the tests (and micro-benchmarks) hold the codec against:
// one chunk, one plane or one tile at a time, and the decoder's colour
// planes rebuilt plane by plane. The library itself codes chunks in batches
// and colour tiles from their interleaved bytes, and stores decoded colour
// tiles in one pass; these are the simpler forms those must agree with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/chunk_writer.hpp"
#include "format/format.hpp"
#include "plane/plane_coder.hpp"
#include "tiling/strip_reader.hpp"
#include "tiling/tiling.hpp"

namespace tovra {

// One chunk through emit_streams, a batch of one. Returns 0 for a stored
// chunk, 1 for a single-symbol chunk, else the entropy-coded payload size S;
// `header` receives the chosen stream_mode. The caller guarantees room for
// n + 6 (bytes) or 2n + 5 (words) bytes behind strip.length.
uint32_t emit_byte_stream(const uint8_t* symbols, uint32_t n, ChunkHeader& header,
                          StripBuffer& strip, EntropyWorkspace& ws) noexcept;
uint32_t emit_word_stream(const uint16_t* symbols, uint32_t n, ChunkHeader& header,
                          StripBuffer& strip, EntropyWorkspace& ws) noexcept;

// One plane through encode_planes, a count of one. `header` holds
// colour_mode on entry (other fields are replaced); on return it is the
// complete chunk header word.
void encode_plane(const int16_t* plane, uint32_t width, uint32_t height, ChunkHeader& header,
                  StripBuffer& strip, PlaneWorkspace& ws) noexcept;

// Horizontal activity of each of the seven planes of ws, all filled, summed
// over the trial grid.
void plane_activities(const TileWorkspace& ws, uint32_t width, uint32_t height,
                      uint32_t activity[PLANE_ID_COUNT]) noexcept;

// A colour tile whose R, G and B planes are filled: the four other planes
// derived, the mode chosen from plane_activities, its three chunks appended.
void encode_colour_tile(TileWorkspace& ws, uint32_t width, uint32_t height,
                        StripBuffer& strip) noexcept;

// R, G and B of a tile rebuilt from the three filled planes of `mode`, one
// plane at a time. False when a component falls outside 0..255.
bool restore_rgb(TileReadWorkspace& ws, uint32_t mode, uint32_t width, uint32_t height) noexcept;

// dst[y * stride + 3x + 0/1/2] = red/green/blue[y][x].
void join_rgb_tile(const int16_t* red, const int16_t* green, const int16_t* blue, uint32_t tw,
                   uint32_t rows, uint8_t* dst, size_t stride) noexcept;

}  // namespace tovra
