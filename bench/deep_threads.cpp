// deep_threads: deep sample encode and decode speed at several thread counts,
// in-process library calls on generated 16-bit images (a 4096 x 4096 gray
// CT-like field with noise, a 2048 x 2048 RGB one, and an 8192 x 256 gray
// one of a single strip). Every
// decode is compared with the input and every file with the one-thread file.
// The thread counts are taken in turn, round after round; a figure is the
// fastest of its rounds (the machine is shared: the slow rounds are other
// work's), in MB/s of raw samples (2 bytes a sample).
//
//   deep_threads [--rounds N] [--threads 1,4,8]   (TOVRA_SIMD picks the kernel set;
//                                                  pin it: taskset -c 0-7)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "machine.hpp"
#include "tovra/tovra.hpp"

namespace {

struct DeepImage {
    const char* name;
    tovra::ImageInfo info;
    std::vector<uint16_t> samples;
};

// A smooth field of 12 significant bits with sensor noise, in 16-bit words.
DeepImage make_image(const char* name, uint32_t w, uint32_t h, uint32_t channels, uint32_t seed) {
    DeepImage image{name, tovra::ImageInfo{w, h, channels}, {}};
    image.info.bits_per_sample = 16;
    image.samples.resize(size_t(w) * h * channels);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 12.0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < channels; ++c) {
                const double r = std::hypot(double(x) - w / 2.0, double(y) - h / 2.0);
                const double field =
                    2000 + 1500 * std::cos(r * 0.01 + c) * std::sin(x * 0.004 + y * 0.003);
                const double v = std::clamp(field + noise(rng), 0.0, 4095.0);
                image.samples[(size_t(y) * w + x) * channels + c] = uint16_t(v) << 4;
            }
    return image;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double fastest(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

std::vector<unsigned> parse_threads(const char* list) {
    std::vector<unsigned> out;
    for (const char* p = list; *p;) {
        out.push_back(unsigned(std::strtoul(p, const_cast<char**>(&p), 10)));
        if (*p == ',') ++p;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    std::vector<unsigned> threads = {1, 4, 8};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--threads") == 0) threads = parse_threads(argv[i + 1]);
    }
    std::printf("%s\n%s\n%s\n", bench::cpu_model().c_str(), bench::vector_features().c_str(),
                bench::kernel_level_line().c_str());
    const DeepImage images[] = {make_image("gray 4096 x 4096", 4096, 4096, 1, 1),
                                make_image("RGB 2048 x 2048", 2048, 2048, 3, 2),
                                make_image("gray 8192 x 256", 8192, 256, 1, 3)};
    std::printf("image\tthreads\tratio\tencode MB/s\tdecode MB/s\n");
    for (const DeepImage& image : images) {
        const double mb = double(image.samples.size()) * 2 / 1e6;
        std::vector<uint8_t> reference;
        if (tovra::encode_image(image.info, image.samples.data(), image.samples.size(), reference,
                                tovra::EncodeOptions{1}) != tovra::Status::ok)
            return 1;
        std::vector<std::vector<double>> encode(threads.size()), decode(threads.size());
        std::vector<uint8_t> file;
        std::vector<uint16_t> back;
        for (int round = 0; round <= rounds; ++round)
            for (size_t t = 0; t < threads.size(); ++t) {
                auto start = std::chrono::steady_clock::now();
                if (tovra::encode_image(image.info, image.samples.data(), image.samples.size(),
                                        file,
                                        tovra::EncodeOptions{threads[t]}) != tovra::Status::ok ||
                    file != reference)
                    return 2;
                const double encoded = seconds_since(start);
                tovra::ImageInfo info;
                start = std::chrono::steady_clock::now();
                if (tovra::decode_image(file.data(), file.size(), info, back,
                                        tovra::DecodeOptions{threads[t]}) != tovra::Status::ok)
                    return 3;
                const double decoded = seconds_since(start);
                if (back != image.samples) return 4;
                if (round == 0) continue;  // the untimed round
                encode[t].push_back(mb / encoded);
                decode[t].push_back(mb / decoded);
            }
        for (size_t t = 0; t < threads.size(); ++t)
            std::printf("%s\t%u\t%.3f\t%.0f\t%.0f\n", image.name, threads[t],
                        double(image.samples.size()) * 2.0 / double(reference.size()),
                        fastest(encode[t]), fastest(decode[t]));
    }
    return 0;
}
