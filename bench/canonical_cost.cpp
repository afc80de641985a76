// canonical_cost: what DecodeOptions::canonical costs. Each image is encoded
// once, then its file decoded plainly and canonically in turn, round after
// round on the same threads, so that a drift of the machine hits both alike;
// a figure is the median of the rounds.
//
// Usage: canonical_cost [--threads N] [--rounds R] FILE.ppm|FILE.pgm ...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "machine.hpp"
#include "pnm.hpp"
#include "tovra/tovra.hpp"

namespace {

struct Item {
    std::string name;
    tovra::ImageInfo info;
    std::vector<uint8_t> samples, file;
    std::vector<double> seconds[3];  // encode, plain decode, canonical decode
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One timed run of `what` (0 encode, 1 plain decode, 2 canonical decode).
bool run(Item& item, int what, unsigned threads, std::vector<uint8_t>& out) {
    const auto start = std::chrono::steady_clock::now();
    tovra::Status s;
    if (what == 0) {
        tovra::EncodeOptions options;
        options.threads = threads;
        s = tovra::encode_image(item.info, item.samples.data(), item.samples.size(), out, options);
    } else {
        tovra::DecodeOptions options;
        options.threads = threads;
        options.canonical = what == 2;
        tovra::ImageInfo info;
        s = tovra::decode_image(item.file.data(), item.file.size(), info, out, options);
    }
    item.seconds[what].push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return s == tovra::Status::ok;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 1;
    int rounds = 15;
    std::vector<Item> items;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = unsigned(std::atoi(argv[++i]));
            continue;
        }
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        Item item;
        std::string error;
        if (!bench::read_pnm(argv[i], item.info, item.samples, error)) {
            std::fprintf(stderr, "canonical_cost: %s: %s\n", argv[i], error.c_str());
            return 1;
        }
        const char* slash = std::strrchr(argv[i], '/');
        item.name = slash ? slash + 1 : argv[i];
        if (tovra::encode_image(item.info, item.samples.data(), item.samples.size(), item.file) !=
            tovra::Status::ok)
            return 1;
        items.push_back(std::move(item));
    }
    if (items.empty()) {
        std::fprintf(stderr, "usage: canonical_cost [--threads N] [--rounds R] FILE ...\n");
        return 2;
    }
    std::printf("%s; %s\n%s; %u threads, %d rounds, median round\n", bench::cpu_model().c_str(),
                bench::vector_features().c_str(), bench::kernel_level_line().c_str(), threads,
                rounds);
    std::vector<uint8_t> out;
    for (Item& item : items)  // warm-up, and the check that both decodes accept the file
        for (int what = 0; what < 3; ++what)
            if (!run(item, what, threads, out)) {
                std::fprintf(stderr, "canonical_cost: %s refused\n", item.name.c_str());
                return 1;
            }
    for (Item& item : items)
        for (std::vector<double>& s : item.seconds) s.clear();
    for (int r = 0; r < rounds; ++r)
        for (Item& item : items)
            for (int what = 0; what < 3; ++what) run(item, what, threads, out);
    std::printf("%-32s %10s %10s %10s %10s\n", "image", "encode ms", "decode ms", "canon. ms",
                "canon./dec");
    double sums[3] = {};
    for (const Item& item : items) {
        double m[3];
        for (int what = 0; what < 3; ++what) sums[what] += m[what] = median(item.seconds[what]);
        std::printf("%-32s %10.2f %10.2f %10.2f %10.2f\n", item.name.c_str(), m[0] * 1e3,
                    m[1] * 1e3, m[2] * 1e3, m[2] / m[1]);
    }
    std::printf("%-32s %10.2f %10.2f %10.2f %10.2f\n", "(all)", sums[0] * 1e3, sums[1] * 1e3,
                sums[2] * 1e3, sums[2] / sums[1]);
    return 0;
}
