// Images as the tovra command reads them: 8-bit samples in memory, gray,
// gray + alpha, RGB or RGB + alpha, from PNG, PNM or PAM (PNG is written row
// by row, png_stream.hpp). Every reader names what it found when it refuses a
// file, and none allocates for a size its header claims before the data is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "png_metadata.hpp"
#include "tovra/tovra.hpp"

namespace tovra::cli {

// Whether a pixel of `channels` samples carries alpha: gray + alpha or RGB + alpha.
inline bool has_alpha(uint32_t channels) {
    return channels == 2 || channels == 4;
}
// The samples of such a pixel that are not alpha: 1 (gray) or 3 (RGB).
inline uint32_t colour_channels(uint32_t channels) {
    return channels >= 3 ? 3 : 1;
}

struct Picture {
    ImageInfo info;                // channels 1 (gray), 2 (gray, alpha), 3 (RGB), 4 (RGB, alpha)
    std::vector<uint8_t> samples;  // width x height x channels bytes, row after row
    ImageMetadata metadata;        // from a PNG, when ReadSettings::keep_metadata
};

struct ReadSettings {
    bool drop_alpha = false;  // keep the colours of an image with transparency, without it
    // Read the ICC profile, EXIF and XMP of 8-bit images, which the file
    // written keeps (layout 2). Those of deep images are always read: their
    // file is layout 2 whatever the layout asked.
    bool keep_metadata = false;
};

// What a reader says beside the picture: `error` (empty on success) refuses
// the file; each warning is one line about what the format does not keep
// that changes how the picture looks; `listing` names the rest it drops.
struct ReadReport {
    std::string error;
    std::vector<std::string> warnings;
    std::string listing;
};

enum class FileKind { png, netpbm, tovra, other };

// What `tovra decode` writes.
enum class ImageFormat { png, pnm, pam };

// The kind of a file, from its first bytes.
FileKind detect_kind(const uint8_t* data, size_t size) noexcept;

// A PNG, PNM or PAM file into `picture`, its kind detected from the bytes.
ReadReport read_picture(const uint8_t* data, size_t size, const ReadSettings& settings,
                        Picture& picture);

ReadReport read_png(const uint8_t* data, size_t size, const ReadSettings& settings,
                    Picture& picture);
// The header of a raw PNM or PAM file whose samples are coded as they are
// read (P5, P6; P7 of every tuple type the format holds, maxval 255) and whose
// raster ends the file, but for white space: true with the image and the
// offset of its first sample. False for every other file, which is then read
// whole by read_netpbm (and refused there, with its reason, if at all).
bool raw_netpbm_layout(const uint8_t* data, size_t size, ImageInfo& info, size_t& offset);
// Whether the bytes of `file` from `raster_end` to `file_size` are white space
// alone, which ends a netpbm file (anything else is a further image).
bool raster_ends_file(std::FILE* file, uint64_t raster_end, uint64_t file_size);
// P1-P7 by the netpbm rules; a file of several images is refused with their count.
ReadReport read_netpbm(const uint8_t* data, size_t size, const ReadSettings& settings,
                       Picture& picture);

// Width and height a file may have: an empty string, or why not.
std::string check_picture_size(uint64_t width, uint64_t height);

// The picture as it is coded: its alpha removed when settings.drop_alpha asks for it.
void finish_picture(Picture& picture, const ReadSettings& settings);

// Whether samples of `info`'s kind go to the codec as they are read, with
// nothing to remove.
bool streams_as_is(const ImageInfo& info, const ReadSettings& settings);

// "" when `format` holds images of `info`'s kind, else why not (PNM holds no alpha).
std::string check_output_format(const ImageInfo& info, ImageFormat format);

// The header of a PNM file of an image without alpha: "P5"/"P6", width and
// height, 255, each ended by a line feed (the samples follow it as they are).
std::string pnm_header(const ImageInfo& info);
// The header of a PAM file of any image: its tuple type by the channels.
std::string pam_header(const ImageInfo& info);

}  // namespace tovra::cli
