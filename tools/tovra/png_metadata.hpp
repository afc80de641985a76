// The image metadata a PNG and a layout 2 file both hold: the ICC profile
// (iCCP, compressed in the PNG), EXIF (eXIf) and the XMP packet (an iTXt,
// zTXt or tEXt chunk of the keyword "XML:com.adobe.xmp"), read from a PNG
// through libspng and written into one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tovra/tovra.hpp"

struct spng_ctx;

namespace tovra::cli {

inline constexpr char XMP_KEYWORD[] = "XML:com.adobe.xmp";

// The blocks' bytes, each empty when absent.
struct ImageMetadata {
    std::vector<uint8_t> icc_profile, exif, xmp;
    bool empty() const { return icc_profile.empty() && exif.empty() && xmp.empty(); }
    // The blocks as the library takes them, pointing into these vectors.
    Metadata view() const;
};

// Whether a file's metadata holds any block, and their names ("ICC profile,
// EXIF and XMP") for a message.
bool has_blocks(const Metadata& metadata);
std::string block_names(const Metadata& metadata);

// The blocks of a PNG whose chunks libspng has read (those before the image
// data once the decode has begun, all of them after it has ended).
ImageMetadata read_png_metadata(spng_ctx* ctx);

// Hands the blocks to a libspng encoder before it writes the image: 0 or
// libspng's error (an EXIF block not of the form PNG allows, say). libspng
// reads the XMP packet as a C string when it writes the chunk, so the packet
// is copied, terminated, into `xmp_text`, which must outlive the encoder.
int set_png_metadata(spng_ctx* ctx, const Metadata& metadata, std::string& xmp_text);

// The blocks as whole PNG chunks (length, type, data, CRC) to follow IHDR:
// iCCP (the profile deflated by zlib), eXIf, then an uncompressed iTXt.
std::vector<uint8_t> png_metadata_chunks(const Metadata& metadata);

}  // namespace tovra::cli
