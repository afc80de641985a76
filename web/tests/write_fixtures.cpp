// Writes the browser tests' files into a folder, through the native library's
// C interface: for every kind of image the library writes, NAME.tvr, the
// samples the native decoder gives back (NAME.raw; deep ones as uint16_t in
// the machine's order) and the RGBA a canvas
// should show (NAME.rgba); damaged files with the message the native decoder
// gives for each; pictures too large to keep as samples, made by a formula
// the tests compute again (PICTURES below), among them small files that
// claim huge pictures; and manifest.json listing them.
//
//   web_fixtures OUTPUT_FOLDER
#include <tovra/tovra.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tovra/tovra.hpp>
#include <vector>

#include "sprite_sheet.hpp"  // tests/

namespace {

using Bytes = std::vector<uint8_t>;

struct ImageCase {
    const char* name;
    uint32_t width, height, channels;
};

// Sizes straddle the 200-pixel tile edge; kinds the library does not write
// yet (it answers "invalid image" or "too small") are left out of the manifest.
constexpr ImageCase IMAGE_CASES[] = {
    {"gray_37x23", 37, 23, 1},  {"gray_alpha_45x31", 45, 31, 2},
    {"rgb_211x75", 211, 75, 3}, {"rgba_203x41", 203, 41, 4},
    {"rgb_5x3", 5, 3, 3},
};
constexpr const char* DAMAGE_SOURCE = "rgb_211x75";

// A smooth picture with noise, as a photo has, and an alpha ramp with holes.
Bytes make_samples(const ImageCase& image) {
    Bytes samples(size_t(image.width) * image.height * image.channels);
    uint32_t noise = 12345;
    size_t at = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            for (uint32_t c = 0; c < image.channels; ++c) {
                noise = noise * 1103515245u + 12345u;
                const bool alpha =
                    (image.channels == 2 || image.channels == 4) && c == image.channels - 1;
                const uint32_t value = alpha
                                           ? ((x / 8 + y / 8) % 3 == 0 ? 0 : x * 255 / image.width)
                                           : x * 3 + y * 2 + c * 60 + (noise >> 28);
                samples[at++] = static_cast<uint8_t>(value);
            }
        }
    }
    return samples;
}

Bytes to_rgba(const ImageCase& image, const Bytes& samples) {
    const size_t pixels = size_t(image.width) * image.height;
    Bytes rgba(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* s = &samples[i * image.channels];
        const bool colour = image.channels >= 3;
        const bool has_alpha = image.channels == 2 || image.channels == 4;
        rgba[i * 4 + 0] = s[0];
        rgba[i * 4 + 1] = colour ? s[1] : s[0];
        rgba[i * 4 + 2] = colour ? s[2] : s[0];
        rgba[i * 4 + 3] = has_alpha ? s[image.channels - 1] : 255;
    }
    return rgba;
}

struct DeepCase {
    const char* name;
    uint32_t width, height, channels, maxval;
};
// Every channel count, 16 bits and fewer (12, 10 and 9), and gray with a
// maxval of 2^n - 1 at 10 and 16 bits and one that is not (300).
constexpr DeepCase DEEP_CASES[] = {
    {"deep_gray_37x23", 37, 23, 1, 4095},
    {"deep_gray_alpha_45x31", 45, 31, 2, 65535},
    {"deep_rgb_211x75", 211, 75, 3, 1023},
    {"deep_rgba_203x41", 203, 41, 4, 511},
    {"deep_gray_maxval_1023_29x17", 29, 17, 1, 1023},
    {"deep_gray_maxval_300_29x17", 29, 17, 1, 300},
    {"deep_gray_maxval_65535_29x17", 29, 17, 1, 65535},
};

// A picture of deep samples from make_samples' ramps, spread over 0..maxval
// with low bits of noise, reaching both ends.
std::vector<uint16_t> make_deep_samples(const DeepCase& deep) {
    const ImageCase eight{deep.name, deep.width, deep.height, deep.channels};
    const Bytes base = make_samples(eight);
    std::vector<uint16_t> samples(base.size());
    uint32_t noise = 777;
    for (size_t i = 0; i < base.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        samples[i] =
            uint16_t(std::min<uint32_t>(deep.maxval, base[i] * deep.maxval / 255 + (noise >> 28)));
    }
    samples[0] = uint16_t(deep.maxval);
    samples[1] = 0;
    return samples;
}

uint32_t bits_for(uint32_t maxval) {
    uint32_t bits = 1;
    while ((1u << bits) <= maxval) ++bits;
    return bits;
}

// What a canvas shows of deep samples: each mapped to 8 bits, rounded.
Bytes to_eight_bits(const std::vector<uint16_t>& samples, uint32_t maxval) {
    Bytes eight(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        eight[i] = uint8_t((uint32_t(samples[i]) * 255 + maxval / 2) / maxval);
    return eight;
}

bool write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The native decoder's status for a whole file (into a buffer of the header's size).
// tovra_encode's file (layout 1), or with `default_layout` the file of
// tovra_encode_with_options' defaults (layout 2); empty on failure.
Bytes encode_image_file(const ImageCase& image, const Bytes& samples, bool default_layout) {
    const tovra_sample_info info{image.width, image.height, image.channels, 8, 0};
    const tovra_info old_info{image.width, image.height, image.channels};
    Bytes file(tovra_encode_samples_bound(&info) + 64);
    size_t size = 0;
    const int status = default_layout
                           ? tovra_encode_with_options(&info, samples.data(), samples.size(),
                                                       file.data(), file.size(), &size, nullptr)
                           : tovra_encode(&old_info, samples.data(), samples.size(), file.data(),
                                          file.size(), &size, 1);
    file.resize(status == TOVRA_OK ? size : 0);
    return file;
}

int native_decode(const Bytes& file, Bytes& samples) {
    tovra_info info{};
    const int status = tovra_read_info(file.data(), file.size(), &info);
    if (status != TOVRA_OK) return status;
    samples.assign(size_t(info.width) * info.height * info.channels, 0);
    return tovra_decode(file.data(), file.size(), &info, samples.data(), samples.size(), 1);
}

struct Damage {
    std::string name;
    Bytes file;
};

// Pictures given by a formula per sample, for sizes past any canvas; the
// page's tests compute the same formulas (viewer_test.mjs).
struct Formula {
    const char* name;
    uint32_t width, height, channels;
    uint8_t (*sample)(uint32_t x, uint32_t y, uint32_t c);
};
constexpr Formula PICTURES[] = {
    // Across every tile seam, each pixel tells where it is; the top left
    // block is a checkerboard of single pixels in red and green, mid-gray
    // in any view that is rightly reduced.
    {"large_rgb_20000x20000", 20000, 20000, 3,
     [](uint32_t x, uint32_t y, uint32_t c) {
         if (c < 2 && x < 5000 && y < 5000) return uint8_t((x + y) % 2 * 255);
         return uint8_t(c == 0 ? x : c == 1 ? y : (x / 5000 + 4 * (y / 5000)) * 16);
     }},
    {"sprite_rgb_64x64", 64, 64, 3,
     [](uint32_t x, uint32_t y, uint32_t c) {
         return uint8_t(c == 0 ? x * 4 : c == 1 ? y * 4 : (x / 8 + y / 8) % 2 * 255);
     }},
    {"wide_rgb_3000x120", 3000, 120, 3,
     [](uint32_t x, uint32_t y, uint32_t c) {
         return uint8_t(c == 0 ? x : c == 1 ? (x >> 8) * 20 : y);
     }},
    // Small files claiming pictures no page should allocate at once.
    {"flat_gray_65535x65535", 65535, 65535, 1,
     [](uint32_t, uint32_t, uint32_t) { return uint8_t(77); }},
    {"flat_rgba_20000x20000", 20000, 20000, 4,
     [](uint32_t, uint32_t, uint32_t) { return uint8_t(50); }},
};

// The rows of a formula picture, made as the encoder reads them.
class FormulaSource final : public tovra::ByteSource {
  public:
    explicit FormulaSource(const Formula& f) : f_(f), row_(size_t(f.width) * f.channels) {}
    tovra::Status read(uint8_t* dst, size_t n, size_t& got) override {
        got = 0;
        while (got < n && (at_ < row_.size() || y_ < f_.height)) {
            if (at_ == row_.size()) {
                for (uint32_t x = 0; x < f_.width; ++x)
                    for (uint32_t c = 0; c < f_.channels; ++c)
                        row_[size_t(x) * f_.channels + c] = f_.sample(x, y_, c);
                ++y_, at_ = 0;
            }
            const size_t take = std::min(n - got, row_.size() - at_);
            std::copy_n(row_.data() + at_, take, dst + got);
            at_ += take, got += take;
        }
        return tovra::Status::ok;
    }

  private:
    const Formula& f_;
    Bytes row_;
    size_t at_ = row_.size();
    uint32_t y_ = 0;
};

class FileSink final : public tovra::ByteSink {
  public:
    tovra::Status write(const uint8_t* src, size_t n) override {
        bytes.insert(bytes.end(), src, src + n);
        return tovra::Status::ok;
    }
    Bytes bytes;
};

Bytes encode_formula(const Formula& f) {
    FormulaSource samples(f);
    FileSink file;
    tovra::EncodeOptions options;
    options.threads = 0;
    if (tovra::encode_stream({f.width, f.height, f.channels}, samples, file, options) !=
        tovra::Status::ok)
        file.bytes.clear();
    return file.bytes;
}

// One damaged file of each sort the decoder tells apart.
std::vector<Damage> damage(const Bytes& good) {
    std::vector<Damage> out;
    out.push_back({"cut_in_header", Bytes(good.begin(), good.begin() + 10)});
    out.push_back({"cut_in_half", Bytes(good.begin(), good.begin() + good.size() / 2)});
    Bytes signature = good;
    signature[0] ^= 0x20;
    out.push_back({"bad_signature", signature});
    Bytes trailing = good;
    trailing.push_back(0);
    out.push_back({"trailing_byte", trailing});
    // The first byte past the middle whose change the decoder notices.
    Bytes scratch;
    for (size_t at = good.size() / 2; at < good.size(); ++at) {
        Bytes flipped = good;
        flipped[at] ^= 0x55;
        if (native_decode(flipped, scratch) != TOVRA_OK) {
            out.push_back({"changed_byte", flipped});
            break;
        }
    }
    return out;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: web_fixtures OUTPUT_FOLDER\n");
        return 2;
    }
    std::error_code ignored_error;
    std::filesystem::create_directories(argv[1], ignored_error);
    const std::string folder = std::string(argv[1]) + "/";
    std::string images_json, damaged_json;
    Bytes damage_source, damage_source_layout_2;
    // An 8-bit image's file, its samples and RGBA, checked natively first.
    const auto add_image = [&](const std::string& name, const ImageCase& image,
                               const Bytes& samples, const Bytes& file) {
        Bytes decoded;
        if (file.empty() || native_decode(file, decoded) != TOVRA_OK || decoded != samples) {
            std::fprintf(stderr, "web_fixtures: %s does not round-trip natively\n", name.c_str());
            return false;
        }
        const std::string base = folder + name;
        if (!write_file(base + ".tvr", file) || !write_file(base + ".raw", decoded) ||
            !write_file(base + ".rgba", to_rgba(image, decoded))) {
            std::fprintf(stderr, "web_fixtures: cannot write %s\n", base.c_str());
            return false;
        }
        images_json += std::string(images_json.empty() ? "" : ",\n    ") +
                       "{\"name\": " + json_string(name) +
                       ", \"width\": " + std::to_string(image.width) +
                       ", \"height\": " + std::to_string(image.height) +
                       ", \"channels\": " + std::to_string(image.channels) +
                       ", \"bitsPerSample\": 8, \"maxval\": 255" +
                       ", \"fileSize\": " + std::to_string(file.size()) + "}";
        return true;
    };
    // Each kind in layout 1 (tovra_encode) and in the default layout 2, and
    // the sprite sheet, which layout 2 codes with every tool it has.
    for (const ImageCase& image : IMAGE_CASES) {
        const Bytes samples = make_samples(image);
        const Bytes file = encode_image_file(image, samples, false);
        const Bytes layout_2 = encode_image_file(image, samples, true);
        if (image.name == std::string(DAMAGE_SOURCE)) {
            damage_source = file;
            damage_source_layout_2 = layout_2;
        }
        if (!add_image(image.name, image, samples, file) ||
            !add_image(std::string(image.name) + "_layout_2", image, samples, layout_2))
            return 1;
    }
    const ImageCase sheet{"sprite_sheet_600x230", tovra::test::SPRITE_SHEET_WIDTH, 230, 4};
    const Bytes sheet_samples = tovra::test::sprite_sheet(sheet.height);
    if (!add_image(std::string(sheet.name) + "_layout_2", sheet, sheet_samples,
                   encode_image_file(sheet, sheet_samples, true)))
        return 1;
    for (const DeepCase& deep : DEEP_CASES) {
        const std::vector<uint16_t> samples = make_deep_samples(deep);
        const tovra_sample_info info{deep.width, deep.height, deep.channels, bits_for(deep.maxval),
                                     deep.maxval};
        Bytes file(tovra_encode_samples_bound(&info));
        size_t file_size = 0;
        int status = tovra_encode_samples(&info, samples.data(), samples.size() * 2, file.data(),
                                          file.size(), &file_size, 1);
        file.resize(file_size);
        std::vector<uint16_t> decoded(samples.size());
        tovra_sample_info read{};
        if (status == TOVRA_OK)
            status = tovra_decode_samples(file.data(), file.size(), &read, decoded.data(),
                                          decoded.size() * 2, nullptr, 0);
        if (status != TOVRA_OK || decoded != samples || read.maxval != deep.maxval) {
            std::fprintf(stderr, "web_fixtures: %s does not round-trip natively\n", deep.name);
            return 1;
        }
        const ImageCase image{deep.name, deep.width, deep.height, deep.channels};
        const auto* raw = reinterpret_cast<const uint8_t*>(decoded.data());
        const std::string base = folder + deep.name;
        if (!write_file(base + ".tvr", file) ||
            !write_file(base + ".raw", Bytes(raw, raw + decoded.size() * 2)) ||
            !write_file(base + ".rgba", to_rgba(image, to_eight_bits(decoded, deep.maxval)))) {
            std::fprintf(stderr, "web_fixtures: cannot write %s\n", base.c_str());
            return 1;
        }
        images_json += std::string(",\n    ") + "{\"name\": " + json_string(deep.name) +
                       ", \"width\": " + std::to_string(deep.width) +
                       ", \"height\": " + std::to_string(deep.height) +
                       ", \"channels\": " + std::to_string(deep.channels) +
                       ", \"bitsPerSample\": " + std::to_string(info.bits_per_sample) +
                       ", \"maxval\": " + std::to_string(deep.maxval) +
                       ", \"fileSize\": " + std::to_string(file.size()) + "}";
    }
    std::vector<Damage> damaged_files = damage(damage_source);
    for (Damage& d : damage(damage_source_layout_2)) {
        d.name += "_layout_2";
        damaged_files.push_back(d);
    }
    for (const Damage& damaged : damaged_files) {
        Bytes scratch;
        const int status = native_decode(damaged.file, scratch);
        if (status == TOVRA_OK || !write_file(folder + damaged.name + ".tvr", damaged.file)) {
            std::fprintf(stderr, "web_fixtures: %s is not refused\n", damaged.name.c_str());
            return 1;
        }
        damaged_json += std::string(damaged_json.empty() ? "" : ",\n    ") +
                        "{\"name\": " + json_string(damaged.name) +
                        ", \"message\": " + json_string(tovra_status_message(status)) + "}";
    }
    std::string pictures_json;
    for (const Formula& f : PICTURES) {
        const Bytes file = encode_formula(f);
        if (file.empty() || !write_file(folder + f.name + ".tvr", file)) {
            std::fprintf(stderr, "web_fixtures: cannot make %s\n", f.name);
            return 1;
        }
        pictures_json += std::string(pictures_json.empty() ? "" : ",\n    ") +
                         "{\"name\": " + json_string(f.name) +
                         ", \"width\": " + std::to_string(f.width) +
                         ", \"height\": " + std::to_string(f.height) +
                         ", \"channels\": " + std::to_string(f.channels) +
                         ", \"fileSize\": " + std::to_string(file.size()) + "}";
    }
    // The messages for an empty file and for arguments that are not an image.
    tovra_info ignored{};
    const std::string empty = tovra_status_message(tovra_read_info(nullptr, 0, &ignored));
    const std::string invalid = tovra_status_message(TOVRA_INVALID_ARGUMENT);
    const std::string manifest =
        "{\n  \"images\": [\n    " + images_json + "\n  ],\n  \"damaged\": [\n    " + damaged_json +
        "\n  ],\n  \"pictures\": [\n    " + pictures_json +
        "\n  ],\n  \"emptyFile\": " + json_string(empty) +
        ",\n  \"invalidArgument\": " + json_string(invalid) +
        ",\n  \"truncated\": " + json_string(tovra_status_message(TOVRA_TRUNCATED_FILE)) +
        ",\n  \"limitExceeded\": " + json_string(tovra_status_message(TOVRA_LIMIT_EXCEEDED)) +
        "\n}\n";
    return write_file(folder + "manifest.json", Bytes(manifest.begin(), manifest.end())) ? 0 : 1;
}
