// Round trips through the in-memory encoder and decoder, and the decoder's
// behaviour on damaged files.
#include "tiling/image_decoder.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "format/file_header.hpp"
#include "image_samples.hpp"
#include "test_support.hpp"
#include "tiling/strip_reader.hpp"

namespace tovra {
namespace {

using test::Bytes;
using test::ImageKind;

// Layout 1 unless told: the framing checked below is its 17-byte header's.
Bytes encode(const ImageInfo& info, const Bytes& samples, uint32_t layout = LAYOUT_1) {
    Bytes out;
    EXPECT_EQ(encode_image(info, samples.data(), samples.size(), out, EncodeOptions{1, layout}),
              Status::ok);
    return out;
}

TEST(ImageDecoder, read_info_describes_the_image_from_the_header_alone) {
    const ImageInfo info = test::image_info(true, 451, 300);
    const Bytes samples = test::generate_image(test::ALL_IMAGE_KINDS[0], 451, 300, 3, 1);
    const Bytes file = encode(info, samples);
    ImageInfo read;
    ASSERT_EQ(read_info(file.data(), FILE_HEADER_BYTES, read), Status::ok);
    EXPECT_EQ(read.width, 451u);
    EXPECT_EQ(read.height, 300u);
    EXPECT_EQ(read.channels, 3u);
    EXPECT_EQ(read_info(file.data(), FILE_HEADER_BYTES - 1, read), Status::truncated_file);
    EXPECT_EQ(read_info(samples.data(), samples.size(), read), Status::not_tovra_file);
}

TEST(ImageDecoder, every_generated_image_survives_the_round_trip) {
    // Sides of 1..8 give tiles without interior, planes of no symbol (1 x 1)
    // or one, and 1-row strips; 8 x 65535 is 328 strips of one 8-wide tile.
    const uint32_t sizes[][2] = {{9, 9},     {199, 200}, {200, 201}, {201, 199}, {300, 301},
                                 {301, 300}, {500, 500}, {9, 2000},  {2000, 9},  {1, 1},
                                 {1, 2},     {2, 1},     {1, 300},   {301, 1},   {8, 8},
                                 {9, 8},     {8, 9},     {3, 2},     {2, 3},     {8, 65535}};
    for (uint32_t channels = 1; channels <= 4; ++channels)
        for (ImageKind kind : test::ALL_IMAGE_KINDS)
            for (const auto& size : sizes) {
                const ImageInfo info{size[0], size[1], channels};
                const Bytes samples =
                    test::generate_image(kind, size[0], size[1], info.channels, 3);
                for (uint32_t layout : {LAYOUT_1, LAYOUT_2}) {
                    SCOPED_TRACE(testing::Message()
                                 << channels << " channels " << size[0] << "x" << size[1] << " "
                                 << test::kind_name(kind) << ", layout " << layout);
                    const Bytes file = encode(info, samples, layout);
                    ImageInfo decoded_info;
                    Bytes decoded;
                    ASSERT_EQ(decode_image(file.data(), file.size(), decoded_info, decoded),
                              Status::ok);
                    EXPECT_EQ(decoded_info.width, info.width);
                    EXPECT_EQ(decoded_info.height, info.height);
                    EXPECT_EQ(decoded_info.channels, info.channels);
                    EXPECT_EQ(decoded_info.layout, layout);
                    ASSERT_TRUE(decoded == samples);
                }
            }
}

// One channel flat, one noise and one smooth, in two sizes: tiles whose
// chunks mix single-symbol, stored and entropy-coded forms, which the strip
// reader decodes partly side by side and partly alone.
TEST(ImageDecoder, tiles_mixing_chunk_forms_survive_the_round_trip) {
    for (uint32_t size : {16u, 240u}) {
        const ImageInfo info = test::image_info(true, size, size);
        Bytes samples = test::random_bytes(size_t(size) * size * 3, 5);
        for (size_t i = 0; i < samples.size(); i += 3) {
            samples[i] = 77;
            samples[i + 2] = static_cast<uint8_t>((i / 3) % size + (i / 3) / size);
        }
        for (uint32_t layout : {LAYOUT_1, LAYOUT_2}) {
            const Bytes file = encode(info, samples, layout);
            ImageInfo decoded_info;
            Bytes decoded;
            ASSERT_EQ(decode_image(file.data(), file.size(), decoded_info, decoded), Status::ok);
            ASSERT_TRUE(decoded == samples) << size << ", layout " << layout;
        }
    }
}

TEST(ImageDecoder, golden_files_decode_to_their_images) {
    const Bytes pnm = test::read_file(TOVRA_SAMPLES "/chelsea_451x300.ppm");
    const Bytes file = test::read_file(TOVRA_TEST_DATA "/chelsea_451x300.tvr");
    ImageInfo info;
    Bytes samples;
    ASSERT_EQ(decode_image(file.data(), file.size(), info, samples), Status::ok);
    EXPECT_TRUE(Bytes(pnm.end() - long(samples.size()), pnm.end()) == samples);
}

Status decode(const Bytes& file) {
    ImageInfo info;
    Bytes samples;
    return decode_image(file.data(), file.size(), info, samples);
}

TEST(ImageDecoder, damaged_headers_and_framing_are_named) {
    const ImageInfo info = test::image_info(true, 20, 20);
    const Bytes good = encode(info, test::generate_image(ImageKind::photo_like, 20, 20, 3, 1));
    Bytes f = good;
    f[0] = 'X';
    EXPECT_EQ(decode(f), Status::not_tovra_file);
    f = good;
    f[12] = '7';
    EXPECT_EQ(decode(f), Status::bad_file_header);
    f = good;
    f[13] = 8;  // width 8
    f[14] = 0;
    EXPECT_EQ(decode(f), Status::bad_file_header);
    EXPECT_EQ(decode(Bytes(good.begin(), good.begin() + 14)), Status::truncated_file);
    EXPECT_EQ(decode(Bytes(good.begin(), good.begin() + 19)), Status::truncated_file);
    f = good;
    f.push_back(0);
    EXPECT_EQ(decode(f), Status::trailing_bytes);
    f = good;
    f[17 + 4 + 3] |= 0x80;  // a reserved bit of the first chunk header
    EXPECT_EQ(decode(f), Status::bad_chunk_header);
    f = good;
    f[17 + 4] = uint8_t((f[17 + 4] & ~0x1F) | 17);  // colour mode 17
    EXPECT_EQ(decode(f), Status::bad_chunk_header);
    f = good;
    store_le32(&f[17], load_le32(&f[17]) + 1);  // strip longer than its chunks
    f.push_back(0);
    EXPECT_EQ(decode(f), Status::bad_strip_length);
    // Three 20 x 20 chunks stored as 16-bit symbols fill 3 * (2 * 400 + 3) bytes at most.
    const uint32_t most = 3 * (2 * 20 * 20 + 3);
    for (uint32_t length : {most + 1, 0xFFFFFFFFu}) {
        f = good;
        store_le32(&f[17], length);
        EXPECT_EQ(decode(f), Status::strip_too_long) << length;
    }
    f = good;
    store_le32(&f[17], most);
    EXPECT_EQ(decode(f), Status::truncated_file);
    // A first sample outside its plane's range: odd (a negative sample) in a
    // gray plane, or beyond zigzag16 of 255 in any plane.
    const Bytes gray = encode(test::image_info(false, 20, 20),
                              test::generate_image(ImageKind::photo_like, 20, 20, 1, 1));
    for (uint32_t first : {1u, 511u, 2047u}) {
        f = gray;
        const uint32_t word = load_le32(&f[17 + 4]);
        store_le32(&f[17 + 4], with_chunk_field(word, CHUNK_FIRST_SAMPLE, first));
        EXPECT_EQ(decode(f), Status::bad_sample) << first;
    }
}

// A stream that cannot tell how many bytes are left, as a pipe.
class PipeSource final : public ByteSource {
  public:
    explicit PipeSource(const Bytes& bytes) : bytes_(bytes.data(), bytes.size()) {}
    Status read(uint8_t* dst, size_t n, size_t& got) override { return bytes_.read(dst, n, got); }

  private:
    MemorySource bytes_;
};

// The framing of a strip record (its length field, then its payload) is read
// by one reader: a file in memory, a stream that knows what is left and one
// that does not must give the same record and the same status.
TEST(StripRecordReader, memory_and_streams_frame_a_record_alike) {
    const ImageInfo info = test::image_info(true, 20, 20);
    const Bytes good = encode(info, test::generate_image(ImageKind::photo_like, 20, 20, 3, 1));
    const uint32_t most = 3 * (2 * 20 * 20 + 3);  // three chunks of 16-bit symbols stored
    const auto with_length = [&](uint32_t length) {
        Bytes f = good;
        store_le32(&f[FILE_HEADER_BYTES], length);
        return f;
    };
    Bytes trailing = good;
    trailing.push_back(0);
    const struct {
        const char* what;
        Bytes file;
        Status next, finish;
    } cases[] = {
        {"whole", good, Status::ok, Status::ok},
        {"a byte after the record", trailing, Status::ok, Status::trailing_bytes},
        {"cut in the length field", Bytes(good.begin(), good.begin() + 19), Status::truncated_file,
         Status::ok},
        {"cut in the payload", Bytes(good.begin(), good.end() - 1), Status::truncated_file,
         Status::ok},
        {"longer than the file", with_length(most), Status::truncated_file, Status::ok},
        {"longer than any strip", with_length(most + 1), Status::strip_too_long, Status::ok},
        {"longest length field", with_length(0xFFFFFFFFu), Status::strip_too_long, Status::ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource known(c.file.data(), c.file.size());
        PipeSource unknown(c.file);
        ByteSource* streams[] = {&known, &unknown};
        StripRecordReader memory(c.file.data(), c.file.size());
        PayloadBuffer buffer;
        StripRecord from_memory;
        ASSERT_EQ(memory.next(info, 20, buffer, from_memory), c.next);
        if (c.next == Status::ok) {
            EXPECT_EQ(memory.finish(), c.finish);
        }
        for (ByteSource* stream : streams) {
            ImageInfo read;
            ASSERT_EQ(read_stream_header(*stream, read), Status::ok);
            StripRecordReader reader(*stream);
            StripRecord record;
            ASSERT_EQ(reader.next(info, 20, buffer, record), c.next);
            if (c.next != Status::ok) continue;
            EXPECT_EQ(Bytes(record.payload, record.payload + record.length),
                      Bytes(from_memory.payload, from_memory.payload + from_memory.length));
            EXPECT_EQ(reader.finish(), c.finish);
        }
    }
}

TEST(ImageDecoder, every_truncation_and_bit_flip_is_refused_or_decodes) {
    for (bool colour : {false, true}) {
        const ImageInfo info = test::image_info(colour, 23, 11);
        const Bytes good =
            encode(info, test::generate_image(ImageKind::photo_like, 23, 11, info.channels, 5));
        for (size_t n = 0; n < good.size(); ++n)
            ASSERT_NE(decode(Bytes(good.begin(), good.begin() + long(n))), Status::ok) << n;
        for (size_t bit = 0; bit < good.size() * 8; ++bit) {
            Bytes f = good;
            f[bit / 8] ^= uint8_t(1u << (bit % 8));
            ImageInfo out_info;
            Bytes samples;
            if (decode_image(f.data(), f.size(), out_info, samples) == Status::ok) {
                EXPECT_EQ(samples.size(),
                          size_t(out_info.width) * out_info.height * out_info.channels);
            }
        }
    }
    // Sharp colour edges: tiles of word streams, decoded side by side.
    const ImageInfo info = test::image_info(true, 31, 17);
    const Bytes good = encode(info, test::generate_image(ImageKind::colour_extremes, 31, 17, 3, 7));
    for (size_t n = 0; n < good.size(); ++n)
        ASSERT_NE(decode(Bytes(good.begin(), good.begin() + long(n))), Status::ok) << n;
    for (size_t bit = 0; bit < good.size() * 8; ++bit) {
        Bytes f = good;
        f[bit / 8] ^= uint8_t(1u << (bit % 8));
        ImageInfo out_info;
        Bytes samples;
        if (decode_image(f.data(), f.size(), out_info, samples) == Status::ok) {
            EXPECT_EQ(samples.size(), size_t(out_info.width) * out_info.height * out_info.channels);
        }
    }
    for (uint32_t seed = 0; seed < 200; ++seed) {
        Bytes f = test::random_bytes(17 + seed * 7, seed);
        std::memcpy(f.data(), "TOVRA 0.7.2P6\x10\x00\x10\x00", 17);
        EXPECT_NE(decode(f), Status::ok);
    }
}

// Three gray tiles of one size in one strip are read together (their
// streams side by side); a damaged strip must still give the status and
// samples of reading its tiles one after another (decode_tile, the order of
// every check), whatever bit is flipped (a spread of them, and none). Photo-like tiles give byte
// streams, sharp ones word streams, noise stored chunks.
TEST(ImageDecoder, gray_tiles_read_together_fail_and_decode_as_read_one_by_one) {
    const uint32_t width = 600, rows = 11;
    std::unique_ptr<TileReadWorkspace> ws(new TileReadWorkspace);
    for (ImageKind kind : {ImageKind::photo_like, ImageKind::colour_extremes, ImageKind::noise}) {
        const Bytes good = encode(test::image_info(false, width, rows),
                                  test::generate_image(kind, width, rows, 1, 3));
        const size_t start = FILE_HEADER_BYTES + 4;  // the one strip record's payload
        ASSERT_EQ(size_t(load_le32(&good[FILE_HEADER_BYTES])), good.size() - start);
        const PieceList tiles = split_extent(width);
        ASSERT_EQ(tiles.count, 3u);
        // 2000 flips spread over every byte of the strip, then none.
        constexpr size_t FLIPS = 2000;
        const size_t bits = (good.size() - start) * 8;
        for (size_t k = 0; k <= FLIPS; ++k) {
            const size_t bit = k * bits / FLIPS;
            Bytes f = good;
            if (k < FLIPS) f[start + bit / 8] ^= uint8_t(1u << (bit % 8));
            const ChunkCursor record{f.data() + start, f.size() - start, 0};
            Bytes want(size_t(width) * rows, 0), got(size_t(width) * rows, 0);
            ChunkCursor one_by_one = record;
            Status expected = Status::ok;
            for (uint32_t t = 0; t < tiles.count && expected == Status::ok; ++t)
                expected =
                    decode_tile(one_by_one, TileShape{tiles.length[t], rows}, 1,
                                TileTarget{want.data() + size_t(PIECE_LENGTH) * t, width}, *ws);
            if (expected == Status::ok && one_by_one.left() != 0)
                expected = Status::bad_strip_length;
            const Status status = decode_strip(record, TileShape{width, rows}, 1, got.data(), *ws);
            ASSERT_EQ(status, expected) << test::kind_name(kind) << " bit " << bit;
            if (status == Status::ok) {
                ASSERT_EQ(got, want) << test::kind_name(kind) << " bit " << bit;
            }
        }
    }
}

}  // namespace
}  // namespace tovra
