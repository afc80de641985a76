// The PNM input header. Only one layout is read, by fixed positions:
//
//   "P5" | "P6"          bytes 0-1 (gray | colour)
//   one byte             not examined (normally a line feed)
//   ["#...\n"]           optional comment, starting exactly at byte 3 (a second
//                        comment line right after it is refused as such)
//   width ' ' height     decimal; further white space may precede the height
//   '\n'
//   "255" + 1 byte       the maximum-value line, exactly 4 bytes
//   samples              row after row; R, G, B within a colour pixel
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/tool_status.hpp"
#include "tovra/tovra.hpp"

namespace tovra {

// The smallest width and height the reference tools take: the sides of an
// image whose compressed header names it by its PNM magic.
inline constexpr uint32_t PNM_MIN_SIDE = 9;

inline constexpr size_t HEADER_PROBE_BYTES = 1024;
inline constexpr size_t MAXVAL_LINE_BYTES = 4;
inline constexpr size_t PNM_PROBE_BYTES = HEADER_PROBE_BYTES + MAXVAL_LINE_BYTES;

// Reads the header from the first bytes of the file (`probe`: up to
// PNM_PROBE_BYTES of them, fewer only when the file is shorter). On success fills `info` and the
// offset of the first sample byte. The size and type checks run in a fixed order: magic, width and
// height lower bounds, then upper bounds; the maximum-value line is checked last, since a header of
// another layout would otherwise be read from the wrong position.
ToolStatus parse_pnm_header(const uint8_t* probe, size_t probe_bytes, ImageInfo& info,
                            size_t& data_offset) noexcept;

}  // namespace tovra
