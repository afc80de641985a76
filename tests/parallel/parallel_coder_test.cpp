// The coder on several threads: the same bytes and the same statuses as on
// one, whatever the image's shape, and the streaming form for files.
#include "parallel/parallel_coder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "collecting_sink.hpp"
#include "format/chunk_walk.hpp"
#include "format/file_header.hpp"
#include "format/format.hpp"
#include "image_samples.hpp"
#include "test_support.hpp"

namespace tovra {
namespace {

using test::Bytes;
using test::ImageKind;

// Zero is also a valid request and must give the same bytes as any explicit count.
constexpr unsigned THREAD_COUNTS[] = {1, 2, 3, 8, 0};

struct Shape {
    const char* name;
    // Channels come before the size, in the order info_of takes them.
    uint32_t channels;
    uint32_t width, height;
};

// One strip and one tile, several of each, and the tall and wide extremes
// (one tile in each of 327 strips; 328 tiles in one strip), for every kind.
constexpr Shape SHAPES[] = {
    {"gray one tile", 1, 150, 120},     {"colour one tile", 3, 299, 300},
    {"gray many", 1, 1013, 811},        {"colour many", 3, 1013, 611},
    {"gray tall", 1, 9, 65535},         {"colour tall", 3, 12, 65535},
    {"gray wide", 1, 65535, 9},         {"colour wide", 3, 65535, 10},
    {"gray+alpha many", 2, 1013, 611},  {"colour+alpha many", 4, 811, 1013},
    {"colour+alpha tall", 4, 5, 65535}, {"gray+alpha wide", 2, 65535, 3},
    {"gray one column", 1, 1, 60000},   {"colour one row", 3, 60000, 1},
    {"colour+alpha 1 x 1", 4, 1, 1},    {"gray+alpha 8 x 8", 2, 8, 8},
};

// Sets the fields by name, so the argument order here need not match the struct's. Everything
// else, the sample depth included, keeps its default.
ImageInfo info_of(uint32_t channels, uint32_t width, uint32_t height) {
    ImageInfo info;
    info.width = width;
    info.height = height;
    info.channels = channels;
    return info;
}

// Makes the reference files. The thread count is left at the default of EncodeOptions, and only
// the layout is set. A failure is recorded with EXPECT, since ASSERT cannot be used in a function
// that returns a value.
Bytes encode_one_thread(const ImageInfo& info, const Bytes& samples, uint32_t layout = LAYOUT_1) {
    Bytes out;
    EncodeOptions options;
    options.layout = layout;
    EXPECT_EQ(encode_image(info, samples.data(), samples.size(), out, options), Status::ok);
    return out;
}

using test::CollectingSink;

// Hands out at most `step` bytes a read, as a pipe may.
class DribblingSource final : public ByteSource {
  public:
    // Keeps a reference to the data, so the vector must outlive the source. The step must be above
    // zero, or read would loop without moving on.
    DribblingSource(const Bytes& data, size_t step) : data_(data), step_(step) {}
    // Fills the request piece by piece, so `got` falls short of `n` only when the data run out. At
    // the end it reports ok with zero bytes, and the callers judge whether that is too early.
    Status read(uint8_t* dst, size_t n, size_t& got) override {
        got = 0;
        while (got < n && pos_ < data_.size()) {
            // The smallest of the step, the room left and the data left, so neither buffer is
            // overrun. With a step of 7, a request for 20 bytes is copied as 7, 7 and 6.
            const size_t take = std::min({step_, n - got, data_.size() - pos_});
            std::copy(data_.begin() + long(pos_), data_.begin() + long(pos_ + take), dst + got);
            pos_ += take;
            got += take;
        }
        return Status::ok;
    }

  private:
    const Bytes& data_;
    size_t step_;
    // Carries over between reads, which lets decode_stream continue where read_stream_header
    // stopped.
    size_t pos_ = 0;
};

// The plain in-memory path. The header fields it reads are dropped, since the callers compare only
// the status and the samples.
Status decode_with(const Bytes& file, unsigned threads, Bytes& samples) {
    ImageInfo info;
    return decode_image(file.data(), file.size(), info, samples, DecodeOptions{threads});
}

Status decode_streamed(const Bytes& file, unsigned threads, Bytes& samples) {
    MemorySource in(file.data(), file.size());
    ImageInfo info;
    // A bad header's status is returned as it is and decode_stream is not called, so the samples
    // come back empty.
    Status s = read_stream_header(in, info);
    CollectingSink out;
    if (s == Status::ok) s = decode_stream(in, info, out, DecodeOptions{threads});
    // Assigned on failure too, so it replaces what an earlier call left and then holds only what
    // reached the sink.
    samples = out.bytes;
    return s;
}

// Into a buffer of the caller's, rows a few bytes further apart than they are
// long; `samples` receives the rows alone.
Status decode_into_buffer(const Bytes& file, unsigned threads, Bytes& samples) {
    ImageInfo info;
    // With an unreadable header there is no size to allocate for, so a 1 x 1 gray buffer stands
    // in. The decode still runs and returns its own status, which the damage tests compare with
    // the other paths.
    if (read_info(file.data(), file.size(), info) != Status::ok) info = ImageInfo{1, 1, 1};
    // One byte a sample here, so the row length is also its byte count: 600 gray pixels give rows
    // of 600 bytes, 605 apart.
    const size_t row = size_t(info.width) * info.channels, stride = row + 5;
    Bytes buffer(stride * info.height);
    const Status s = decode_image(file.data(), file.size(), info, buffer.data(), stride,
                                  buffer.size(), DecodeOptions{threads});
    // Cleared first, so after a failure the caller sees no rows rather than those of an earlier
    // call. The loop below copies nothing unless the status is ok.
    samples.clear();
    for (uint32_t y = 0; s == Status::ok && y < info.height; ++y)
        samples.insert(samples.end(), buffer.begin() + long(y * stride),
                       buffer.begin() + long(y * stride + row));
    return s;
}

// For each shape and layout one reference file is made. Every thread count must write the same
// file in memory and streamed, then read the reference back to the same samples on three paths.
TEST(ParallelCoder, every_thread_count_gives_the_same_bytes_and_image) {
    for (const Shape& shape : SHAPES) {
        for (uint32_t layout : {LAYOUT_1, LAYOUT_2}) {
            SCOPED_TRACE(std::string(shape.name) + ", layout " + std::to_string(layout));
            const ImageInfo info = info_of(shape.channels, shape.width, shape.height);
            const Bytes samples = test::generate_image(ImageKind::photo_like, shape.width,
                                                       shape.height, info.channels, 3);
            const Bytes reference = encode_one_thread(info, samples, layout);
            for (unsigned threads : THREAD_COUNTS) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                // Positional: the thread count first, then the layout.
                const EncodeOptions options{threads, layout};
                Bytes file;
                ASSERT_EQ(encode_image(info, samples.data(), samples.size(), file, options),
                          Status::ok);
                EXPECT_TRUE(file == reference);
                MemorySource in(samples.data(), samples.size());
                CollectingSink streamed;
                ASSERT_EQ(encode_stream(info, in, streamed, options), Status::ok);
                EXPECT_TRUE(streamed.bytes == reference);

                Bytes back;
                // Decodes the reference rather than the new file, so encoding and decoding are
                // judged apart. `back` is reused, and each status is asserted before the samples
                // are compared.
                ASSERT_EQ(decode_with(reference, threads, back), Status::ok);
                EXPECT_TRUE(back == samples);
                ASSERT_EQ(decode_streamed(reference, threads, back), Status::ok);
                EXPECT_TRUE(back == samples);
                ASSERT_EQ(decode_into_buffer(reference, threads, back), Status::ok);
                EXPECT_TRUE(back == samples);
            }
        }
    }
}

// Rows are 611 * 3 = 1833 bytes, so the first piece of 4093 bytes ends 427 bytes into the third
// row. Piece boundaries thus fall inside rows, strips and tiles.
TEST(ParallelCoder, a_stream_read_in_small_pieces_codes_the_same) {
    const ImageInfo info = test::image_info(true, 611, 430);
    const Bytes samples = test::generate_image(ImageKind::gradient, 611, 430, 3, 2);
    for (uint32_t layout : {LAYOUT_1, LAYOUT_2}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        const Bytes reference = encode_one_thread(info, samples, layout);
        DribblingSource in(samples, 4093);
        CollectingSink out;
        ASSERT_EQ(encode_stream(info, in, out, EncodeOptions{4, layout}), Status::ok);
        EXPECT_TRUE(out.bytes == reference);

        // Pieces of 7 bytes end inside the header, the length fields and the chunk words. One
        // source serves both calls, so the header must be read first.
        DribblingSource file(reference, 7);
        ImageInfo read;
        ASSERT_EQ(read_stream_header(file, read), Status::ok);
        CollectingSink back;
        ASSERT_EQ(decode_stream(file, read, back, DecodeOptions{4}), Status::ok);
        EXPECT_TRUE(back.bytes == samples);
    }
}

// Where each strip record's payload starts, from the length fields.
std::vector<size_t> strip_payloads(const Bytes& file) {
    // For layout 1 only, whose header has a fixed size and whose last strip ends the file. Each
    // offset lies just past a length field, so the field itself is at the offset minus 4.
    std::vector<size_t> starts;
    for (size_t pos = FILE_HEADER_BYTES; pos + 4 <= file.size(); pos += 4 + load_le32(&file[pos]))
        starts.push_back(pos + 4);
    return starts;
}

// Each case's damage in a file of 5 strips of 3 tiles, of every kind with more
// than one chunk a tile.
class ParallelCoderDamagedFile : public ::testing::TestWithParam<uint32_t> {};

// One thread sets the expected status for each damage. All thread counts must then return it in
// memory, streamed and into the caller's rows.
TEST_P(ParallelCoderDamagedFile, gives_its_first_bad_strip_status_for_every_thread_count) {
    const ImageInfo info = info_of(GetParam(), 600, 1000);
    const Bytes samples = test::generate_image(ImageKind::photo_like, 600, 1000, info.channels, 9);
    const Bytes good = encode_one_thread(info, samples);
    const std::vector<size_t> strip = strip_payloads(good);
    // The damages index strips up to number 4, so the count is pinned before any of them runs.
    ASSERT_EQ(strip.size(), 5u);
    // Measured in the undamaged file, so it stays right after a damage has rewritten a length
    // field in its copy.
    const auto strip_length = [&](int s) { return size_t(load_le32(&good[strip[s] - 4])); };
    // Sets the top bit of the strip's first little-endian word. That word is a chunk header, so
    // the fault shows as soon as the strip's decoding starts.
    const auto reserved_bit = [&](Bytes& f, int s) { f[strip[s] + 3] |= 0x80; };
    const auto garbage = [&](Bytes& f, int s) {
        // Overwrites 64 bytes from the middle of the payload on, which needs a payload of at least
        // about 128 bytes. The pattern is fixed (0, 37, 74 and so on, modulo 256), so the damage
        // is the same in each run.
        for (size_t i = 0; i < 64; ++i) f[strip[s] + strip_length(s) / 2 + i] = uint8_t(i * 37);
    };
    struct Damage {
        const char* name;
        std::function<void(Bytes&)> apply;
        Status expected;  // ok: whatever one thread says, as long as it is not ok
    };
    // Garbage has no pinned status, because which rule it breaks depends on the bytes it lands on.
    // Cutting at strip[3] - 2 keeps two of the four length bytes. The offsets all come from the
    // good file.
    const Damage damages[] = {
        {"reserved bit in strip 2", [&](Bytes& f) { reserved_bit(f, 2); },
         Status::bad_chunk_header},
        {"garbage in strip 2", [&](Bytes& f) { garbage(f, 2); }, Status::ok},
        {"garbage in strip 1, reserved bit in strip 3",
         [&](Bytes& f) {
             garbage(f, 1);
             reserved_bit(f, 3);
         },
         Status::ok},
        {"reserved bit in strip 3, cut in strip 4",
         [&](Bytes& f) {
             // The cut shows from the lengths alone, before any strip is decoded, yet strip 3's
             // own fault comes first in the file and must win.
             reserved_bit(f, 3);
             f.resize(strip[4] + 10);
         },
         Status::bad_chunk_header},
        {"strip 2 one byte longer",
         [&](Bytes& f) {
             // The length grows by one and a zero byte is put in at the payload's end, so the
             // later strips still line up. The only fault left is a strip longer than its chunks.
             store_le32(&f[strip[2] - 4], uint32_t(strip_length(2) + 1));
             f.insert(f.begin() + long(strip[2] + strip_length(2)), 0);
         },
         Status::bad_strip_length},
        {"cut in strip 3", [&](Bytes& f) { f.resize(strip[3] + 100); }, Status::truncated_file},
        {"cut in the length field of strip 3", [&](Bytes& f) { f.resize(strip[3] - 2); },
         Status::truncated_file},
        {"a byte after the last strip", [&](Bytes& f) { f.push_back(0); }, Status::trailing_bytes},
    };
    // Finds what garbage in strip 1 alone gives, for the comparison at the end of the test.
    Bytes only_strip_1 = good;
    garbage(only_strip_1, 1);
    Bytes ignored;
    const Status strip_1_status = decode_with(only_strip_1, 1, ignored);
    ASSERT_NE(strip_1_status, Status::ok);

    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        Bytes f = good;
        damage.apply(f);
        Bytes out;
        const Status one = decode_with(f, 1, out);
        // Where a status is named, one thread must give exactly that. Otherwise any failure will
        // do, and it becomes the standard for the other counts.
        if (damage.expected != Status::ok) {
            EXPECT_EQ(one, damage.expected);
        }
        EXPECT_NE(one, Status::ok);
        for (unsigned threads : THREAD_COUNTS) {
            EXPECT_EQ(decode_with(f, threads, out), one) << threads;
            EXPECT_EQ(decode_streamed(f, threads, out), one) << threads;
            EXPECT_EQ(decode_into_buffer(f, threads, out), one) << threads;
        }
    }
    // The table's entry for this pair of faults only shows that the thread counts agree. This
    // compares with the status of strip 1 damaged alone, so agreeing on strip 3's fault would not
    // pass.
    Bytes both = good;
    garbage(both, 1);
    reserved_bit(both, 3);
    for (unsigned threads : THREAD_COUNTS)
        EXPECT_EQ(decode_with(both, threads, ignored), strip_1_status);
}

// Damage a layout 2 file's structure cannot show (the first sample of a tile
// one higher decodes to another image), and damage to its checksum.
TEST(ParallelCoder, layout_2_refuses_samples_other_than_its_checksum_on_every_path) {
    const ImageInfo info = info_of(1, 600, 1000);
    Bytes samples = test::generate_image(ImageKind::photo_like, 600, 1000, 1, 9);
    // Halved samples are at most 127, so raising one by 1 cannot wrap around.
    for (uint8_t& s : samples) s /= 2;  // room for one more in every sample
    const Bytes good = encode_one_thread(info, samples, LAYOUT_2);
    Bytes back;
    ASSERT_EQ(decode_with(good, 1, back), Status::ok);
    ASSERT_TRUE(back == samples);
    FileHeader header;
    size_t needed = 0;
    // A layout 2 header varies in length, so the start of the strips is taken from header.bytes
    // and not from a constant.
    ASSERT_EQ(read_any_file_header(good.data(), good.size(), header, needed), Status::ok);
    std::vector<size_t> strip;
    // Strict, unlike the walk for layout 1, because four checksum bytes follow the last strip and
    // must not be read as a length.
    for (size_t pos = header.bytes; pos + 4 < good.size(); pos += 4 + load_le32(&good[pos]))
        strip.push_back(pos + 4);
    ASSERT_EQ(strip.size(), 5u);
    const size_t trailer = good.size() - TRAILER_BYTES;
    // The trailer is the Adler-32 of the raw samples, stored little-endian. It does not cover the
    // file's own bytes.
    ASSERT_EQ(load_le32(&good[trailer]),
              adler32_update(ADLER_START, samples.data(), samples.size()));
    struct Damage {
        const char* name;
        std::function<void(Bytes&)> apply;
        Status expected;
    };
    // The first entry adds 2 to the value that starts at bit 8 of the strip's first word, which is
    // 512 to the whole word. All lengths stay right, so only the checksum can refuse it. Losing
    // one checksum byte or all four counts as truncation.
    const Damage damages[] = {
        {"a first sample one higher in strip 2",
         [&](Bytes& f) { store_le32(&f[strip[2]], load_le32(&f[strip[2]]) + (2u << 8)); },
         Status::bad_checksum},
        {"a checksum bit flipped", [&](Bytes& f) { f[trailer + 1] ^= 0x10; }, Status::bad_checksum},
        {"the checksum cut short", [&](Bytes& f) { f.pop_back(); }, Status::truncated_file},
        {"no checksum", [&](Bytes& f) { f.resize(trailer); }, Status::truncated_file},
        {"a byte after the checksum", [&](Bytes& f) { f.push_back(0); }, Status::trailing_bytes},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        Bytes f = good;
        damage.apply(f);
        // Unlike in the layout 1 test, the status is named for every damage, so each path is held
        // to it directly.
        for (unsigned threads : THREAD_COUNTS) {
            EXPECT_EQ(decode_with(f, threads, back), damage.expected) << threads;
            EXPECT_EQ(decode_streamed(f, threads, back), damage.expected) << threads;
            EXPECT_EQ(decode_into_buffer(f, threads, back), damage.expected) << threads;
        }
    }
}

// An icon of a few grainy rectangles on a transparent ground: long runs of
// zero residuals in every plane, between short runs of other symbols.
Bytes sparse_icon(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed) {
    std::mt19937 random(seed);
    // Zero in every channel is the transparent ground, and what no box covers stays so.
    Bytes samples(size_t(width) * height * channels, 0);
    for (int box = 0; box < 6; ++box) {
        const uint32_t x0 = uint32_t(random() % width), y0 = uint32_t(random() % height);
        // Always at least x0 + 1 and at most the width, so no box is empty or runs over the edge.
        // With a width of 40 a box is 1 to 21 pixels wide.
        const uint32_t x1 = std::min(width, x0 + 1 + uint32_t(random() % (width / 2 + 1)));
        const uint32_t y1 = std::min(height, y0 + 1 + uint32_t(random() % (height / 2 + 1)));
        uint8_t colour[4];
        // All four values are drawn whatever the channel count, and pixels use the first
        // `channels` of them.
        for (uint8_t& c : colour) c = uint8_t(random());
        // Later boxes paint over earlier ones. The grain adds 0 to 7 and may wrap: 252 + 7 is
        // stored as 3.
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                for (uint32_t c = 0; c < channels; ++c)
                    samples[(size_t(y) * width + x) * channels + c] =
                        uint8_t(colour[c] + random() % 8);
    }
    return samples;
}

TEST(ParallelCoder, layout_2_zero_runs_shrink_sparse_images_alike_at_every_thread_count) {
    for (uint32_t channels = 1; channels <= 4; ++channels) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const ImageInfo info = info_of(channels, 611, 430);
        const Bytes samples = sparse_icon(611, 430, channels, channels);
        const Bytes layout_1 = encode_one_thread(info, samples, LAYOUT_1);
        const Bytes reference = encode_one_thread(info, samples, LAYOUT_2);
        // Layout 2 must come out smaller although it also carries a checksum, so the gain has to
        // outweigh that.
        EXPECT_LT(reference.size(), layout_1.size());
        // Each tile is what the encoder writes, zero-run chunks included.
        DecodeOptions canonical;
        // The stricter decode also refuses tiles that are valid but not what the encoder would
        // write, so the encoder's choice of chunks is checked here and not only the samples.
        canonical.canonical = true;
        Bytes checked;
        ImageInfo read;
        EXPECT_EQ(decode_image(reference.data(), reference.size(), read, checked, canonical),
                  Status::ok);
        for (unsigned threads : THREAD_COUNTS) {
            Bytes file;
            ASSERT_EQ(encode_image(info, samples.data(), samples.size(), file,
                                   EncodeOptions{threads, LAYOUT_2}),
                      Status::ok);
            EXPECT_TRUE(file == reference) << threads;
            Bytes back;
            ASSERT_EQ(decode_with(reference, threads, back), Status::ok);
            EXPECT_TRUE(back == samples);
            ASSERT_EQ(decode_streamed(reference, threads, back), Status::ok);
            EXPECT_TRUE(back == samples);
            ASSERT_EQ(decode_into_buffer(reference, threads, back), Status::ok);
            EXPECT_TRUE(back == samples);
        }
    }
}

// Every bit of a small layout 2 file with zero-run chunks flipped in turn:
// refused with the same status on every path, or decoded to the same image.
// Its top rows are a ramp, whose residuals are zeros in pixels that repeat
// none before them, so that copies leave the zero runs there.
TEST(ParallelCoder, layout_2_no_flipped_bit_gives_another_image) {
    // Small on purpose: each bit of the file costs at least one whole decode.
    const ImageInfo info = info_of(4, 40, 24);
    Bytes samples = sparse_icon(40, 24, 4, 9);
    // The ramp replaces the icon in the first ten rows. Its largest value is 39 * 5 + 9 + 3 = 207,
    // so it never wraps and the steps stay even.
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            for (uint32_t c = 0; c < 4; ++c) samples[(y * 40 + x) * 4 + c] = uint8_t(x * 5 + y + c);
    const Bytes good = encode_one_thread(info, samples, LAYOUT_2);
    // Guards the fixture: if an encoder change left no zero-run chunk in this file, the loop below
    // would still pass but no longer test them.
    bool zero_runs = false;
    const auto on_chunk = [&](const ChunkPlace& c) {
        zero_runs |= chunk_stream_mode(c.header) == STREAM_ZERO_RUNS;
    };
    ImageInfo walked;
    // The callback for strips does nothing, as only chunk headers matter here. The walk must reach
    // the end, or a zero-run chunk could go unseen.
    ASSERT_EQ(
        walk_chunks(
            good.data(), good.size(), walked, [](uint32_t, size_t, uint32_t, size_t) {}, on_chunk),
        WalkStop::end);
    ASSERT_TRUE(zero_runs) << "the fixture has no zero-run chunk";
    // Covers the header, the length fields and the checksum as well as the chunks. Each flip
    // starts from a fresh copy, so just one bit is ever wrong.
    for (size_t at = 0; at < good.size(); ++at)
        for (uint32_t bit = 0; bit < 8; ++bit) {
            Bytes f = good;
            f[at] ^= uint8_t(1u << bit);
            Bytes back;
            const Status one = decode_with(f, 1, back);
            // A flip may go unnoticed only if the image is unchanged. Such a flip is not tried on
            // the other paths; a refused one must get the same status there.
            if (one == Status::ok) {
                ASSERT_TRUE(back == samples) << "byte " << at << " bit " << bit;
                continue;
            }
            ASSERT_EQ(decode_streamed(f, 2, back), one) << "byte " << at << " bit " << bit;
            ASSERT_EQ(decode_into_buffer(f, 3, back), one) << "byte " << at << " bit " << bit;
        }
}

// Metadata blocks are skipped by every reader, in memory and in a stream.
TEST(ParallelCoder, layout_2_metadata_blocks_are_read_past_on_every_path) {
    const ImageInfo info = info_of(4, 48, 30);
    const Bytes samples = test::generate_image(ImageKind::photo_like, 48, 30, 4, 5);
    const Bytes plain = encode_one_thread(info, samples, LAYOUT_2);
    FileHeader header;
    size_t needed = 0;
    ASSERT_EQ(read_any_file_header(plain.data(), plain.size(), header, needed), Status::ok);
    // Saved before the header is edited, because it marks where the strips start in the plain
    // file.
    const size_t plain_header = header.bytes;
    header.block_bytes[METADATA_ICC] = 5000;
    header.block_bytes[METADATA_XMP] = 3;
    uint8_t fields[MAX_LAYOUT_2_FIXED_BYTES];
    // Writes only the fixed fields, which now announce two blocks of 5000 and 3 bytes. The
    // returned length cuts the scratch array to what was written.
    Bytes tagged(fields, fields + write_any_file_header(header, fields));
    // The blocks' 5003 bytes are filler, so a reader that tried to parse them as strips would
    // fail.
    tagged.resize(tagged.size() + 5003, 0x5A);
    // The strips and the checksum are taken over as they are. The checksum covers the samples
    // alone, so the added blocks do not change it.
    tagged.insert(tagged.end(), plain.begin() + long(plain_header), plain.end());
    for (unsigned threads : {1u, 3u}) {
        Bytes back;
        ASSERT_EQ(decode_with(tagged, threads, back), Status::ok);
        EXPECT_TRUE(back == samples);
        ASSERT_EQ(decode_streamed(tagged, threads, back), Status::ok);
        EXPECT_TRUE(back == samples);
        // The small pieces make the source cross the 5000-byte block in many steps before it
        // reaches the strips.
        DribblingSource in(tagged, 5);
        ImageInfo read;
        ASSERT_EQ(read_stream_header(in, read), Status::ok);
        CollectingSink out;
        ASSERT_EQ(decode_stream(in, read, out, DecodeOptions{threads}), Status::ok);
        EXPECT_TRUE(out.bytes == samples);
    }
    // 2000 bytes end inside the first block, so the file is cut before any strip. Both paths must
    // call that truncation.
    Bytes cut(tagged.begin(), tagged.begin() + 2000);
    Bytes back;
    EXPECT_EQ(decode_with(cut, 1, back), Status::truncated_file);
    EXPECT_EQ(decode_streamed(cut, 1, back), Status::truncated_file);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ParallelCoderDamagedFile, ::testing::Values(2u, 3u, 4u),
                         [](const auto& param) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ. This gives 2_channels, 3_channels and 4_channels.
                             return std::to_string(param.param) + "_channels";
                         });

TEST(ParallelCoder, a_file_too_short_for_the_image_it_claims_is_refused_before_any_output) {
    // The largest colour image, its first strip record empty or claiming
    // more than the file holds; a tall gray one whose 327 records are all empty.
    Bytes tiny(FILE_HEADER_BYTES + 4, 0);
    // Copied by length because the header is binary: the gray one below has a zero byte inside it,
    // where a string copy would stop. The last four bytes are width and height, here 65535 each.
    std::memcpy(tiny.data(), "TOVRA 0.7.2P6\xff\xff\xff\xff", FILE_HEADER_BYTES);
    Bytes claims_more = tiny;
    store_le32(&claims_more[FILE_HEADER_BYTES], 0xFFFFFFFFu);
    // Exactly 327 length fields of zero and nothing else, 1308 bytes after the header. Every strip
    // is present but none holds a tile.
    Bytes empty_strips(FILE_HEADER_BYTES + 4 * 327, 0);
    std::memcpy(empty_strips.data(), "TOVRA 0.7.2P5\x09\x00\xff\xff", FILE_HEADER_BYTES);
    const std::pair<const Bytes*, Status> cases[] = {{&tiny, Status::truncated_file},
                                                     {&claims_more, Status::strip_too_long},
                                                     {&empty_strips, Status::truncated_file}};
    for (const auto& [file, expected] : cases) {
        for (unsigned threads : {1u, 8u}) {
            Bytes samples;
            EXPECT_EQ(decode_with(*file, threads, samples), expected);
            // Checks capacity and not size, since even a reservation would be too much: the colour
            // image claims 65535 * 65535 * 3 bytes, nearly 13 GB, from a file of a few bytes.
            EXPECT_EQ(samples.capacity(), 0u) << "output reserved for data the file lacks";
        }
    }
}

TEST(ParallelCoder, a_session_decodes_one_file_after_another_as_fresh_calls_do) {
    DecodeSession session;
    const ImageInfo small = test::image_info(false, 40, 30);
    const ImageInfo large = test::image_info(true, 700, 500);
    const Bytes small_samples = test::generate_image(ImageKind::noise, 40, 30, 1, 1);
    const Bytes large_samples = test::generate_image(ImageKind::photo_like, 700, 500, 3, 1);
    const Bytes small_file = encode_one_thread(small, small_samples);
    const Bytes large_file = encode_one_thread(large, large_samples);
    Bytes damaged = large_file;
    // Past the header and the first length field, the fourth payload byte holds the top bit of the
    // first chunk word.
    damaged[FILE_HEADER_BYTES + 4 + 3] |= 0x80;
    // One session goes from one thread to four and back. In each round the small gray file follows
    // a failed decode of a large colour one, so state left by either would show in its samples.
    for (unsigned threads : {1u, 4u, 1u}) {
        ImageInfo info;
        Bytes out;
        EXPECT_EQ(decode_image(session, large_file.data(), large_file.size(), info, out,
                               DecodeOptions{threads}),
                  Status::ok);
        EXPECT_TRUE(out == large_samples);
        EXPECT_EQ(decode_image(session, damaged.data(), damaged.size(), info, out,
                               DecodeOptions{threads}),
                  Status::bad_chunk_header);
        EXPECT_EQ(decode_image(session, small_file.data(), small_file.size(), info, out,
                               DecodeOptions{threads}),
                  Status::ok);
        EXPECT_TRUE(out == small_samples);
    }
}

// The threads kept between calls: callers on several threads at once (one
// gets the kept threads, the others start their own), and a child made by
// fork, which has none of its parent's threads, code the same bytes.
TEST(ParallelCoder, kept_threads_serve_concurrent_callers_and_a_forked_child) {
    const ImageInfo info = test::image_info(true, 1013, 611);
    const Bytes samples = test::generate_image(ImageKind::photo_like, 1013, 611, 3, 5);
    const Bytes reference = encode_one_thread(info, samples);
    // Returns a bool instead of asserting, because it also runs on other threads and in a forked
    // child, whose only report is its exit code. The shared inputs are only read, and each call
    // has its own output buffers.
    const auto same_bytes_on_8_threads = [&] {
        Bytes file, back;
        const bool encoded = encode_image(info, samples.data(), samples.size(), file,
                                          EncodeOptions{8, LAYOUT_1}) == Status::ok;
        return encoded && file == reference && decode_with(file, 8, back) == Status::ok &&
               back == samples;
    };
    // Run once first, so that threads kept from this call can already exist when the callers
    // compete and when the process forks.
    ASSERT_TRUE(same_bytes_on_8_threads());
    bool same[4] = {};
    std::vector<std::thread> callers;
    // Each caller writes its own element of a plain array, so the writes do not race. It runs
    // twice, so that a second call follows while others may still be busy.
    for (bool& result : same)
        callers.emplace_back(
            [&] { result = same_bytes_on_8_threads() && same_bytes_on_8_threads(); });
    // The results may be read only after the join, which also ends the test's own threads before
    // the fork.
    for (std::thread& t : callers) t.join();
    for (bool result : same) EXPECT_TRUE(result);
#if defined(__unix__) && !defined(__SANITIZE_THREAD__)
    // (ThreadSanitizer stops a child of a threaded process that starts threads,
    // and qemu-user fails an assertion of its own when a threaded program forks.)
    if (test::tools_emulated()) return;
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    // _exit skips exit handlers and the flushing of buffers copied from the parent, so the child
    // does not print the parent's pending output again or carry on with the test run.
    if (child == 0) _exit(same_bytes_on_8_threads() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that crashed ends by a signal, so WIFEXITED is checked before the exit code is
    // trusted.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

TEST(ParallelCoder, stream_failures_reach_the_caller) {
    const ImageInfo info = test::image_info(true, 500, 700);
    const Bytes samples = test::generate_image(ImageKind::photo_like, 500, 700, 3, 4);
    const Bytes file = encode_one_thread(info, samples);
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        // The limit is half the finished file, so the sink refuses partway through the encoding
        // and not at the first write.
        CollectingSink full_disk(file.size() / 2);
        MemorySource in(samples.data(), samples.size());
        EXPECT_EQ(encode_stream(info, in, full_disk, EncodeOptions{threads}),
                  Status::output_write_failed);
        // One byte short, so the shortage shows only in the last row, after earlier rows have been
        // read in full.
        MemorySource short_input(samples.data(), samples.size() - 1);
        CollectingSink out;
        EXPECT_EQ(encode_stream(info, short_input, out, EncodeOptions{threads}),
                  Status::input_truncated);

        MemorySource compressed(file.data(), file.size());
        ImageInfo read;
        // The header has to be taken from the same source before decode_stream, which continues at
        // the first strip.
        ASSERT_EQ(read_stream_header(compressed, read), Status::ok);
        // Here the limit is half of the raw samples, because a decode writes samples and not file
        // bytes. The input is undamaged, so the sink is the only cause of failure.
        CollectingSink small_disk(samples.size() / 2);
        EXPECT_EQ(decode_stream(compressed, read, small_disk, DecodeOptions{threads}),
                  Status::output_write_failed);
    }
}

}  // namespace
}  // namespace tovra
