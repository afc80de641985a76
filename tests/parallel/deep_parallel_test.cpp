// Deep samples on several threads: the same file, the same samples and the
// same status for a damaged file as on one thread, on every path (in memory,
// into the caller's rows, streamed). The suite's name puts it among the
// threaded tests that `make test-tsan` runs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "collecting_sink.hpp"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

// The first test also turns on the canonical check at exactly 3 threads, so a list without 3 would
// silently drop that check.
constexpr unsigned THREAD_COUNTS[] = {1, 2, 3, 8};

using test::CollectingSink;

// Channels come first here but last in ImageInfo's initializer, as in the Shape table below.
// Fields not set here, maxval among them, keep their defaults.
ImageInfo deep_info(uint32_t channels, uint32_t w, uint32_t h, uint32_t bits) {
    ImageInfo info{w, h, channels};
    info.bits_per_sample = bits;
    return info;
}

// A smooth field with noise and a few flat and noisy patches, so that strips
// differ in length and tiles in colour mode, predictor and shift.
Words deep_samples(const ImageInfo& info, uint32_t seed) {
    // Gives 1023 for 10 bits and 65535 for 16. The unsigned 32-bit type leaves room for the maxval
    // + 1 used below.
    const uint32_t maxval = (1u << info.bits_per_sample) - 1;
    Words s(size_t(info.width) * info.height * info.channels);
    // The standard fixes the sequence of mt19937, and the values are reduced with % rather than a
    // library distribution, so a seed gives the same image on every platform.
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < info.height; ++y)
        for (uint32_t x = 0; x < info.width; ++x)
            for (uint32_t c = 0; c < info.channels; ++c) {
                // The noise can lift v past maxval: with 10 bits the ramp ends at 1022 and the
                // noise adds up to 31, giving 1053. The modulo at the store brings that back to
                // 29.
                uint32_t v = ((x * 37 + y * 11 + c * 5000) % maxval) + uint32_t(rng() % 32);
                if ((y / 150) % 3 == 1) v = maxval / 2 + c;                     // flat bands
                // This comes after the flat bands, so a patch overwrites a band where they cross.
                // The top left 90 x 130 pixels are a patch, so a tiny image such as 64 x 3 is
                // noise throughout.
                if ((x / 90 + y / 130) % 5 == 0) v = uint32_t(rng() % maxval);  // noisy patches
                s[(size_t(y) * info.width + x) * info.channels + c] = uint16_t(v % (maxval + 1));
            }
    return s;
}

// A view of the samples in the machine's own byte order, valid only while the vector lives and is
// not resized.
const uint8_t* bytes_of(const Words& w) {
    return reinterpret_cast<const uint8_t*>(w.data());
}

// What each path makes of a file at one thread count.
struct Decoded {
    Status memory = Status::ok, strided = Status::ok, streamed = Status::ok;
    Words samples, strided_samples;
    // Filled even when the streamed decode fails, so that the damage test can compare what was
    // given out before the failure.
    Bytes streamed_bytes;
};

// Three samples' worth, so each row of the padded buffer still starts at an even offset.
constexpr size_t STRIDE_GAP = 6;

// Runs the three decoders independently over the same file and keeps each status, so a failure on
// one path does not stop the others. Samples of a failed path mean nothing until its status has
// been checked.
Decoded decode_every_way(const Bytes& file, unsigned threads, bool canonical = false) {
    Decoded d;
    DecodeOptions options{threads};
    options.canonical = canonical;
    ImageInfo info;
    d.memory = decode_image(file.data(), file.size(), info, d.samples, options);
    // The row length and buffer size come from the header, so without a readable one there is no
    // buffer to decode into, and the status is set by hand below.
    if (read_info(file.data(), file.size(), info) == Status::ok) {
        const size_t row_bytes = size_t(info.width) * info.channels * 2;
        const size_t stride = row_bytes + STRIDE_GAP;
        // The last row has no gap after it: 333 x 257 gray has rows of 666 bytes at a stride of
        // 672, so 256 * 672 + 666 = 172698 bytes. The filler makes a row left unwritten differ
        // from nearly any image.
        Bytes rows((info.height - 1) * stride + row_bytes, 0xEE);
        d.strided =
            decode_image(file.data(), file.size(), info, rows.data(), stride, rows.size(), options);
        d.strided_samples.resize(size_t(info.width) * info.height * info.channels);
        // Drops the gaps so that the result compares directly with the image. The target pointer
        // counts 16-bit samples, hence row_bytes / 2, while the source counts bytes.
        for (uint32_t y = 0; y < info.height; ++y)
            std::memcpy(d.strided_samples.data() + size_t(y) * row_bytes / 2,
                        rows.data() + y * stride, row_bytes);
    } else {
        d.strided = Status::bad_file_header;
    }
    MemorySource in(file.data(), file.size());
    ImageInfo header;
    // The same source serves both calls: decode_stream goes on where the header ended. If the
    // header fails, its status stands and the sink stays empty.
    d.streamed = read_stream_header(in, header);
    CollectingSink out;
    if (d.streamed == Status::ok) d.streamed = decode_stream(in, header, out, options);
    d.streamed_bytes = out.bytes;
    return d;
}

struct Shape {
    const char* name;
    uint32_t channels, width, height, bits;
};

// One strip (wide enough that its tiles are shared among eight threads);
// many strips with a taller last one; strips narrower than a tile.
constexpr Shape SHAPES[] = {
    {"gray one strip", 1, 333, 257, 16},       {"gray+alpha one strip", 2, 401, 120, 12},
    {"colour one strip", 3, 217, 299, 10},     {"colour+alpha one strip", 4, 64, 3, 9},
    {"gray many strips", 1, 260, 2111, 16},    {"gray+alpha many strips", 2, 150, 1555, 14},
    {"colour many strips", 3, 203, 1301, 12},  {"colour+alpha many strips", 4, 203, 1301, 16},
    {"gray wide one strip", 1, 2400, 230, 16}, {"colour+alpha wide one strip", 4, 1100, 150, 12},
    {"gray one column", 1, 1, 1999, 11},       {"colour+alpha 1 x 1", 4, 1, 1, 16},
};

// The in-memory file from one thread is the reference. Each thread count must reproduce it in
// memory and streamed, and then decode it back to the image on all three paths.
TEST(ParallelCoderDeep, every_kind_and_shape_gives_one_file_and_its_samples_at_every_thread_count) {
    uint32_t seed = 1;
    for (const Shape& shape : SHAPES) {
        SCOPED_TRACE(shape.name);
        const ImageInfo info = deep_info(shape.channels, shape.width, shape.height, shape.bits);
        const Words image = deep_samples(info, seed++);
        Bytes reference;
        ASSERT_EQ(encode_image(info, image.data(), image.size(), reference, EncodeOptions{1}),
                  Status::ok);
        for (unsigned threads : THREAD_COUNTS) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            Bytes file;
            ASSERT_EQ(encode_image(info, image.data(), image.size(), file, EncodeOptions{threads}),
                      Status::ok);
            EXPECT_EQ(file, reference);
            // The source counts bytes, two for each sample, while encode_image above takes a count
            // of samples.
            MemorySource samples(bytes_of(image), image.size() * 2);
            CollectingSink streamed;
            ASSERT_EQ(encode_stream(info, samples, streamed, EncodeOptions{threads}), Status::ok);
            EXPECT_EQ(streamed.bytes, reference);

            // Decodes the reference, not the file just made, so a fault in encoding does not blur
            // what the decoders show. Only the run with 3 threads asks for the canonical check.
            const Decoded d = decode_every_way(reference, threads, threads == 3);
            ASSERT_EQ(d.memory, Status::ok);
            ASSERT_EQ(d.strided, Status::ok);
            ASSERT_EQ(d.streamed, Status::ok);
            EXPECT_EQ(d.samples, image);
            EXPECT_EQ(d.strided_samples, image);
            // The size must be settled first, because memcmp would read past the end of a shorter
            // output.
            ASSERT_EQ(d.streamed_bytes.size(), image.size() * 2);
            EXPECT_EQ(std::memcmp(d.streamed_bytes.data(), image.data(), image.size() * 2), 0);
        }
    }
}

// Where each strip record starts in a file (its length field).
std::vector<size_t> strip_offsets(const Bytes& file) {
    MemorySource in(file.data(), file.size());
    ImageInfo info;
    // This overload also hands back the header's bytes, whose count is where the first strip
    // record starts.
    Bytes header;
    EXPECT_EQ(read_stream_header(in, info, header), Status::ok);
    std::vector<size_t> offsets;
    // The comparison is strict because the file ends in a four-byte checksum: in a file of 1000
    // bytes the last strip ends at 996, and 996 + 4 < 1000 stops the walk there.
    for (size_t pos = header.size(); pos + 4 < file.size();) {
        offsets.push_back(pos);
        uint32_t length = 0;
        // The length is little-endian, so the bytes are taken from the highest down: 34 12 00 00
        // gives 0x1234.
        for (int i = 3; i >= 0; --i) length = length << 8 | file[pos + i];
        pos += 4 + length;
    }
    return offsets;
}

// Rewrites only the length field at a strip's offset. The payload keeps its size, so a reader that
// believes the new length looks for the next record in the wrong place.
void set_length(Bytes& file, size_t at, uint32_t length) {
    for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(length >> (8 * i));
}

uint32_t length_at(const Bytes& file, size_t at) {
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | file[at + i];
    return length;
}

struct Damage {
    const char* name;
    // The offsets are those of the undamaged file. They hold for the copy because no damage
    // inserts bytes ahead of a strip it then touches.
    std::function<void(Bytes&, const std::vector<size_t>&)> apply;
};

// Each damage touches a middle strip, or two strips with different faults,
// where a decode taking strips out of order would report the later one.
TEST(ParallelCoderDeep, a_damaged_file_gives_its_first_bad_strip_status_at_every_thread_count) {
    // The size is chosen to give ten strips, so that the damages, which reach up to strip 7, leave
    // good strips on both sides. The assertion on the count guards those indices.
    const ImageInfo info = deep_info(3, 203, 1901, 16);
    const Words image = deep_samples(info, 7);
    Bytes file;
    ASSERT_EQ(encode_image(info, image.data(), image.size(), file), Status::ok);
    const std::vector<size_t> strips = strip_offsets(file);
    ASSERT_EQ(strips.size(), 10u);
    const auto flip_in = [](Bytes& f, size_t strip_at) {
        // Changes the byte halfway through the payload, four bytes past the length field: with a
        // length of 1000 that is byte 504 of the record. The length is read from the damaged copy,
        // so it must still be intact here.
        f[strip_at + 4 + length_at(f, strip_at) / 2] ^= 0x5A;
    };
    // Offset 7 in a record is the fourth payload byte, the top of the first little-endian word. A
    // cut at s[4] + 100 leaves 96 payload bytes, and one at s[6] + 4 leaves a length with nothing
    // behind it.
    const Damage damages[] = {
        {"a payload byte", [&](Bytes& f, const auto& s) { flip_in(f, s[4]); }},
        {"a strip's first chunk word", [&](Bytes& f, const auto& s) { f[s[4] + 7] ^= 0xFF; }},
        {"a length one short",
         [&](Bytes& f, const auto& s) { set_length(f, s[4], length_at(f, s[4]) - 1); }},
        {"a length far too long",
         [&](Bytes& f, const auto& s) { set_length(f, s[4], 0xFFFFFFF0u); }},
        {"the file cut in a strip", [&](Bytes& f, const auto& s) { f.resize(s[4] + 100); }},
        {"the file cut after a length field", [&](Bytes& f, const auto& s) { f.resize(s[6] + 4); }},
        {"the checksum", [&](Bytes& f, const auto&) { f.back() ^= 1; }},
        {"a byte after the checksum", [&](Bytes& f, const auto&) { f.push_back(0); }},
        {"a bad strip before a strip too long",
         [&](Bytes& f, const auto& s) {
             // A reader that walks the length fields ahead of decoding meets this fault first, yet
             // strip 2 comes earlier in the file.
             set_length(f, s[7], 0xFFFFFFF0u);
             flip_in(f, s[2]);
         }},
        {"a strip too long before a bad strip",
         [&](Bytes& f, const auto& s) {
             flip_in(f, s[7]);
             // One byte too long makes the next record start a byte late, so the good strips after
             // this one can no longer be found where they are.
             set_length(f, s[2], length_at(f, s[2]) + 1);
         }},
        {"two bad strips",
         [&](Bytes& f, const auto& s) {
             // Strip 6 is damaged at its very start and strip 1 only halfway in, so a thread on
             // strip 6 can meet its fault first.
             f[s[6] + 7] ^= 0xFF;
             flip_in(f, s[1]);
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        // A fresh copy for each damage keeps the faults apart and the strip offsets right.
        Bytes damaged(file);
        damage.apply(damaged, strips);
        const Decoded one = decode_every_way(damaged, 1);
        EXPECT_NE(one.memory, Status::ok);
        EXPECT_EQ(one.strided, one.memory);
        // The streamed status is not compared with the one from memory. It only has to be a
        // failure, and the same one at every thread count.
        EXPECT_NE(one.streamed, Status::ok);
        for (unsigned threads : THREAD_COUNTS) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            const Decoded d = decode_every_way(damaged, threads, false);
            EXPECT_EQ(d.memory, one.memory) << status_message(d.memory);
            EXPECT_EQ(d.strided, one.strided);
            EXPECT_EQ(d.streamed, one.streamed) << status_message(d.streamed);
            // A stream gives out the strips before the first bad one, no more.
            EXPECT_EQ(d.streamed_bytes, one.streamed_bytes);
        }
    }
}

// Encoding stops at the first strip that fails, in file order: a sample above
// maxval, the input running short, the output refusing bytes. What reached
// the sink is the same at every thread count.
TEST(ParallelCoderDeep, encode_failures_are_the_first_strips_at_every_thread_count) {
    ImageInfo info = deep_info(4, 211, 1701, 12);
    // Below the 4095 that 12 bits can hold, so values from 4001 to 4095 fit the depth and are
    // still invalid.
    info.maxval = 4000;
    Words image = deep_samples(info, 3);
    // The generator fills the full 12 bits, so its values are folded into 0 to 4000: 4095 becomes
    // 94.
    for (uint16_t& v : image) v = uint16_t(v % 4001);
    Bytes file;
    ASSERT_EQ(encode_image(info, image.data(), image.size(), file), Status::ok);
    Words too_high(image);
    // Row 1100, pixel 17, third channel, with the smallest value that is too high. The second bad
    // sample has the largest that 12 bits hold.
    too_high[(size_t(info.width) * 1100 + 17) * 4 + 2] = 4001;  // in strip 5
    too_high[(size_t(info.width) * 1500 + 3) * 4 + 0] = 4095;   // and strip 7

    struct Run {
        Status status;
        Bytes written;
    };
    // Each run gets its own source and sink. The sink's bytes are kept whatever the status, to
    // show how far the output got.
    const auto stream = [&](const Words& samples, size_t input_bytes, size_t sink_limit,
                            unsigned threads) {
        MemorySource in(bytes_of(samples), input_bytes);
        CollectingSink out(sink_limit);
        const Status s = encode_stream(info, in, out, EncodeOptions{threads});
        return Run{s, out.bytes};
    };
    const size_t all = image.size() * 2;
    struct Case {
        const char* name;
        const Words* samples;
        size_t input_bytes, sink_limit;
        Status expected;
    };
    // Cutting the input by one byte leaves half of the last sample. A third of the input is
    // exactly 567 of the 1701 rows. SIZE_MAX stands for a sink without a limit.
    const Case cases[] = {
        {"a sample above maxval", &too_high, all, SIZE_MAX, Status::invalid_image},
        {"the input short by a byte", &image, all - 1, SIZE_MAX, Status::input_truncated},
        {"the input cut in strip 3", &image, all / 3, SIZE_MAX, Status::input_truncated},
        {"the output full halfway", &image, all, file.size() / 2, Status::output_write_failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run one = stream(*c.samples, c.input_bytes, c.sink_limit, 1);
        EXPECT_EQ(one.status, c.expected);
        for (unsigned threads : THREAD_COUNTS) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            const Run run = stream(*c.samples, c.input_bytes, c.sink_limit, threads);
            EXPECT_EQ(run.status, c.expected);
            EXPECT_EQ(run.written, one.written);
            // Compares pointers to pick out the first case, the one repeated in memory. There a
            // failure must leave the output empty, whereas a sink keeps the bytes it already took.
            if (c.samples == &too_high) {
                Bytes out;
                EXPECT_EQ(encode_image(info, too_high.data(), too_high.size(), out,
                                       EncodeOptions{threads}),
                          Status::invalid_image);
                EXPECT_TRUE(out.empty());
            }
        }
    }
}

}  // namespace
}  // namespace tovra
