// What a PNG's chunks say beside its pixels: the order and lengths libspng
// does not check (a tRNS after the image data or of the wrong length is
// dropped there without a word), the frames of an animation, and which of
// the chunks the format drops change how the picture looks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct spng_ctx;

namespace tovra::cli {

// Ancillary PNG chunks are read into memory up to this size each (and in all);
// an image's own data is limited by its size alone.
inline constexpr size_t PNG_CHUNK_LIMIT = size_t(64) << 20;

// Reads up to `n` bytes at `offset` of the PNG file; returns how many it read.
using ReadAt = size_t (*)(void* source, uint64_t offset, uint8_t* dst, size_t n);

// Where the data of one IDAT chunk lies in the file.
struct ImageDataPiece {
    uint64_t offset;
    uint32_t length;
};

struct PngChunkSurvey {
    std::string error;              // a refusal: a misplaced or misfit tRNS, a second IHDR,
                                    // an animation
    bool transparency = false;      // a valid tRNS chunk
    uint64_t image_data_bytes = 0;  // in all IDAT chunks
    std::vector<ImageDataPiece> image_data;  // every IDAT chunk's data, in file order
    bool complete = false;                   // IEND was reached
    std::vector<std::string> dropped;        // ancillary chunks, each name once, in file order
    // An eXIf or XMP text chunk after the image data, which a reader that
    // writes the metadata before the pixels meets too late.
    bool metadata_after_image_data = false;
};

// Walks the chunk headers from the signature to IEND or the end of the file;
// a cut or damaged file is left for libspng to report.
PngChunkSurvey survey_png_chunks(ReadAt read, void* source, uint8_t colour_type);

// Deflate turns a bit into 258 bytes at most: "" when `survey`'s image data
// can hold the scanlines of the image IHDR describes, else the refusal.
std::string check_image_data_size(const PngChunkSurvey& survey, uint32_t width, uint32_t height,
                                  uint8_t bit_depth, uint8_t colour_type);

// The survey of a PNG held in memory.
PngChunkSurvey survey_png_chunks(const uint8_t* data, size_t size, uint8_t colour_type);

// The refusal for libspng's error `code` while reading a file (read through
// `read`, surveyed as `survey`): what is damaged, and where it can be told.
std::string png_damage(int code, ReadAt read, void* source, const PngChunkSurvey& survey);
std::string png_damage(int code, const uint8_t* data, size_t size, const PngChunkSurvey& survey);

// Once every row was decoded: "" when the image data's zlib stream holds the
// scanlines IHDR describes and nothing more, else the refusal. libspng stops
// reading at the last row, so data inflated beyond it is found here alone.
struct PngHeader {
    uint32_t width, height;
    uint8_t bit_depth, colour_type, interlace;
};
// `stop`, when set by another thread, ends the check early (with "").
std::string check_image_data_end(ReadAt read, void* source, const PngChunkSurvey& survey,
                                 const PngHeader& header, const std::atomic<bool>* stop = nullptr);
std::string check_image_data_end(const uint8_t* data, size_t size, const PngChunkSurvey& survey,
                                 const PngHeader& header);

// What the reader says of the chunks the format drops, once the whole file
// has been read: warnings for what changes how the pixels look (a colour
// profile, gamma or chromaticities other than sRGB's, an EXIF orientation
// that turns the picture), and one line naming the other chunks (for -v).
// With `metadata_kept` the ICC profile, EXIF and XMP are kept (layout 2):
// neither warned of nor named.
struct DroppedChunks {
    std::vector<std::string> warnings;
    std::string listing;  // "" when there is none
};
DroppedChunks describe_dropped_chunks(spng_ctx* ctx, const PngChunkSurvey& survey,
                                      bool metadata_kept);

}  // namespace tovra::cli
