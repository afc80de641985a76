/*
 * Image file headers are checked here as exact bytes and as fields, in both layouts. Cases are
 * written as hex after a shared signature, or as a FileHeader that is written out and read back.
 * The reader reports how many bytes it needs when given too few, and one test drives it the way a
 * stream would. The refusal tests keep every other part of a case valid, so that the status points
 * at the one fault. Varints, which carry the layout 2 sides and block lengths, get their own round
 * trip at the end.
 */
#include "format/file_header.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tovra {
namespace {

using test::Bytes;

const std::string SIGNATURE_HEX = "544f56524120302e372e32";  // "TOVRA 0.7.2"

// A header from the signature and the fields' bytes, written with spaces between them.
Bytes header_of(const std::string& fields) {
    std::string hex = SIGNATURE_HEX;
    for (char c : fields)
        if (c != ' ') hex += c;
    return test::from_hex(hex);
}

// Fields not set here keep their defaults, which the cases rely on: 8 bits per sample, no tools
// and no metadata blocks.
FileHeader layout_2(uint32_t width, uint32_t height, uint32_t channels) {
    FileHeader h;
    h.layout = LAYOUT_2;
    h.info = ImageInfo{width, height, channels};
    return h;
}

// Gives the fixed part only: block lengths are in it, the blocks' contents are not.
Bytes written(const FileHeader& h) {
    uint8_t out[MAX_LAYOUT_2_FIXED_BYTES];
    const size_t n = write_any_file_header(h, out);
    return Bytes(out, out + n);
}

// The samples byte holds channels - 1 in bits 0 and 1 and bits per sample - 1 from bit 2. Sides
// are stored less one as varints, seven bits a byte with the lowest first. Maxval is instead two
// plain bytes, low byte first: a0 0f is 0x0fa0 = 4000.
TEST(Layout2Header, pins_the_bytes_of_each_field) {
    FileHeader icon = layout_2(16, 16, 4);
    icon.tools = TOOL_ZERO_RUNS | TOOL_PALETTE_TILES;
    FileHeader deep = layout_2(640, 65535, 1);
    deep.bits_per_sample = 12;
    deep.maxval = 4000;
    FileHeader tagged = layout_2(128, 129, 3);
    tagged.block_bytes[METADATA_ICC] = 3;
    // 300 needs a two-byte varint: 300 = 0x2c + (2 << 7), so the bytes are ac 02.
    tagged.block_bytes[METADATA_XMP] = 300;
    const struct {
        FileHeader header;
        std::string hex;
    } cases[] = {
        // colour + alpha, 8 bits (7 << 2 | 3), tools 0b101, 15, 15
        {icon, "5456 1f 05 0f 0f"},
        // gray, 12 bits (11 << 2), 639 = 0x7f | 0x04 << 7, 65534 in three groups, maxval 4000
        {deep, "5456 2c 00 ff04 feff03 a00f"},
        // colour with metadata (bit 6), 127, 128; blocks ICC + XMP, 3 and 300 bytes
        {tagged, "5456 5e 00 7f 8001 05 03 ac02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const Bytes bytes = header_of(c.hex);
        EXPECT_EQ(check_file_header(c.header), Status::ok);
        EXPECT_TRUE(written(c.header) == bytes);
        EXPECT_EQ(layout_2_fixed_bytes(c.header), bytes.size());
        // The reader wants the blocks' bytes too; given them, it gives the fields back.
        Bytes file = bytes;
        // The filler stands in for the blocks and eight bytes of what follows; the header's end
        // must not move because more bytes are there.
        file.resize(file_header_bytes(c.header) + 8, 0xAB);
        FileHeader back;
        size_t needed = 0;
        ASSERT_EQ(read_any_file_header(file.data(), file.size(), back, needed), Status::ok);
        EXPECT_EQ(back.layout, LAYOUT_2);
        EXPECT_EQ(back.info.width, c.header.info.width);
        EXPECT_EQ(back.info.height, c.header.info.height);
        EXPECT_EQ(back.info.channels, c.header.info.channels);
        EXPECT_EQ(back.bits_per_sample, c.header.bits_per_sample);
        EXPECT_EQ(back.maxval, c.header.maxval);
        EXPECT_EQ(back.tools, c.header.tools);
        // Blocks lie back to back in order of kind, right after the fixed part. For the tagged
        // case that is 22 bytes, so ICC starts at 22, XMP at 25, and the header ends at 325.
        size_t offset = bytes.size();
        for (uint32_t kind = 0; kind < METADATA_KINDS; ++kind) {
            EXPECT_EQ(back.block_bytes[kind], c.header.block_bytes[kind]);
            if (back.block_bytes[kind] == 0) continue;
            EXPECT_EQ(back.block_offset[kind], offset);
            offset += back.block_bytes[kind];
        }
        EXPECT_EQ(back.bytes, offset);
        EXPECT_EQ(needed, offset);
    }
}

// The sides, maxval and block length all take several bytes here, so there are many places to be
// cut off. The prefixes tried at the end start at 11 bytes, the length of the signature.
TEST(Layout2Header, a_stream_reading_what_needed_asks_reaches_the_whole_header) {
    FileHeader h = layout_2(65535, 300, 2);
    h.bits_per_sample = 16;
    h.maxval = 65535;
    h.block_bytes[METADATA_EXIF] = 20000;
    Bytes file = written(h);
    file.resize(file_header_bytes(h) + 100, 0);
    size_t have = MIN_FILE_HEADER_BYTES, needed = 0;
    FileHeader back;
    Status status;
    while ((status = read_any_file_header(file.data(), have, back, needed)) ==
           Status::truncated_file) {
        // Each answer must ask for more than is there, or the loop would never end.
        ASSERT_GT(needed, have);
        ASSERT_LE(needed, file_header_bytes(h)) << "a stream would read past the header";
        have = needed;
    }
    EXPECT_EQ(status, Status::ok);
    EXPECT_EQ(back.bytes, file_header_bytes(h));
    // Every shorter prefix is truncated, never refused as another fault.
    for (size_t n = 11; n < file_header_bytes(h); ++n)
        EXPECT_EQ(read_any_file_header(file.data(), n, back, needed), Status::truncated_file) << n;
}

// Some rows turn on a single value. Maxval bytes 00 10 are 4096, one above 12 bits, and ff 07 are
// 2047, which fits in 11. Width bytes ff ff 03 are 65535, a well-formed varint for a width of
// 65536, so that row gets image_too_large and not bad_file_header.
TEST(Layout2Header, refuses_every_reserved_value_and_second_form) {
    const struct {
        const char* fault;
        std::string hex;
        Status status;
    } cases[] = {
        {"samples bit 7", "5456 9f 00 0f0f", Status::bad_file_header},
        {"tools bit 4", "5456 1f 10 0f0f", Status::bad_file_header},
        {"4 bits per sample", "5456 0c 00 0f0f", Status::bad_file_header},
        {"1 bit per sample", "5456 00 00 0f0f", Status::bad_file_header},
        {"maxval above 12 bits", "5456 2c 00 0f0f 0010", Status::bad_file_header},
        {"maxval of 11 bits in 12", "5456 2c 00 0f0f ff07", Status::bad_file_header},
        {"width 1 in two bytes", "5456 00 00 8000 0f", Status::bad_file_header},
        {"a four-byte side", "5456 00 00 ffffff7f 00", Status::bad_file_header},
        {"width 65536", "5456 1c 00 ffff03 0f", Status::image_too_large},
        {"blocks byte 0", "5456 5c 00 0f0f 00 01", Status::bad_file_header},
        {"blocks bit 3", "5456 5c 00 0f0f 09 01", Status::bad_file_header},
        {"block of 0 bytes", "5456 5c 00 0f0f 01 00", Status::bad_file_header},
        {"block length in a second form", "5456 5c 00 0f0f 01 8100", Status::bad_file_header},
        {"block of 2^28 bytes", "5456 5c 00 0f0f 01 80808080", Status::bad_file_header},
        {"other magic", "5457 1c 00 0f0f", Status::bad_file_header},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Bytes file = header_of(c.hex);
        // Padding keeps a short case from being reported as truncated. It also ends the 2^28 case:
        // 80 80 80 80 followed by 01 is 1 << 28.
        file.resize(64, 0x01);
        FileHeader back;
        size_t needed = 0;
        EXPECT_EQ(read_any_file_header(file.data(), file.size(), back, needed), c.status);
    }
}

TEST(Layout2Header, check_refuses_what_cannot_be_written) {
    FileHeader tools_in_layout_1;
    tools_in_layout_1.info = ImageInfo{16, 16, 1};
    tools_in_layout_1.tools = TOOL_ZERO_RUNS;
    // Copied from the header above, so its tools must be cleared to leave the bit depth as the
    // only fault.
    FileHeader deep_in_layout_1 = tools_in_layout_1;
    deep_in_layout_1.tools = 0;
    deep_in_layout_1.bits_per_sample = 10;
    FileHeader seven_bits = layout_2(16, 16, 1);
    seven_bits.bits_per_sample = 7;
    FileHeader maxval_too_small = layout_2(16, 16, 1);
    maxval_too_small.bits_per_sample = 10;
    // 511 fits in 9 bits; a maxval for 10 bits must be from 512 to 1023.
    maxval_too_small.maxval = 511;
    FileHeader undefined_tool = layout_2(16, 16, 1);
    undefined_tool.tools = 1u << 4;
    FileHeader huge_block = layout_2(16, 16, 1);
    huge_block.block_bytes[METADATA_XMP] = MAX_BLOCK_BYTES + 1;
    for (const FileHeader& h : {tools_in_layout_1, deep_in_layout_1, seven_bits, maxval_too_small,
                                undefined_tool, huge_block})
        EXPECT_EQ(check_file_header(h), Status::invalid_argument);
    // A bad size or channel count has its own status, apart from bad header options.
    EXPECT_EQ(check_file_header(layout_2(0, 16, 1)), Status::invalid_image);
    EXPECT_EQ(check_file_header(layout_2(16, 16, 5)), Status::invalid_image);
}

TEST(Layout1Header, is_read_and_written_as_the_17_bytes_it_always_was) {
    for (const ImageInfo& info : {ImageInfo{451, 300, 3}, ImageInfo{3, 2, 4}, ImageInfo{1, 1, 1}}) {
        FileHeader h;
        h.info = info;
        uint8_t legacy[FILE_HEADER_BYTES];
        write_file_header(info, legacy);
        const Bytes bytes = written(h);
        ASSERT_TRUE(bytes == Bytes(legacy, legacy + FILE_HEADER_BYTES));
        FileHeader back;
        // Spoils the default, so that LAYOUT_1 below can only come from the reader.
        back.layout = 0;
        size_t needed = 0;
        ASSERT_EQ(read_any_file_header(bytes.data(), bytes.size(), back, needed), Status::ok);
        EXPECT_EQ(back.layout, LAYOUT_1);
        EXPECT_EQ(back.bytes, FILE_HEADER_BYTES);
        EXPECT_EQ(back.info.width, info.width);
        EXPECT_EQ(back.info.channels, info.channels);
    }
    // "T1" for an image that has "P5".
    const Bytes second_magic = test::from_hex(SIGNATURE_HEX + "5431 0900 0900");
    FileHeader back;
    size_t needed = 0;
    EXPECT_EQ(read_any_file_header(second_magic.data(), second_magic.size(), back, needed),
              Status::bad_file_header);
}

TEST(Varint, each_value_has_one_form_and_reads_back) {
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        // The random shift spreads values over all bit lengths; unshifted, nearly all would take
        // five bytes.
        const uint32_t value = uint32_t(random()) >> (random() % 32);
        uint8_t bytes[5];
        const uint32_t n = write_varint(bytes, value);
        ASSERT_EQ(n, varint_bytes(value));
        // Starts as a value that is surely wrong, so a reader that leaves it untouched fails.
        uint32_t back = ~value;
        ASSERT_EQ(read_varint(bytes, n, 5, back), n);
        ASSERT_EQ(back, value);
        // A return of 0 means no value was read, which cannot be mistaken for a length, as a
        // varint has at least one byte. Cut to ac, the varint for 300 still announces another
        // byte.
        if (n > 1) {
            EXPECT_EQ(read_varint(bytes, n - 1, 5, back), 0u) << "a cut varint read as a value";
        }
        // All bytes are there this time, but the limit is one below the length.
        if (n > 1) {
            EXPECT_EQ(read_varint(bytes, n, n - 1, back), 0u) << "longer than allowed";
        }
    }
}

}  // namespace
}  // namespace tovra
