// stage_profile: encodes or decodes the given PNM images over and over on one
// thread, for a sampling profiler to split the time into the codec's stages
// (bench/stage_profile.sh runs it under perf and sums the stages).
//
// Usage: stage_profile encode|decode SECONDS FILE.ppm|FILE.pgm|FILE.png ...
// TOVRA_LAYOUT=1 or 2 in the environment codes the files in that layout (the
// library's default when unset). A PNG of 8 bits or fewer a sample is read as
// gray, gray + alpha, RGB or RGBA, as it holds them (a tRNS chunk makes it
// gray + alpha or RGBA).
#include <spng.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pnm.hpp"
#include "tovra/tovra.hpp"

namespace {

bool read_png(const char* path, tovra::ImageInfo& info, std::vector<uint8_t>& samples) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_file(ctx, file);
    spng_ihdr ihdr{};
    spng_trns trns{};
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && ihdr.bit_depth <= 8;
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                       spng_get_trns(ctx, &trns) == 0;
    const bool gray = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                      ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    const int format =
        gray ? (alpha ? SPNG_FMT_GA8 : SPNG_FMT_G8) : (alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8);
    size_t bytes = 0;
    ok = ok && spng_decoded_image_size(ctx, format, &bytes) == 0;
    if (ok) {
        samples.resize(bytes);
        ok = spng_decode_image(ctx, samples.data(), bytes, format, SPNG_DECODE_TRNS) == 0;
        info = tovra::ImageInfo{ihdr.width, ihdr.height, (gray ? 1u : 3u) + (alpha ? 1u : 0u)};
    }
    spng_ctx_free(ctx);
    std::fclose(file);
    return ok;
}

// The calling thread's CPU time: on a machine shared with other work, the
// MB per CPU second of one thread vary less than its MB/s do.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (std::strcmp(argv[1], "encode") != 0 && std::strcmp(argv[1], "decode") != 0)) {
        std::fprintf(stderr, "usage: stage_profile encode|decode SECONDS FILE ...\n");
        return 2;
    }
    const bool encode = std::strcmp(argv[1], "encode") == 0;
    const double seconds = std::atof(argv[2]);
    struct Item {
        tovra::ImageInfo info;
        std::vector<uint8_t> samples, file;
    };
    std::vector<Item> items;
    tovra::EncodeOptions options;
    if (const char* layout = std::getenv("TOVRA_LAYOUT"))
        options.layout = uint32_t(std::atoi(layout));
    for (int i = 3; i < argc; ++i) {
        Item item;
        std::string error = "not a PNG of 8 bits or fewer a sample";
        const bool read = ends_with(argv[i], ".png")
                              ? read_png(argv[i], item.info, item.samples)
                              : bench::read_pnm(argv[i], item.info, item.samples, error);
        if (!read) {
            std::fprintf(stderr, "stage_profile: %s: %s\n", argv[i], error.c_str());
            return 1;
        }
        if (tovra::encode_image(item.info, item.samples.data(), item.samples.size(), item.file,
                                options) != tovra::Status::ok)
            return 1;
        items.push_back(std::move(item));
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    std::vector<uint8_t> out;
    double bytes = 0;
    do {
        for (Item& item : items) {
            tovra::ImageInfo info;
            const tovra::Status s =
                encode ? tovra::encode_image(item.info, item.samples.data(), item.samples.size(),
                                             out, options)
                       : tovra::decode_image(item.file.data(), item.file.size(), info, out);
            if (s != tovra::Status::ok) return 1;
            bytes += double(item.samples.size());
        }
    } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
             seconds);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = thread_cpu_seconds() - cpu_start;
    std::printf("%s: %.1f MB/s over %.1f s, %.1f MB per CPU second\n", argv[1], bytes / took / 1e6,
                took, bytes / cpu / 1e6);
    return 0;
}
