// Where a layout's bytes go on the alpha set: every file of SET (from
// alpha_bench --filter) encoded as alpha_bench does, then walked chunk by
// chunk, each byte counted once under one heading, summed per set.
//
//   alpha_bytes SET [--layout L]
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "entropy/count_header.hpp"
#include "format/chunk_walk.hpp"
#include "tovra/tovra.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The samples alpha_bench codes: gray + alpha for gray PNGs, RGBA otherwise.
bool read_png(const Bytes& png, tovra::ImageInfo& info, Bytes& samples) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr{};
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0;
    const bool gray = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                      ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    const int format = gray ? SPNG_FMT_GA8 : SPNG_FMT_RGBA8;
    size_t bytes = 0;
    ok = ok && spng_decoded_image_size(ctx, format, &bytes) == 0;
    if (ok) {
        samples.resize(bytes);
        ok = spng_decode_image(ctx, samples.data(), bytes, format, SPNG_DECODE_TRNS) == 0;
        info = tovra::ImageInfo{ihdr.width, ihdr.height, gray ? 2u : 4u};
    }
    spng_ctx_free(ctx);
    return ok;
}

enum Heading {
    FILE_FRAME,     // file header, strip length fields, checksum
    COPY_BLOCKS,    // copy blocks
    PALETTE_HEADS,  // palette marker, count and colours
    CHUNK_WORDS,    // chunk header words and the S / T fields
    COUNT_HEADERS,  // count headers
    COLOUR_STREAM,  // tANS bitstreams and stored symbols of the colour planes
    ALPHA_STREAM,   // ... of the alpha plane
    INDEX_STREAM,   // ... of palette tiles' index planes
    HEADINGS
};
const char* const NAMES[HEADINGS] = {"file frame",    "copy blocks",   "palette heads",
                                     "chunk words",   "count headers", "colour streams",
                                     "alpha streams", "index streams"};

struct Sum {
    size_t png = 0, total = 0;
    size_t part[HEADINGS] = {};
    uint32_t files = 0;
};

// One chunk's bytes split into headings.
void count_chunk(const uint8_t* file, const tovra::ChunkPlace& c, uint32_t channels, uint32_t tools,
                 Sum& sum) {
    using namespace tovra;
    size_t at = c.offset, left = c.bytes;
    Heading stream = c.plane + 1 == channels && channels % 2 == 0 ? ALPHA_STREAM : COLOUR_STREAM;
    if (load_le32(file + at) == 31u) {  // a palette tile: its head, then one index chunk
        const uint32_t k = file[at + 4] + 1u;
        const size_t head = 5 + size_t(k) * channels;
        sum.part[PALETTE_HEADS] += head;
        at += head, left -= head;
        stream = INDEX_STREAM;
    }
    const ChunkHeader header = load_le32(file + at);
    const uint32_t mode = chunk_stream_mode(header);
    size_t words = 4;  // the header word, then T and S where the form has them
    uint32_t value = 0;
    if (mode == STREAM_ZERO_RUNS)
        words += read_size_field(file + at + words, left - words, tools, value);
    if (mode == STREAM_ENTROPY || mode == STREAM_ZERO_RUNS)
        words += read_size_field(file + at + words, left - words, tools, value);
    sum.part[CHUNK_WORDS] += words;
    if (mode == STREAM_ENTROPY || mode == STREAM_ZERO_RUNS) {
        static int16_t norm[WORD_ALPHABET];
        CountHeader ch;
        if (read_count_header(file + at + words, left - words, WORD_ALPHABET, norm, ch,
                              (tools & TOOL_CHEAP_TABLES) != 0) == Status::ok) {
            sum.part[COUNT_HEADERS] += ch.size;
            left -= ch.size;
        }
    }
    sum.part[stream] += left - words;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: alpha_bytes SET [--layout L]\n");
        return 2;
    }
    tovra::EncodeOptions options;
    options.layout = argc >= 4 ? uint32_t(std::atoi(argv[3])) : 2;
    std::map<std::string, Sum> sums;
    std::ifstream set(argv[1]);
    for (std::string line; std::getline(set, line);) {
        const std::string name = line.substr(0, line.find('\t'));
        const Bytes png = read_file(line.substr(line.find('\t') + 1));
        tovra::ImageInfo info;
        Bytes samples, file;
        if (!read_png(png, info, samples)) continue;
        if (tovra::encode_image(info, samples.data(), samples.size(), file, options) !=
            tovra::Status::ok)
            return 1;
        Sum one;
        size_t chunks = 0;
        tovra::ImageInfo walked;
        tovra::walk_chunks(
            file.data(), file.size(), walked, [](uint32_t, size_t, uint32_t, size_t) {},
            [&](const tovra::ChunkPlace& c) {
                chunks += c.bytes;
                count_chunk(file.data(), c, info.channels, walked.tools, one);
            });
        // What lies outside the chunks: the file frame and the copy blocks.
        size_t frame = tovra::FILE_HEADER_BYTES;
        tovra::FileHeader header;
        size_t needed = 0;
        if (tovra::read_any_file_header(file.data(), file.size(), header, needed) ==
            tovra::Status::ok)
            frame = header.bytes + (header.layout == tovra::LAYOUT_2 ? tovra::TRAILER_BYTES : 0);
        frame += tovra::STRIP_LENGTH_BYTES * tovra::split_extent(info.height).count;
        one.part[FILE_FRAME] = frame;
        one.part[COPY_BLOCKS] = file.size() - frame - chunks;
        for (const std::string& key : {name, std::string("all")}) {
            Sum& s = sums[key];
            ++s.files;
            s.png += png.size();
            s.total += file.size();
            for (int h = 0; h < HEADINGS; ++h) s.part[h] += one.part[h];
        }
    }
    std::printf("| set | files | bytes / PNG |");
    for (const char* n : NAMES) std::printf(" %s |", n);
    std::printf("\n|---|---:|---:|");
    for (int h = 0; h < HEADINGS; ++h) std::printf("---:|");
    std::printf("\n");
    for (const auto& [key, s] : sums) {
        std::printf("| %s | %u | %.3f |", key.c_str(), s.files, double(s.total) / double(s.png));
        for (int h = 0; h < HEADINGS; ++h)
            std::printf(" %.3f |", double(s.part[h]) / double(s.png));
        std::printf("\n");
    }
    return 0;
}
