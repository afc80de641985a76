/*
 * Turns a FileHeader into the bytes that open a file and back, for both layouts, with the varints
 * and metadata block positions layout 2 needs. To write, set_metadata_blocks fills the block
 * lengths, check_file_header must then give ok, and write_any_file_header emits the fields, the
 * blocks' own bytes being left to the caller. The readers are nested: read_decodable_header calls
 * read_any_file_header, which calls read_header_fields, and each adds one condition. They parse
 * into a local FileHeader and assign the caller's on success, so a refused header leaves it as it
 * was.
 */
#include "format/file_header.hpp"

namespace tovra {

// Counts 7-bit groups, so 127 takes 1 byte, 128 takes 2 and 0 still takes 1. It must agree with
// write_varint, since layout_2_fixed_bytes predicts lengths with it.
uint32_t varint_bytes(uint32_t value) noexcept {
    uint32_t n = 1;
    while (value >= 0x80u) {
        value >>= 7;
        ++n;
    }
    return n;
}

// Writes 300 as AC 02: the low seven bits 0x2C with bit 7 set, then 300 >> 7 = 2. The caller
// provides the room, as no size is passed.
uint32_t write_varint(uint8_t* out, uint32_t value) noexcept {
    uint32_t n = 0;
    while (value >= 0x80u) {
        // The cast drops everything above bit 7, so the low seven bits and the continuation bit
        // remain.
        out[n++] = static_cast<uint8_t>(value | 0x80u);
        value >>= 7;
    }
    out[n++] = static_cast<uint8_t>(value);
    return n;
}

// Returns the bytes consumed, and leaves value untouched on a refusal. The result 0 doesn't tell a
// short buffer from a bad form; varint_cut does that afterwards.
uint32_t read_varint(const uint8_t* data, size_t size, uint32_t max_bytes,
                     uint32_t& value) noexcept {
    uint32_t v = 0;
    for (uint32_t n = 0; n < max_bytes && n < size; ++n) {
        const uint32_t byte = data[n];
        // The callers here allow 3 or 4 bytes, so the shift is at most 21 and the value stays
        // below 2^28.
        v |= (byte & 0x7Fu) << (7 * n);
        if (byte < 0x80u) {
            // A last byte of 0 after others would give the value a second form.
            if (n > 0 && byte == 0) return 0;
            value = v;
            return n + 1;
        }
    }
    return 0;
}

// The 15 is signature, magic, samples byte and tools byte. A 300 x 200 image of 8 bits without
// metadata gives 15 + 2 + 2 = 19, since 299 and 199 both need two varint bytes.
size_t layout_2_fixed_bytes(const FileHeader& header) noexcept {
    size_t n = 15 + varint_bytes(header.info.width - 1) + varint_bytes(header.info.height - 1);
    if (header.bits_per_sample > 8) n += 2;
    bool any_block = false;
    for (uint32_t length : header.block_bytes) {
        if (length != 0) n += varint_bytes(length);
        any_block |= length != 0;
    }
    // The blocks byte is present only when some block is, in step with SAMPLES_METADATA_BIT in the
    // writer.
    return any_block ? n + 1 : n;
}

size_t file_header_bytes(const FileHeader& header) noexcept {
    if (header.layout == LAYOUT_1) return FILE_HEADER_BYTES;
    size_t n = layout_2_fixed_bytes(header);
    for (uint32_t length : header.block_bytes) n += length;
    return n;
}

// A nonzero length is what marks a block as present, so the mask is derived from the lengths and
// can't disagree with them.
static uint32_t block_mask(const FileHeader& header) noexcept {
    uint32_t mask = 0;
    for (uint32_t kind = 0; kind < METADATA_KINDS; ++kind)
        if (header.block_bytes[kind] != 0) mask |= 1u << kind;
    return mask;
}

Status check_file_header(const FileHeader& header) noexcept {
    const Status image = validate_image_info(header.info);
    if (image != Status::ok) return image;
    const uint32_t bits = header.bits_per_sample;
    if (header.layout == LAYOUT_1)
        return bits == 8 && header.maxval == 255 && header.tools == 0 && block_mask(header) == 0
                   ? Status::ok
                   : Status::invalid_argument;
    if (header.layout != LAYOUT_2) return Status::invalid_argument;
    // The bit count is settled before the maxval test below shifts by it. At 10 bits that test
    // takes 512..1023: a smaller maxval would fit in fewer bits.
    if (bits != 8 && (bits < MIN_DEEP_BITS || bits > MAX_SAMPLE_BITS))
        return Status::invalid_argument;
    if (header.maxval < (1u << (bits - 1)) || header.maxval > (1u << bits) - 1)
        return Status::invalid_argument;
    if ((header.tools & ~TOOLS_DEFINED_MASK) != 0) return Status::invalid_argument;
    for (uint32_t length : header.block_bytes)
        if (length > MAX_BLOCK_BYTES) return Status::invalid_argument;
    return Status::ok;
}

// Fields go out in the order read_layout_2_fixed takes them, and the optional ones must follow the
// same conditions there. The result is where the caller puts the first block's bytes.
size_t write_any_file_header(const FileHeader& header,
                             uint8_t out[MAX_LAYOUT_2_FIXED_BYTES]) noexcept {
    if (header.layout == LAYOUT_1) {
        write_file_header(header.info, out);
        return FILE_HEADER_BYTES;
    }
    const uint32_t blocks = block_mask(header);
    std::memcpy(out, FILE_SIGNATURE, FILE_SIGNATURE_BYTES);
    std::memcpy(out + 11, LAYOUT_2_MAGIC, 2);
    // Colour of 10 bits without metadata gives 2 | (9 << 2) = 0x26.
    out[13] = static_cast<uint8_t>((header.info.channels - 1) |
                                   ((header.bits_per_sample - 1) << SAMPLES_BITS_SHIFT) |
                                   (blocks != 0 ? SAMPLES_METADATA_BIT : 0u));
    out[14] = static_cast<uint8_t>(header.tools);
    size_t n = 15;
    n += write_varint(out + n, header.info.width - 1);
    n += write_varint(out + n, header.info.height - 1);
    if (header.bits_per_sample > 8) {
        store_le16(out + n, header.maxval);
        n += 2;
    }
    if (blocks == 0) return n;
    out[n++] = static_cast<uint8_t>(blocks);
    for (uint32_t length : header.block_bytes)
        if (length != 0) n += write_varint(out + n, length);
    return n;
}

// Whether a varint that read_varint refused only ran into the end of the bytes.
static bool varint_cut(const uint8_t* data, size_t size, uint32_t max_bytes) noexcept {
    // With max_bytes at hand the varint had all the room it may use, so more input could not have
    // helped. With fewer, it was cut only if each byte present asks for another; no bytes at all
    // count as cut too.
    if (size >= max_bytes) return false;
    for (size_t n = 0; n < size; ++n)
        if (data[n] < 0x80u) return false;
    return true;
}

// A side of 1..65535 from its varint (the value minus one); 0 when refused.
static uint32_t read_side(const uint8_t* data, size_t size, size_t& at, Status& status) noexcept {
    uint32_t value = 0;
    const uint32_t n = read_varint(data + at, size - at, 3, value);
    if (n == 0) {
        status =
            varint_cut(data + at, size - at, 3) ? Status::truncated_file : Status::bad_file_header;
        return 0;
    }
    at += n;
    // The stored value is the side minus one, so 65534 is the largest accepted. Three varint bytes
    // can hold up to 2^21 - 1, which is why the range needs its own test.
    if (value >= MAX_IMAGE_SIDE) {
        status = Status::image_too_large;
        return 0;
    }
    return value + 1;
}

// Relies on read_header_fields having checked for 17 bytes, which covers data[13] and data[14]. It
// fills `read` as it goes, so its contents count only when the result is ok.
static Status read_layout_2_fixed(const uint8_t* data, size_t size, FileHeader& read,
                                  size_t& needed) noexcept {
    const uint32_t samples = data[13], tools = data[14];
    if ((samples & SAMPLES_RESERVED_MASK) != 0 || (tools & ~TOOLS_DEFINED_MASK) != 0)
        return Status::bad_file_header;
    read.layout = LAYOUT_2;
    read.info.channels = (samples & SAMPLES_CHANNELS_MASK) + 1;
    read.bits_per_sample = ((samples >> SAMPLES_BITS_SHIFT) & SAMPLES_BITS_MASK) + 1;
    const uint32_t bits = read.bits_per_sample;
    if (bits != 8 && bits < MIN_DEEP_BITS) return Status::bad_file_header;
    read.tools = tools;
    size_t at = 15;
    Status status = Status::ok;
    read.info.width = read_side(data, size, at, status);
    if (status == Status::ok) read.info.height = read_side(data, size, at, status);
    // A side cut short: one byte more tells more (a stream must not read past the header).
    if (status == Status::truncated_file) needed = size + 1;
    if (status != Status::ok) return status;
    // Counts just the fields known to exist so far: the block lengths are left out until the
    // blocks byte names them, so a stream is never asked for bytes beyond the header.
    needed = at + (bits > 8 ? 2 : 0) + ((samples & SAMPLES_METADATA_BIT) != 0 ? 1 : 0);
    if (size < needed) return Status::truncated_file;
    read.maxval = bits > 8 ? load_le16(data + at) : 255;
    if (bits > 8) at += 2;
    if (read.maxval < (1u << (bits - 1)) || read.maxval > (1u << bits) - 1)
        return Status::bad_file_header;
    if ((samples & SAMPLES_METADATA_BIT) == 0) {
        read.bytes = at;
        return Status::ok;
    }
    const uint32_t blocks = data[at++];
    // A metadata bit with no block set is refused, which leaves one way to write an image without
    // metadata.
    if (blocks == 0 || (blocks & ~BLOCKS_DEFINED_MASK) != 0) return Status::bad_file_header;
    size_t offset = 0;
    for (uint32_t kind = 0; kind < METADATA_KINDS; ++kind) {
        if ((blocks & (1u << kind)) == 0) continue;
        uint32_t length = 0;
        const uint32_t n = read_varint(data + at, size - at, 4, length);
        if (n == 0) {
            // How many bytes the length still has is unknown, so a stream is asked for one more at
            // a time.
            needed = size + 1;
            return varint_cut(data + at, size - at, 4) ? Status::truncated_file
                                                       : Status::bad_file_header;
        }
        if (length == 0) return Status::bad_file_header;
        at += n;
        read.block_bytes[kind] = length;
        read.block_offset[kind] = offset;  // from the end of the fixed part, for now
        offset += length;
    }
    // The fixed part's end is known only after the last length. With ICC of 100 bytes, XMP of 50
    // and at = 20, the offsets become 20 and 120 and the header ends at 170. Absent blocks are
    // shifted too, but their zero length marks them unused.
    for (size_t& block : read.block_offset) block += at;
    read.bytes = at + offset;
    return Status::ok;
}

// Fewer than 11 bytes give not_tovra_file even if they match so far, so a stream must bring the
// whole signature before its first call.
Status read_header_fields(const uint8_t* data, size_t size, FileHeader& header,
                          size_t& needed) noexcept {
    needed = MIN_FILE_HEADER_BYTES;
    if (size < FILE_SIGNATURE_BYTES || std::memcmp(data, FILE_SIGNATURE, FILE_SIGNATURE_BYTES) != 0)
        return Status::not_tovra_file;
    if (size < MIN_FILE_HEADER_BYTES) return Status::truncated_file;
    FileHeader read;
    // Any magic other than "TV" goes to the layout 1 reader, which refuses those it doesn't know.
    // FileHeader's defaults already describe layout 1: 8 bits, no tools, 17 bytes.
    if (std::memcmp(data + 11, LAYOUT_2_MAGIC, 2) != 0) {
        const Status status = read_file_header(data, size, read.info);
        read.info.maxval = 255;
        if (status == Status::ok) header = read;
        return status;
    }
    const Status status = read_layout_2_fixed(data, size, read, needed);
    if (status != Status::ok) return status;
    // ImageInfo carries its own copies of these fields, filled here so that both descriptions
    // agree.
    read.info.layout = LAYOUT_2;
    read.info.tools = read.tools;
    read.info.bits_per_sample = read.bits_per_sample;
    read.info.maxval = read.maxval;
    needed = read.bytes;
    header = read;
    return Status::ok;
}

Status read_any_file_header(const uint8_t* data, size_t size, FileHeader& header,
                            size_t& needed) noexcept {
    FileHeader read;
    const Status status = read_header_fields(data, size, read, needed);
    if (status != Status::ok) return status;
    // All fields are read by now and `needed` is the full header length, so a stream can fetch the
    // blocks in one step.
    if (size < read.bytes) return Status::truncated_file;
    header = read;
    return Status::ok;
}

Status read_decodable_header(const uint8_t* data, size_t size, FileHeader& header) noexcept {
    size_t needed = 0;
    FileHeader read;
    const Status status = read_any_file_header(data, size, read, needed);
    if (status != Status::ok) return status;
    // Tested last, so a cut header is reported as truncated before its tools are judged.
    if (!tools_decoded(read)) return Status::bad_file_header;
    header = read;
    return Status::ok;
}

// ---- Metadata ------------------------------------------------------------------

const MetadataBlock& metadata_block(const Metadata& metadata, uint32_t kind) noexcept {
    if (kind == METADATA_ICC) return metadata.icc_profile;
    return kind == METADATA_EXIF ? metadata.exif : metadata.xmp;
}

// The header's layout must be set first, since layout 1 refuses any block. On an error the kinds
// before the failing one have already been changed.
Status set_metadata_blocks(FileHeader& header, const Metadata& metadata) noexcept {
    for (uint32_t kind = 0; kind < METADATA_KINDS; ++kind) {
        const MetadataBlock& block = metadata_block(metadata, kind);
        if (block.size == 0) {
            header.block_bytes[kind] = 0;
            continue;
        }
        if (block.data == nullptr) return Status::invalid_argument;
        if (block.size > MAX_BLOCK_BYTES || header.layout != LAYOUT_2)
            return Status::metadata_not_held;
        header.block_bytes[kind] = static_cast<uint32_t>(block.size);
    }
    return Status::ok;
}

// The result points into `data` without copying, so those bytes must outlive it.
Metadata metadata_of(const FileHeader& header, const uint8_t* data) noexcept {
    Metadata metadata;
    // Listed in MetadataKind order, because the kind is the index.
    MetadataBlock* blocks[METADATA_KINDS] = {&metadata.icc_profile, &metadata.exif, &metadata.xmp};
    for (uint32_t kind = 0; kind < METADATA_KINDS; ++kind) {
        if (header.block_bytes[kind] == 0) continue;
        blocks[kind]->data = data + header.block_offset[kind];
        blocks[kind]->size = header.block_bytes[kind];
    }
    return metadata;
}

}  // namespace tovra
