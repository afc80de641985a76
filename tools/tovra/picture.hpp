// Images as the tovra command reads them: 8-bit gray or RGB samples in
// memory, from PNG, PNM or PAM (PNG is written row by row, png_stream.hpp).
// Every reader names what it found when it refuses a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tovra/tovra.hpp"

struct spng_ctx;

namespace tovra::cli {

struct Picture {
    ImageInfo info;                // channels 1 (gray) or 3 (RGB)
    std::vector<uint8_t> samples;  // width x height x channels bytes, row after row
};

struct ReadSettings {
    bool drop_alpha = false;  // keep the colours of an image with transparency
};

// What a reader says beside the picture: `error` (empty on success) refuses
// the file; each warning is one line about what the format does not keep.
struct ReadReport {
    std::string error;
    std::vector<std::string> warnings;
};

enum class FileKind { png, netpbm, tovra, other };

// The kind of a file, from its first bytes.
FileKind detect_kind(const uint8_t* data, size_t size) noexcept;

// A PNG, PNM or PAM file into `picture`, its kind detected from the bytes.
ReadReport read_picture(const uint8_t* data, size_t size, const ReadSettings& settings,
                        Picture& picture);

ReadReport read_png(const uint8_t* data, size_t size, const ReadSettings& settings,
                    Picture& picture);
// The header of a raw PNM or PAM file whose samples are coded as they are
// read (P5, P6; P7 GRAYSCALE or RGB, maxval 255): true with the image and
// the offset of its first sample. False for every other file, which is then
// read whole by read_netpbm (and refused there, with its reason, if at all).
bool raw_netpbm_layout(const uint8_t* data, size_t size, ImageInfo& info, size_t& offset);
// P1-P7 by the netpbm rules.
ReadReport read_netpbm(const uint8_t* data, size_t size, const ReadSettings& settings,
                       Picture& picture);

// Width and height the format holds: an empty string, or why not.
std::string check_picture_size(uint64_t width, uint64_t height);

// Samples with one alpha byte after each pixel's `colour_channels` bytes, in
// place into `samples` without the alpha bytes. Transparency anywhere is an
// error naming `source` (what carried it), unless settings.drop_alpha.
std::string remove_alpha(std::vector<uint8_t>& samples, uint32_t colour_channels,
                         const char* source, const ReadSettings& settings);

// Ancillary PNG chunks are read into memory up to this size each (and in all);
// an image's own data is limited by its size alone.
inline constexpr size_t PNG_CHUNK_LIMIT = size_t(64) << 20;

// The warning about a PNG's chunks the format drops (colour space, text,
// metadata), or "" when it has none. The context is libspng's.
std::string png_dropped_chunks(spng_ctx* ctx);

// The header of a PNM file of the image: "P5"/"P6", width and height, 255,
// each ended by a line feed (the samples follow it as they are).
std::string pnm_header(const ImageInfo& info);

}  // namespace tovra::cli
