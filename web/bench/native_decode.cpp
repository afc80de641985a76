// The native side of the browser benchmark: decodes each file through the C
// interface on one thread, as the WebAssembly module does, and prints the
// median time of `rounds` decodes after one warm-up.
//
//   web_native_decode ROUNDS FILE.tvr...   ->   FILE <tab> milliseconds
#include <tovra/tovra.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

double median_decode_ms(const std::vector<uint8_t>& file, int rounds) {
    tovra_info info{};
    if (tovra_read_info(file.data(), file.size(), &info) != TOVRA_OK) return -1;
    std::vector<uint8_t> samples(size_t(info.width) * info.height * info.channels);
    std::vector<double> times;
    for (int round = 0; round <= rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const int status =
            tovra_decode(file.data(), file.size(), &info, samples.data(), samples.size(), 1);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (status != TOVRA_OK) return -1;
        if (round > 0) times.push_back(took.count());  // round 0 warms the caches
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 0;
    if (argc < 3 || rounds < 1) {
        std::fprintf(stderr, "usage: web_native_decode ROUNDS FILE.tvr...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
        const double ms = median_decode_ms(file, rounds);
        if (ms < 0) {
            std::fprintf(stderr, "web_native_decode: %s does not decode\n", argv[i]);
            return 1;
        }
        std::printf("%s\t%.3f\n", argv[i], ms);
    }
    return 0;
}
