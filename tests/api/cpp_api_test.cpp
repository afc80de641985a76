// The C++ entry points as a caller sees them: the pixel limit, decoding into
// the caller's own buffer with a row stride, overlapping buffers, the encode
// bound and the thread cap (the streaming forms and the session are held
// against the in-memory ones in tests/parallel).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "format/format.hpp"
#include "image_samples.hpp"
#include "parallel/thread_limit.hpp"
#include "test_support.hpp"
#include "tovra/tovra.h"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

using test::Bytes;
using test::ImageKind;

// A function that returns a value cannot hold gtest's fatal assertions, hence EXPECT_EQ: a failed
// encode marks the test as failed and the caller goes on with whatever `file` then holds.
Bytes encode(const ImageInfo& info, const Bytes& samples) {
    Bytes file;
    EXPECT_EQ(encode_image(info, samples.data(), samples.size(), file), Status::ok);
    return file;
}

// Accepts every write and appends it, so `bytes` holds the output in order however the decoder
// splits it, and stays empty only if no byte was ever handed over.
class CollectingSink final : public ByteSink {
  public:
    Status write(const uint8_t* src, size_t n) override {
        bytes.insert(bytes.end(), src, src + n);
        return Status::ok;
    }
    Bytes bytes;
};

// Output buffers are filled with this value before a decode. One written byte may happen to equal
// it, so the checks look at whole buffers or whole gaps and not at a single byte.
constexpr uint8_t UNTOUCHED = 0xA5;

// Each decode entry point, run on `file` with a pixel limit; `wrote` tells
// whether it put any byte into the caller's output.
struct LimitedDecode {
    const char* name;
    // Sets `wrote` afresh on each call, so a caller need not clear it between runs but must read
    // it before the next one.
    std::function<Status(const Bytes& file, uint64_t max_pixels, bool& wrote)> run;
};

const LimitedDecode LIMITED_DECODES[] = {
    {"decode_image into a vector",
     [](const Bytes& file, uint64_t max_pixels, bool& wrote) {
         ImageInfo info;
         Bytes samples;
         const Status s =
             decode_image(file.data(), file.size(), info, samples, DecodeOptions{4, max_pixels});
         // The capacity and not the size: a vector that was grown and then cleared again has size
         // 0 but keeps its storage, and a refused image must not have cost an allocation either.
         wrote = samples.capacity() != 0;
         return s;
     }},
    {"decode_image into a buffer",
     [](const Bytes& file, uint64_t max_pixels, bool& wrote) {
         ImageInfo info;
         // 1 << 20 is 1048576 bytes, above the 451 * 300 * 3 = 405900 the test image needs, so a
         // lack of room can never be the reason for a refusal here.
         Bytes samples(1 << 20, UNTOUCHED);
         // Stride 0 asks for rows packed without gaps.
         const Status s = decode_image(file.data(), file.size(), info, samples.data(), 0,
                                       samples.size(), DecodeOptions{4, max_pixels});
         wrote = samples != Bytes(1 << 20, UNTOUCHED);
         return s;
     }},
    {"decode_stream",
     [](const Bytes& file, uint64_t max_pixels, bool& wrote) {
         MemorySource in(file.data(), file.size());
         ImageInfo info;
         CollectingSink out;
         // The header and the samples are read by two calls on the same source, the second
         // starting where the first stopped. Whichever call refuses first gives the status, and
         // after a failed header decode_stream is not called at all.
         Status s = read_stream_header(in, info);
         if (s == Status::ok) s = decode_stream(in, info, out, DecodeOptions{4, max_pixels});
         wrote = !out.bytes.empty();
         return s;
     }},
    {"tovra_decode_with_options",
     [](const Bytes& file, uint64_t max_pixels, bool& wrote) {
         tovra_info info{};
         Bytes samples(1 << 20, UNTOUCHED);
         const tovra_decode_options options{4, max_pixels, 0};
         const int code = tovra_decode_with_options(file.data(), file.size(), &info, samples.data(),
                                                    samples.size(), &options);
         wrote = samples != Bytes(1 << 20, UNTOUCHED);
         // The C codes are the numeric values of Status, which this cast relies on; a code that
         // differed would fail the comparison in the test.
         return static_cast<Status>(code);
     }},
};

TEST(PixelLimit, every_decode_refuses_an_image_above_the_limit_before_writing_anything) {
    const ImageInfo info = test::image_info(true, 451, 300);
    const Bytes file = encode(info, test::generate_image(ImageKind::photo_like, 451, 300, 3, 2));
    // The limit counts pixels, not samples or bytes: 451 * 300 = 135300, although the image has
    // three channels. It is inclusive, so 135299 refuses the image and 135300 lets it through.
    const uint64_t pixels = 451 * 300;
    for (const LimitedDecode& decode : LIMITED_DECODES) {
        SCOPED_TRACE(decode.name);
        bool wrote = false;
        EXPECT_EQ(decode.run(file, pixels - 1, wrote), Status::limit_exceeded);
        EXPECT_FALSE(wrote);
        EXPECT_EQ(decode.run(file, pixels, wrote), Status::ok);
        EXPECT_EQ(decode.run(file, 0, wrote), Status::ok) << "0 is no limit";
    }
}

// A 21-byte file that claims a 65535 x 65535 colour image: the limit is the
// answer, not the truncation found later.
TEST(PixelLimit, a_huge_claimed_image_is_refused_from_its_header) {
    // A header of 17 bytes and four zero bytes, far too few for any image of the claimed size.
    Bytes file(FILE_HEADER_BYTES + 4, 0);
    write_file_header(ImageInfo{65535, 65535, 3}, file.data());
    ImageInfo info;
    Bytes samples;
    // 65535 * 65535 is 4294836225 pixels against a limit of 1 << 24 = 16777216.
    EXPECT_EQ(decode_image(file.data(), file.size(), info, samples, DecodeOptions{1, 1u << 24}),
              Status::limit_exceeded);
    // The header's fields are filled in even on this refusal, so a caller can tell how large the
    // refused image claims to be.
    EXPECT_EQ(info.width, 65535u);
    // Room for the claimed samples would be 4294836225 * 3 bytes, so the limit has to be applied
    // before the output vector is sized.
    EXPECT_EQ(samples.capacity(), 0u);
}

TEST(StridedDecode, rows_land_at_the_stride_and_the_bytes_between_them_are_kept) {
    const struct {
        bool colour;
        uint32_t width, height;
        // Bytes between the end of one row and the start of the next.
        size_t padding;
        unsigned threads;
    } cases[] = {
        {false, 9, 9, 0, 1},      {false, 301, 199, 3, 1}, {true, 451, 300, 1, 1},
        {true, 1013, 611, 64, 4},  // several strips and tiles on several threads
        {false, 1013, 811, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " padding " +
                     std::to_string(c.padding));
        const ImageInfo info = test::image_info(c.colour, c.width, c.height);
        const Bytes image =
            test::generate_image(ImageKind::photo_like, c.width, c.height, info.channels, 7);
        const Bytes file = encode(info, image);
        const size_t row = size_t(c.width) * info.channels;
        const size_t stride = row + c.padding;
        // The last row needs no padding after it, so the buffer ends with its last sample. For 301
        // x 199 gray with 3 bytes of padding the stride is 304 and the size 198 * 304 + 301 =
        // 60493; a decoder that asked for 199 full strides would refuse this buffer.
        Bytes buffer((c.height - 1) * stride + row, UNTOUCHED);
        ImageInfo got;
        // A case without padding passes stride 0 and not the row length, which puts the packed
        // form through the same row checks.
        ASSERT_EQ(
            decode_image(file.data(), file.size(), got, buffer.data(), c.padding == 0 ? 0 : stride,
                         buffer.size(), DecodeOptions{c.threads}),
            Status::ok);
        EXPECT_EQ(got.width, c.width);
        for (uint32_t y = 0; y < c.height; ++y) {
            // Fatal, so that a broken decode reports its first wrong row and not hundreds of them.
            ASSERT_EQ(std::memcmp(buffer.data() + y * stride, image.data() + y * row, row), 0)
                << "row " << y;
            // The last row has no gap behind it; looking for one would run past the end of the
            // buffer. With padding 0 the range is empty and all_of is true.
            if (y + 1 < c.height) {
                ASSERT_TRUE(std::all_of(buffer.begin() + long(y * stride + row),
                                        buffer.begin() + long((y + 1) * stride),
                                        [](uint8_t b) { return b == UNTOUCHED; }))
                    << "gap after row " << y;
            }
        }
    }
}

TEST(StridedDecode, a_short_buffer_a_short_stride_or_no_buffer_is_refused_before_decoding) {
    const ImageInfo info = test::image_info(false, 100, 50);
    const Bytes file = encode(info, test::generate_image(ImageKind::noise, 100, 50, 1, 3));
    // 49 rows at a stride of 120 and a last row of 100 samples: 5980 bytes, the least that holds
    // the image at that stride.
    const size_t needed = 49 * 120 + 100;
    const struct {
        const char* name;
        size_t stride, capacity;
        bool null_buffer;
        Status expected;
    } cases[] = {
        {"exact room", 120, needed, false, Status::ok},
        {"one byte short", 120, needed - 1, false, Status::output_too_small},
        {"stride below a row", 99, needed, false, Status::output_too_small},
        {"tight, one byte short", 0, 100 * 50 - 1, false, Status::output_too_small},
        {"stride overflowing size_t", SIZE_MAX / 2, needed, false, Status::output_too_small},
        {"no buffer", 120, needed, true, Status::invalid_argument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer has all 5980 bytes in every case; only the capacity told to the decoder
        // changes. If a capacity one byte short were wrongly accepted, the write would land in
        // real memory and show in the comparison below.
        Bytes buffer(needed, UNTOUCHED);
        ImageInfo got;
        // The case without a buffer still passes a sufficient stride and capacity, so the null
        // pointer alone must lead to invalid_argument.
        EXPECT_EQ(decode_image(file.data(), file.size(), got,
                               c.null_buffer ? nullptr : buffer.data(), c.stride, c.capacity),
                  c.expected);
        if (c.expected != Status::ok) {
            EXPECT_EQ(buffer, Bytes(needed, UNTOUCHED));
        }
    }
}

// Input and output in one allocation: overlapping by a byte is refused, lying
// side by side is not.
TEST(OverlappingBuffers, are_refused_with_invalid_argument_and_neighbours_are_not) {
    const ImageInfo info = test::image_info(true, 64, 40);
    const Bytes image = test::generate_image(ImageKind::photo_like, 64, 40, 3, 4);
    const size_t image_bytes = image.size();
    const Bytes file = encode(info, image);
    const size_t bound = encode_bound(info);
    for (bool overlapping : {true, false}) {
        SCOPED_TRACE(overlapping ? "overlapping by one byte" : "side by side");
        const size_t shift = overlapping ? 1 : 0;
        // Large enough for both uses in turn: samples followed by the encode bound, then a file
        // followed by its samples.
        Bytes arena(image_bytes + bound + file.size() + image_bytes);

        // Encoding: the file written where the samples end.
        uint8_t* samples = arena.data();
        std::copy(image.begin(), image.end(), samples);
        // With a shift of 1 the output begins on the last byte of the samples; with 0 it begins on
        // the byte right after them, which must be allowed.
        uint8_t* out = samples + image_bytes - shift;
        size_t size = 0;
        const tovra_info c_info{info.width, info.height, info.channels};
        EXPECT_EQ(tovra_encode(&c_info, samples, image_bytes, out, bound, &size, 1),
                  overlapping ? TOVRA_INVALID_ARGUMENT : TOVRA_OK);

        // Decoding: the samples written where the file ends.
        uint8_t* data = arena.data();
        // Overwrites what the encoding left at the start of the arena, so the decode does not
        // depend on the call before it.
        std::copy(file.begin(), file.end(), data);
        uint8_t* back = data + file.size() - shift;
        tovra_info c_got{};
        EXPECT_EQ(tovra_decode(data, file.size(), &c_got, back, image_bytes, 1),
                  overlapping ? TOVRA_INVALID_ARGUMENT : TOVRA_OK);
        // The overlapping output starts on the file's last byte, so the file is copied in again
        // and the C++ call is judged on an intact input whatever the C call did.
        std::copy(file.begin(), file.end(), data);
        ImageInfo got;
        EXPECT_EQ(decode_image(data, file.size(), got, back, 0, image_bytes),
                  overlapping ? Status::invalid_argument : Status::ok);
    }
    // The vector forms: samples inside the output vector, a file inside the samples vector.
    Bytes out(image);
    // Growing or refilling the output vector would destroy the samples while they are still to be
    // read, so input from inside that vector has to be refused before the vector is touched.
    EXPECT_EQ(encode_image(info, out.data(), out.size(), out), Status::invalid_argument);
    Bytes samples(file);
    ImageInfo got;
    EXPECT_EQ(decode_image(samples.data(), samples.size(), got, samples), Status::invalid_argument);
}

// In either layout; the C bound is layout 1's, the layout tovra_encode writes.
TEST(EncodeBound, holds_the_worst_images_and_is_zero_for_what_the_format_cannot_hold) {
    for (uint32_t layout : {1u, 2u}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        EncodeOptions options;
        options.layout = layout;
        for (const ImageInfo& info :
             {test::image_info(false, 9, 9), test::image_info(true, 401, 203),
              test::image_info(false, 1013, 211)}) {
            // Noise leaves the coder almost nothing to shorten, which brings the file as near to
            // the bound as a sample image can.
            const Bytes noise =
                test::generate_image(ImageKind::noise, info.width, info.height, info.channels, 9);
            Bytes file;
            ASSERT_EQ(encode_image(info, noise.data(), noise.size(), file, options), Status::ok);
            EXPECT_GE(encode_bound(info, options), file.size());
        }
        // One field at a time is out of range: a width of 0, a height one above 65535, five
        // channels. A caller has to test for 0 before using the result as a buffer size.
        EXPECT_EQ(encode_bound(ImageInfo{0, 100, 1}, options), 0u);
        EXPECT_EQ(encode_bound(ImageInfo{100, 65536, 3}, options), 0u);
        EXPECT_EQ(encode_bound(ImageInfo{100, 100, 5}, options), 0u);
    }
    EncodeOptions layout_1;
    layout_1.layout = 1;
    // The samples alone would be 12884508675 bytes, more than 32 bits can count, so a 32-bit step
    // in only one of the two functions would show here.
    EXPECT_EQ(encode_bound(ImageInfo{65535, 65535, 3}, layout_1),
              tovra_encode_bound(65535, 65535, 3));
}

// Reads that cross the end are cut short there and every later one gets
// nothing, with remaining() counting down to 0: what decode_stream relies on
// to tell a truncated file from trailing bytes.
TEST(MemorySource, hands_out_its_bytes_in_order_and_reads_short_only_at_the_end) {
    const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemorySource source(bytes, sizeof bytes);
    // Each row gives the bytes asked for, the bytes expected and what is then left. The fourth
    // read asks for 3 after 0 + 4 + 5 = 9 bytes are gone and gets the single one left; the fifth
    // gets none.
    const struct {
        size_t asked, got;
        uint64_t left;
    } reads[] = {{0, 0, 10}, {4, 4, 6}, {5, 5, 1}, {3, 1, 0}, {2, 0, 0}};
    size_t handed = 0;
    for (const auto& r : reads) {
        uint8_t out[8] = {};
        // A value that no read returns, so a read that hands out nothing must still set `got` to
        // 0.
        size_t got = 99;
        // Reaching the end is not an error: the status stays ok and only `got` being less than
        // what was asked tells of it.
        EXPECT_EQ(source.read(out, r.asked, got), Status::ok);
        // Fatal because the next lines use `got` as a length into `out` and `bytes`.
        ASSERT_EQ(got, r.got);
        EXPECT_EQ(Bytes(out, out + got), Bytes(bytes + handed, bytes + handed + got));
        handed += got;
        EXPECT_EQ(source.remaining(), r.left);
    }
}

// The version is written once, in CMakeLists.txt's project(); a value typed
// anywhere else by hand drifts from it at the next release.
TEST(Version, is_the_one_in_the_project_declaration) {
    // Read from the source tree when the test runs, so the tree the test was built from must still
    // be there.
    const Bytes cmake = test::read_file(std::string(TOVRA_SOURCE_DIR) + "/CMakeLists.txt");
    const std::string text(cmake.begin(), cmake.end());
    const std::string key = "project(tovra VERSION ";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    // Takes the text from behind the key to the next space. The declaration must therefore keep a
    // space after the version; a closing parenthesis directly behind it would be taken as part of
    // the version.
    const std::string declared =
        text.substr(at + key.size(), text.find(' ', at + key.size()) - at - key.size());
    EXPECT_EQ(version(), declared);
    EXPECT_STREQ(tovra_version(), version());
}

#if defined(__linux__)
// The cap follows the affinity of the calling thread, set here on a thread of
// the test's own so that nothing else is confined.
TEST(ThreadLimit, requests_are_capped_at_the_processors_the_caller_may_run_on) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    // Picks up to two processors from those the process already has, since a container or a
    // taskset may leave out processor 0. With a single one the loop below runs once.
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    for (size_t count = 1; count <= cpus.size(); ++count) {
        unsigned capped_huge = 0, capped_all = 0, one = 0;
        // On Linux the affinity set with pid 0 belongs to the calling thread, so it ends with this
        // one and later tests keep all their processors.
        std::thread confined([&] {
            cpu_set_t few;
            CPU_ZERO(&few);
            for (size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &few);
            // Leaves the three results at 0, so a refused affinity call fails the expectations
            // below and does not pass unnoticed.
            if (sched_setaffinity(0, sizeof few, &few) != 0) return;
            capped_huge = usable_threads(1000000);
            capped_all = usable_threads(0);
            one = usable_threads(1);
        });
        confined.join();
        EXPECT_EQ(capped_huge, count);
        // Asking for 0 also takes the quota into account, while the huge request above is held to
        // the affinity alone. With two processors and a quota of 1, usable_threads(0) is 1 but
        // usable_threads(1000000) is 2; a quota of 0 means there is none.
        EXPECT_EQ(capped_all,
                  quota_threads() != 0 && quota_threads() < count ? quota_threads() : count);
        EXPECT_EQ(one, 1u);
    }
    EXPECT_GE(machine_threads(), 1u);
}
#endif

}  // namespace
}  // namespace tovra
