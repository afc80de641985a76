// Deep samples (9..16 bits) through the public interface: every kind and
// size round-trips on every path with the same bytes, low zero bits cost
// nothing, and damaged files are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tovra/tovra.hpp"

namespace tovra {
namespace {

// Checks the deep codec with synthetic images that depend only on kind, size, maxval and seed.
// deep_image makes the interleaved samples and deep_info the matching description. The in-memory
// encoder then makes a file that serves as the reference for strided and streamed decoding and for
// the streamed encoder. The damage tests start from such a valid file and change bytes of it, so a
// refusal can only come from the change. The tests share no state, and each can run alone.
enum class DeepKind { smooth, noise, extremes, flat };

// Smooth: a CT-like field with noise; extremes: 0 and maxval side by side
// in every channel (colour differences at +-maxval, residuals near 2^18).
std::vector<uint16_t> deep_image(DeepKind kind, uint32_t w, uint32_t h, uint32_t channels,
                                 uint32_t maxval, uint32_t seed) {
    std::vector<uint16_t> s(size_t(w) * h * channels);
    // The standard fixes the output of mt19937, and plain remainders are taken instead of a
    // library distribution, whose results may differ between platforms. The draws follow row,
    // column, channel order, so reordering the loops changes the images.
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < channels; ++c) {
                uint32_t v = 0;
                switch (kind) {
                    case DeepKind::smooth: {
                        // The field stays within 0.1 and 0.9 of maxval, and c shifts its phase by
                        // one radian a channel, so the channels are alike but not equal.
                        const double field =
                            0.5 + 0.4 * std::sin(x * 0.03 + c) * std::cos(y * 0.02);
                        // The noise adds at most 63. For maxval 4095 the peak is 3685 + 63 = 3748,
                        // while a maxval of 300 could reach 270 + 63 = 333 and would need the
                        // clamp below.
                        v = uint32_t(field * maxval) + uint32_t(rng() % 64);
                        break;
                    }
                    case DeepKind::noise:
                        // The + 1 lets maxval itself occur; in 32 bits 65535 + 1 does not wrap to
                        // a zero divisor.
                        v = uint32_t(rng() % (maxval + 1));
                        break;
                    case DeepKind::extremes:
                        // A step of one in x, y or c changes the parity, so neighbours in every
                        // direction lie at opposite ends of the range.
                        v = ((x + y + c) % 2 == 0) ? maxval : 0;
                        break;
                    case DeepKind::flat:
                        v = maxval / 3;
                        break;
                }
                s[(size_t(y) * w + x) * channels + c] = uint16_t(v > maxval ? maxval : v);
            }
    return s;
}

// A maxval of 0 is passed on as it is and stands for the full range of the bits, so 16 bits with 0
// reads back from the file as 65535.
ImageInfo deep_info(uint32_t w, uint32_t h, uint32_t channels, uint32_t bits, uint32_t maxval) {
    ImageInfo info{w, h, channels};
    info.bits_per_sample = bits;
    info.maxval = maxval;
    return info;
}

// Appends and never fails, so an error from a streamed call comes from the codec. Nothing clears
// the bytes, hence a new sink for each stream.
struct VectorSink final : ByteSink {
    std::vector<uint8_t> bytes;
    Status write(const uint8_t* src, size_t n) override {
        bytes.insert(bytes.end(), src, src + n);
        return Status::ok;
    }
};

struct RoundTripCase {
    uint32_t w, h, channels, bits, maxval;
    DeepKind kind;
};

TEST(DeepSamples, EveryKindAndSizeRoundTripsOnEveryPathWithTheSameBytes) {
    // A non-zero maxval must come with the fewest bits that hold it, or the encoder refuses the
    // case: 300 goes with 9 bits, 1000 with 10, 40000 with 16.
    const RoundTripCase cases[] = {
        {1, 1, 1, 16, 65535, DeepKind::noise},      {1, 1, 4, 9, 300, DeepKind::noise},
        {7, 1, 3, 12, 4095, DeepKind::smooth},      {1, 9, 2, 16, 0, DeepKind::extremes},
        {13, 9, 1, 10, 1000, DeepKind::smooth},     {64, 48, 3, 16, 65535, DeepKind::extremes},
        {64, 48, 4, 16, 40000, DeepKind::noise},    {201, 301, 1, 12, 4095, DeepKind::smooth},
        {450, 210, 3, 14, 16383, DeepKind::smooth}, {30, 30, 4, 16, 65535, DeepKind::flat},
        {40, 20, 2, 11, 2047, DeepKind::smooth},    {1, 9, 2, 16, 0, DeepKind::flat},
        {201, 301, 1, 12, 4095, DeepKind::flat},    {450, 210, 3, 9, 300, DeepKind::flat},
        {203, 7, 2, 16, 65535, DeepKind::flat},
    };
    uint32_t seed = 1;
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.channels << " bits "
                                        << c.bits << " maxval " << c.maxval);
        const ImageInfo info = deep_info(c.w, c.h, c.channels, c.bits, c.maxval);
        // Resolves 0 as the codec does, for making the samples and for the comparison with the
        // header, which gives the resolved value.
        const uint32_t maxval = c.maxval != 0 ? c.maxval : (1u << c.bits) - 1;
        const std::vector<uint16_t> image =
            deep_image(c.kind, c.w, c.h, c.channels, maxval, seed++);
        std::vector<uint8_t> file;
        ASSERT_EQ(encode_image(info, image.data(), image.size(), file), Status::ok);
        EXPECT_LE(file.size(), encode_bound(info));

        ImageInfo read;
        ASSERT_EQ(read_info(file.data(), file.size(), read), Status::ok);
        EXPECT_EQ(read.bits_per_sample, c.bits);
        EXPECT_EQ(read.maxval, maxval);

        std::vector<uint16_t> back;
        ASSERT_EQ(decode_image(file.data(), file.size(), read, back), Status::ok);
        EXPECT_EQ(back, image);

        // Into the caller's rows, two bytes apart from each other.
        const size_t row_bytes = size_t(c.w) * c.channels * 2;
        // The stride leaves six bytes after each row but the last, which ends the buffer. For
        // 13x9x1 that is 8 * 32 + 26 = 282 bytes, so a decoder that asked for a full last stride
        // would fail here.
        std::vector<uint8_t> strided((c.h - 1) * (row_bytes + 6) + row_bytes, 0xEE);
        ASSERT_EQ(decode_image(file.data(), file.size(), read, strided.data(), row_bytes + 6,
                               strided.size()),
                  Status::ok);
        // The two offsets differ in unit: the strided buffer is counted in bytes, the image in
        // 16-bit samples.
        for (uint32_t y = 0; y < c.h; ++y)
            ASSERT_EQ(std::memcmp(strided.data() + y * (row_bytes + 6),
                                  image.data() + size_t(y) * c.w * c.channels, row_bytes),
                      0);

        // Streamed, both ways, the same bytes and samples.
        MemorySource samples(reinterpret_cast<const uint8_t*>(image.data()), image.size() * 2);
        VectorSink streamed;
        ASSERT_EQ(encode_stream(info, samples, streamed, EncodeOptions{4}), Status::ok);
        EXPECT_EQ(streamed.bytes, file);
        MemorySource in(file.data(), file.size());
        ImageInfo header;
        // The header must be read first: decode_stream takes it as an argument and goes on from
        // where this call left the source.
        ASSERT_EQ(read_stream_header(in, header), Status::ok);
        VectorSink decoded;
        ASSERT_EQ(decode_stream(in, header, decoded, DecodeOptions{3}), Status::ok);
        // Checked before the comparison, which takes its length from the decoded bytes: a short
        // output would pass on its prefix, and a long one would read past the image.
        ASSERT_EQ(decoded.bytes.size(), image.size() * 2);
        EXPECT_EQ(std::memcmp(decoded.bytes.data(), image.data(), decoded.bytes.size()), 0);
    }
}

// 12-bit values stored in the top of 16 bits lose their four zero bits tile
// by tile: the file is as long as that of the same values unshifted.
TEST(DeepSamples, LowZeroBitsCostNothing) {
    for (uint32_t channels : {1u, 3u, 4u}) {
        const std::vector<uint16_t> plain =
            deep_image(DeepKind::smooth, 260, 230, channels, 4095, 5);
        std::vector<uint16_t> shifted(plain);
        // The largest value still fits: 4095 << 4 is 65520.
        for (uint16_t& v : shifted) v = uint16_t(v << 4);
        std::vector<uint8_t> a, b;
        // Both files are described as 16 bits with full range, so the descriptions cannot account
        // for a difference in length.
        ASSERT_EQ(encode_image(deep_info(260, 230, channels, 16, 0), plain.data(), plain.size(), a),
                  Status::ok);
        ASSERT_EQ(
            encode_image(deep_info(260, 230, channels, 16, 0), shifted.data(), shifted.size(), b),
            Status::ok);
        // Only the lengths can agree. The files decode to different samples, so their bytes must
        // differ somewhere.
        EXPECT_EQ(a.size(), b.size()) << channels << " channels";
        std::vector<uint16_t> back;
        ImageInfo info;
        ASSERT_EQ(decode_image(b.data(), b.size(), info, back), Status::ok);
        EXPECT_EQ(back, shifted);
    }
}

TEST(DeepSamples, DescriptionsAndSamplesOutsideTheirRangeAreRefused) {
    // 1001 fits in 10 bits, whose limit is 1023, so the first call below can be refused only by
    // comparing samples with maxval 1000.
    const std::vector<uint16_t> image(16 * 16, 1001);
    std::vector<uint8_t> out;
    EXPECT_EQ(encode_image(deep_info(16, 16, 1, 10, 1000), image.data(), image.size(), out),
              Status::invalid_image);  // a sample above maxval
    EXPECT_EQ(encode_image(deep_info(16, 16, 1, 17, 0), image.data(), image.size(), out),
              Status::invalid_image);
    EXPECT_EQ(encode_image(deep_info(16, 16, 1, 7, 0), image.data(), image.size(), out),
              Status::invalid_image);
    EXPECT_EQ(encode_image(deep_info(16, 16, 1, 12, 1000), image.data(), image.size(), out),
              Status::invalid_image);  // 1000 needs 10 bits, not 12
    // The description is valid here and asks for 256 samples; one is missing, which has a status
    // of its own.
    EXPECT_EQ(encode_image(deep_info(16, 16, 1, 16, 0), image.data(), image.size() - 1, out),
              Status::input_truncated);
    // The bound is a size and has no status to return, so 0 marks a description that cannot be
    // encoded.
    EXPECT_EQ(encode_bound(deep_info(16, 16, 1, 17, 0)), 0u);
}

// Every cut and every flipped byte of a small file is refused with a status,
// on the in-memory and the streamed path alike: the checksum catches what
// the fields do not.
TEST(DeepSamples, DamagedFilesAreRefusedOnEveryPath) {
    for (const DeepKind kind : {DeepKind::smooth, DeepKind::flat}) {
        SCOPED_TRACE(kind == DeepKind::flat ? "flat" : "smooth");
        const ImageInfo info = deep_info(23, 17, 4, 12, 4095);
        const std::vector<uint16_t> image = deep_image(kind, 23, 17, 4, 4095, 9);
        std::vector<uint8_t> file;
        ASSERT_EQ(encode_image(info, image.data(), image.size(), file), Status::ok);
        // True only when both paths fail. The sink may have received samples before the streamed
        // error, so the status alone decides.
        auto refused = [](const std::vector<uint8_t>& bytes) {
            ImageInfo read;
            std::vector<uint8_t> back;
            const Status memory = decode_image(bytes.data(), bytes.size(), read, back);
            MemorySource in(bytes.data(), bytes.size());
            VectorSink sink;
            Status streamed = read_stream_header(in, read);
            // Runs only after a good header; otherwise the header's own error stands as the
            // streamed result.
            if (streamed == Status::ok) streamed = decode_stream(in, read, sink);
            return memory != Status::ok && streamed != Status::ok;
        };
        // Starts with the empty file and stops one byte short of the whole, which would decode.
        for (size_t cut = 0; cut < file.size(); ++cut)
            EXPECT_TRUE(refused(std::vector<uint8_t>(file.begin(), file.begin() + cut))) << cut;
        std::vector<uint8_t> longer(file);
        longer.push_back(0);
        EXPECT_TRUE(refused(longer));
        // The checksum covers the samples: a maxval (bytes 17 and 18) damaged
        // into another that the samples respect gives the same samples back.
        for (size_t at = 0; at < file.size(); ++at)
            for (uint32_t flip : {0x01u, 0x80u}) {
                std::vector<uint8_t> damaged(file);
                damaged[at] = uint8_t(damaged[at] ^ flip);
                // These samples stay at or below 3748, so a maxval damaged from 4095 to 4094, say,
                // still admits them all. Success is therefore allowed here, but only with
                // unchanged samples.
                if (at == 17 || at == 18) {
                    ImageInfo read;
                    std::vector<uint16_t> back;
                    const Status s = decode_image(damaged.data(), damaged.size(), read, back);
                    EXPECT_TRUE(s != Status::ok || back == image) << "byte " << at;
                    continue;
                }
                EXPECT_TRUE(refused(damaged)) << "byte " << at << " flip " << int(flip);
            }
    }
}

// A flat plane's first sample raised past maxval (its chunk word holds
// it at bits 11..29, zigzagged): bad_sample on both paths, as for any plane.
TEST(DeepSamples, FlatPlaneWithItsFirstSampleOutOfRangeIsABadSample) {
    // The samples equal maxval, so one step up is already out of range, and 1002 still fits in 10
    // bits. Being odd, 1001 has no low zero bits to remove, which the search for shift 0 relies
    // on.
    const ImageInfo info = deep_info(40, 30, 1, 10, 1001);
    const std::vector<uint16_t> image(40 * 30, 1001);
    std::vector<uint8_t> file;
    ASSERT_EQ(encode_image(info, image.data(), image.size(), file), Status::ok);
    size_t word_at = 0;
    // Tries every byte offset, as the word need not be aligned. Offset 0 doubles as not found,
    // which works because the file begins with its header.
    for (size_t at = 0; at + 4 <= file.size() && word_at == 0; ++at) {
        const uint32_t word = uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 |
                              uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 3]) << 24;
        // The mask ignores the low five bits and requires bits 5..10 and 30..31 to be zero. 1001
        // zigzags to 2002, and 2002 << 11 is 0x3E9000.
        if ((word & 0xFFFFFFE0u) == (2002u << 11)) word_at = at;  // predictor 0, shift 0
    }
    // Without this stop, a failed search would let the edit below damage the file header instead.
    ASSERT_NE(word_at, 0u);
    // Byte 1 holds bits 8..15, so 0x10 is bit 12 of the word and adds 2 to the field that starts
    // at bit 11. The byte goes from 0x90 to 0xA0 without a carry.
    file[word_at + 1] = uint8_t(file[word_at + 1] + 0x10);  // zigzag 2004: 1002
    ImageInfo read;
    std::vector<uint16_t> back;
    EXPECT_EQ(decode_image(file.data(), file.size(), read, back), Status::bad_sample);
    MemorySource in(file.data(), file.size());
    VectorSink sink;
    // The header is untouched and must still be accepted, so the streamed error has to come from
    // decoding the plane.
    ASSERT_EQ(read_stream_header(in, read), Status::ok);
    EXPECT_EQ(decode_stream(in, read, sink), Status::bad_sample);
}

TEST(DeepSamples, EightBitCallsRefuseToDecodeDeepFilesAsWords) {
    const std::vector<uint8_t> gray(81, 7);
    std::vector<uint8_t> file;
    ASSERT_EQ(encode_image(ImageInfo{9, 9, 1}, gray.data(), gray.size(), file), Status::ok);
    ImageInfo info;
    std::vector<uint16_t> words;
    // An 8-bit file is not widened into 16-bit words. The description is filled in all the same,
    // so the caller can see the depth and choose the byte call.
    EXPECT_EQ(decode_image(file.data(), file.size(), info, words), Status::invalid_argument);
    EXPECT_EQ(info.bits_per_sample, 8u);
    EXPECT_EQ(info.maxval, 255u);
}

}  // namespace
}  // namespace tovra
