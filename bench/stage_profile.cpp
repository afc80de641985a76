// stage_profile: encodes or decodes the given PNM images over and over on one
// thread, for a sampling profiler to split the time into the codec's stages
// (bench/stage_profile.sh runs it under perf and sums the stages).
//
// Usage: stage_profile encode|decode SECONDS FILE.ppm|FILE.pgm ...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pnm.hpp"
#include "tovra/tovra.hpp"

// Reads and encodes every image before the clock starts, so the timed loop does no file reading
// and either direction finds its input in memory: samples to encode, or the compressed file to
// decode. The loop then runs through all items in turn, and the first failure ends the program
// with status 1 and no figure.
int main(int argc, char** argv) {
    if (argc < 4 || (std::strcmp(argv[1], "encode") != 0 && std::strcmp(argv[1], "decode") != 0)) {
        std::fprintf(stderr, "usage: stage_profile encode|decode SECONDS FILE ...\n");
        return 2;
    }
    const bool encode = std::strcmp(argv[1], "encode") == 0;
    // Text that is not a number gives 0, which still runs one full pass.
    const double seconds = std::atof(argv[2]);
    struct Item {
        tovra::ImageInfo info;
        std::vector<uint8_t> samples, file;
    };
    std::vector<Item> items;
    for (int i = 3; i < argc; ++i) {
        Item item;
        std::string error;
        if (!bench::read_pnm(argv[i], item.info, item.samples, error)) {
            std::fprintf(stderr, "stage_profile: %s: %s\n", argv[i], error.c_str());
            return 1;
        }
        if (tovra::encode_image(item.info, item.samples.data(), item.samples.size(), item.file) !=
            tovra::Status::ok)
            return 1;
        items.push_back(std::move(item));
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> out;
    double bytes = 0;
    // The clock is read only between passes, so each image is coded equally often: with passes of
    // 0.4 s and SECONDS 1, three run, taking 1.2 s.
    do {
        for (Item& item : items) {
            tovra::ImageInfo info;
            const tovra::Status s =
                encode
                    ? tovra::encode_image(item.info, item.samples.data(), item.samples.size(), out)
                    : tovra::decode_image(item.file.data(), item.file.size(), info, out);
            if (s != tovra::Status::ok) return 1;
            // Raw sample bytes count in both directions, never compressed ones: 3,000,000 bytes
            // decoded 100 times in 2 s print as 150.0 MB/s.
            bytes += double(item.samples.size());
        }
    } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
             seconds);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %.1f MB/s over %.1f s\n", argv[1], bytes / took / 1e6, took);
    return 0;
}
