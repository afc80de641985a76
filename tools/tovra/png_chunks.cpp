/*
 * Walks a PNG's chunks apart from libspng, to find what should refuse the file, where its image
 * data lies and which chunks would be lost. The survey comes first: the size check, the inflating
 * check, the wording of decoder errors and the list of dropped chunks all work from its result.
 * File access goes through a ReadAt callback with an opaque source, and the overloads for a buffer
 * in memory wrap it in a MemoryFile. A read that returns fewer bytes than asked means the end of
 * the file. Functions that return a string use the empty one for "nothing wrong".
 */
#include "png_chunks.hpp"

#include <libexif/exif-data.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "png_metadata.hpp"

namespace tovra::cli {
namespace {

constexpr size_t SIGNATURE_BYTES = 8;
constexpr uint32_t MAX_CHUNK_LENGTH = 0x7FFFFFFF;  // a larger length marks a damaged file

uint32_t load_be32(const uint8_t* p) {
    // PNG stores numbers with the high byte first: 00 00 00 0D is 13. The casts come before the
    // shifts because a byte would otherwise be promoted to int, and 0x80 << 24 does not fit one.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct MemoryFile {
    const uint8_t* data;
    size_t size;
};

size_t read_memory(void* source, uint64_t offset, uint8_t* dst, size_t n) {
    const auto* file = static_cast<const MemoryFile*>(source);
    // Must come before the subtraction below, which would wrap for an offset past the end and let
    // memcpy read outside the buffer.
    if (offset >= file->size) return 0;
    const size_t take = std::min<uint64_t>(n, file->size - offset);
    std::memcpy(dst, file->data + offset, take);
    return take;
}

// Palette images also end up as "RGBA" here, so a caller has to deal with them first, as
// misfit_transparency does.
const char* colour_name(uint8_t colour_type) {
    switch (colour_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            return "gray";
        case SPNG_COLOR_TYPE_TRUECOLOR:
            return "RGB";
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            return "gray with alpha";
    }
    return "RGBA";
}

// The refusal of a tRNS chunk of `length` bytes, or "" when it fits the image.
std::string misfit_transparency(uint8_t colour_type, uint32_t length, uint32_t palette_entries) {
    const std::string bytes = std::to_string(length) + (length == 1 ? " byte" : " bytes");
    if (colour_type == SPNG_COLOR_TYPE_INDEXED) {
        if (palette_entries == 0) return "damaged PNG: its tRNS chunk comes before the palette";
        // A palette's tRNS may be shorter than the palette, one alpha byte per entry from the
        // first; the entries left over are opaque. It may not be longer or empty.
        if (length >= 1 && length <= palette_entries) return {};
        return "damaged PNG: its tRNS chunk has " + bytes + " for a palette of " +
               std::to_string(palette_entries) + " entries";
    }
    // One two-byte sample for gray and three for RGB name the single transparent colour. 0 stands
    // for the types that already have an alpha channel.
    const uint32_t needed = colour_type == SPNG_COLOR_TYPE_GRAYSCALE   ? 2
                            : colour_type == SPNG_COLOR_TYPE_TRUECOLOR ? 6
                                                                       : 0;
    if (needed == 0)
        return std::string("damaged PNG: it has a tRNS chunk, which a ") +
               colour_name(colour_type) + " image cannot have";
    if (length == needed) return {};
    return "damaged PNG: its tRNS chunk has " + bytes + " where " + colour_name(colour_type) +
           " needs " + std::to_string(needed);
}

}  // namespace

// Goes from chunk to chunk by the stored lengths, without checking CRCs. It stops at IEND, at the
// end of the file or at an impossible length; only IEND sets `complete`, and the last two leave
// `error` empty, so a cut-short file still yields what was found. A set `error` means the rest of
// the survey is unfinished.
PngChunkSurvey survey_png_chunks(ReadAt read, void* source, uint8_t colour_type) {
    PngChunkSurvey survey;
    uint64_t offset = SIGNATURE_BYTES;
    uint32_t palette_entries = 0;
    bool image_data_seen = false;
    for (;;) {
        uint8_t head[12];  // length, type and the first 4 data bytes (acTL's frame count)
        const size_t got = read(source, offset, head, sizeof head);
        // Eight bytes are enough for length and type. The tests that look at the data bytes ask
        // for a full head themselves.
        if (got < 8) break;
        const uint32_t length = load_be32(head);
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (length > MAX_CHUNK_LENGTH) break;
        if (type == "IEND") {
            survey.complete = true;
            break;
        }
        if (type == "IDAT") {
            image_data_seen = true;
            survey.image_data_bytes += length;
            // The data starts after the 4 length and 4 type bytes.
            survey.image_data.push_back({offset + 8, length});
        } else if (type == "IHDR" && offset != SIGNATURE_BYTES) {
            survey.error = "damaged PNG: it has a second IHDR chunk";
            return survey;
        } else if (type == "PLTE") {
            // Three bytes make an entry: a length of 768 is 256 entries. The count stays 0 until a
            // palette is seen, which is how a tRNS before PLTE is noticed.
            palette_entries = length / 3;
        } else if (type == "tRNS") {
            survey.error = image_data_seen
                               ? "damaged PNG: its tRNS chunk comes after the image data"
                               : misfit_transparency(colour_type, length, palette_entries);
            if (!survey.error.empty()) return survey;
            survey.transparency = true;
        } else if (type == "acTL" && length >= 4 && got == sizeof head) {
            const uint32_t frames = load_be32(head + 8);
            // An animation of one frame is a plain image and passes; its acTL is then listed among
            // the dropped chunks.
            if (frames > 1) {
                survey.error = "is an animated PNG of " + std::to_string(frames) +
                               " frames; the format holds a single image (apngdis from "
                               "the apngdis package writes each frame as a PNG file)";
                return survey;
            }
        }
        // The keyword opens the data of a text chunk, so the four bytes already read tell an XMP
        // packet ("XML:com.adobe.xmp") from other text without another read.
        const bool xmp_text = (type == "iTXt" || type == "zTXt" || type == "tEXt") &&
                              got == sizeof head && std::memcmp(head + 8, "XML:", 4) == 0;
        if (image_data_seen && (type == "eXIf" || xmp_text))
            survey.metadata_after_image_data = true;
        // In PNG a lower-case first letter marks a chunk that a decoder may ignore. Of these, tRNS
        // is left out because it has its own flag; each other name is noted once, in order of
        // first appearance.
        const bool ancillary = type[0] >= 'a' && type[0] <= 'z';
        if (ancillary && type != "tRNS" &&
            std::find(survey.dropped.begin(), survey.dropped.end(), type) == survey.dropped.end())
            survey.dropped.push_back(type);
        // Length, type and CRC add 12 bytes around the data: IHDR at 8 with 13 bytes of data puts
        // the next chunk at 33. The 64-bit sum keeps a large length from wrapping back into the
        // file.
        offset += uint64_t(length) + 12;
    }
    return survey;
}

// Compares the size the header claims with the most that the compressed bytes could expand to,
// which needs no decoding and no memory for pixels.
std::string check_image_data_size(const PngChunkSurvey& survey, uint32_t width, uint32_t height,
                                  uint8_t bit_depth, uint8_t colour_type) {
    static const uint32_t samples_per_pixel[7] = {1, 0, 3, 1, 2, 0, 4};
    // The remainder keeps the index inside the table for an odd colour type; 7, for instance,
    // reads entry 0.
    const uint64_t bits = uint64_t(width) * bit_depth * samples_per_pixel[colour_type % 7];
    // Each row has a filter byte and is rounded up to whole bytes: 10 pixels of 1-bit gray take 1
    // + (10 + 7) / 8 = 3 bytes.
    const uint64_t scanlines = uint64_t(height) * (1 + (bits + 7) / 8);
    // Deflate expands by at most about 1032 to 1. With 100 bytes of image data the limit is 116 x
    // 1032 = 119712, so a 1000 x 1000 image of 8-bit gray, 1001000 bytes of scanlines, is refused.
    constexpr uint64_t MAX_DEFLATE_RATIO = 1032, STREAM_OVERHEAD = 16;
    if (scanlines <= (survey.image_data_bytes + STREAM_OVERHEAD) * MAX_DEFLATE_RATIO) return {};
    return "damaged or cut short: its " + std::to_string(survey.image_data_bytes) +
           " bytes of image data cannot hold the " + std::to_string(width) + " x " +
           std::to_string(height) + " pixels its header claims";
}

PngChunkSurvey survey_png_chunks(const uint8_t* data, size_t size, uint8_t colour_type) {
    MemoryFile file{data, size};
    return survey_png_chunks(read_memory, &file, colour_type);
}

namespace {

// The type of the first chunk whose CRC does not match its type and data, or "".
std::string chunk_with_bad_crc(ReadAt read, void* source) {
    // One buffer serves chunks of any length, so a huge claimed length costs no memory.
    std::vector<uint8_t> buffer(size_t(1) << 16);
    for (uint64_t offset = SIGNATURE_BYTES;;) {
        uint8_t head[8];
        if (read(source, offset, head, sizeof head) < sizeof head) return {};
        const uint32_t length = load_be32(head);
        if (length > MAX_CHUNK_LENGTH) return {};
        // The CRC covers type and data but not the length field, so it is started on the type and
        // carried on over each block of data.
        uLong crc = crc32(0, head + 4, 4);
        for (uint64_t done = 0; done < length;) {
            const size_t want = size_t(std::min<uint64_t>(buffer.size(), length - done));
            if (read(source, offset + 8 + done, buffer.data(), want) < want) return {};
            crc = crc32(crc, buffer.data(), uInt(want));
            done += want;
        }
        uint8_t stored[4];
        if (read(source, offset + 8 + length, stored, 4) < 4) return {};
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        // Compared before the IEND test, so that a bad checksum on IEND itself is found too.
        if (load_be32(stored) != uint32_t(crc)) return type;
        if (type == "IEND") return {};
        offset += uint64_t(length) + 12;
    }
}

}  // namespace

std::string png_damage(int code, ReadAt read, void* source, const PngChunkSurvey& survey) {
    const std::string damaged = "damaged PNG: ";
    switch (code) {
        case SPNG_ECHUNK_CRC: {
            // libspng's code does not say which chunk failed, so the file is read once more to
            // name it. If that pass finds none, the sentence speaks of "a chunk".
            const std::string type = chunk_with_bad_crc(read, source);
            return damaged + (type.empty() ? "a chunk's" : "its " + type + " chunk's") +
                   " checksum (CRC) does not match the chunk";
        }
        // These codes all mean that data ran out. The survey tells the cases apart: no IDAT at
        // all, a whole file (IEND seen) whose data is too short, or a file cut off before IEND.
        case SPNG_IO_EOF:
        case SPNG_EOF:
        case SPNG_EIDAT_TOO_SHORT:
            if (survey.image_data.empty()) return damaged + "the file ends before its image data";
            return damaged + (survey.complete ? "its image data ends before the last row"
                                              : "the file ends before the image does");
        case SPNG_ENOPLTE:
            return damaged + "a palette image without a palette (PLTE chunk)";
        case SPNG_ECHUNK_POS:
            return damaged +
                   "a chunk is out of place (before IHDR, or a PLTE after the image data)";
        case SPNG_ECHUNK_UNKNOWN_CRITICAL:
            return damaged + "it has a critical chunk of a kind PNG does not define";
        case SPNG_ECHUNK_SIZE:
        case SPNG_ECHUNK_STDLEN:
            return damaged + "a chunk's length is wrong for its kind";
        case SPNG_EZLIB:
        case SPNG_EIDAT_STREAM:
            return damaged + "its image data is not a valid zlib stream";
        case SPNG_EFILTER:
            return damaged + "a row has a filter type PNG does not define";
        case SPNG_ESIGNATURE:
            return damaged + "its signature is damaged";
    }
    return damaged + spng_strerror(code);
}

std::string png_damage(int code, const uint8_t* data, size_t size, const PngChunkSurvey& survey) {
    MemoryFile file{data, size};
    return png_damage(code, read_memory, &file, survey);
}

namespace {

// The bytes of the scanlines (with their filter bytes) of an image, pass by
// pass when interlaced.
uint64_t scanline_bytes(const PngHeader& h) {
    static const uint32_t samples_per_pixel[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint64_t bits_per_pixel = uint64_t(h.bit_depth) * samples_per_pixel[h.colour_type % 7];
    const auto pass_bytes = [&](uint64_t width, uint64_t height) {
        // An empty pass has no rows, hence no filter bytes either. Without this test a pass of
        // zero width would still count one byte for each row.
        return width && height ? height * (1 + (width * bits_per_pixel + 7) / 8) : 0;
    };
    if (!h.interlace) return pass_bytes(h.width, h.height);
    // First column and row of each Adam7 pass, and the steps between its pixels.
    static const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const uint32_t y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int p = 0; p < 7; ++p) {
        // Rounds up the pixels from x0 on, a step apart; the comparison first keeps the unsigned
        // subtraction from wrapping when the image ends before x0. A 5 x 5 image of 8-bit gray
        // gives 2 + 2 + 3 + 4 + 4 + 9 + 12 = 36 bytes: 25 pixels and 11 filter bytes, against 30
        // when not interlaced.
        const uint64_t w = h.width > x0[p] ? (h.width - x0[p] + dx[p] - 1) / dx[p] : 0;
        const uint64_t rows = h.height > y0[p] ? (h.height - y0[p] + dy[p] - 1) / dy[p] : 0;
        total += pass_bytes(w, rows);
    }
    return total;
}

// Ends the zlib stream on every way out of the check. `z` must stay declared before `ready`, whose
// initialiser sets it up, and inflateEnd runs only if that succeeded.
struct Inflater {
    z_stream z{};
    bool ready = inflateInit(&z) == Z_OK;
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
};

}  // namespace

// Inflates the image data again, throws the output away and counts it against the scanlines the
// header describes. It reports too much data, an invalid stream or a failed read; a stream that
// yields too little gives "". So does a raised `stop`, after which an empty answer says nothing
// about the file.
std::string check_image_data_end(ReadAt read, void* source, const PngChunkSurvey& survey,
                                 const PngHeader& header, const std::atomic<bool>* stop) {
    const uint64_t expected = scanline_bytes(header);
    Inflater inflater;
    if (!inflater.ready) return "not enough memory to check its image data";
    std::vector<uint8_t> in(size_t(1) << 16), out(size_t(1) << 18);
    int status = Z_OK;
    // All IDAT chunks together carry one zlib stream that may be split anywhere, so the inflater's
    // state runs on from piece to piece.
    for (const ImageDataPiece& piece : survey.image_data) {
        for (uint64_t done = 0; done < piece.length && status != Z_STREAM_END;) {
            if (stop && stop->load(std::memory_order_relaxed)) return {};
            const size_t want = size_t(std::min<uint64_t>(in.size(), piece.length - done));
            if (read(source, piece.offset + done, in.data(), want) < want)
                return "damaged PNG: the file ends before the image does";
            done += want;
            inflater.z.next_in = in.data();
            inflater.z.avail_in = uInt(want);
            // `out` is overwritten on every round, since only total_out matters; one block of
            // input may need many rounds.
            while (inflater.z.avail_in > 0 && status == Z_OK) {
                inflater.z.next_out = out.data();
                inflater.z.avail_out = uInt(out.size());
                status = inflate(&inflater.z, Z_NO_FLUSH);
                if (status == Z_BUF_ERROR) status = Z_OK;  // no progress possible: more input
            }
            if (status != Z_OK && status != Z_STREAM_END)
                return "damaged PNG: its image data is not a valid zlib stream";
            // Enough is known once the count is exceeded, so a stream that expands enormously is
            // not inflated to its end.
            if (inflater.z.total_out > expected) break;
        }
        if (status == Z_STREAM_END || inflater.z.total_out > expected) break;
    }
    // What zlib still holds once the input is spent.
    while (status == Z_OK && inflater.z.total_out <= expected) {
        inflater.z.next_out = out.data();
        inflater.z.avail_out = uInt(out.size());
        status = inflate(&inflater.z, Z_NO_FLUSH);
        if (inflater.z.avail_out == out.size()) break;
    }
    if (inflater.z.total_out > expected)
        return "damaged PNG: its image data holds more than the " + std::to_string(header.width) +
               " x " + std::to_string(header.height) + " pixels its header describes";
    return {};
}

std::string check_image_data_end(const uint8_t* data, size_t size, const PngChunkSurvey& survey,
                                 const PngHeader& header) {
    MemoryFile file{data, size};
    return check_image_data_end(read_memory, &file, survey, header);
}

namespace {

bool near(double value, double target, double tolerance) {
    return std::fabs(value - target) <= tolerance;
}

// The tolerance allows for rounded values: 0.450 still counts as sRGB's gamma, 0.500 does not.
bool srgb_gamma(double gamma) {
    return near(gamma, 0.45455, 0.005);
}

bool srgb_chromaticities(const spng_chrm& c) {
    // The white point and three primaries of sRGB; all eight numbers must agree, or the colours
    // count as different.
    const double t = 0.005;
    return near(c.white_point_x, 0.3127, t) && near(c.white_point_y, 0.3290, t) &&
           near(c.red_x, 0.64, t) && near(c.red_y, 0.33, t) && near(c.green_x, 0.30, t) &&
           near(c.green_y, 0.60, t) && near(c.blue_x, 0.15, t) && near(c.blue_y, 0.06, t);
}

struct ExifDeleter {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};

// The EXIF orientation (1..8; 1 shows the pixels as they are), 1 when there is none.
int exif_orientation(spng_ctx* ctx) {
    spng_exif exif;
    if (spng_get_exif(ctx, &exif) != 0 || exif.length == 0) return 1;
    // libexif takes the block as a JPEG carries it, behind "Exif\0\0".
    std::vector<unsigned char> block = {'E', 'x', 'i', 'f', 0, 0};
    // The copy is needed to put the six-byte prefix and the block in one contiguous buffer.
    block.insert(block.end(), exif.data, exif.data + exif.length);
    std::unique_ptr<ExifData, ExifDeleter> data(
        exif_data_new_from_data(block.data(), unsigned(block.size())));
    if (!data) return 1;
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // exif_get_short reads two bytes, so an entry of another format or count, or without data, is
    // treated as no orientation.
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components != 1 || !entry->data)
        return 1;
    // The block declares its own byte order, which has to be used here. The value is passed on
    // without a range check; describe_dropped_chunks ignores what lies outside 2..8.
    return exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
}

}  // namespace

// Whether every text chunk of `type` libspng read is the XMP packet.
bool only_xmp_text(spng_ctx* ctx, int type) {
    uint32_t count = 0;
    // libspng gives the count when passed no array, and the second call fills one of that size.
    // With no text to look at, nothing contradicts the claim and the answer is true.
    if (spng_get_text(ctx, nullptr, &count) != 0) return true;
    std::vector<spng_text> text(count);
    if (count == 0 || spng_get_text(ctx, text.data(), &count) != 0) return true;
    // Texts of other types are skipped. One text of this type with another keyword is enough for
    // false, even beside an XMP packet, so the chunk name then appears in the listing.
    for (const spng_text& t : text)
        if (t.type == type && std::strcmp(t.keyword, XMP_KEYWORD) != 0) return false;
    return true;
}

// Whether a chunk of this name holds only metadata the file keeps.
bool kept_as_metadata(spng_ctx* ctx, const std::string& name) {
    if (name == "iCCP" || name == "eXIf") return true;
    if (name == "iTXt") return only_xmp_text(ctx, SPNG_ITXT);
    if (name == "zTXt") return only_xmp_text(ctx, SPNG_ZTXT);
    if (name == "tEXt") return only_xmp_text(ctx, SPNG_TEXT);
    return false;
}

// Expects a context from which libspng can already return the chunks. What changes the look of the
// picture becomes a warning; the names of lost chunks go into one line, where a chunk that caused
// a warning appears as well.
DroppedChunks describe_dropped_chunks(spng_ctx* ctx, const PngChunkSurvey& survey,
                                      bool metadata_kept) {
    DroppedChunks dropped;
    spng_iccp iccp;
    uint8_t intent = 0;
    double gamma = 0;
    spng_chrm chrm;
    // A profile or an sRGB chunk takes precedence over gAMA and cHRM, so those two give a warning
    // only when both are absent. Kept metadata does not silence them, as neither is among the kept
    // chunks.
    const bool profile = spng_get_iccp(ctx, &iccp) == 0;
    const bool srgb = spng_get_srgb(ctx, &intent) == 0;
    if (profile && !metadata_kept)
        dropped.warnings.push_back("its colour profile (iCCP \"" + std::string(iccp.profile_name) +
                                   "\") is not kept; the colours may look different");
    if (!profile && !srgb && spng_get_gama(ctx, &gamma) == 0 && !srgb_gamma(gamma)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "its gamma %.5f (gAMA) is not kept; the picture may look lighter or "
                      "darker",
                      gamma);
        dropped.warnings.push_back(text);
    }
    if (!profile && !srgb && spng_get_chrm(ctx, &chrm) == 0 && !srgb_chromaticities(chrm))
        dropped.warnings.push_back(
            "its chromaticities (cHRM), which are not sRGB's, are not kept; the colours may "
            "look different");
    // A kept orientation still turns the picture in a viewer that reads it.
    const int orientation = metadata_kept ? 1 : exif_orientation(ctx);
    if (orientation >= 2 && orientation <= 8)
        dropped.warnings.push_back("its EXIF orientation " + std::to_string(orientation) +
                                   " (a turned or mirrored picture) is not kept; the pixels are "
                                   "kept as stored");
    // Without kept metadata every surveyed name is listed; with it, those that kept_as_metadata
    // accepts are left out.
    for (const std::string& name : survey.dropped)
        if (!metadata_kept || !kept_as_metadata(ctx, name))
            dropped.listing += (dropped.listing.empty() ? "" : ", ") + name;
    // The wording goes around the names last, because the loop uses the empty string to tell the
    // first name from the rest: tIME and pHYs give "chunks not kept: tIME, pHYs" and the reason.
    if (!dropped.listing.empty())
        dropped.listing =
            "chunks not kept: " + dropped.listing + " (the format holds the pixels only)";
    return dropped;
}

}  // namespace tovra::cli
