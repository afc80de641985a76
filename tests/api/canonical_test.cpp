// The canonical decode: files that decode to an image but are not the bytes
// the encoder writes for it, made by hand from the encoder's own files, are
// accepted by the default decode and refused by the canonical one on every
// path (in memory, into a buffer, streamed, the C interface, one thread and
// several); the encoder's own files are accepted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode_every_way.hpp"
#include "entropy/count_header.hpp"
#include "entropy/normalise.hpp"
#include "entropy/tans_encoder.hpp"
#include "format/chunk_walk.hpp"
#include "format/file_header.hpp"
#include "format/format.hpp"
#include "image_samples.hpp"
#include "plane/predict.hpp"
#include "test_support.hpp"
#include "tovra/tovra.h"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

using test::Bytes;
using test::decode_every_way;

struct Image {
    ImageInfo info;
    Bytes samples;
};

Image flat_image(uint32_t width, uint32_t height, uint32_t channels, uint8_t value) {
    Image image;
    image.info.width = width;
    image.info.height = height;
    image.info.channels = channels;
    image.samples.assign(size_t(width) * height * channels, value);
    return image;
}

// A one-row gray image rising by one every eight columns: its plane has no
// interior, and its 63 symbols (56 zeros, 7 twos: zigzag16 of +1) are
// entropy-coded.
Image step_row() {
    Image image = flat_image(64, 1, 1, 0);
    for (uint32_t x = 0; x < 64; ++x) image.samples[x] = uint8_t(x / 8);
    return image;
}

// The encoder's file of the image; the hand-made changes below are of layout 1's chunks.
Bytes encode(const Image& image, uint32_t layout = 1) {
    Bytes file;
    EncodeOptions options;
    options.layout = layout;
    EXPECT_EQ(encode_image(image.info, image.samples.data(), image.samples.size(), file, options),
              Status::ok);
    return file;
}

struct Chunk {
    size_t offset;        // of its header word in the file
    size_t bytes;         // the whole chunk
    size_t strip_length;  // where its strip record's length field is
};

std::vector<Chunk> chunks_of(const Bytes& file) {
    std::vector<Chunk> chunks;
    ImageInfo info;
    size_t length_field = 0;
    const auto on_strip = [&](uint32_t, size_t payload, uint32_t, size_t) {
        length_field = payload - STRIP_LENGTH_BYTES;
    };
    const auto on_chunk = [&](const ChunkPlace& c) {
        chunks.push_back(Chunk{c.offset, c.bytes, length_field});
    };
    EXPECT_EQ(walk_chunks(file.data(), file.size(), info, on_strip, on_chunk), WalkStop::end);
    return chunks;
}

ChunkHeader header_of(const Bytes& file, size_t chunk) {
    return load_le32(file.data() + chunks_of(file)[chunk].offset);
}

void set_header(Bytes& file, size_t chunk, ChunkHeader header) {
    store_le32(file.data() + chunks_of(file)[chunk].offset, header);
}

// Chunk `chunk` replaced by `bytes`, its strip's length field following.
void replace_chunk(Bytes& file, size_t chunk, const Bytes& bytes) {
    const Chunk c = chunks_of(file)[chunk];
    const uint32_t length = load_le32(file.data() + c.strip_length);
    store_le32(file.data() + c.strip_length, uint32_t(length - c.bytes + bytes.size()));
    file.erase(file.begin() + c.offset, file.begin() + c.offset + c.bytes);
    file.insert(file.begin() + c.offset, bytes.begin(), bytes.end());
}

Bytes word_bytes(ChunkHeader header) {
    Bytes bytes(4);
    store_le32(bytes.data(), header);
    return bytes;
}

// The step row's chunk as a stored chunk of its symbols.
void store_step_row(Bytes& file) {
    ASSERT_EQ(chunk_stream_mode(header_of(file, 0)), STREAM_ENTROPY);
    Bytes chunk = word_bytes(with_stream_mode(header_of(file, 0), STREAM_STORED));
    const Image image = step_row();
    for (uint32_t x = 1; x < 64; ++x)
        chunk.push_back(uint8_t(zigzag16(image.samples[x] - image.samples[x - 1])));
    replace_chunk(file, 0, chunk);
}

// The step row's chunk entropy-coded with 24 and 8 slots of 32 for its zeros
// and twos, where the encoder gives them 28 and 4.
void recount_step_row(Bytes& file) {
    ASSERT_EQ(chunk_stream_mode(header_of(file, 0)), STREAM_ENTROPY);
    const Image image = step_row();
    uint8_t symbols[63];
    for (uint32_t x = 1; x < 64; ++x)
        symbols[x - 1] = uint8_t(zigzag16(image.samples[x] - image.samples[x - 1]));
    const int16_t norm[3] = {24, 0, 8};
    uint8_t payload[256];
    uint32_t header_bytes = 0;
    ASSERT_TRUE(write_count_header(payload, sizeof payload, norm, 2, 5, false, header_bytes));
    auto table = std::make_unique<EncodingTable>();
    auto scratch = std::make_unique<TableScratch>();
    build_encoding_table(*table, norm, 2, 5, *scratch);
    const uint32_t bits = tans_encoder_kernels().encode_bytes(
        payload + header_bytes, sizeof payload - header_bytes, symbols, 63, *table, false);
    ASSERT_GT(bits, 0u);
    Bytes chunk = word_bytes(header_of(file, 0));
    Bytes size(4);
    store_le32(size.data(), header_bytes + bits);
    chunk.insert(chunk.end(), size.begin(), size.end());
    chunk.insert(chunk.end(), payload, payload + header_bytes + bits);
    ASSERT_NE(chunk, Bytes(file.begin() + 21, file.end()));
    replace_chunk(file, 0, chunk);
}

// A flat grey colour tile (mode 0: Y, R - G, G - B) written as mode 1 (R, G,
// B), each plane the single sample value.
void as_rgb(Bytes& file) {
    for (size_t c = 0; c < 3; ++c) {
        ChunkHeader h = header_of(file, c);
        ASSERT_EQ(chunk_colour_mode(h), 0u);
        h = with_chunk_field(h, CHUNK_COLOUR_MODE, 1);
        set_header(file, c, with_chunk_field(h, CHUNK_FIRST_SAMPLE, zigzag16(7)));
    }
}

void set_predictor(Bytes& file, size_t chunk, uint32_t predictor) {
    set_header(file, chunk, with_chunk_field(header_of(file, chunk), CHUNK_PREDICTOR, predictor));
}

// A one-row gray image of 300 samples (one tile) within 125..131, with few
// zero steps: in layout 2 (cheap tables) its one chunk is entropy-coded.
Image ramp_row() {
    Image image = flat_image(300, 1, 1, 0);
    for (uint32_t x = 0; x < 300; ++x) image.samples[x] = uint8_t(125 + (x * x + x / 3) % 7);
    return image;
}

Bytes encode_layout_2(const Image& image) {
    Bytes file;
    EncodeOptions options;
    options.layout = LAYOUT_2;
    EXPECT_EQ(encode_image(image.info, image.samples.data(), image.samples.size(), file, options),
              Status::ok);
    return file;
}

// The ramp row's chunk coded again at table log L, its count header in the
// compact form or not; the header word and the samples stay.
void recode_ramp_row(Bytes& file, uint32_t L, bool compact) {
    const Image image = ramp_row();
    uint8_t symbols[299];
    uint32_t counts[BYTE_ALPHABET] = {};
    uint32_t max_symbol = 0;
    for (uint32_t x = 1; x < 300; ++x) {
        symbols[x - 1] = uint8_t(zigzag16(image.samples[x] - image.samples[x - 1]));
        ++counts[symbols[x - 1]];
        max_symbol = std::max<uint32_t>(max_symbol, symbols[x - 1]);
    }
    int16_t norm[BYTE_ALPHABET];
    ASSERT_TRUE(normalise_counts(norm, L, counts, 299, max_symbol));
    uint8_t payload[2048];
    uint32_t header_bytes = 0;
    ASSERT_TRUE(compact ? write_compact_count_header(payload, sizeof payload, norm, max_symbol, L,
                                                     header_bytes)
                        : write_count_header(payload, sizeof payload, norm, max_symbol, L, false,
                                             header_bytes));
    auto table = std::make_unique<EncodingTable>();
    auto scratch = std::make_unique<TableScratch>();
    build_encoding_table(*table, norm, max_symbol, L, *scratch);
    const uint32_t bits = tans_encoder_kernels().encode_bytes(
        payload + header_bytes, sizeof payload - header_bytes, symbols, 299, *table, false);
    ASSERT_GT(bits, 0u);
    Bytes chunk = word_bytes(header_of(file, 0));
    uint8_t size[4];
    chunk.insert(chunk.end(), size, size + write_varint(size, header_bytes + bits));
    chunk.insert(chunk.end(), payload, payload + header_bytes + bits);
    replace_chunk(file, 0, chunk);
}

// The count header of the ramp row's chunk, as the encoder wrote it.
CountHeader ramp_row_header(const Bytes& file) {
    const size_t at = chunks_of(file)[0].offset + 4;
    uint32_t size = 0;
    const size_t field = read_varint(&file[at], file.size() - at, 3, size);
    int16_t norm[BYTE_ALPHABET];
    CountHeader header;
    EXPECT_EQ(read_count_header(&file[at + field], size, BYTE_ALPHABET, norm, header, true),
              Status::ok);
    return header;
}

TEST(CanonicalDecode, a_count_header_in_the_form_the_encoder_did_not_choose_is_not_canonical) {
    const Image image = ramp_row();
    const Bytes file = encode_layout_2(image);
    ASSERT_EQ(chunk_stream_mode(header_of(file, 0)), STREAM_ENTROPY);
    const CountHeader chosen = ramp_row_header(file);
    ASSERT_EQ(decode_every_way(file, true, image.samples), Status::ok);
    Bytes same = file;
    recode_ramp_row(same, chosen.table_log, chosen.compact);
    ASSERT_EQ(same, file) << "the encoder's chunk is not made as recode_ramp_row makes it";
    // The same counts in the other count header form.
    Bytes changed = file;
    recode_ramp_row(changed, chosen.table_log, !chosen.compact);
    ASSERT_NE(changed, file);
    EXPECT_EQ(decode_every_way(changed, false, image.samples), Status::ok);
    EXPECT_EQ(decode_every_way(changed, true, image.samples), Status::not_canonical);
}

struct NonCanonicalCase {
    const char* what;
    Image image;
    void (*change)(Bytes& file);
};

TEST(CanonicalDecode, files_the_encoder_never_writes_are_refused_only_when_asked) {
    const NonCanonicalCase cases[] = {
        {"a flat 2 x 2 gray plane with predictor 1 (an exact tie)", flat_image(2, 2, 1, 7),
         [](Bytes& f) { set_predictor(f, 0, PRED_MEAN3); }},
        {"a flat gray + alpha tile whose alpha has predictor 2", flat_image(9, 9, 2, 200),
         [](Bytes& f) { set_predictor(f, 1, PRED_AVERAGE); }},
        {"a flat colour tile whose R - G plane has predictor 3", flat_image(9, 9, 3, 7),
         [](Bytes& f) { set_predictor(f, 1, PRED_ZERO); }},
        {"a flat colour + alpha tile whose alpha has predictor 1", flat_image(12, 10, 4, 7),
         [](Bytes& f) { set_predictor(f, 3, PRED_MEAN3); }},
        {"a grey colour tile in colour mode 1 where mode 0 is chosen", flat_image(9, 9, 3, 7),
         as_rgb},
        {"a grey colour + alpha tile in colour mode 1", flat_image(3, 5, 4, 7), as_rgb},
        {"a plane stored where it is entropy-coded", step_row(), store_step_row},
        {"other normalised counts for the same symbols", step_row(), recount_step_row},
    };
    for (const NonCanonicalCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = encode(c.image);
        ASSERT_EQ(decode_every_way(file, true, c.image.samples), Status::ok);
        Bytes changed = file;
        c.change(changed);
        ASSERT_NE(changed, file);
        EXPECT_EQ(decode_every_way(changed, false, c.image.samples), Status::ok);
        EXPECT_EQ(decode_every_way(changed, true, c.image.samples), Status::not_canonical);
    }
}

// 1000 x 400 flat gray: two strips of five single-symbol tiles, enough
// samples for several threads. A damaged chunk (a reserved bit) and a
// non-canonical one (another predictor) in either order: the first in file
// order decides, on every path.
TEST(CanonicalDecode, the_first_bad_tile_in_file_order_decides) {
    const Image image = flat_image(1000, 400, 1, 90);
    const Bytes file = encode(image);
    ASSERT_EQ(chunks_of(file).size(), 10u);
    const auto damage = [](Bytes& f, size_t chunk) {
        set_header(f, chunk, header_of(f, chunk) | (1u << CHUNK_RESERVED.shift));
    };
    Bytes late_damage = file;  // tile 4 of strip 0 not canonical, tile 0 of strip 1 damaged
    set_predictor(late_damage, 4, PRED_AVERAGE);
    damage(late_damage, 5);
    EXPECT_EQ(decode_every_way(late_damage, true, image.samples), Status::not_canonical);
    EXPECT_EQ(decode_every_way(late_damage, false, image.samples), Status::bad_chunk_header);

    Bytes early_damage = file;  // tile 3 of strip 0 damaged, tile 4 not canonical
    damage(early_damage, 3);
    set_predictor(early_damage, 4, PRED_AVERAGE);
    EXPECT_EQ(decode_every_way(early_damage, true, image.samples), Status::bad_chunk_header);

    Bytes last_strip = file;  // only the last tile of the file
    set_predictor(last_strip, 9, PRED_MEAN3);
    EXPECT_EQ(decode_every_way(last_strip, true, image.samples), Status::not_canonical);
}

TEST(CanonicalDecode, the_golden_files_are_canonical) {
    for (const char* name :
         {"calculator_rgba_48x48", "character_map_gray_alpha_48x48", "chelsea_451x300",
          "chelsea_column_7x300", "chessboard_200x200", "text_448x172"}) {
        SCOPED_TRACE(name);
        const Bytes file = test::read_file(std::string(TOVRA_TEST_DATA) + "/" + name + ".tvr");
        ImageInfo info;
        Bytes samples;
        ASSERT_EQ(decode_image(file.data(), file.size(), info, samples), Status::ok);
        EXPECT_EQ(decode_every_way(file, true, samples), Status::ok);
    }
}

// Every kind of image and plane, sides from 1 to a few tiles, strips and
// tiles of every length class.
TEST(CanonicalDecode, the_encoders_files_are_canonical) {
    const uint32_t sides[][2] = {{1, 1}, {2, 3}, {9, 300}, {301, 17}, {450, 401}};
    uint32_t seed = 1;
    for (const test::ImageKind kind : test::ALL_IMAGE_KINDS)
        for (uint32_t channels = 1; channels <= 4; ++channels)
            for (const auto& side : sides) {
                SCOPED_TRACE(std::string(test::kind_name(kind)) + ", " + std::to_string(channels) +
                             " channels, " + std::to_string(side[0]) + " x " +
                             std::to_string(side[1]));
                Image image;
                image.info.width = side[0];
                image.info.height = side[1];
                image.info.channels = channels;
                image.samples = test::generate_image(kind, side[0], side[1], channels, seed++);
                for (uint32_t layout : {1u, 2u})
                    EXPECT_EQ(decode_every_way(encode(image, layout), true, image.samples),
                              Status::ok)
                        << "layout " << layout;
            }
}

// Every single-bit change of small files of every kind, 8-bit in both layouts
// and 12-bit: a change the default decode takes for the same image (a layout
// 2 header naming fewer tools, say) is refused by the canonical one, and what
// the canonical decode accepts is the encoder's file of the image it gives.
TEST(CanonicalDecode, what_it_accepts_is_the_encoders_file_of_its_image) {
    struct Kind {
        uint32_t width, height, channels, bits, layout;
    };
    const Kind kinds[] = {{2, 2, 1, 8, 1},  {9, 9, 2, 8, 1}, {9, 9, 3, 8, 1}, {5, 3, 4, 8, 1},
                          {2, 2, 1, 8, 2},  {9, 9, 2, 8, 2}, {9, 9, 3, 8, 2}, {5, 3, 4, 8, 2},
                          {6, 5, 1, 12, 2}, {4, 4, 3, 12, 2}};
    uint32_t changes_kept = 0;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(std::to_string(k.channels) + " channels of " + std::to_string(k.bits) +
                     " bits, layout " + std::to_string(k.layout));
        EncodeOptions layout;
        layout.layout = k.layout;
        ImageInfo info;
        info.width = k.width;
        info.height = k.height;
        info.channels = k.channels;
        info.bits_per_sample = k.bits;
        const size_t count = size_t(k.width) * k.height * k.channels;
        const bool deep = k.bits > 8;
        std::vector<uint16_t> values(count);
        for (size_t i = 0; i < count; ++i)
            values[i] = uint16_t((i % 3 == 0 ? 40 : 41) << (deep ? 3 : 0));
        Bytes bytes(values.begin(), values.end());
        Bytes file;
        ASSERT_EQ(deep ? encode_image(info, values.data(), count, file)
                       : encode_image(info, bytes.data(), bytes.size(), file, layout),
                  Status::ok);
        // The image a file decodes to, its description included (a deep
        // file's maxval is the encoder's input as much as its samples).
        const auto decoded = [&](const Bytes& f, bool canonical, Bytes& image, ImageInfo& got) {
            DecodeOptions options;
            options.canonical = canonical;
            if (!deep) return decode_image(f.data(), f.size(), got, image, options);
            std::vector<uint16_t> words;
            const Status s = decode_image(f.data(), f.size(), got, words, options);
            image.assign(reinterpret_cast<const uint8_t*>(words.data()),
                         reinterpret_cast<const uint8_t*>(words.data() + words.size()));
            return s;
        };
        ImageInfo described;
        Bytes unused;
        ASSERT_EQ(decoded(file, true, unused, described), Status::ok);
        Bytes original = bytes;  // the image as decode_image gives it
        if (deep) {
            original.resize(count * 2);
            std::memcpy(original.data(), values.data(), original.size());
        }
        uint32_t same_image = 0;
        for (size_t bit = 0; bit < file.size() * 8; ++bit) {
            Bytes changed = file;
            changed[bit / 8] ^= uint8_t(1u << (bit % 8));
            Bytes image;
            ImageInfo got;
            if (decoded(changed, false, image, got) == Status::ok && image == original &&
                got.maxval == described.maxval) {
                ++same_image;
                EXPECT_EQ(decoded(changed, true, image, got), Status::not_canonical)
                    << "bit " << bit;
            }
            if (decoded(changed, true, image, got) == Status::ok) {
                Bytes again;
                if (deep) {
                    std::vector<uint16_t> words(image.size() / 2);
                    std::memcpy(words.data(), image.data(), image.size());
                    ASSERT_EQ(encode_image(got, words.data(), words.size(), again), Status::ok);
                } else {
                    ASSERT_EQ(encode_image(got, image.data(), image.size(), again, layout),
                              Status::ok);
                }
                EXPECT_EQ(again, changed) << "bit " << bit;
            }
        }
        changes_kept += same_image;
    }
    EXPECT_GT(changes_kept, 0u) << "no change kept an image: the test checks nothing";
}

// A deep file with an ICC profile block spliced into its header (the
// trailer's checksum is the samples') is the file the encoder writes when
// given that block, and so canonical: the blocks are the caller's.
TEST(CanonicalDecode, a_deep_header_with_a_block_is_the_encoders_given_that_block) {
    ImageInfo info;
    info.width = 10;
    info.height = 3;
    info.channels = 1;
    info.bits_per_sample = 12;
    const std::vector<uint16_t> samples(30, 3000);
    Bytes file;
    ASSERT_EQ(encode_image(info, samples.data(), samples.size(), file), Status::ok);
    FileHeader header;
    size_t needed = 0;
    ASSERT_EQ(read_any_file_header(file.data(), file.size(), header, needed), Status::ok);
    const Bytes block = {1, 2, 3};
    header.block_bytes[METADATA_ICC] = uint32_t(block.size());
    uint8_t fixed[MAX_LAYOUT_2_FIXED_BYTES];
    Bytes with_block(fixed, fixed + write_any_file_header(header, fixed));
    with_block.insert(with_block.end(), block.begin(), block.end());
    with_block.insert(with_block.end(), file.begin() + header.bytes, file.end());

    EncodeOptions given_block;
    given_block.metadata.icc_profile = {block.data(), block.size()};
    Bytes encoded;
    ASSERT_EQ(encode_image(info, samples.data(), samples.size(), encoded, given_block), Status::ok);
    EXPECT_EQ(encoded, with_block);
    std::vector<uint16_t> back;
    DecodeOptions options;
    options.canonical = true;
    EXPECT_EQ(decode_image(with_block.data(), with_block.size(), info, back, options), Status::ok);
    EXPECT_EQ(back, samples);
}

}  // namespace
}  // namespace tovra
