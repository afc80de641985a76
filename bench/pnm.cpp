/*
 * Reads and writes uncompressed images as a short text header followed by raw samples. The reader
 * takes the magic and then three header numbers from one stream, and the position the last number
 * leaves is where the samples start, so those reads cannot be reordered. The writer's header is
 * one the reader accepts, and both get the sample count from the same function.
 */
#include "pnm.hpp"

#include <cctype>
#include <cstdio>
#include <memory>

namespace bench {

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void skip_space_and_comments(std::FILE* f) {
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
        if (c == '#') {
            while (c != EOF && c != '\n') c = std::fgetc(f);
        } else if (!std::isspace(c)) {
            // Put back the number's first byte, so that the digit loop of the caller reads it.
            std::ungetc(c, f);
            return;
        }
    }
}

bool read_header_number(std::FILE* f, uint32_t& value) {
    skip_space_and_comments(f);
    unsigned long v = 0;
    int digits = 0;
    for (int c = std::fgetc(f); c != EOF && std::isdigit(c); c = std::fgetc(f), ++digits) {
        v = v * 10 + static_cast<unsigned long>(c - '0');
        // The cap keeps v * 10 + 9 far below 2^32, so v cannot wrap even where unsigned long has
        // 32 bits.
        if (v > 0xFFFFFFul) return false;
    }
    value = static_cast<uint32_t>(v);
    return digits > 0;  // the byte after the digits (one white-space byte) is consumed
}

}  // namespace

size_t sample_bytes(const tovra::ImageInfo& info) {
    // Widening the first factor makes the whole product size_t: 70000 x 70000 gray is 4.9e9, more
    // than 32 bits hold.
    return size_t(info.width) * info.height * info.channels;
}

bool read_pnm(const std::string& path, tovra::ImageInfo& info, std::vector<uint8_t>& samples,
              std::string& error) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = "cannot open";
        return false;
    }
    char magic[2] = {0, 0};
    if (std::fread(magic, 1, 2, f.get()) != 2 || magic[0] != 'P' ||
        (magic[1] != '5' && magic[1] != '6')) {
        error = "not a binary P5/P6 file";
        return false;
    }
    uint32_t maxval = 0;
    if (!read_header_number(f.get(), info.width) || !read_header_number(f.get(), info.height) ||
        !read_header_number(f.get(), maxval)) {
        error = "malformed header";
        return false;
    }
    if (maxval != 255) {
        error = "maximum value is not 255";
        return false;
    }
    info.channels = magic[1] == '6' ? 3 : 1;
    samples.resize(sample_bytes(info));
    if (std::fread(samples.data(), 1, samples.size(), f.get()) != samples.size()) {
        error = "truncated samples";
        return false;
    }
    return true;
}

bool write_pnm(const std::string& path, const tovra::ImageInfo& info, const uint8_t* samples) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    std::fprintf(f.get(), "P%c\n%u %u\n255\n", info.channels == 3 ? '6' : '5', info.width,
                 info.height);
    const size_t n = sample_bytes(info);
    return std::fwrite(samples, 1, n, f.get()) == n;
}

}  // namespace bench
