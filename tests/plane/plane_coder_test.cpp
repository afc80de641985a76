/*
 * Checks the plane coder at three levels. The first tests run the residual kernel directly and
 * compare its symbols with hand-worked values and with a plain recomputation from predict and
 * zigzag16. The next ones pass planes through encode_plane, then examine the returned header word,
 * the bytes appended to the strip and the symbols left in the workspace. Coding several planes in
 * one call is then held to the bytes of coding them singly. The last test encodes whole images and
 * walks both the result and a bundled file with the same chunk walker, comparing header fields
 * chunk by chunk.
 */
#include "plane/plane_coder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "format/file_header.hpp"
#include "plane/plane_fixtures.hpp"
#include "plane/residual_kernels.hpp"
#include "reference/reference.hpp"

namespace tovra {
namespace {

// Both arrays have room for the largest plane, so the kernel can write its w*h-1 symbols for
// whatever size a test picks. The bytes may be relied on only when fit_in_bytes is true.
struct Symbols {
    std::vector<uint16_t> words = std::vector<uint16_t>(MAX_PLANE_SYMBOLS);
    std::vector<uint8_t> bytes = std::vector<uint8_t>(MAX_PLANE_SYMBOLS);
    bool fit_in_bytes = false;
};

Symbols symbols_of(const Plane& plane, uint32_t width, uint32_t height, uint32_t kind) {
    Symbols s;
    s.fit_in_bytes = residual_kernels().residual_symbols(plane.data(), width, height, kind,
                                                         s.words.data(), s.bytes.data());
    return s;
}

// Runs encode_plane with a strip buffer of its own; returns the header word.
struct PlaneChunkRun {
    // Kept between calls, so a test can read the symbols of the last encoded plane from it, and
    // repeated calls show whether old contents leak into a new chunk.
    std::unique_ptr<PlaneWorkspace> ws = std::make_unique<PlaneWorkspace>();
    // Two bytes per cell cover a stored chunk of word symbols, and the extra 64 leave room for
    // what precedes them.
    std::vector<uint8_t> storage = std::vector<uint8_t>(2 * PLANE_CELLS + 64);
    StripBuffer strip;

    PlaneChunkRun() {
        // The strip only points into storage. Whoever resizes or reassigns storage must set bytes
        // and capacity again.
        strip.bytes = storage.data();
        strip.capacity = storage.size();
    }
    // The header comes in by value and encode_plane updates this copy, so the caller's word stays
    // as it was. Resetting the length puts the new chunk at the start of storage, where tests look
    // for its header.
    ChunkHeader encode(const Plane& plane, uint32_t width, uint32_t height, ChunkHeader header) {
        strip.length = 0;
        encode_plane(plane.data(), width, height, header, strip, *ws);
        return header;
    }
};

// x[0][c] = c (row-0 symbols 2), x[r][0] = -2r (column-0 symbols 3) and
// x[r][c] = 10r + c inside, so every interior symbol names its position.
Plane labelled_9x9() {
    Plane plane(PLANE_CELLS, 0);
    for (uint32_t c = 0; c < 9; ++c) at(plane, 0, c) = int16_t(c);
    // Starts at row 1 so that x[0][0] stays 0. Each step down column 0 is then -2, which zigzags
    // to 3, while each step of +1 along row 0 gives 2.
    for (uint32_t r = 1; r < 9; ++r) {
        at(plane, r, 0) = int16_t(-2 * int32_t(r));
        for (uint32_t c = 1; c < 9; ++c) at(plane, r, c) = int16_t(10 * r + c);
    }
    return plane;
}

TEST(MakeResidualSymbols, orders_row_0_then_column_0_then_the_interior_row_by_row) {
    const Symbols s = symbols_of(labelled_9x9(), 9, 9, PRED_ZERO);
    for (uint32_t t = 0; t < 8; ++t) EXPECT_EQ(s.words[t], 2) << t;   // row 0
    for (uint32_t t = 8; t < 16; ++t) EXPECT_EQ(s.words[t], 3) << t;  // column 0
    // A 9x9 plane has 8 + 8 border symbols, so the interior starts at 16 and each of its rows
    // takes 8. Position (4, 8) is therefore at 16 + 3*8 + 7 = 47, and (8, 8) at 79, the last of
    // 80.
    const struct {
        uint32_t index, r, c;
    } interior[] = {{16, 1, 1}, {23, 1, 8}, {24, 2, 1}, {47, 4, 8}, {79, 8, 8}};
    for (const auto& p : interior)
        EXPECT_EQ(s.words[p.index], zigzag16(int32_t(10 * p.r + p.c))) << p.index;
    for (uint32_t t = 0; t < 80; ++t) EXPECT_EQ(s.bytes[t], uint8_t(s.words[t])) << t;
    // The largest interior sample is 88, whose symbol is 176, so nothing here needs more than a
    // byte.
    EXPECT_TRUE(s.fit_in_bytes);
}

// Row 0 and column 0 are neighbour differences whatever the predictor; the
// interior follows the predictor, at index border + (r-1)(w-1) + (c-1).
void expect_symbols_follow_the_definition(const Plane& plane, uint32_t width, uint32_t height) {
    // Widens to 32 bits so that differences are exact before zigzag16: two 16-bit samples can lie
    // 65,535 apart.
    const auto sample = [&](uint32_t r, uint32_t c) {
        return int32_t(plane[r * PLANE_STRIDE + c]);
    };
    const uint32_t border = (width - 1) + (height - 1);
    for (uint32_t kind = 0; kind < PREDICTOR_KIND_COUNT; ++kind) {
        const Symbols s = symbols_of(plane, width, height, kind);
        for (uint32_t c = 1; c < width; ++c)
            ASSERT_EQ(s.words[c - 1], zigzag16(sample(0, c) - sample(0, c - 1))) << c;
        // Row 0 fills indices 0 to width-2, so r = 1 lands on width-1, directly after it.
        for (uint32_t r = 1; r < height; ++r)
            ASSERT_EQ(s.words[width - 2 + r], zigzag16(sample(r, 0) - sample(r - 1, 0))) << r;
        for (uint32_t r = 1; r < height; ++r) {
            for (uint32_t c = 1; c < width; ++c) {
                const int32_t p = predict(PredictorKind(kind), sample(r, c - 1), sample(r - 1, c),
                                          sample(r - 1, c - 1));
                // For a 37x23 plane the border takes 36 + 22 = 58 symbols, so position (2, 1) is
                // at 58 + 36 = 94.
                const uint32_t t = border + (r - 1) * (width - 1) + (c - 1);
                ASSERT_EQ(s.words[t], zigzag16(sample(r, c) - p))
                    << "kind " << kind << " at " << r << ", " << c;
                // When some symbol is 256 or more the byte array carries no promise, so only the
                // words are compared.
                if (s.fit_in_bytes) {
                    ASSERT_EQ(s.bytes[t], uint8_t(s.words[t]));
                }
            }
        }
    }
}

TEST(MakeResidualSymbols, follows_the_predictor_inside_and_neighbour_differences_on_the_border) {
    // Colour differences, and any 16-bit samples, where sums and residuals wrap.
    for (const Plane& plane : {random_plane(-255, 255, 3), random_plane(-32768, 32767, 4)}) {
        // A width of 37 makes the kernel skip the unused rest of each 300-sample row; a width of
        // 300 leaves no gap between rows.
        expect_symbols_follow_the_definition(plane, 37, 23);
        expect_symbols_follow_the_definition(plane, 300, 30);
    }
}

TEST(MakeResidualSymbols, uses_bytes_only_while_every_symbol_is_below_256) {
    // Symbol 255 is residual -128, symbol 256 residual +128 (PRED_ZERO inside).
    const struct {
        uint32_t r, c;
        int16_t sample;
        uint32_t index;
        uint16_t symbol;
        bool fits;
    } cases[] = {
        {0, 1, -128, 0, 255, true},  {0, 1, 128, 0, 256, false},   // row 0
        {1, 0, 128, 8, 256, false},                                // column 0
        {1, 1, -128, 16, 255, true}, {1, 1, 128, 16, 256, false},  // first interior
        {8, 8, 128, 79, 256, false},                               // last interior
    };
    for (const auto& c : cases) {
        Plane plane(PLANE_CELLS, 0);
        // For a border case the loops below extend this value. If row 0 went from -128 back to 0,
        // the next difference would be +128, symbol 256, and the case expected to fit would fail.
        at(plane, c.r, c.c) = c.sample;
        // On the border the marked difference is a step: the rest of the row
        // or column stays at the new level.
        for (uint32_t i = c.c; c.r == 0 && i < 9; ++i) at(plane, 0, i) = c.sample;
        // Neither loop runs for an interior case. With PRED_ZERO a residual is the sample itself,
        // so a lone spike there changes one symbol only.
        for (uint32_t i = c.r; c.c == 0 && i < 9; ++i) at(plane, i, 0) = c.sample;
        const Symbols s = symbols_of(plane, 9, 9, PRED_ZERO);
        EXPECT_EQ(s.words[c.index], c.symbol) << c.index;
        if (c.fits) {
            EXPECT_EQ(s.bytes[c.index], uint8_t(c.symbol)) << c.index;
        }
        EXPECT_EQ(s.fit_in_bytes, c.fits) << c.index << " " << c.sample;
    }
}

TEST(MakeResidualSymbols, colour_difference_plane_starting_minus_255_then_255_needs_words) {
    Plane plane(PLANE_CELLS, 255);
    at(plane, 0, 0) = -255;
    // The first step along row 0 is 255 - (-255) = 510, which zigzags to 1020. The step down
    // column 0 is the same size.
    const Symbols s = symbols_of(plane, 9, 9, PRED_MED);
    EXPECT_EQ(s.words[0], 1020);
    EXPECT_FALSE(s.fit_in_bytes);
}

TEST(MakeResidualSymbols, mean3_on_colour_differences_reaches_symbol_1359) {
    Plane plane(PLANE_CELLS, 0);
    at(plane, 0, 0) = -255;  // NW
    at(plane, 0, 1) = 255;   // N
    at(plane, 1, 0) = 255;   // W
    at(plane, 1, 1) = -255;  // x: residual -255 - 425 = -680
    // The prediction at (1, 1) is (2*255 + 2*255 + 255) / 3 = 425. A negative residual -680
    // zigzags to 2*680 - 1 = 1359, found at index 16, the first interior symbol of a 9x9 plane.
    const Symbols s = symbols_of(plane, 9, 9, PRED_MEAN3);
    EXPECT_EQ(s.words[16], 1359);
    EXPECT_FALSE(s.fit_in_bytes);
}

TEST(EncodePlane, writes_predictor_first_sample_and_symbol_width_and_keeps_colour_mode) {
    const struct {
        int16_t first;
        uint32_t first_sample;
    } cases[] = {{0, 0}, {-1, 1}, {255, 510}, {-255, 509}};
    // Shared by all cases, so planes of side 9 and 300 alternate in one workspace.
    PlaneChunkRun run;
    for (const auto& c : cases) {
        for (uint32_t side : {9u, 300u}) {
            Plane plane = random_plane(-255, 255, 7);
            at(plane, 0, 0) = c.first;
            // The previous plane of the tile left every field of the word set.
            const ChunkHeader stale = 13u | 0x007FFFE0u;
            // The stale word has bits 5 to 22 set above colour mode 13. A field that encode_plane
            // merged in with OR, without clearing it first, would show up in the checks below.
            const ChunkHeader h = run.encode(plane, side, side, stale);
            // Runs the kernel again with the predictor named in the header, so the byte flag is
            // checked against symbols made outside the coder.
            const Symbols s = symbols_of(plane, side, side, chunk_predictor(h));
            EXPECT_EQ(chunk_colour_mode(h), 13u);
            EXPECT_EQ(chunk_predictor(h), select_predictor(plane.data(), side, side));
            EXPECT_EQ(chunk_first_sample(h), c.first_sample);
            EXPECT_EQ(chunk_byte_symbols(h), s.fit_in_bytes);
            EXPECT_LE(chunk_stream_mode(h), 2u);
            EXPECT_EQ(h & CHUNK_RESERVED_MASK, 0u);
            // One chunk appended, opening with the final header word.
            ASSERT_GE(run.strip.length, 5u);
            // The shortest chunk is the 4-byte header plus a single one-byte symbol, 5 bytes,
            // which is the length asserted just above. That assertion also ensures the four bytes
            // read here were written.
            EXPECT_EQ(load_le32(run.strip.bytes), h);
        }
    }
}

TEST(EncodePlane, constant_plane_gives_zero_symbols_as_bytes_with_the_median_predictor) {
    PlaneChunkRun run;
    for (int16_t v : {int16_t(0), int16_t(7), int16_t(255), int16_t(-255)}) {
        const Plane plane(PLANE_CELLS, v);
        const ChunkHeader h = run.encode(plane, 200, 150, GRAY_COLOUR_MODE);
        EXPECT_EQ(chunk_predictor(h), PRED_MED);
        EXPECT_EQ(chunk_first_sample(h), zigzag16(v));
        EXPECT_TRUE(chunk_byte_symbols(h));
        // The constant itself travels only in the header's first-sample field, so all 29,999
        // symbols of the 200x150 plane must be zero whatever v is.
        for (uint32_t t = 0; t < 200 * 150 - 1; ++t) ASSERT_EQ(run.ws->byte_symbols[0][t], 0) << t;
    }
}

TEST(EncodePlane, hands_symbols_of_256_and_above_over_as_words) {
    PlaneChunkRun run;
    Plane plane(PLANE_CELLS, 255);
    at(plane, 0, 0) = -255;
    const ChunkHeader h = run.encode(plane, 9, 9, 0);
    EXPECT_FALSE(chunk_byte_symbols(h));
    EXPECT_EQ(chunk_first_sample(h), 509u);
    // Row 0 opens with the step from -255 to 255, so the first word handed over is 2*510 = 1020.
    EXPECT_EQ(run.ws->word_symbols[0][0], 1020);
}

// Planes coded together (a colour tile's three, or neighbouring gray tiles)
// give the chunks of the same planes coded one by one, in order: photo-like
// byte planes, a colour-difference plane of words, a flat plane.
TEST(EncodePlanes, planes_coded_together_give_the_chunks_coded_one_by_one) {
    Plane smooth(PLANE_CELLS), difference = random_plane(-255, 255, 4), flat(PLANE_CELLS, 9);
    std::mt19937 rng(5);
    for (uint32_t r = 0; r < 300; ++r)
        for (uint32_t c = 0; c < 300; ++c)
            at(smooth, r, c) = int16_t((r + 2 * c) / 3 % 256 + int32_t(rng() % 5));
    Plane other = smooth;
    for (int16_t& v : other) v = int16_t(255 - v);
    // The loops below take count consecutive entries from first, up to index 2 + MAX_TILE_CHUNKS -
    // 1. Five entries suffice for three chunks; a larger limit needs a longer list.
    const Plane* all[] = {&smooth, &difference, &other, &flat, &smooth};
    PlaneChunkRun together, one_by_one;
    for (PlaneChunkRun* run : {&together, &one_by_one}) {
        run->storage.assign(MAX_TILE_CHUNKS * (2 * PLANE_CELLS + 8), 0);
        // The assign above may move the buffer, so the strip has to be pointed at it again.
        run->strip.bytes = run->storage.data();
        run->strip.capacity = run->storage.size();
    }
    for (uint32_t side : {9u, 200u, 300u}) {
        for (uint32_t first = 0; first < 3; ++first) {
            for (uint32_t count = 1; count <= MAX_TILE_CHUNKS; ++count) {
                const int16_t* planes[MAX_TILE_CHUNKS];
                // Reset once per group, not per plane, so that the separately coded chunks follow
                // each other as they do in the joint call.
                one_by_one.strip.length = 0;
                for (uint32_t k = 0; k < count; ++k) {
                    planes[k] = all[first + k]->data();
                    // Set afresh for each plane because encode_plane overwrites fields in it; the
                    // joint call starts from the same 6.
                    ChunkHeader header = 6;
                    encode_plane(planes[k], side, side - 1, header, one_by_one.strip,
                                 *one_by_one.ws);
                }
                together.strip.length = 0;
                encode_planes(planes, count, side, side - 1, 6, together.strip, *together.ws);
                // Comparing lengths first makes the byte comparison below cover both outputs in
                // full, not just a common prefix.
                ASSERT_EQ(together.strip.length, one_by_one.strip.length);
                ASSERT_TRUE(std::equal(together.storage.begin(),
                                       together.storage.begin() + together.strip.length,
                                       one_by_one.storage.begin()))
                    << "side " << side << " first " << first << " count " << count;
            }
        }
    }
}

// ---- Against compressed files of the format ----------------------------------

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    // A file that can't be opened gives an empty vector. The callers turn that into a failure:
    // encode_pnm reports invalid_image and chunk_headers returns no headers.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(f);
    }
    return bytes;
}

// The chunk header words of a compressed file, walked by the sizes the
// headers give; empty when the layout does not add up.
std::vector<ChunkHeader> chunk_headers(const std::vector<uint8_t>& file) {
    std::vector<ChunkHeader> headers;
    if (file.size() < FILE_HEADER_BYTES) return {};
    const uint32_t channels = file[12] == '5' ? 1 : 3;
    // Height is read from bytes 15 and 16 and cut into strips, width from bytes 13 and 14 and cut
    // into tiles. The size check above must cover these offsets.
    const PieceList strips = split_extent(load_le16(&file[15]));
    const PieceList tiles = split_extent(load_le16(&file[13]));
    size_t pos = FILE_HEADER_BYTES;
    for (uint32_t s = 0; s < strips.count; ++s) {
        if (pos + 4 > file.size()) return {};
        // Each strip opens with a 4-byte length that does not count itself.
        const size_t end = pos + 4 + load_le32(&file[pos]);
        if (end > file.size()) return {};
        pos += 4;
        // The chunks of a tile's channels are adjacent: with three channels, t = 0, 1, 2 belong to
        // tile 0 and t = 3 starts tile 1.
        for (uint32_t t = 0; t < tiles.count * channels; ++t) {
            if (pos + 4 > end) return {};
            const ChunkHeader h = load_le32(&file[pos]);
            // One less than the number of samples, since the first sample is held in the header
            // word.
            const size_t n = size_t(tiles.length[t / channels]) * strips.length[s] - 1;
            const size_t symbol_bytes = chunk_byte_symbols(h) ? 1 : 2;
            // The stream mode decides the chunk's size: all n symbols, one symbol, or a further
            // 4-byte length and that many bytes. A step beyond the strip is caught by the next
            // bounds check or by the comparison with end.
            switch (chunk_stream_mode(h)) {
                case STREAM_STORED:
                    pos += 4 + n * symbol_bytes;
                    break;
                case STREAM_SINGLE_SYMBOL:
                    pos += 4 + symbol_bytes;
                    break;
                default:
                    if (pos + 8 > end) return {};
                    pos += 8 + load_le32(&file[pos + 4]);
                    break;
            }
            headers.push_back(h);
        }
        if (pos != end) return {};
    }
    // Bytes left after the last strip also count as a layout that does not add up.
    return pos == file.size() ? headers : std::vector<ChunkHeader>{};
}

// Header "P5\n<w> <h>\n255\n" or the same with "P6", then the samples; in
// layout 1, that of the bundled files.
Status encode_pnm(const std::vector<uint8_t>& pnm, std::vector<uint8_t>& out) {
    ImageInfo info;
    int consumed = 0;
    // sscanf needs terminated text, which raw samples don't provide, so it gets a copy of at most
    // the first 64 bytes.
    const std::string text(pnm.begin(), pnm.begin() + std::min<size_t>(pnm.size(), 64));
    // The starred digit and %n don't count as conversions, so a full match returns 2. It would
    // also return 2 if the text failed at 255, but consumed would then still be 0, hence the
    // second test.
    if (std::sscanf(text.c_str(), "P%*1[56]\n%u %u\n255\n%n", &info.width, &info.height,
                    &consumed) != 2 ||
        consumed == 0)
        return Status::invalid_image;
    info.channels = pnm[1] == '5' ? 1 : 3;
    EncodeOptions layout_1;
    layout_1.layout = LAYOUT_1;
    return encode_image(info, pnm.data() + consumed, pnm.size() - size_t(consumed), out, layout_1);
}

// Every field but stream_mode comes from the tiling and the plane coder, so
// those fields must agree with the bundled files whatever mode each chunk has.
TEST(EncodePlane, chooses_the_same_plane_fields_as_the_bundled_compressed_files) {
    const struct {
        std::string image, compressed;
    } cases[] = {
        {TOVRA_TEST_DATA "/text_448x172.pgm", TOVRA_TEST_DATA "/text_448x172.tvr"},
        {TOVRA_TEST_DATA "/chessboard_200x200.ppm", TOVRA_TEST_DATA "/chessboard_200x200.tvr"},
        {TOVRA_SAMPLES "/chelsea_451x300.ppm", TOVRA_TEST_DATA "/chelsea_451x300.tvr"},
    };
    // Selects all header bits except the stream mode, which may differ from the bundled file.
    const ChunkHeader plane_fields = ~field_mask(CHUNK_STREAM_MODE);
    for (const auto& c : cases) {
        std::vector<uint8_t> ours;
        ASSERT_EQ(encode_pnm(read_file(c.image), ours), Status::ok) << c.image;
        const std::vector<ChunkHeader> expected = chunk_headers(read_file(c.compressed));
        const std::vector<ChunkHeader> got = chunk_headers(ours);
        // Without this, an unreadable bundled file would show up only as a difference in chunk
        // counts.
        ASSERT_FALSE(expected.empty()) << c.compressed;
        ASSERT_EQ(got.size(), expected.size()) << c.image;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i] & plane_fields, expected[i] & plane_fields)
                << c.image << " chunk " << i;
    }
}

}  // namespace
}  // namespace tovra
