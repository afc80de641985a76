// The chunks fuzz target's mutator: a valid file parsed and written out again
// is the same file, and a mutation of a field or a payload leaves every
// length in agreement with the layout, so the decoder reads past the framing.
#include "../../fuzz/file_mutator.hpp"

#include <gtest/gtest.h>

#include "image_samples.hpp"
#include "test_support.hpp"

// libFuzzer's byte mutations as the mutator calls them: here one byte
// changed and one added, so that every size around the range must follow.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size) {
    if (size > 0) data[size / 2] ^= 0x5A;
    if (size == max_size) return size;
    data[size] = 0xA5;
    return size + 1;
}

namespace tovra {
namespace {

using test::Bytes;
using test::ImageKind;

std::vector<Bytes> sample_files() {
    struct Case {
        uint32_t channels;
        ImageKind kind;
        uint32_t width, height;
    };
    // Byte and word streams, stored and single-symbol chunks, two tiles, two
    // strips; alpha chunks, and planes of no symbol (1 x 1) or one.
    const Case cases[] = {
        {1, ImageKind::photo_like, 23, 11},      {1, ImageKind::constant, 9, 9},
        {1, ImageKind::noise, 301, 9},           {3, ImageKind::photo_like, 40, 30},
        {3, ImageKind::colour_extremes, 31, 17}, {3, ImageKind::gradient, 12, 301},
        {2, ImageKind::photo_like, 30, 20},      {4, ImageKind::noise, 12, 301},
        {4, ImageKind::colour_extremes, 1, 1},   {2, ImageKind::checkerboard, 2, 1}};
    std::vector<Bytes> files;
    for (const Case& c : cases) {
        const ImageInfo info{c.width, c.height, c.channels};
        const Bytes samples = test::generate_image(c.kind, c.width, c.height, info.channels, 3);
        Bytes file;
        EXPECT_EQ(encode_image(info, samples.data(), samples.size(), file), Status::ok);
        files.push_back(file);
    }
    // Layout 2, with a copy block in each of its tiles.
    const ImageInfo sheet{64, 40, 4};
    Bytes samples(size_t(64) * 40 * 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t x = i / 4 % 64, y = i / 4 / 64;
        samples[i] = uint8_t((x / 2 % 16) * 37 + (y % 8) * 91 + i % 4);
    }
    EncodeOptions layout_2;
    layout_2.layout = LAYOUT_2;
    Bytes file;
    EXPECT_EQ(encode_image(sheet, samples.data(), samples.size(), file, layout_2), Status::ok);
    files.push_back(file);
    return files;
}

// Every chunk the layout asks for is there and nothing else is.
bool fully_framed(const Bytes& file) {
    fuzz::ParsedFile parsed;
    FileHeader header;
    size_t needed = 0;
    if (!fuzz::parse_file(file.data(), file.size(), parsed) ||
        read_any_file_header(file.data(), file.size(), header, needed) != Status::ok)
        return false;
    const ImageInfo& info = header.info;
    const size_t chunks = size_t(split_extent(info.width).count) * info.channels;
    const size_t trailer = header.layout == LAYOUT_2 ? TRAILER_BYTES : 0;
    if (parsed.strips.size() != split_extent(info.height).count || parsed.rest.size() != trailer)
        return false;
    for (const fuzz::Strip& strip : parsed.strips) {
        size_t planes = 0;
        // A palette tile's head and index chunk stand for its channels' chunks.
        for (const fuzz::Chunk& chunk : strip.chunks)
            planes += chunk.copy_block ? 0 : chunk.header == PALETTE_MARKER ? info.channels - 1 : 1;
        if (planes != chunks || !strip.rest.empty()) return false;
    }
    return true;
}

TEST(FileMutator, a_valid_file_parses_into_all_its_chunks_and_is_written_back_unchanged) {
    size_t copy_blocks = 0;
    for (const Bytes& file : sample_files()) {
        EXPECT_TRUE(fully_framed(file));
        fuzz::ParsedFile parsed;
        ASSERT_TRUE(fuzz::parse_file(file.data(), file.size(), parsed));
        EXPECT_TRUE(fuzz::serialise(parsed) == file);
        for (const fuzz::Strip& strip : parsed.strips)
            for (const fuzz::Chunk& chunk : strip.chunks) copy_blocks += chunk.copy_block;
    }
    EXPECT_GT(copy_blocks, 0u) << "no file with a copy block";
}

TEST(FileMutator, mutations_of_fields_and_payloads_keep_the_lengths_in_agreement) {
    using fuzz::Mutation;
    const std::vector<Bytes> files = sample_files();
    size_t changed = 0, tried = 0;
    for (uint32_t seed = 0; seed < 4000; ++seed) {
        const Bytes& file = files[seed % files.size()];
        std::minstd_rand rng(seed);
        fuzz::ParsedFile parsed;
        ASSERT_TRUE(fuzz::parse_file(file.data(), file.size(), parsed));
        const Mutation m = fuzz::mutate_structure(parsed, rng);
        const Bytes out = fuzz::serialise(parsed);
        if (m == Mutation::image_header || m == Mutation::strip_end) continue;
        // A header field set to the one invalid stream mode ends the layout there.
        bool invalid_mode = false;
        for (const fuzz::Strip& strip : parsed.strips)
            for (const fuzz::Chunk& chunk : strip.chunks)
                invalid_mode =
                    invalid_mode ||
                    (chunk.copy_block ? chunk_stream_mode(chunk.header) != STREAM_COPIES
                                      : chunk_stream_mode(chunk.header) > STREAM_ENTROPY);
        if (invalid_mode) continue;
        EXPECT_TRUE(fully_framed(out)) << "seed " << seed << " mutation " << int(m);
        if (file.size() < 64) continue;
        ++tried;
        changed += out != file;
    }
    EXPECT_GT(tried, 2000u);
    EXPECT_GT(changed, tried * 9 / 10);
}

// Layout 2 files with cheap tables: zero-run chunks (T and S as varints),
// compact count headers and lowered table logs parse, are written back
// unchanged, and keep their framing when T, a table field or a payload is
// mutated.
TEST(FileMutator, cheap_table_and_zero_run_chunks_keep_their_framing_under_mutation) {
    EncodeOptions layout_2;
    layout_2.layout = LAYOUT_2;
    std::vector<Bytes> files;
    for (const uint32_t channels : {1u, 4u}) {
        const ImageInfo info{48, 210, channels};
        Bytes samples(size_t(48) * 210 * channels);
        for (size_t i = 0; i < samples.size(); ++i) {
            const size_t x = i / channels % 48, y = i / channels / 48;
            samples[i] = uint8_t((x * x + y) % 13 == 0 ? 200 + i % 7 : (x / 16) * 20);
        }
        Bytes file;
        ASSERT_EQ(encode_image(info, samples.data(), samples.size(), file, layout_2), Status::ok);
        files.push_back(file);
    }
    size_t zero_run_chunks = 0;
    for (const Bytes& file : files) {
        fuzz::ParsedFile parsed;
        ASSERT_TRUE(fuzz::parse_file(file.data(), file.size(), parsed));
        EXPECT_TRUE(fuzz::serialise(parsed) == file);
        for (const fuzz::Strip& strip : parsed.strips)
            for (const fuzz::Chunk& chunk : strip.chunks)
                zero_run_chunks += chunk_stream_mode(chunk.header) == STREAM_ZERO_RUNS;
    }
    EXPECT_GT(zero_run_chunks, 0u) << "no zero-run chunk to mutate";
    for (uint32_t seed = 0; seed < 2000; ++seed) {
        const Bytes& file = files[seed % files.size()];
        std::minstd_rand rng(seed);
        fuzz::ParsedFile parsed;
        ASSERT_TRUE(fuzz::parse_file(file.data(), file.size(), parsed));
        const fuzz::Mutation m = fuzz::mutate_structure(parsed, rng);
        if (m == fuzz::Mutation::image_header || m == fuzz::Mutation::strip_end) continue;
        bool invalid_mode = false;
        for (const fuzz::Strip& strip : parsed.strips)
            for (const fuzz::Chunk& chunk : strip.chunks)
                invalid_mode |= !chunk.copy_block && chunk.header != PALETTE_MARKER &&
                                chunk_stream_mode(chunk.header) > STREAM_ZERO_RUNS;
        if (invalid_mode) continue;
        EXPECT_TRUE(fully_framed(fuzz::serialise(parsed))) << "seed " << seed;
    }
}

// Files of deep samples: parsed into their strips and written back, and
// every mutation keeps the strip records framed up to the checksum, most of
// them changing the file; the decoder refuses or decodes each, never more.
TEST(FileMutator, deep_sample_files_keep_their_strips_framed_under_mutation) {
    std::vector<Bytes> files;
    for (const uint32_t channels : {1u, 3u, 4u}) {
        ImageInfo info{41, 333, channels};
        info.bits_per_sample = 12;
        std::vector<uint16_t> samples(size_t(41) * 333 * channels);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t((i * 7 + i / 41) % 4096);
        Bytes file;
        ASSERT_EQ(encode_image(info, samples.data(), samples.size(), file), Status::ok);
        fuzz::DeepFile parsed;
        ASSERT_TRUE(fuzz::parse_deep_file(file.data(), file.size(), parsed));
        EXPECT_EQ(parsed.strips.size(), 2u);
        EXPECT_EQ(parsed.trailer.size(), 4u);
        EXPECT_TRUE(fuzz::serialise(parsed) == file);
        files.push_back(file);
    }
    size_t changed = 0;
    for (uint32_t seed = 0; seed < 600; ++seed) {
        const Bytes& file = files[seed % files.size()];
        std::minstd_rand rng(seed);
        fuzz::DeepFile parsed;
        ASSERT_TRUE(fuzz::parse_deep_file(file.data(), file.size(), parsed));
        ASSERT_TRUE(fuzz::mutate_deep_file(parsed, rng));
        const Bytes out = fuzz::serialise(parsed);
        changed += out != file;
        fuzz::DeepFile again;
        EXPECT_TRUE(fuzz::parse_deep_file(out.data(), out.size(), again) || out[17] != file[17] ||
                    out[18] != file[18])
            << "seed " << seed;
        ImageInfo info;
        std::vector<uint16_t> back;
        const Status s = decode_image(out.data(), out.size(), info, back);
        if (s == Status::ok) {
            EXPECT_EQ(back.size(), size_t(info.width) * info.height * info.channels);
        }
    }
    EXPECT_GT(changed, 500u);
}

}  // namespace
}  // namespace tovra
