// Copies: the spans a copy block names come back exactly, on every path,
// and every copy block that does not follow the form's rules is refused.
#include "tiling/copy_blocks.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "format/file_header.hpp"
#include "plane/predict.hpp"
#include "tovra/tovra.h"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

using Bytes = std::vector<uint8_t>;

// A glyph of runs of two pixels (so that the search looks at the tile),
// repeated on a grid of `pitch_x` x `pitch_y` pixels over a plain ground.
Bytes glyph_sheet(uint32_t width, uint32_t height, uint32_t channels, uint32_t pitch_x,
                  uint32_t pitch_y) {
    std::mt19937 random(7);
    uint8_t glyph[8][4][4];
    for (auto& row : glyph)
        for (auto& pair : row)
            for (uint32_t c = 0; c < 4; ++c) pair[c] = uint8_t(random());
    Bytes samples(size_t(width) * height * channels, 40);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t gx = x % pitch_x, gy = y % pitch_y;
            if (gx >= 8 || gy >= 8) continue;
            for (uint32_t c = 0; c < channels; ++c)
                samples[(size_t(y) * width + x) * channels + c] = glyph[gy][gx / 2][c];
        }
    return samples;
}

// Whether every reader refuses the file: in memory on one thread and on
// four, into the caller's rows, streamed, and through the C interface.
bool refused_everywhere(const Bytes& file) {
    ImageInfo info;
    Bytes samples(size_t(24) * 16 * 4);
    bool refused = true;
    for (unsigned threads : {1u, 4u}) {
        DecodeOptions options;
        options.threads = threads;
        Bytes out;
        refused &= decode_image(file.data(), file.size(), info, out, options) != Status::ok;
        refused &= decode_image(file.data(), file.size(), info, samples.data(), 0, samples.size(),
                                options) != Status::ok;
    }
    MemorySource source(file.data(), file.size());
    struct Discard final : ByteSink {
        Status write(const uint8_t*, size_t) override { return Status::ok; }
    } sink;
    Status streamed = read_stream_header(source, info);
    if (streamed == Status::ok) streamed = decode_stream(source, info, sink);
    refused &= streamed != Status::ok;
    tovra_info c_info;
    refused &= tovra_decode(file.data(), file.size(), &c_info, samples.data(), samples.size(), 1) !=
               TOVRA_OK;
    return refused;
}

Bytes encode_layout_2(const ImageInfo& info, const Bytes& samples, unsigned threads = 1) {
    EncodeOptions options;
    options.layout = LAYOUT_2;
    options.threads = threads;
    Bytes file;
    EXPECT_EQ(encode_image(info, samples.data(), samples.size(), file, options), Status::ok);
    return file;
}

size_t header_bytes(const Bytes& file) {
    FileHeader header;
    size_t needed = 0;
    EXPECT_EQ(read_any_file_header(file.data(), file.size(), header, needed), Status::ok);
    return header.bytes;
}

// Whether the first tile of the file opens with a copy block.
bool first_tile_copies(const Bytes& file) {
    const size_t at = header_bytes(file) + STRIP_LENGTH_BYTES;
    return chunk_stream_mode(load_le32(file.data() + at)) == STREAM_COPIES;
}

TEST(Copies, repeated_pixels_come_back_exactly_and_make_the_file_smaller) {
    for (uint32_t channels : {2u, 3u, 4u}) {
        SCOPED_TRACE(channels);
        const ImageInfo info{48, 40, channels};
        const Bytes samples = glyph_sheet(info.width, info.height, channels, 16, 16);
        const Bytes file = encode_layout_2(info, samples);
        EXPECT_TRUE(first_tile_copies(file));
        ImageInfo read;
        Bytes back;
        ASSERT_EQ(decode_image(file.data(), file.size(), read, back), Status::ok);
        EXPECT_TRUE(back == samples);
        EXPECT_NE(read.tools & TOOL_COPIES, 0u);
        DecodeOptions canonical;
        canonical.canonical = true;
        EXPECT_EQ(decode_image(file.data(), file.size(), read, back, canonical), Status::ok);
        // The same image without repeats (the glyph moved by a pixel per copy)
        // costs more.
        Bytes varied = samples;
        for (size_t i = 0; i < varied.size(); i += 97) varied[i] ^= 1;
        EXPECT_LT(file.size(), encode_layout_2(info, varied).size());
    }
}

// Tiles copy only from themselves: every thread count writes and reads the
// same bytes, and the one-thread file decodes on many.
TEST(Copies, bytes_are_the_same_at_every_thread_count) {
    const ImageInfo info{700, 450, 4};
    const Bytes samples = glyph_sheet(info.width, info.height, 4, 21, 13);
    const Bytes one = encode_layout_2(info, samples, 1);
    EXPECT_TRUE(first_tile_copies(one));
    for (unsigned threads : {2u, 4u, 8u}) {
        EXPECT_TRUE(encode_layout_2(info, samples, threads) == one) << threads;
        DecodeOptions options;
        options.threads = threads;
        ImageInfo read;
        Bytes back;
        ASSERT_EQ(decode_image(one.data(), one.size(), read, back, options), Status::ok);
        EXPECT_TRUE(back == samples) << threads;
    }
}

// A tile of many spans codes its list as a byte chunk, which says how many
// pixels its spans cover; a count that differs from the spans' is refused.
TEST(Copies, a_coded_list_counts_its_pixels_and_a_wrong_count_is_refused) {
    const ImageInfo info{200, 120, 4};
    const Bytes samples = glyph_sheet(info.width, info.height, 4, 21, 13);
    const Bytes file = encode_layout_2(info, samples);
    ASSERT_TRUE(first_tile_copies(file));
    const size_t word = header_bytes(file) + STRIP_LENGTH_BYTES;
    ASSERT_NE(load_le32(file.data() + word) & COPY_LIST_CODED, 0u) << "the list is not coded";
    ImageInfo read;
    Bytes back;
    DecodeOptions canonical;
    canonical.canonical = true;
    ASSERT_EQ(decode_image(file.data(), file.size(), read, back, canonical), Status::ok);
    EXPECT_TRUE(back == samples);
    // The count follows the list's length, a varint of 1..3 bytes.
    size_t count = word + 4;
    while ((file[count] & 0x80) != 0) ++count;
    ++count;
    for (const int change : {-1, 1}) {
        Bytes wrong = file;
        wrong[count] = uint8_t((wrong[count] & 0x80) | ((wrong[count] + change) & 0x7F));
        for (unsigned threads : {1u, 4u}) {
            DecodeOptions options;
            options.threads = threads;
            EXPECT_NE(decode_image(wrong.data(), wrong.size(), read, back, options), Status::ok)
                << change << " at " << threads << " threads";
        }
    }
}

// A 32 x 8 colour + alpha image whose rows each hold one 8-pixel piece (runs
// of two pixels) four times: the encoder copies the last 24 pixels of each
// row from 8 pixels before.
Bytes repeated_rows() {
    return glyph_sheet(32, 8, 4, 8, 1000);
}

Bytes file_of_repeated_rows() {
    return encode_layout_2(ImageInfo{32, 8, 4}, repeated_rows());
}

// That file with its copy block's list replaced by `list` (the strip's length
// field made to agree).
Bytes with_copy_list(const Bytes& list) {
    const Bytes file = file_of_repeated_rows();
    EXPECT_TRUE(first_tile_copies(file));
    const size_t record = header_bytes(file), word = record + STRIP_LENGTH_BYTES;
    const size_t old_list = load_le32(file.data() + word) & COPY_LIST_LENGTH_MASK;
    Bytes out(file.begin(), file.begin() + word);
    out.resize(out.size() + 4);
    store_le32(out.data() + word, with_stream_mode(uint32_t(list.size()), STREAM_COPIES));
    out.insert(out.end(), list.begin(), list.end());
    out.insert(out.end(), file.begin() + word + 4 + old_list, file.end());
    store_le32(out.data() + record,
               uint32_t(load_le32(file.data() + record) - old_list + list.size()));
    return out;
}

// The encoder's list for repeated_rows with its first span's bytes and its
// last span's replaced; each span is gap, (length - 4) << 2 | kind, and for
// kind 0 (a distance in full) distance - 1; kind 1 is the latest distance.
Bytes span_list(const Bytes& first, const Bytes& last) {
    Bytes list = first;
    for (int row = 1; row < 7; ++row) list.insert(list.end(), {8, 81});
    list.insert(list.end(), last.begin(), last.end());
    return list;
}

TEST(Copies, a_copy_block_out_of_its_rules_is_refused) {
    const Bytes first = {8, 80, 7}, last = {8, 81};
    struct Case {
        const char* fault;
        Bytes list;
    };
    const Case cases[] = {
        {"a source before the tile's first pixel", span_list({4, 80, 7}, last)},
        {"a span past the tile's last pixel", span_list(first, {8, 85})},
        {"the latest distance with no span before it", span_list({8, 81}, last)},
        {"the distance before the latest with none before it", span_list({8, 83}, last)},
        {"the latest distance given in full", span_list(first, {8, 80, 7})},
        {"the row above given in full", span_list(first, {8, 80, 31})},
        {"a varint in a second form", span_list({0x88, 0x00, 80, 7}, last)},
        {"a list cut inside a span", {8, 80}},
        {"an empty list", {}},
        {"a span left out", span_list(first, {})},
        {"a span a pixel early", span_list(first, {7, 81})},
        {"a span a pixel longer", span_list({8, 84, 7}, last)},
        {"a span from the row above instead", span_list(first, {8, 82})},
    };
    const Bytes good = with_copy_list(span_list(first, last));
    EXPECT_TRUE(good == file_of_repeated_rows()) << "the encoder's list differs";
    ImageInfo info;
    Bytes samples;
    ASSERT_EQ(decode_image(good.data(), good.size(), info, samples), Status::ok);
    EXPECT_TRUE(samples == repeated_rows());
    for (const Case& c : cases) {
        EXPECT_TRUE(refused_everywhere(with_copy_list(c.list))) << c.fault;
    }
    // A file whose header does not name the tool may not copy.
    Bytes untooled = good;
    untooled[header_bytes(good) - 3] &= uint8_t(~TOOL_COPIES);
    EXPECT_EQ(decode_image(untooled.data(), untooled.size(), info, samples),
              Status::bad_chunk_header);
}

// Pixels of runs of two, with pieces of 30 pixels copied from random
// earlier places: each starts at column 25 and runs on into the next row, so
// the copied pixels fall in row 0's, column 0's and the interior's symbols,
// and some sources overlap their copies.
Bytes pieces_across_rows(uint32_t width, uint32_t height, uint32_t channels) {
    std::mt19937 random(11);
    Bytes samples(size_t(width) * height * channels);
    for (size_t p = 0; p < size_t(width) * height; p += 2)
        for (uint32_t c = 0; c < channels; ++c)
            samples[p * channels + c] = samples[(p + 1) * channels + c] = uint8_t(random());
    for (uint32_t y = 0; y + 1 < height; y += 3) {
        const size_t to = size_t(y) * width + 25;
        const size_t from = random() % (to - 1);
        for (size_t k = 0; k < 30; ++k)
            for (uint32_t c = 0; c < channels; ++c)
                samples[(to + k) * channels + c] = samples[(from + k) * channels + c];
    }
    return samples;
}

TEST(Copies, copied_pixels_across_rows_and_over_their_sources_come_back_on_every_path) {
    for (uint32_t channels : {2u, 4u}) {
        SCOPED_TRACE(channels);
        const ImageInfo info{40, 31, channels};
        const Bytes samples = pieces_across_rows(info.width, info.height, channels);
        const Bytes file = encode_layout_2(info, samples);
        EXPECT_TRUE(first_tile_copies(file));
        for (unsigned threads : {1u, 4u}) {
            DecodeOptions options;
            options.threads = threads;
            options.canonical = threads == 1;
            ImageInfo read;
            Bytes back;
            ASSERT_EQ(decode_image(file.data(), file.size(), read, back, options), Status::ok);
            EXPECT_TRUE(back == samples);
        }
        MemorySource source(file.data(), file.size());
        struct Keep final : ByteSink {
            Bytes bytes;
            Status write(const uint8_t* data, size_t size) override {
                bytes.insert(bytes.end(), data, data + size);
                return Status::ok;
            }
        } sink;
        ImageInfo read;
        ASSERT_EQ(read_stream_header(source, read), Status::ok);
        ASSERT_EQ(decode_stream(source, read, sink), Status::ok);
        EXPECT_TRUE(sink.bytes == samples);
    }
}

// The plane around `list` rebuilt one pixel at a time in raster order: a
// copied pixel takes the sample `distance` before it, the others take their
// symbol from row 0's, column 0's or the interior's, in that order.
bool rebuild_pixel_by_pixel(const uint16_t* symbols, TileShape shape, uint32_t kind, int32_t lo,
                            int32_t hi, const CopyList& list, std::vector<int16_t>& plane) {
    const uint32_t w = shape.width, n = w * shape.rows;
    std::vector<uint32_t> distance(n, 0);
    for (uint32_t i = 0; i < list.count; ++i)
        for (uint32_t p = list.spans[i].start; p < list.spans[i].start + list.spans[i].length; ++p)
            distance[p] = list.spans[i].distance;
    uint32_t row0 = 0, column0 = 0;
    for (uint32_t p = 1; p < n; ++p) row0 += distance[p] == 0 && p < w;
    for (uint32_t p = w; p < n; p += w) column0 += distance[p] == 0;
    const uint16_t* at[3] = {symbols, symbols + row0, symbols + row0 + column0};
    auto sample = [&](uint32_t p) -> int16_t& { return plane[(p / w) * PLANE_STRIDE + p % w]; };
    for (uint32_t p = 1; p < n; ++p) {
        if (distance[p] != 0) {
            sample(p) = sample(p - distance[p]);
            continue;
        }
        const uint32_t x = p % w;
        const int32_t predicted = p < w    ? sample(p - 1)
                                  : x == 0 ? sample(p - w)
                                           : predict(PredictorKind(kind), sample(p - 1),
                                                     sample(p - w), sample(p - w - 1));
        const int16_t v = wrap16(predicted + unzigzag16(*at[p < w ? 0 : x == 0 ? 1 : 2]++));
        if (v < lo || v > hi) return false;
        sample(p) = v;
    }
    return true;
}

TEST(Copies, a_plane_around_copies_matches_the_pixel_by_pixel_rebuild_at_every_predictor) {
    const TileShape shape{13, 7};
    // Spans at a row's start, in its middle over their own source, at its
    // end, across rows, and a row with a span of its own after a plain one.
    CopyList list;
    const SpanCopy spans[] = {{13, 5, 13}, {21, 4, 1}, {35, 4, 13}, {49, 7, 20}, {69, 4, 3}};
    for (const SpanCopy& s : spans) list.spans[list.count++] = s;
    std::mt19937 random(11);
    for (const uint32_t kind : {PRED_ZERO, PRED_MED, PRED_MEAN3, PRED_AVERAGE}) {
        for (const bool narrow : {false, true}) {
            // Wide: any 16-bit residual, samples wrapping; narrow: small
            // residuals in [0, 255], the range check passing or failing.
            std::vector<uint16_t> symbols(shape.width * shape.rows);
            for (uint16_t& s : symbols) s = narrow ? uint16_t(random() % 9) : uint16_t(random());
            const int32_t lo = narrow ? 0 : -32768, hi = narrow ? 255 : 32767;
            const uint32_t first = narrow ? 200 : symbols.back();
            std::vector<int16_t> fast(PLANE_STRIDE * shape.rows, 0), slow = fast;
            slow[0] = wrap16(unzigzag16(first));
            const bool expected =
                rebuild_pixel_by_pixel(symbols.data(), shape, kind, lo, hi, list, slow);
            const bool got = rebuild_plane_with_copies(symbols.data(), shape, kind, first, lo, hi,
                                                       list, fast.data());
            ASSERT_EQ(got, expected) << "predictor " << kind << " narrow " << narrow;
            if (!expected) continue;
            for (uint32_t y = 0; y < shape.rows; ++y)
                for (uint32_t x = 0; x < shape.width; ++x)
                    ASSERT_EQ(fast[y * PLANE_STRIDE + x], slow[y * PLANE_STRIDE + x])
                        << "predictor " << kind << " at " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace tovra
