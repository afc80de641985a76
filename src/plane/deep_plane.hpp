// The plane coder of deep samples (9..16 bits): one plane of a tile, held in
// int32 (colour differences of 16-bit samples need 17 bits), becomes one deep
// chunk:
//
//   DeepChunk := word     u32   bits 0..4   colour mode (as layout 1's chunks)
//                               bits 5..6   predictor 0..3
//                               bits 7..10  shift: low zero bits dropped, 0..15
//                               bits 11..29 zigzag of the first sample
//                               bits 30..31 0
//                tokens         a layout 1 byte chunk (stored, single symbol or
//                               entropy-coded) of w*h - 1 tokens, its word's
//                               fields 0 but stream_mode and byte_symbols (1)
//                raw bits       the tokens' low bits, least significant first,
//                               the last byte filled with zero bits
//
// The samples after the first are coded in raster order, each as the zigzag z
// of its residual: W for row 0, N for column 0, the chunk's predictor inside.
// z < 16 is token z; else, with k = highbit(z) (4..18) and m the bit below it,
// token 16 + 2 (k - 4) + m followed by the k - 1 bits under m, raw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/chunk_reader.hpp"
#include "entropy/chunk_writer.hpp"
#include "tovra/tovra.hpp"

namespace tovra {

inline constexpr uint32_t DEEP_DIRECT_TOKENS = 16;
inline constexpr uint32_t DEEP_MAX_CLASS = 18;  // |residual| < 2^18 whatever the predictor
inline constexpr uint32_t DEEP_TOKEN_COUNT = DEEP_DIRECT_TOKENS + 2 * (DEEP_MAX_CLASS - 3);  // 46
inline constexpr uint32_t DEEP_SHIFT_SHIFT = 7, DEEP_SHIFT_MASK = 0xFu;
inline constexpr uint32_t DEEP_FIRST_SHIFT = 11, DEEP_FIRST_MASK = 0x7FFFFu;
inline constexpr uint32_t DEEP_RESERVED_MASK = 0xC0000000u;

// The fields of a deep chunk's word.
struct DeepPlaneFields {
    uint32_t colour_mode = 1;
    uint32_t predictor = 0;
    uint32_t shift = 0;
};

// One w x h plane and the range its samples lie in (the reader refuses others).
struct DeepPlane {
    const int32_t* samples = nullptr;
    uint32_t width = 0, height = 0;
    int32_t low = 0, high = 0;
};

// Working arrays of the deep coders, allocated once per call.
struct DeepPlaneWorkspace {
    uint8_t tokens[PLANE_CELLS];
    uint16_t read_tokens[PLANE_CELLS];
    EntropyWorkspace entropy;
    EntropyDecodeWorkspace entropy_decode;
};

// The most bytes one deep chunk of n + 1 samples takes, and the room its
// writer needs past them (the raw bits are gathered behind the room of the
// token chunk and stored eight bytes at a time).
inline size_t max_deep_chunk_bytes(uint32_t n) {
    return 4 + (n + 6) + (size_t(n) * (DEEP_MAX_CLASS - 1) + 7) / 8;
}
inline constexpr size_t DEEP_CHUNK_SLACK = 16;

// The predictor (0..3) that the encoder picks for a plane: the smallest sum
// of residual bit lengths over every fourth row.
uint32_t choose_deep_predictor(const int32_t* samples, uint32_t width, uint32_t height,
                               uint64_t* cost = nullptr) noexcept;

// Appends one deep chunk for `plane` at out; returns its bytes.
size_t write_deep_chunk(const DeepPlane& plane, DeepPlaneFields fields, uint8_t* out,
                        DeepPlaneWorkspace& ws) noexcept;

// Reads one deep chunk from src (available bytes to the end of its strip)
// into plane.samples (written, despite the const: the caller's array), the
// word's fields into `fields`, the bytes used into `consumed`. Every field,
// token and raw bit is checked: bad_chunk_header, bad_count_header,
// bad_bitstream, truncated_file, bad_sample (outside low..high).
Status read_deep_chunk(const uint8_t* src, size_t available, int32_t* samples, uint32_t width,
                       uint32_t height, int32_t low, int32_t high, DeepPlaneFields& fields,
                       size_t& consumed, DeepPlaneWorkspace& ws) noexcept;

}  // namespace tovra
