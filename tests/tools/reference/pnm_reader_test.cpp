/*
 * Checks parse_pnm_header on header texts built in memory: a table pairs each text with the
 * status, size, channel count and sample offset it must give, and further tests cover the limits
 * that need input of a special length or content. The helper parse puts sample bytes behind the
 * text and passes on the parser's status, image info and offset. Several inputs break two rules at
 * once and so pin the order of the checks: reordering them in the parser can fail a case even if
 * each rule still holds.
 */
#include "reference/pnm_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovra {
namespace {

// The size, channel and offset fields stay zero for a refused header, because the loop compares
// them only where success was expected.
struct HeaderCase {
    const char* name;
    std::string header;
    ToolStatus status;
    uint32_t width = 0, height = 0, channels = 0;
    size_t data_offset = 0;
};

ToolStatus parse(const std::string& text, ImageInfo& info, size_t& offset) {
    // The 64 extra bytes lift even an empty text above the four-byte minimum, so the test of short
    // input calls the parser directly instead.
    std::string bytes = text + std::string(64, '\x80');  // some sample bytes behind the header
    return parse_pnm_header(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), info,
                            offset);
}

TEST(PnmReader, reads_the_one_layout_and_applies_the_checks_in_order) {
    const HeaderCase cases[] = {
        {"colour", "P6\n640 480\n255\n", ToolStatus::ok, 640, 480, 3, 15},
        {"comment", "P5\n#2345678901234567\n17 9\n255\n", ToolStatus::ok, 17, 9, 1, 30},
        {"smallest", "P5\n9 9\n255\n", ToolStatus::ok, 9, 9, 1, 11},
        {"largest", "P5\n65535 65535\n255\n", ToolStatus::ok, 65535, 65535, 1, 19},
        {"digits then letters", "P6\n640abc 480\n255\n", ToolStatus::ok, 640, 480, 3, 18},
        {"space before height", "P6\n640   480\n255\n", ToolStatus::ok, 640, 480, 3, 17},
        {"width 8", "P5\n8 9\n255\n", ToolStatus::image_too_small},
        {"height 8", "P5\n9 8\n255\n", ToolStatus::image_too_small},
        {"width 65536", "P5\n65536 9\n255\n", ToolStatus::image_too_large},
        {"height 65536", "P5\n9 65536\n255\n", ToolStatus::image_too_large},
        {"negative width is huge", "P5\n-5 9\n255\n", ToolStatus::image_too_large},
        {"lower bounds first", "P5\n4 70000\n255\n", ToolStatus::image_too_small},
        {"lower bounds first, swapped", "P5\n70000 4\n255\n", ToolStatus::image_too_small},
        {"plain-text magic", "P3\n640 480\n255\n", ToolStatus::unsupported_type},
        {"magic checked before sizes", "P3\n4 4\n255\n", ToolStatus::unsupported_type},
        {"other type that does not parse", "\x89PNG\r\n\x1a\n", ToolStatus::unsupported_type},
        {"no space", "P5\n640\n480\n255\n", ToolStatus::header_no_space},
        {"no digits", "P5\nabc 480\n255\n", ToolStatus::header_bad_number},
        {"height without digits", "P5\n640 x\n255\n", ToolStatus::header_bad_number},
        {"beyond 32 bits", "P5\n4294967305 9\n255\n", ToolStatus::header_number_range},
        {"comment without line feed", "P5\n# no end", ToolStatus::header_comment_unterminated},
        {"maxval 65535", "P5\n9 9\n65535\n", ToolStatus::header_bad_maxval},
        {"maxval 15", "P5\n9 9\n15\n", ToolStatus::header_bad_maxval},
        {"one-line header", "P5 9 9 255\n", ToolStatus::header_bad_maxval},
        {"second comment", "P5\n# one\n# two\n9 9\n255\n", ToolStatus::header_second_comment},
        {"second comment without a space", "P5\n#one\n#two\n", ToolStatus::header_second_comment},
        {"other type with two comments", "P3\n# one\n# two\n9 9\n255\n",
         ToolStatus::unsupported_type},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfo info;
        size_t offset = 0;
        const ToolStatus status = parse(c.header, info, offset);
        EXPECT_EQ(status, c.status) << tool_status_message(status);
        if (c.status != ToolStatus::ok || status != ToolStatus::ok) continue;
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(offset, c.data_offset);
    }
}

TEST(PnmReader, dimensions_line_must_end_within_the_first_1024_bytes) {
    ImageInfo info;
    size_t offset = 0;
    // The line feed after the dimensions sits at index 1023: still read.
    const std::string fits = "P5\n#" + std::string(1013, 'c') + "\n17 99\n255\n";
    ASSERT_EQ(fits.find("\n255"), 1023u);
    EXPECT_EQ(parse(fits, info, offset), ToolStatus::ok);
    EXPECT_EQ(offset, 1028u);
    // The second space moves the line feed from index 1023 to 1024, just outside the limit.
    const std::string late = "P5\n#" + std::string(1013, 'c') + "\n17  99\n255\n";
    EXPECT_EQ(parse(late, info, offset), ToolStatus::header_no_line_end);
    // Here the comment's own line feed is at index 1028, so it is out of reach and the comment
    // counts as unterminated.
    const std::string long_comment = "P5\n#" + std::string(1024, 'c') + "\n17 9\n255\n";
    EXPECT_EQ(parse(long_comment, info, offset), ToolStatus::header_comment_unterminated);
}

TEST(PnmReader, input_shorter_than_four_bytes_is_refused) {
    ImageInfo info;
    size_t offset = 0;
    const uint8_t bytes[] = {'P', '5', '\n'};
    EXPECT_EQ(parse_pnm_header(bytes, sizeof bytes, info, offset), ToolStatus::header_too_short);
    EXPECT_EQ(parse_pnm_header(bytes, 0, info, offset), ToolStatus::header_too_short);
}

TEST(PnmReader, header_text_ends_at_the_first_zero_byte) {
    ImageInfo info;
    size_t offset = 0;
    // The zero is added as a char, which keeps it inside the string and its length. A parser that
    // read past it would find the space and the height 9 behind it.
    const std::string text = std::string("P5\n17") + '\0' + " 9\n255\n";
    EXPECT_EQ(parse(text, info, offset), ToolStatus::header_no_space);
}

}  // namespace
}  // namespace tovra
