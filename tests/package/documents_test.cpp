// The documents and the manual pages quote the tools' usage texts and
// messages, and docs/format.md gives whole files as examples of the layout.
// These tests hold the documents to what the code prints and writes, so that
// neither can change without the other.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/tool_status.hpp"
#include "format/file_header.hpp"
#include "test_support.hpp"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

// The build supplies this directory as a macro. The documents are read from the source tree when
// the tests run, by appending "/" and a relative path.
const std::string SOURCE_DIR = TOVRA_SOURCE_DIR;

// The bytes become characters one for one, with no conversion here, so every search in these tests
// compares the exact spelling, spacing and line ends.
std::string read_text(const std::string& path) {
    const test::Bytes bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not replaced again. The pattern must not be empty: an empty one is found at every position
    // and the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// What a reader sees of a manual page, line for line: requests (lines that
// begin with '.') are dropped, font changes and the escapes used for plain
// characters are resolved.
std::string man_page_text(const std::string& roff) {
    std::istringstream lines(roff);
    std::string text, line;
    while (std::getline(lines, line)) {
        // The test is made on the raw line, before any escape is resolved. A line written as \&.x
        // therefore stays and reads as ".x" below. Blank lines stay too, because a usage text is
        // compared with its blank lines in place.
        if (!line.empty() && line[0] == '.') continue;
        for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) replace_all(line, font, "");
        replace_all(line, "\\&", "");
        replace_all(line, "\\-", "-");
        replace_all(line, "\\(dq", "\"");
        // This has to come last, since the backslash it yields could form a new escape with the
        // character after it. The page's \e- must read as a backslash and a hyphen; resolved
        // before \- it would shrink to the hyphen alone.
        replace_all(line, "\\e", "\\");
        text += line + "\n";
    }
    return text;
}

// Every status with a message of its own: the library's, or the tools' own
// (numbered from 100).
std::vector<Status> library_statuses() {
    std::vector<Status> list;
    // Each number in the range is cast and kept if its message differs from the fallback text, so
    // a new status in the range is picked up without a list here. The literal must match that
    // fallback exactly, or every unused number would count as a status.
    for (int s = 1; s < 100; ++s)
        if (std::string(status_message(Status(s))) != "Unknown error!") list.push_back(Status(s));
    return list;
}

std::vector<ToolStatus> tools_own_statuses() {
    std::vector<ToolStatus> list;
    // The same probe as for the library, over 100 to 199. A status numbered outside that range
    // would not be looked for in the documents.
    for (int s = 100; s < 200; ++s)
        if (std::string(tool_status_message(ToolStatus(s))) != "Unknown error!")
            list.push_back(ToolStatus(s));
    return list;
}

// The failures each tool can report, besides its usage text.
std::vector<ToolStatus> encoder_failures() {
    using S = ToolStatus;
    // Most entries are the tools' own statuses. The library's image_too_large goes through
    // tool_status so that one list, and one message function, serves both kinds.
    return {S::unsupported_type,
            S::image_too_small,
            tool_status(Status::image_too_large),
            S::header_too_short,
            S::header_no_space,
            S::header_no_line_end,
            S::header_comment_unterminated,
            S::header_bad_number,
            S::header_number_range,
            S::header_bad_maxval,
            S::header_second_comment,
            S::input_truncated,
            S::input_open_failed,
            S::input_read_failed,
            S::input_is_directory,
            S::output_open_failed,
            S::output_write_failed,
            S::out_of_memory};
}

std::vector<ToolStatus> decoder_failures() {
    using S = ToolStatus;
    std::vector<ToolStatus> list = {S::input_open_failed,   S::input_read_failed,
                                    S::input_is_directory,  S::output_open_failed,
                                    S::output_write_failed, S::out_of_memory};
    // These are the library's refusals of a file, converted one by one to join the tools' own
    // failures in the list.
    for (Status s : {Status::not_tovra_file, Status::bad_file_header, Status::truncated_file,
                     Status::bad_strip_length, Status::bad_chunk_header, Status::bad_count_header,
                     Status::bad_bitstream, Status::bad_sample, Status::trailing_bytes,
                     Status::strip_too_long})
        list.push_back(tool_status(s));
    return list;
}

// One tool as the tests see it. The name does more than label failures: it must occur in the
// tool's usage text, and it completes the path of the manual page, man/tovra-<name>.1.
struct Tool {
    const char* name;
    std::string program;
    std::vector<ToolStatus> failures;
};

std::vector<Tool> tools() {
    return {{"encoder", TOVRA_ENCODER_PATH, encoder_failures()},
            {"decoder", TOVRA_DECODER_PATH, decoder_failures()}};
}

// The cells of a document's tables whose first column is a message.
std::string message_cells(const std::string& document) {
    std::istringstream lines(read_text(SOURCE_DIR + "/" + document));
    std::string table, line;
    // Comparing rfind at position 0 with 0 tests whether the line starts with the text. Heading
    // and separator rows, and rows whose first cell is not in backticks, are left out.
    while (std::getline(lines, line))
        if (line.rfind("| `", 0) == 0) table += line + "\n";
    return table;
}

const std::string REFERENCE_TOOLS_DOCUMENT = "tools/reference/README.md";
const std::string API_DOCUMENT = "docs/api.md";
const std::string FORMAT_DOCUMENT = "docs/format.md";

TEST(Documents, reference_tools_document_and_manual_pages_quote_each_tools_usage_text) {
    const std::string document = read_text(SOURCE_DIR + "/" + REFERENCE_TOOLS_DOCUMENT);
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        // Run without arguments, a tool is expected to print its usage text to the captured output
        // and to exit with status 1.
        const auto run = test::run_process(tool.program, {});
        ASSERT_EQ(run.status, 1);
        // This also rules out empty output, which would be found in any manual page and let the
        // check below pass without testing anything.
        ASSERT_NE(run.out.find(tool.name), std::string::npos) << run.out;
        // The fences are part of the search, so the block must hold the usage text and nothing
        // else. The output has to end in a line break for the closing fence to stand on its own
        // line.
        EXPECT_NE(document.find("```text\n" + run.out + "```"), std::string::npos)
            << REFERENCE_TOOLS_DOCUMENT << " should quote, in a text block:\n"
            << run.out;
        const std::string page =
            man_page_text(read_text(SOURCE_DIR + "/man/tovra-" + tool.name + ".1"));
        EXPECT_NE(page.find(run.out), std::string::npos)
            << "tovra-" << tool.name << ".1 should quote:\n"
            << run.out;
    }
}

TEST(Documents, api_document_message_table_holds_every_message_of_the_library) {
    const std::string table = message_cells(API_DOCUMENT);
    for (Status s : library_statuses()) {
        // The closing backtick and bar keep a message from being satisfied by a longer one that
        // begins with it. They also fix the spacing: a cell padded with extra spaces to align the
        // column is not found.
        const std::string cell = std::string("| `") + status_message(s) + "` |";
        EXPECT_NE(table.find(cell), std::string::npos) << API_DOCUMENT << " table lacks " << cell;
    }
}

TEST(Documents, reference_tools_document_message_table_holds_every_message_of_the_tools_own) {
    const std::string table = message_cells(REFERENCE_TOOLS_DOCUMENT);
    for (ToolStatus s : tools_own_statuses()) {
        const std::string cell = std::string("| `") + tool_status_message(s) + "` |";
        EXPECT_NE(table.find(cell), std::string::npos)
            << REFERENCE_TOOLS_DOCUMENT << " table lacks " << cell;
    }
}

TEST(Documents, manual_pages_list_every_message_their_tool_can_print) {
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        // The raw source is searched here, not man_page_text, which would drop the .TP requests
        // that mark each entry.
        const std::string roff = read_text(SOURCE_DIR + "/man/tovra-" + tool.name + ".1");
        for (ToolStatus s : tool.failures) {
            // The message goes in without roff escapes, so the page must spell it just as the tool
            // prints it: a hyphen written as \- in the entry would not match.
            const std::string entry = std::string("\\fB") + tool_status_message(s) + "\\fR\n";
            EXPECT_NE(roff.find(".TP\n" + entry), std::string::npos)
                << "tovra-" << tool.name << ".1 lacks the entry " << tool_status_message(s);
        }
    }
}

// The byte columns of a document's block under a heading: each file is a run
// of lines that open with hex bytes (the words after them comment), files
// apart by a blank line.
using test::Bytes;

std::vector<Bytes> byte_blocks(const std::string& document, const std::string& title) {
    const std::string text = read_text(SOURCE_DIR + "/" + document);
    // The first occurrence anywhere in the text counts, even inside a longer line: "## Small
    // files" is also found within "### Small files".
    const size_t heading = text.find(title);
    if (heading == std::string::npos) return {};
    // The block must open with a bare fence, as one with a language tag does not match. The 4
    // skips three backticks and the line break. If no fence is found, open + 4 wraps round to 3,
    // which is harmless because the next line returns.
    const size_t open = text.find("```\n", heading), close = text.find("```", open + 4);
    if (open == std::string::npos || close == std::string::npos) return {};
    std::istringstream lines(text.substr(open + 4, close - open - 4));
    // The list starts with one empty file and each blank line adds another. A doubled or trailing
    // blank line thus yields an empty file, which callers count and test like the rest.
    std::vector<Bytes> files(1);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            files.emplace_back();
            continue;
        }
        std::istringstream words(line);
        std::string word;
        // Reading stops at the first word that is not two upper-case hex digits: "50 36 magic"
        // gives 0x50 and 0x36. A lower-case "ff" ends the bytes, while a remark that opens with a
        // word like "AD" would be taken for one.
        while (words >> word && word.size() == 2 &&
               word.find_first_not_of("0123456789ABCDEF") == std::string::npos)
            files.back().push_back(uint8_t(std::stoul(word, nullptr, 16)));
    }
    return files;
}

TEST(Documents, format_document_small_files_decode_and_encode_again_to_their_bytes) {
    const std::vector<Bytes> files = byte_blocks(FORMAT_DOCUMENT, "## Small files");
    // A missing heading or block comes back as an empty list, which must fail here, or the loop
    // would pass with nothing checked.
    ASSERT_GE(files.size(), 6u) << FORMAT_DOCUMENT << " has no \"Small files\" block";
    std::string magics;
    for (const Bytes& file : files) {
        SCOPED_TRACE(std::to_string(file.size()) + "-byte file");
        ImageInfo info;
        Bytes samples, again;
        ASSERT_EQ(decode_image(file.data(), file.size(), info, samples), Status::ok);
        EXPECT_EQ(info.layout, LAYOUT_1);
        EncodeOptions options;
        options.layout = LAYOUT_1;
        ASSERT_EQ(encode_image(info, samples.data(), samples.size(), again, options), Status::ok);
        EXPECT_TRUE(again == file);
        // The two characters after the 11-byte signature are the magic. The space keeps the end of
        // one and the start of the next from reading as a third.
        magics += std::string(file.begin() + 11, file.begin() + 13) + " ";
    }
    for (const char* magic : {"P5", "P6", "T1", "T2", "T4"})
        EXPECT_NE(magics.find(magic), std::string::npos) << "no example of " << magic;
}

TEST(Documents, layout_2_small_files_decode_and_encode_again_to_their_bytes) {
    const std::vector<Bytes> files = byte_blocks("docs/format-next.md", "### Small files");
    ASSERT_GE(files.size(), 3u) << "docs/format-next.md has no \"Small files\" block";
    uint32_t blocks = 0;
    for (const Bytes& file : files) {
        SCOPED_TRACE(std::to_string(file.size()) + "-byte file");
        ImageInfo info;
        Bytes samples, again;
        ASSERT_EQ(decode_image(file.data(), file.size(), info, samples), Status::ok);
        EXPECT_EQ(info.layout, LAYOUT_2);
        EncodeOptions options;
        options.layout = LAYOUT_2;
        // Decoding returns only the image's description and samples, so the metadata is read
        // separately and handed to the encoder; without it, a file with a metadata block could not
        // come out the same.
        ASSERT_EQ(read_metadata(file.data(), file.size(), options.metadata), Status::ok);
        blocks += options.metadata.xmp.size != 0;
        ASSERT_EQ(encode_image(info, samples.data(), samples.size(), again, options), Status::ok);
        EXPECT_TRUE(again == file);
    }
    EXPECT_EQ(blocks, 1u) << "no example with a metadata block";
}

// The copies example: a file whose tile opens with a copy block, which the
// encoder makes again from the decoded samples.
TEST(Documents, copies_example_decodes_and_encodes_again_to_its_bytes) {
    const std::vector<Bytes> files = byte_blocks("docs/format-next.md", "### Copies example");
    ASSERT_EQ(files.size(), 1u) << "docs/format-next.md has no \"Copies example\" block";
    const Bytes& file = files[0];
    // More than 25 bytes puts the four bytes of the word at offset 21 within the file.
    ASSERT_GT(file.size(), 25u);
    // The round trip alone would pass for a file without copies, so the first chunk's stream mode
    // is checked to keep the example true to its title.
    EXPECT_EQ(chunk_stream_mode(load_le32(file.data() + 21)), STREAM_COPIES);
    ImageInfo info;
    Bytes samples, again;
    ASSERT_EQ(decode_image(file.data(), file.size(), info, samples), Status::ok);
    EncodeOptions options;
    options.layout = LAYOUT_2;
    ASSERT_EQ(encode_image(info, samples.data(), samples.size(), again, options), Status::ok);
    EXPECT_TRUE(again == file);
}

// The cheap tables example: its chunk's count header in the compact form,
// which the encoder writes again from the decoded samples.
TEST(Documents, cheap_tables_example_decodes_and_encodes_again_to_its_bytes) {
    const std::vector<Bytes> files = byte_blocks("docs/format-next.md", "### Cheap tables example");
    ASSERT_EQ(files.size(), 1u) << "docs/format-next.md has no \"Cheap tables example\" block";
    const Bytes& file = files[0];
    // The checks below read the chunk's header word at bytes 21 to 24 and then byte 26, so the
    // file must have at least 27 bytes.
    ASSERT_GT(file.size(), 26u);
    EXPECT_EQ(chunk_stream_mode(load_le32(file.data() + 21)), STREAM_ENTROPY);
    EXPECT_EQ(file[26] & 0x08, 0x08) << "the count header is not in the compact form";
    ImageInfo info;
    Bytes samples, again;
    ASSERT_EQ(decode_image(file.data(), file.size(), info, samples), Status::ok);
    EncodeOptions options;
    options.layout = LAYOUT_2;
    ASSERT_EQ(encode_image(info, samples.data(), samples.size(), again, options), Status::ok);
    EXPECT_TRUE(again == file);
}

// The layout 2 headers of the format document, with their blocks' bytes.
TEST(Documents, layout_2_header_examples_read_and_write_again_to_their_bytes) {
    const std::vector<Bytes> headers = byte_blocks("docs/format-next.md", "### Header examples");
    ASSERT_GE(headers.size(), 3u) << "docs/format-next.md has no \"Header examples\" block";
    uint32_t depths = 0, blocks = 0;
    for (const Bytes& bytes : headers) {
        SCOPED_TRACE(std::to_string(bytes.size()) + "-byte header");
        FileHeader header;
        size_t needed = 0;
        ASSERT_EQ(read_any_file_header(bytes.data(), bytes.size(), header, needed), Status::ok);
        EXPECT_EQ(header.layout, LAYOUT_2);
        // The example must end where the reader says the header ends, its metadata blocks
        // included.
        EXPECT_EQ(header.bytes, bytes.size()) << "bytes after the header";
        uint8_t again[MAX_LAYOUT_2_FIXED_BYTES];
        const size_t fixed = write_any_file_header(header, again);
        // The writer returns how many fixed bytes it wrote, and only those are compared; the
        // blocks that follow are covered by the length check above.
        EXPECT_TRUE(Bytes(again, again + fixed) == Bytes(bytes.begin(), bytes.begin() + fixed));
        // Bit 0 records an example of up to 8 bits a sample and bit 1 one of more, so 3 at the end
        // means both were seen.
        depths |= header.bits_per_sample > 8 ? 2 : 1;
        for (uint32_t length : header.block_bytes) blocks += length != 0;
    }
    EXPECT_EQ(depths, 3u) << "no example of 8 bits and of more";
    EXPECT_GE(blocks, 2u) << "no example of metadata blocks";
}

// The whole deep files of the format document: deep samples, a shift and a
// colour mode among them.
TEST(Documents, deep_sample_files_decode_and_encode_again_to_their_bytes) {
    const std::vector<Bytes> files = byte_blocks("docs/format-next.md", "### Deep sample files");
    ASSERT_GE(files.size(), 2u) << "docs/format-next.md has no \"Deep sample files\" block";
    for (const Bytes& file : files) {
        SCOPED_TRACE(std::to_string(file.size()) + "-byte file");
        ImageInfo info;
        std::vector<uint16_t> samples;
        ASSERT_EQ(decode_image(file.data(), file.size(), info, samples), Status::ok);
        // Without this an 8-bit example could pass, since the samples are held in 16 bits whatever
        // their depth.
        EXPECT_GT(info.bits_per_sample, 8u);
        Bytes again;
        // No options are passed: the depth and the rest of the description reach the encoder
        // through the info the decoder filled in.
        ASSERT_EQ(encode_image(info, samples.data(), samples.size(), again), Status::ok);
        EXPECT_TRUE(again == file);
    }
}

}  // namespace
}  // namespace tovra
