/*
 * Moves an image's ICC profile, EXIF and XMP between libspng and plain byte blocks. Chunks a
 * decoder has read are copied into vectors that own them, and a view lends those vectors to code
 * that takes pointers. Writing has two routes: the blocks are set on a libspng encoder, or built
 * into finished chunk bytes for a writer that takes them ready-made. On both, a block of size zero
 * counts as absent and yields no chunk.
 */
#include "png_metadata.hpp"

#include <spng.h>
#include <zlib.h>

#include <cstring>

namespace tovra::cli {
namespace {

// The name a profile is given in the iCCP chunk written: the layout 2 block
// holds the profile alone (its own description tag names it).
constexpr char PROFILE_NAME[] = "ICC profile";

// The result borrows the vector's storage, so it holds only until the vector is changed or
// destroyed.
MetadataBlock block_of(const std::vector<uint8_t>& bytes) {
    return {bytes.empty() ? nullptr : bytes.data(), bytes.size()};
}

void store_be32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (24 - 8 * i));
}

// The CRC covers the type and the data but not the length, so it starts at head + 4 and is carried
// on over the data. `data` must not be empty: zlib's crc32 starts afresh on a null pointer, which
// an empty vector may give.
void append_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    uint8_t head[8];
    store_be32(head, uint32_t(data.size()));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    crc = crc32(crc, data.data(), uInt(data.size()));
    uint8_t tail[4];
    store_be32(tail, uint32_t(crc));
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), tail, tail + 4);
}

// name, its NUL, the compression method 0, then the zlib stream of the profile.
std::vector<uint8_t> iccp_data(const MetadataBlock& profile) {
    // sizeof counts the terminating NUL, so 12 bytes are copied for 11 characters; with the method
    // byte, the zlib stream starts at offset 13.
    std::vector<uint8_t> data(PROFILE_NAME, PROFILE_NAME + sizeof PROFILE_NAME);
    data.push_back(0);
    const size_t head = data.size();
    // The largest size the stream can take; compress2 then sets `deflated` to the real one, and
    // the second resize cuts off the rest.
    uLongf deflated = compressBound(uLong(profile.size));
    data.resize(head + deflated);
    if (compress2(data.data() + head, &deflated, profile.data, uLong(profile.size),
                  Z_BEST_COMPRESSION) != Z_OK)
        return {};
    data.resize(head + deflated);
    return data;
}

// keyword, NUL, compression flag 0 and method 0, empty language tag and
// translated keyword (each ended by a NUL), then the text.
std::vector<uint8_t> itxt_data(const MetadataBlock& xmp) {
    std::vector<uint8_t> data(XMP_KEYWORD, XMP_KEYWORD + sizeof XMP_KEYWORD);
    const uint8_t fields[4] = {0, 0, 0, 0};
    data.insert(data.end(), fields, fields + 4);
    data.insert(data.end(), xmp.data, xmp.data + xmp.size);
    return data;
}

}  // namespace

Metadata ImageMetadata::view() const {
    Metadata m;
    m.icc_profile = block_of(icc_profile);
    m.exif = block_of(exif);
    m.xmp = block_of(xmp);
    return m;
}

bool has_blocks(const Metadata& metadata) {
    return metadata.icc_profile.size + metadata.exif.size + metadata.xmp.size != 0;
}

std::string block_names(const Metadata& metadata) {
    std::vector<std::string> names;
    if (metadata.icc_profile.size) names.push_back("ICC profile");
    if (metadata.exif.size) names.push_back("EXIF");
    if (metadata.xmp.size) names.push_back("XMP");
    std::string text;
    // Two names are joined by "and" alone, three also take a comma after the first, and none gives
    // an empty string.
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

ImageMetadata read_png_metadata(spng_ctx* ctx) {
    ImageMetadata metadata;
    spng_iccp iccp;
    // A nonzero result leaves the block empty. The bytes are copied because the context owns them
    // and may be freed before the metadata is used.
    if (spng_get_iccp(ctx, &iccp) == 0 && iccp.profile_len > 0)
        metadata.icc_profile.assign(iccp.profile, iccp.profile + iccp.profile_len);
    spng_exif exif;
    if (spng_get_exif(ctx, &exif) == 0 && exif.length > 0)
        metadata.exif.assign(exif.data, exif.data + exif.length);
    uint32_t texts = 0;
    // Given a null array, libspng returns only the count, which sizes the array for the second
    // call. A failure in either keeps the ICC profile and EXIF already found.
    if (spng_get_text(ctx, nullptr, &texts) != 0 || texts == 0) return metadata;
    std::vector<spng_text> text(texts);
    if (spng_get_text(ctx, text.data(), &texts) != 0) return metadata;
    // The first non-empty text with the XMP keyword wins; later ones are ignored.
    for (const spng_text& t : text) {
        if (std::strcmp(t.keyword, XMP_KEYWORD) != 0 || t.length == 0) continue;
        metadata.xmp.assign(t.text, t.text + t.length);
        break;
    }
    return metadata;
}

int set_png_metadata(spng_ctx* ctx, const Metadata& metadata, std::string& xmp_text) {
    int e = 0;
    if (metadata.icc_profile.size) {
        spng_iccp iccp = {};
        std::memcpy(iccp.profile_name, PROFILE_NAME, sizeof PROFILE_NAME);
        iccp.profile_len = metadata.icc_profile.size;
        iccp.profile = const_cast<char*>(reinterpret_cast<const char*>(metadata.icc_profile.data));
        e = spng_set_iccp(ctx, &iccp);
    }
    if (!e && metadata.exif.size) {
        spng_exif exif = {};
        exif.length = metadata.exif.size;
        exif.data = const_cast<char*>(reinterpret_cast<const char*>(metadata.exif.data));
        e = spng_set_exif(ctx, &exif);
    }
    if (!e && metadata.xmp.size) {
        spng_text text = {};
        std::memcpy(text.keyword, XMP_KEYWORD, sizeof XMP_KEYWORD);
        text.type = SPNG_ITXT;
        text.length = metadata.xmp.size;
        xmp_text.assign(reinterpret_cast<const char*>(metadata.xmp.data), metadata.xmp.size);
        text.text = xmp_text.data();
        // Static, so the pointers handed to libspng stay valid after this function returns.
        static char empty[1] = {0};
        text.language_tag = empty;
        text.translated_keyword = empty;
        e = spng_set_text(ctx, &text, 1);
    }
    return e;
}

std::vector<uint8_t> png_metadata_chunks(const Metadata& metadata) {
    std::vector<uint8_t> chunks;
    const std::vector<uint8_t> iccp =
        metadata.icc_profile.size ? iccp_data(metadata.icc_profile) : std::vector<uint8_t>();
    // iccp_data returns nothing when deflating fails; the other blocks are still built.
    if (!iccp.empty()) append_chunk(chunks, "iCCP", iccp);
    if (metadata.exif.size)
        append_chunk(
            chunks, "eXIf",
            std::vector<uint8_t>(metadata.exif.data, metadata.exif.data + metadata.exif.size));
    if (metadata.xmp.size) append_chunk(chunks, "iTXt", itxt_data(metadata.xmp));
    return chunks;
}

}  // namespace tovra::cli
