/*
 * Collects the facts of a TOVRA file held in memory and turns them into text or JSON. inspect_file
 * decodes the file first, while inspect_layout goes by headers and size fields and marks the facts
 * as not decoded; both return a message, or "" on success. For samples of up to 8 bits, lay_out
 * records strips, tiles and chunks by walking the data. The two writers only read these facts and
 * look up names by mode and predictor without range checks, so they need facts from an inspection
 * that succeeded.
 */
#include "inspect.hpp"

#include <cstdio>
#include <iterator>
#include <map>

#include "format/chunk_walk.hpp"
#include "terminal.hpp"
#include "tiling/palette_tile.hpp"

namespace tovra::cli {
namespace {

// The planes each colour mode codes, in chunk order.
const char* const MODE_PLANES[17][3] = {
    {"Y", "R-G", "G-B"}, {"R", "G", "B"},     {"R", "G", "R-B"},   {"R", "G", "G-B"},
    {"R", "B", "R-G"},   {"R", "B", "G-B"},   {"G", "B", "R-G"},   {"G", "B", "R-B"},
    {"R", "R-G", "R-B"}, {"G", "R-G", "R-B"}, {"B", "R-G", "R-B"}, {"R", "R-G", "G-B"},
    {"G", "R-G", "G-B"}, {"B", "R-G", "G-B"}, {"R", "R-B", "G-B"}, {"G", "R-B", "G-B"},
    {"B", "R-B", "G-B"},
};
// Indexed by the predictor number. The array's size is also the limit chunk_header_fields_valid
// tests against, so adding a name widens what that check accepts.
const char* const PREDICTORS[4] = {"med", "mean3", "average", "zero"};
// Indexed by the stream mode number, in the same order as Summary::by_stream_mode.
const char* const STREAM_MODES[4] = {"stored", "single-symbol", "entropy-coded", "zero runs"};
// The coding tools by their bit in the header's tools byte, as text and as JSON keys.
const char* const TOOL_NAMES[TOOL_COUNT] = {"zero runs", "cheap tables", "palette tiles", "copies"};
// Must keep the order of TOOL_NAMES, as both are indexed by the same bit number.
const char* const TOOL_KEYS[TOOL_COUNT] = {"zero_runs", "cheap_tables", "palette_tiles", "copies"};

void note_metadata(const uint8_t* data, size_t size, FileFacts& facts) {
    Metadata metadata;
    // Unreadable metadata does not fail the inspection; the sizes simply stay as they were.
    if (read_metadata(data, size, metadata) != Status::ok) return;
    facts.icc_profile_bytes = metadata.icc_profile.size;
    facts.exif_bytes = metadata.exif.size;
    facts.xmp_bytes = metadata.xmp.size;
}

// "zero runs in 3 tiles, saving 120 bytes; copies in 0 tiles" for the tools
// the header names; "" in layout 1.
std::string tools_text(const FileFacts& facts) {
    std::string out;
    for (uint32_t tool = 0; tool < TOOL_COUNT; ++tool) {
        // Bit 0 stands for the first name: a tools value of 10, bits 1 and 3, lists "cheap tables"
        // and "copies".
        if ((facts.info.tools & (1u << tool)) == 0) continue;
        const uint64_t tiles = facts.savings.tiles[tool];
        out += std::string(out.empty() ? "" : "; ") + TOOL_NAMES[tool];
        if (!facts.decoded) continue;  // measured on decoded tiles only
        out += " in " + std::to_string(tiles) + (tiles == 1 ? " tile" : " tiles");
        if (tiles) out += ", saving " + std::to_string(facts.savings.bytes_saved[tool]) + " bytes";
    }
    return out;
}

// Absent kinds are left out, so an ICC profile of 500 bytes and XMP of 90 give "ICC profile 500
// bytes, XMP 90 bytes". With none of them the result is "", and facts_text then drops the line.
std::string metadata_text(const FileFacts& facts) {
    std::string out;
    const auto add = [&](const char* name, uint64_t bytes) {
        if (bytes)
            out += (out.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(bytes) +
                   " bytes";
    };
    add("ICC profile", facts.icc_profile_bytes);
    add("EXIF", facts.exif_bytes);
    add("XMP", facts.xmp_bytes);
    return out;
}

// The alpha plane is a tile's last chunk, after its gray or colour chunks.
std::string plane_name(const ImageInfo& info, uint32_t mode, size_t chunk) {
    // The marker is not a row of MODE_PLANES, so it has to be caught before the lookup below.
    if (mode == PALETTE_MARKER) return "indices";
    // With four channels, chunks 0 to 2 take their names from the mode's row and chunk 3 is alpha;
    // with two, chunk 0 is gray and chunk 1 is alpha.
    if (has_alpha(info.channels) && chunk + 1 == info.channels) return "alpha";
    return colour_channels(info.channels) == 1 ? "gray" : MODE_PLANES[mode][chunk];
}

std::string mode_name(const ImageInfo& info, uint32_t mode) {
    const std::string alpha = has_alpha(info.channels) ? ", alpha" : "";
    // Gray is tested before the table is used: inspect_layout requires mode 1 of gray tiles, and
    // row 1 would name them "R, G, B".
    if (colour_channels(info.channels) == 1) return "gray" + alpha;
    if (mode == PALETTE_MARKER) return "palette";
    return std::string(MODE_PLANES[mode][0]) + ", " + MODE_PLANES[mode][1] + ", " +
           MODE_PLANES[mode][2] + alpha;
}

// Deep files get no strips in their facts, so their summary counts no chunks and every share comes
// out as 0.0.
bool is_deep(const ImageInfo& info) {
    return info.bits_per_sample > 8;
}

// The two letters of the file's magic: "TV" for layout 2.
std::string magic_of(const ImageInfo& info) {
    return info.layout == 2 ? "TV" : std::string(header_magic(info), 2);
}

std::string kind_name(const ImageInfo& info) {
    // Indexed by the channel count, 1 to 4; the empty first entry only fills index 0.
    static const char* const kinds[] = {"", "gray", "gray + alpha", "colour", "colour + alpha"};
    const std::string depth = is_deep(info)
                                  ? ", " + std::to_string(info.bits_per_sample) + " bits (maxval " +
                                        std::to_string(info.maxval) + ")"
                                  : "";
    return std::string(kinds[info.channels]) + " (" + magic_of(info) + ")" + depth;
}

// The strips, tiles and chunks of a file that decoding accepted.
void lay_out(const uint8_t* data, size_t size, FileFacts& facts) {
    // The walk reports how many rows a strip has, not where it starts, so the start is summed up:
    // strips of 64, 64 and 20 rows begin at 0, 64 and 128.
    uint32_t first_row = 0;
    const auto on_strip = [&](uint32_t, size_t, uint32_t rows, size_t length) {
        facts.strips.push_back(StripFacts{first_row, rows, uint32_t(length), {}});
        first_row += rows;
    };
    const auto on_chunk = [&](const ChunkPlace& c) {
        // Relies on the walk reporting a strip before its chunks, since back() needs a strip to be
        // there.
        std::vector<TileFacts>& tiles = facts.strips.back().tiles;
        // Plane 0 opens a new tile and later planes join the last one, so a tile's chunks must
        // arrive together and in plane order.
        if (c.plane == 0)
            tiles.push_back(TileFacts{c.column, c.tile_width, chunk_colour_mode(c.header), {}});
        // A palette tile's facts are those of its index chunk, after the colours.
        const ChunkHeader h =
            c.header != PALETTE_MARKER
                ? c.header
                : load_le32(data + c.offset +
                            palette_head_bytes(data[c.offset + 4] + 1u, facts.info.channels));
        // For a palette tile, h was read from behind the colours. Their count is stored less one,
        // so a byte of 0 means 1 colour and 255 means 256.
        tiles.back().chunks.push_back(ChunkFacts{chunk_predictor(h), chunk_stream_mode(h),
                                                 chunk_byte_symbols(h) ? 8u : 16u,
                                                 uint32_t(c.bytes)});
    };
    // The walk's result is not needed: both callers get here only after a full decode or an
    // earlier walk that reached the end.
    walk_chunks(data, size, facts.info, on_strip, on_chunk);
}

struct Summary {
    uint64_t chunks = 0;
    uint64_t by_stream_mode[4] = {};
    // The map keeps the modes in ascending order, which is the order both writers list them in.
    std::map<uint32_t, uint64_t> tiles_by_mode;
    double bits_per_pixel = 0;
};

Summary summarise(const FileFacts& facts) {
    Summary sum;
    for (const StripFacts& strip : facts.strips)
        for (const TileFacts& tile : strip.tiles) {
            ++sum.tiles_by_mode[tile.colour_mode];
            for (const ChunkFacts& chunk : tile.chunks)
                ++sum.chunks, ++sum.by_stream_mode[chunk.stream_mode];
        }
    // Counts the whole file, headers and metadata included: 1000 bytes for 40 x 50 pixels are 8000
    // / 2000 = 4 bits per pixel. The product is formed in double, so large dimensions cannot
    // overflow an integer.
    sum.bits_per_pixel = 8.0 * double(facts.bytes) / (double(facts.info.width) * facts.info.height);
    return sum;
}

// The pattern must consume exactly one double. Text longer than 63 characters would be cut off.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A file without recorded chunks gives "0.0" instead of a division by zero; 1 of 3 gives "33.3".
std::string share(uint64_t part, uint64_t whole) {
    return format("%.1f", whole ? 100.0 * double(part) / double(whole) : 0.0);
}

// The fields of a chunk's header word that need no decoding, checked as the
// decoder checks them: reserved bits clear, a known stream mode and
// predictor, and the first predictor for a plane of one row or column.
bool chunk_header_fields_valid(const ChunkPlace& c) {
    const uint32_t predictor = chunk_predictor(c.header);
    // A tile 1 pixel wide and 64 high is not interior, so only predictor 0, "med", passes for it.
    const bool interior = c.tile_width > 1 && c.tile_height > 1;
    return (c.header & CHUNK_RESERVED_MASK) == 0 && chunk_stream_mode(c.header) <= STREAM_ENTROPY &&
           predictor < std::size(PREDICTORS) && (interior || predictor == 0);
}

}  // namespace

std::string inspect_file(const uint8_t* data, size_t size, bool canonical, FileFacts& facts) {
    // Decoded strip by strip and thrown away: the checks without the image's memory.
    class Discard final : public ByteSink {
        Status write(const uint8_t*, size_t) override { return Status::ok; }
    } discard;
    // One source serves both calls: the header is read from it first, and decode_stream carries on
    // from there.
    MemorySource source(data, size);
    Status status = read_stream_header(source, facts.info);
    DecodeOptions options;
    options.canonical = canonical;
    if (status == Status::ok) status = decode_stream(source, facts.info, discard, options);
    if (status != Status::ok) return status_message(status);
    facts.bytes = size;
    // Runs only after the decode succeeded, which is what lets lay_out skip checks of its own.
    if (!is_deep(facts.info)) lay_out(data, size, facts);  // deep chunks are not walked
    note_metadata(data, size, facts);
    status = measure_tools(data, size, facts.savings);
    return status == Status::ok ? std::string() : status_message(status);
}

std::string inspect_layout(const uint8_t* data, size_t size, FileFacts& facts) {
    ImageInfo info;
    // A failure of read_info is not reported here; the walk below finds the reason and words the
    // message.
    if (read_info(data, size, info) == Status::ok && is_deep(info)) {
        facts.info = info;
        facts.bytes = size;
        facts.decoded = false;
        note_metadata(data, size, facts);
        return {};
    }
    // Gathered over the whole walk and looked at only afterwards, so a fault in the layout is
    // reported ahead of a bad chunk header.
    bool headers_valid = true;
    const auto on_strip = [](uint32_t, size_t, uint32_t, size_t) {};
    const auto on_chunk = [&](const ChunkPlace& c) {
        headers_valid = headers_valid && chunk_header_fields_valid(c);
    };
    // This first walk records nothing. The facts are filled by a second one in lay_out, once the
    // whole layout has been accepted.
    const WalkStop stop = walk_chunks(data, size, info, on_strip, on_chunk);
    if (stop == WalkStop::file_header) return "is not a TOVRA file";
    // Data that ends too early gets its own message; other stops before the end count as damage.
    if (stop == WalkStop::strip_length_missing || stop == WalkStop::strip_past_end ||
        stop == WalkStop::checksum_missing)
        return "TOVRA file is truncated";
    if (stop != WalkStop::end) return "the layout of its strips and chunks is damaged";
    if (!headers_valid) return library_message(Status::bad_chunk_header);
    lay_out(data, size, facts);
    facts.bytes = size;
    // Makes tools_text leave out the tile counts and facts_json write null for them, as savings
    // are not measured on this path.
    facts.decoded = false;
    note_metadata(data, size, facts);
    // mode_name and plane_name index MODE_PLANES by these numbers, so a mode out of range must be
    // refused before anything is printed. The palette marker passes only if the header names that
    // tool, and gray files may hold mode 1 only. The facts are already filled when this fails, so
    // the caller has to go by the message.
    for (const StripFacts& strip : facts.strips)
        for (const TileFacts& tile : strip.tiles)
            if ((tile.colour_mode >= COLOUR_MODE_COUNT &&
                 (tile.colour_mode != PALETTE_MARKER || (info.tools & TOOL_PALETTE_TILES) == 0)) ||
                (colour_channels(info.channels) == 1 && tile.colour_mode != 1))
                return "has a tile of colour mode " + std::to_string(tile.colour_mode) +
                       ", which no file holds";
    return {};
}

std::string facts_text(const std::string& name, const FileFacts& facts, bool tiles) {
    const ImageInfo& info = facts.info;
    std::string out = name + ": TOVRA file, " + std::to_string(info.width) + " x " +
                      std::to_string(info.height) + " " + kind_name(info) + ", " +
                      std::to_string(facts.bytes) + " bytes\n";
    // Without `tiles` the loop does not run, and the text goes straight from the first line to the
    // summary.
    for (size_t s = 0; tiles && s < facts.strips.size(); ++s) {
        const StripFacts& strip = facts.strips[s];
        // Ranges include their last row: 64 rows from row 64 print as "64..127". The columns of a
        // tile follow the same rule.
        out += "  strip " + std::to_string(s) + ": rows " + std::to_string(strip.first_row) + ".." +
               std::to_string(strip.first_row + strip.rows - 1) + ", " +
               std::to_string(strip.bytes) + " bytes\n";
        for (size_t t = 0; t < strip.tiles.size(); ++t) {
            const TileFacts& tile = strip.tiles[t];
            out +=
                "    tile " + std::to_string(t) + ": columns " + std::to_string(tile.first_column) +
                ".." + std::to_string(tile.first_column + tile.columns - 1) + ", colour mode " +
                std::to_string(tile.colour_mode) + " (" + mode_name(info, tile.colour_mode) + ")\n";
            for (size_t c = 0; c < tile.chunks.size(); ++c) {
                const ChunkFacts& chunk = tile.chunks[c];
                out += "      " + plane_name(info, tile.colour_mode, c) + ": predictor " +
                       PREDICTORS[chunk.predictor] + ", " + STREAM_MODES[chunk.stream_mode] + ", " +
                       std::to_string(chunk.symbol_bits) + "-bit symbols, " +
                       std::to_string(chunk.bytes) + " bytes\n";
            }
        }
    }
    const Summary sum = summarise(facts);
    // The share of zero runs is shown for layout 2 only. The shares are rounded one by one, so
    // they need not add up to exactly 100.
    out +=
        "  summary: " + format("%.3f", sum.bits_per_pixel) + " bits per pixel; " +
        std::to_string(sum.chunks) + (sum.chunks == 1 ? " chunk: " : " chunks: ") +
        share(sum.by_stream_mode[0], sum.chunks) + " % stored, " +
        share(sum.by_stream_mode[1], sum.chunks) + " % single-symbol, " +
        share(sum.by_stream_mode[2], sum.chunks) + " % entropy-coded" +
        (info.layout == 2 ? ", " + share(sum.by_stream_mode[3], sum.chunks) + " % zero runs" : "") +
        "; tiles per colour mode:";
    // Each entry is the mode's number, its planes and its tile count, such as " 1 (R, G, B) 12"
    // for a colour image.
    for (const auto& [mode, count] : sum.tiles_by_mode)
        out += " " + std::to_string(mode) + " (" + mode_name(info, mode) + ") " +
               std::to_string(count);
    out += "\n";
    const std::string tools = tools_text(facts), metadata = metadata_text(facts);
    if (!tools.empty()) out += "  tools: " + tools + "\n";
    if (!metadata.empty()) out += "  metadata: " + metadata + "\n";
    return out;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    // Taken as unsigned char because a signed one would make bytes from 0x80 up negative, and they
    // would fall into the control character branch. As it is, they are copied unchanged, which
    // keeps UTF-8 names intact.
    for (const unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
            out += escaped;
        } else {
            out += char(ch);
        }
    }
    return out + "\"";
}

// The JSON is assembled by hand, so every bracket opened in one string has to be closed in a later
// one. Separators are written in front of each element but the first, which leaves no trailing
// comma.
std::string facts_json(const std::string& name, const FileFacts& facts, bool tiles) {
    const ImageInfo& info = facts.info;
    std::string out =
        "{\"file\": " + json_string(name) + ", \"bytes\": " + std::to_string(facts.bytes) +
        ", \"decoded\": " + (facts.decoded ? "true" : "false") + ", \"header\": {\"magic\": \"" +
        magic_of(info) + "\", \"width\": " + std::to_string(info.width) +
        ", \"height\": " + std::to_string(info.height) +
        ", \"channels\": " + std::to_string(info.channels) +
        (is_deep(info) ? ", \"bits_per_sample\": " + std::to_string(info.bits_per_sample) +
                             ", \"maxval\": " + std::to_string(info.maxval)
                       : "") +
        "},\n  ";
    // Without `tiles` the key is missing altogether; a deep file with `tiles` gets an empty array.
    // The closing bracket after the loop hangs on the same flag.
    if (tiles) out += "\"strips\": [";
    for (size_t s = 0; tiles && s < facts.strips.size(); ++s) {
        const StripFacts& strip = facts.strips[s];
        out += std::string(s ? "," : "") +
               "\n   {\"first_row\": " + std::to_string(strip.first_row) +
               ", \"rows\": " + std::to_string(strip.rows) +
               ", \"bytes\": " + std::to_string(strip.bytes) + ", \"tiles\": [";
        for (size_t t = 0; t < strip.tiles.size(); ++t) {
            const TileFacts& tile = strip.tiles[t];
            out += std::string(t ? "," : "") +
                   "\n    {\"first_column\": " + std::to_string(tile.first_column) +
                   ", \"columns\": " + std::to_string(tile.columns) +
                   ", \"colour_mode\": " + std::to_string(tile.colour_mode) +
                   ", \"planes\": " + json_string(mode_name(info, tile.colour_mode)) +
                   ", \"chunks\": [";
            for (size_t c = 0; c < tile.chunks.size(); ++c) {
                const ChunkFacts& chunk = tile.chunks[c];
                // The table names go in unescaped, as none of them holds a quote or backslash; the
                // plane name passes through json_string.
                out += std::string(c ? ", " : "") +
                       "{\"plane\": " + json_string(plane_name(info, tile.colour_mode, c)) +
                       ", \"predictor\": \"" + PREDICTORS[chunk.predictor] +
                       "\", \"stream_mode\": \"" + STREAM_MODES[chunk.stream_mode] +
                       "\", \"symbol_bits\": " + std::to_string(chunk.symbol_bits) +
                       ", \"bytes\": " + std::to_string(chunk.bytes) + "}";
            }
            out += "]}";
        }
        out += "]}";
    }
    const Summary sum = summarise(facts);
    out +=
        std::string(tiles ? "],\n  " : "") +
        "\"summary\": {\"bits_per_pixel\": " + format("%.4f", sum.bits_per_pixel) +
        ", \"chunks\": " + std::to_string(sum.chunks) +
        ", \"stored_chunks\": " + std::to_string(sum.by_stream_mode[0]) +
        ", \"single_symbol_chunks\": " + std::to_string(sum.by_stream_mode[1]) +
        ", \"entropy_chunks\": " + std::to_string(sum.by_stream_mode[2]) +
        (facts.info.layout == 2 ? ", \"zero_run_chunks\": " + std::to_string(sum.by_stream_mode[3])
                                : "") +
        ", \"tiles_per_colour_mode\": {";
    bool first = true;
    for (const auto& [mode, count] : sum.tiles_by_mode) {
        // The mode number is quoted because JSON allows only strings as keys.
        out += std::string(first ? "" : ", ") + "\"" + std::to_string(mode) +
               "\": " + std::to_string(count);
        first = false;
    }
    // Closes the mode counts and the summary; the outer object stays open.
    out += "}}";
    // Other layouts end here, with neither a "tools" nor a "metadata" key.
    if (info.layout != 2) return out + "}";
    out += ",\n  \"tools\": {";
    first = true;
    for (uint32_t tool = 0; tool < TOOL_COUNT; ++tool) {
        if ((info.tools & (1u << tool)) == 0) continue;
        out += std::string(first ? "" : ", ") + "\"" + TOOL_KEYS[tool] + "\": ";
        // null tells a reader that the tool was not measured, which differs from a measured 0
        // tiles.
        out += facts.decoded
                   ? "{\"tiles\": " + std::to_string(facts.savings.tiles[tool]) +
                         ", \"bytes_saved\": " + std::to_string(facts.savings.bytes_saved[tool]) +
                         "}"
                   : std::string("null");
        first = false;
    }
    // Unlike the text form, this writes all three sizes, including those that are 0.
    return out + "}, \"metadata\": {\"icc_profile\": " + std::to_string(facts.icc_profile_bytes) +
           ", \"exif\": " + std::to_string(facts.exif_bytes) +
           ", \"xmp\": " + std::to_string(facts.xmp_bytes) + "}}";
}

}  // namespace tovra::cli
