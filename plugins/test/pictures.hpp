// What the plugin tests share: pictures made for the purpose, their files
// written and decoded by the library itself, and damaged files.
#pragma once

#include <gtest/gtest.h>
#include <tovra/tovra.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tovra/tovra.hpp>
#include <vector>

#include "sprite_sheet.hpp"  // tests/: the picture layout 2 codes with every tool

namespace plugin_test {

using Bytes = std::vector<uint8_t>;

struct Picture {
    uint32_t width = 0, height = 0, channels = 0;
    Bytes samples;
};

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Smooth ramps with a little noise, different in every channel, so that a
// swapped channel, a wrong row stride or a lost alpha shows.
inline Picture make_picture(uint32_t width, uint32_t height, uint32_t channels) {
    Picture p{width, height, channels, Bytes(size_t(width) * height * channels)};
    uint32_t noise = 12345;
    for (size_t i = 0; i < p.samples.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const size_t pixel = i / channels, c = i % channels;
        const size_t x = pixel % width, y = pixel / width;
        p.samples[i] = uint8_t(x * (c + 1) + y * (3 - c) + (noise >> 29) + 60 * c);
    }
    return p;
}

inline Bytes encode(const Picture& p) {
    const tovra_info info{p.width, p.height, p.channels};
    Bytes file(tovra_encode_bound(p.width, p.height, p.channels));
    size_t size = 0;
    EXPECT_EQ(
        tovra_encode(&info, p.samples.data(), p.samples.size(), file.data(), file.size(), &size, 1),
        TOVRA_OK);
    file.resize(size);
    return file;
}

// The library's file of a picture in its default layout, 2.
inline Bytes encode_layout_2(const Picture& p) {
    Bytes file;
    EXPECT_EQ(tovra::encode_image({p.width, p.height, p.channels}, p.samples.data(),
                                  p.samples.size(), file),
              tovra::Status::ok);
    tovra::ImageInfo info;
    EXPECT_EQ(tovra::read_info(file.data(), file.size(), info), tovra::Status::ok);
    EXPECT_EQ(info.layout, 2u);
    return file;
}

// The sprite sheet of tests/sprite_sheet.hpp, whose layout 2 file has palette
// tiles, zero runs and copies (tests/api/sprite_sheet_test.cpp checks that).
inline Picture sprite_sheet_picture() {
    const uint32_t height = 230;  // two strips
    return Picture{tovra::test::SPRITE_SHEET_WIDTH, height, 4, tovra::test::sprite_sheet(height)};
}

// A picture of deep samples (uint16_t, at most maxval), ramps with noise in
// every channel as make_picture's, reaching maxval and 0 so that a wrong
// scale shows at both ends.
struct DeepPicture {
    uint32_t width = 0, height = 0, channels = 0, maxval = 0;
    std::vector<uint16_t> samples;
};

inline DeepPicture make_deep_picture(uint32_t width, uint32_t height, uint32_t channels,
                                     uint32_t maxval) {
    DeepPicture p{width, height, channels, maxval,
                  std::vector<uint16_t>(size_t(width) * height * channels)};
    uint32_t noise = 54321;
    for (size_t i = 0; i < p.samples.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const size_t pixel = i / channels, c = i % channels;
        const size_t x = pixel % width, y = pixel / width;
        p.samples[i] = uint16_t((x * 977 * (c + 1) + y * 311 + (noise >> 24) + 5000 * c) %
                                (size_t(maxval) + 1));
    }
    p.samples[0] = uint16_t(maxval);
    if (p.samples.size() > 1) p.samples[1] = 0;
    return p;
}

// The bits a file of samples up to maxval records.
inline uint32_t bits_for(uint32_t maxval) {
    uint32_t bits = 1;
    while ((1u << bits) <= maxval) ++bits;
    return bits;
}

inline Bytes encode_deep(const DeepPicture& p) {
    const tovra_sample_info info{p.width, p.height, p.channels, bits_for(p.maxval), p.maxval};
    Bytes file(tovra_encode_samples_bound(&info));
    size_t size = 0;
    EXPECT_EQ(tovra_encode_samples(&info, p.samples.data(), p.samples.size() * 2, file.data(),
                                   file.size(), &size, 1),
              TOVRA_OK);
    file.resize(size);
    return file;
}

// The library's own decoding of a file of any depth, 8-bit samples widened.
inline int native_decode_deep(const Bytes& file, DeepPicture& p) {
    tovra_sample_info info;
    int status = tovra_read_sample_info(file.data(), file.size(), &info);
    if (status != TOVRA_OK) return status;
    p = {info.width, info.height, info.channels, info.maxval, {}};
    const size_t count = size_t(info.width) * info.height * info.channels;
    const bool deep = info.bits_per_sample > 8;
    Bytes bytes(count * (deep ? 2 : 1));
    status = tovra_decode_samples(file.data(), file.size(), &info, bytes.data(), bytes.size(),
                                  nullptr, 0);
    p.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        if (deep)
            std::memcpy(&p.samples[i], &bytes[2 * i], 2);
        else
            p.samples[i] = bytes[i];
    }
    return status;
}

// The library's own decoding, or its status.
inline int native_decode(const Bytes& file, Picture& p) {
    tovra_info info;
    const int status = tovra_read_info(file.data(), file.size(), &info);
    if (status != TOVRA_OK) return status;
    p = Picture{info.width, info.height, info.channels,
                Bytes(size_t(info.width) * info.height * info.channels)};
    return tovra_decode(file.data(), file.size(), &info, p.samples.data(), p.samples.size(), 1);
}

// The kinds of file to test: each channel count, sides from 1 to past the
// tile edges, and rows that the toolkits pad to 4 bytes.
struct Kind {
    uint32_t width, height, channels;
};
inline const std::vector<Kind> kinds = {{9, 9, 1},    {201, 37, 3}, {450, 301, 1}, {200, 200, 3},
                                        {13, 211, 2}, {211, 13, 4}, {1, 1, 1},     {3, 5, 3},
                                        {7, 2, 4},    {1, 9, 2}};

inline std::string kind_name(const Kind& k) {
    return std::to_string(k.width) + "x" + std::to_string(k.height) + "x" +
           std::to_string(k.channels);
}

inline const char* const golden_files[] = {"chelsea_451x300.tvr", "text_448x172.tvr"};

// The files the readers' tests open besides the golden files: each kind in
// both layouts, and the sprite sheet in layout 2 (every coding tool).
struct PictureFile {
    std::string name;
    Picture native;
    Bytes file;
};
inline std::vector<PictureFile> picture_files() {
    std::vector<PictureFile> files;
    for (const Kind& k : kinds) {
        const Picture native = make_picture(k.width, k.height, k.channels);
        files.push_back({kind_name(k), native, encode(native)});
        files.push_back({kind_name(k) + " layout 2", native, encode_layout_2(native)});
    }
    const Picture sheet = sprite_sheet_picture();
    files.push_back({"sprite sheet layout 2", sheet, encode_layout_2(sheet)});
    return files;
}

// A valid file of one sample value everywhere, the decompression bomb of a
// front end: 539 KB claim 65535 x 65535 gray (4 GB of samples). In the
// library's default layout unless told.
inline Bytes flat_file(uint32_t width, uint32_t height, uint32_t channels, uint8_t value,
                       uint32_t layout = tovra::EncodeOptions{}.layout) {
    struct Flat final : tovra::ByteSource {
        uint64_t left;
        uint8_t value;
        tovra::Status read(uint8_t* dst, size_t n, size_t& got) override {
            got = size_t(std::min<uint64_t>(n, left));
            std::memset(dst, value, got);
            left -= got;
            return tovra::Status::ok;
        }
    } samples;
    samples.left = uint64_t(width) * height * channels;
    samples.value = value;
    struct Kept final : tovra::ByteSink {
        Bytes bytes;
        tovra::Status write(const uint8_t* src, size_t n) override {
            bytes.insert(bytes.end(), src, src + n);
            return tovra::Status::ok;
        }
    } file;
    tovra::EncodeOptions options;
    options.threads = 0;
    options.layout = layout;
    EXPECT_EQ(tovra::encode_stream({width, height, channels}, samples, file, options),
              tovra::Status::ok);
    return file.bytes;
}

// Four quadrants of one RGBA colour each: a picture reduced to a size that
// halves evenly has each quadrant in its own colour exactly.
inline const uint8_t quadrant_colours[4][4] = {
    {250, 10, 0, 255}, {0, 200, 30, 128}, {7, 8, 9, 0}, {90, 91, 92, 93}};
inline const uint8_t* quadrant_colour(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    return quadrant_colours[(y * 2 / height) * 2 + x * 2 / width];
}
inline Picture quadrants(uint32_t width, uint32_t height) {
    Picture p{width, height, 4, Bytes(size_t(width) * height * 4)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(&p.samples[(size_t(y) * width + x) * 4],
                        quadrant_colour(x, y, width, height), 4);
    return p;
}

// The first 21 bytes of a layout 1 file of the largest picture, 65535 x
// 65535 RGB: the header and the start of the first strip.
inline Bytes largest_header() {
    Bytes file = flat_file(450, 300, 3, 9, 1);
    file.resize(21);
    file[13] = file[14] = file[15] = file[16] = 0xff;  // width and height
    tovra_info info{};
    EXPECT_EQ(tovra_read_info(file.data(), file.size(), &info), TOVRA_OK);
    EXPECT_EQ(info.width * 2 + info.height, 65535u * 3) << "the header's layout changed";
    return file;
}

// A good file broken in the ways a reader meets: each one the library refuses.
struct Damage {
    const char* name;
    Bytes file;
};
inline std::vector<Damage> damaged_files(const Bytes& good) {
    std::vector<Damage> damages;
    damages.push_back({"cut inside the second strip", Bytes(good.begin(), good.end() - 1000)});
    damages.push_back({"cut after the header", Bytes(good.begin(), good.begin() + 17)});
    damages.push_back({"cut inside the header", Bytes(good.begin(), good.begin() + 14)});
    Bytes no_width = good;
    no_width[13] = no_width[14] = 0;  // width 0: no picture
    damages.push_back({"width 0", no_width});
    Bytes trailing = good;
    trailing.push_back(0);
    damages.push_back({"a byte after the last strip", trailing});
    Bytes flipped = good;
    flipped[21] ^= 0x5a;  // the first chunk header
    damages.push_back({"chunk header changed", flipped});
    return damages;
}

}  // namespace plugin_test
