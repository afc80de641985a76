#include "pnm_reader.hpp"

#include <cstring>

namespace tovra {
namespace {

bool is_space(uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Decimal text to a signed 32-bit value as strtol reads it: leading white
// space, an optional sign, then digits up to the first other character.
// Text without digits or a value outside the signed 32-bit range fails.
ToolStatus parse_decimal(const uint8_t* p, const uint8_t* end, int32_t& value) {
    while (p < end && is_space(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || *p < '0' || *p > '9') return ToolStatus::header_bad_number;
    int64_t magnitude = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > int64_t(INT32_MAX) + 1) return ToolStatus::header_number_range;
    }
    const int64_t v = negative ? -magnitude : magnitude;
    if (v > INT32_MAX || v < INT32_MIN) return ToolStatus::header_number_range;
    value = static_cast<int32_t>(v);
    return ToolStatus::ok;
}

const uint8_t* find_byte(const uint8_t* from, const uint8_t* end, uint8_t byte) {
    const void* hit = from < end ? std::memchr(from, byte, size_t(end - from)) : nullptr;
    return static_cast<const uint8_t*>(hit);
}

// Finds the dimensions; returns the line feed that ends them.
ToolStatus locate_dimensions(const uint8_t* text, const uint8_t* end, int32_t& width,
                             int32_t& height, const uint8_t*& line_end) {
    const uint8_t* width_start = text + 3;
    if (text[3] == '#') {
        const uint8_t* comment_end = find_byte(text + 3, end, '\n');
        if (!comment_end) return ToolStatus::header_comment_unterminated;
        width_start = comment_end + 1;
        // Converters that copy a two-line comment from a JPEG write two '#' lines;
        // say that only the first is read rather than that the width is not a number.
        if (width_start < end && *width_start == '#') return ToolStatus::header_second_comment;
    }
    const uint8_t* space = find_byte(width_start, end, ' ');
    if (!space) return ToolStatus::header_no_space;
    line_end = find_byte(space, end, '\n');
    if (!line_end) return ToolStatus::header_no_line_end;
    const ToolStatus w = parse_decimal(width_start, space, width);
    if (w != ToolStatus::ok) return w;
    return parse_decimal(space, line_end, height);
}

}  // namespace

ToolStatus parse_pnm_header(const uint8_t* probe, size_t probe_bytes, ImageInfo& info,
                            size_t& data_offset) noexcept {
    // The header text is the first HEADER_PROBE_BYTES bytes, cut at a zero byte;
    // the probe may hold a few bytes more, so that the maximum-value line behind
    // a dimensions line ending near the limit can still be checked.
    const size_t probe_text = probe_bytes < HEADER_PROBE_BYTES ? probe_bytes : HEADER_PROBE_BYTES;
    const void* zero = std::memchr(probe, 0, probe_text);
    const size_t text_bytes = zero ? size_t(static_cast<const uint8_t*>(zero) - probe) : probe_text;
    const bool gray = text_bytes >= 2 && probe[0] == 'P' && probe[1] == '5';
    const bool colour = text_bytes >= 2 && probe[0] == 'P' && probe[1] == '6';
    if (text_bytes < 4)
        return gray || colour || text_bytes < 2 ? ToolStatus::header_too_short
                                                : ToolStatus::unsupported_type;

    int32_t width = 0, height = 0;
    const uint8_t* line_end = nullptr;
    const ToolStatus located =
        locate_dimensions(probe, probe + text_bytes, width, height, line_end);
    // A file of another type rarely parses; name its type rather than the parse failure.
    if (located != ToolStatus::ok) return gray || colour ? located : ToolStatus::unsupported_type;

    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    if (!gray && !colour) return ToolStatus::unsupported_type;
    if (w < PNM_MIN_SIDE || h < PNM_MIN_SIDE) return ToolStatus::image_too_small;
    if (w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE) return ToolStatus::image_too_large;

    const size_t maxval = size_t(line_end - probe) + 1;
    if (maxval + MAXVAL_LINE_BYTES > probe_bytes || std::memcmp(probe + maxval, "255", 3) != 0 ||
        !is_space(probe[maxval + 3]))
        return ToolStatus::header_bad_maxval;

    info.width = w;
    info.height = h;
    info.channels = colour ? 3 : 1;
    data_offset = maxval + MAXVAL_LINE_BYTES;
    return ToolStatus::ok;
}

}  // namespace tovra
