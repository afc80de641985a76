// PNM (P1-P6) and PAM (P7) by the netpbm rules: white space of any kind and
// comments anywhere between header fields, plain and raw rasters, bitmaps
// as gray 0 (black) and 255 (white). Samples must have maxval 255, except
// bitmaps, which have none.
#include <cstring>
#include <new>
#include <string>

#include "picture.hpp"

namespace tovra::cli {
namespace {

bool is_space(uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

struct Cursor {
    const uint8_t* p;
    const uint8_t* end;
    size_t offset(const uint8_t* begin) const { return size_t(p - begin); }
};

// Skips white space and comments, which run from '#' to the end of the line.
void skip_filler(Cursor& c) {
    while (c.p < c.end) {
        if (is_space(*c.p)) {
            ++c.p;
        } else if (*c.p == '#') {
            while (c.p < c.end && *c.p != '\n' && *c.p != '\r') ++c.p;
        } else {
            break;
        }
    }
}

std::string describe_byte(const Cursor& c) {
    if (c.p >= c.end) return "the end of the file";
    const uint8_t b = *c.p;
    if (b > ' ' && b < 127) return std::string("'") + char(b) + "'";
    return "byte " + std::to_string(b);
}

// An unsigned decimal field; values beyond 2^31 are reported as such.
bool read_number(Cursor& c, const char* field, uint64_t& value, std::string& error) {
    skip_filler(c);
    if (c.p >= c.end || *c.p < '0' || *c.p > '9') {
        error = std::string("expected the ") + field + ", found " + describe_byte(c);
        return false;
    }
    value = 0;
    for (; c.p < c.end && *c.p >= '0' && *c.p <= '9'; ++c.p) {
        value = value * 10 + uint64_t(*c.p - '0');
        if (value > (uint64_t(1) << 31)) {
            error = std::string("the ") + field + " is out of range";
            return false;
        }
    }
    return true;
}

std::string maxval_refusal(uint64_t maxval) {
    std::string what = "has maxval " + std::to_string(maxval);
    if (maxval > 255) what += " (16-bit samples)";
    return what +
           "; only maxval 255 is supported: convert it first, "
           "for example with `pamdepth 255`";
}

bool allocate(Picture& picture, uint64_t bytes, std::string& error) {
    try {
        picture.samples.resize(size_t(bytes));
    } catch (const std::bad_alloc&) {
        error = "not enough memory for " + std::to_string(bytes) + " bytes of samples";
        return false;
    }
    return true;
}

void describe(Picture& picture, uint64_t width, uint64_t height, uint32_t channels) {
    picture.info.width = uint32_t(width);
    picture.info.height = uint32_t(height);
    picture.info.channels = channels;
}

std::string truncated(uint64_t have, uint64_t need) {
    return "ends after " + std::to_string(have) + " of its " + std::to_string(need) +
           " sample bytes";
}

// P4: rows of bits, most significant first, each row padded to a whole byte; 1 is black.
std::string read_raw_bitmap(Cursor& c, uint64_t width, uint64_t height, Picture& picture) {
    const uint64_t row_bytes = (width + 7) / 8, need = row_bytes * height;
    const uint64_t have = uint64_t(c.end - c.p);
    if (have < need) return truncated(have, need);
    std::string error;
    if (!allocate(picture, width * height, error)) return error;
    uint8_t* out = picture.samples.data();
    for (uint64_t y = 0; y < height; ++y, c.p += row_bytes)
        for (uint64_t x = 0; x < width; ++x) *out++ = (c.p[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    return {};
}

// P1: '0' and '1' characters, white space and comments between them optional.
std::string read_plain_bitmap(Cursor& c, uint64_t samples, Picture& picture) {
    std::string error;
    if (!allocate(picture, samples, error)) return error;
    for (uint64_t i = 0; i < samples; ++i) {
        skip_filler(c);
        if (c.p >= c.end) return truncated(i, samples);
        if (*c.p != '0' && *c.p != '1') return "raster: expected 0 or 1, found " + describe_byte(c);
        picture.samples[i] = *c.p++ == '1' ? 0 : 255;
    }
    return {};
}

// P2, P3: decimal samples separated by white space.
std::string read_plain_samples(Cursor& c, uint64_t samples, Picture& picture) {
    std::string error;
    if (!allocate(picture, samples, error)) return error;
    for (uint64_t i = 0; i < samples; ++i) {
        uint64_t value = 0;
        if (c.p >= c.end) return truncated(i, samples);
        if (!read_number(c, "sample", value, error)) return "raster: " + error;
        if (value > 255) return "raster: sample " + std::to_string(value) + " above maxval 255";
        picture.samples[i] = uint8_t(value);
    }
    return {};
}

std::string read_raw_samples(Cursor& c, uint64_t samples, Picture& picture) {
    const uint64_t have = uint64_t(c.end - c.p);
    if (have < samples) return truncated(have, samples);
    std::string error;
    if (!allocate(picture, samples, error)) return error;
    std::memcpy(picture.samples.data(), c.p, size_t(samples));
    return {};
}

std::string read_pnm(Cursor& c, char type, Picture& picture) {
    const bool bitmap = type == '1' || type == '4';
    const uint32_t channels = type == '3' || type == '6' ? 3 : 1;
    uint64_t width = 0, height = 0, maxval = 1;
    std::string error;
    if (!read_number(c, "width", width, error) || !read_number(c, "height", height, error) ||
        (!bitmap && !read_number(c, "maxval", maxval, error)))
        return "header: " + error;
    if (!bitmap && maxval != 255) return maxval_refusal(maxval);
    error = check_picture_size(width, height);
    if (!error.empty()) return error;
    // One white-space byte ends the header of a raw raster.
    if (c.p >= c.end || !is_space(*c.p))
        return "header: expected white space after its last field, found " + describe_byte(c);
    ++c.p;
    describe(picture, width, height, channels);
    const uint64_t samples = width * height * channels;
    switch (type) {
        case '1':
            return read_plain_bitmap(c, samples, picture);
        case '4':
            return read_raw_bitmap(c, width, height, picture);
        case '2':
        case '3':
            return read_plain_samples(c, samples, picture);
    }
    return read_raw_samples(c, samples, picture);
}

// One header line of a PAM file: its first word and the rest, trimmed.
bool next_pam_line(Cursor& c, std::string& keyword, std::string& value) {
    while (c.p < c.end) {
        const uint8_t* line_end =
            static_cast<const uint8_t*>(std::memchr(c.p, '\n', size_t(c.end - c.p)));
        if (!line_end) line_end = c.end;
        const uint8_t* p = c.p;
        c.p = line_end < c.end ? line_end + 1 : c.end;
        while (p < line_end && is_space(*p)) ++p;
        if (p == line_end || *p == '#') continue;
        const uint8_t* word_end = p;
        while (word_end < line_end && !is_space(*word_end)) ++word_end;
        keyword.assign(p, word_end);
        const uint8_t* v = word_end;
        while (v < line_end && is_space(*v)) ++v;
        const uint8_t* v_end = line_end;
        while (v_end > v && is_space(v_end[-1])) --v_end;
        value.assign(v, v_end);
        return true;
    }
    return false;
}

bool pam_number(const std::string& keyword, const std::string& text, uint64_t& value,
                std::string& error) {
    Cursor c{reinterpret_cast<const uint8_t*>(text.data()),
             reinterpret_cast<const uint8_t*>(text.data()) + text.size()};
    if (!read_number(c, keyword.c_str(), value, error)) {
        error = "header: " + error;
        return false;
    }
    if (c.p != c.end) {
        error = "header: " + keyword + " is not a number: " + text;
        return false;
    }
    return true;
}

struct PamHeader {
    uint64_t width = 0, height = 0, depth = 0, maxval = 0;
    std::string tuple_type;
    bool ended = false;
};

std::string read_pam_header(Cursor& c, PamHeader& h) {
    std::string keyword, value, error;
    while (next_pam_line(c, keyword, value)) {
        if (keyword == "ENDHDR") {
            h.ended = true;
            return {};
        }
        uint64_t* field = keyword == "WIDTH"    ? &h.width
                          : keyword == "HEIGHT" ? &h.height
                          : keyword == "DEPTH"  ? &h.depth
                          : keyword == "MAXVAL" ? &h.maxval
                                                : nullptr;
        if (field) {
            if (!pam_number(keyword, value, *field, error)) return error;
        } else if (keyword == "TUPLTYPE") {
            h.tuple_type += (h.tuple_type.empty() ? "" : " ") + value;
        } else {
            return "header: unknown PAM field " + keyword;
        }
    }
    return "header: no ENDHDR line";
}

// Channels of a tuple type, alpha included; 0 for a type the format cannot hold.
uint32_t pam_depth_of(const std::string& tuple_type) {
    if (tuple_type == "GRAYSCALE") return 1;
    if (tuple_type == "GRAYSCALE_ALPHA") return 2;
    if (tuple_type == "RGB") return 3;
    if (tuple_type == "RGB_ALPHA") return 4;
    return 0;
}

std::string read_pam(Cursor& c, const ReadSettings& settings, Picture& picture) {
    PamHeader h;
    std::string error = read_pam_header(c, h);
    if (!error.empty()) return error;
    if (h.tuple_type.empty() && h.depth >= 1 && h.depth <= 4) {
        static const char* const implied[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB",
                                              "RGB_ALPHA"};
        h.tuple_type = implied[h.depth];
    }
    const uint32_t depth = pam_depth_of(h.tuple_type);
    if (depth == 0)
        return "has TUPLTYPE " + h.tuple_type +
               "; only GRAYSCALE, RGB, GRAYSCALE_ALPHA and RGB_ALPHA are supported";
    if (h.depth != depth)
        return "has DEPTH " + std::to_string(h.depth) + " for TUPLTYPE " + h.tuple_type +
               ", which has " + std::to_string(depth);
    if (h.maxval != 255) return maxval_refusal(h.maxval);
    error = check_picture_size(h.width, h.height);
    if (!error.empty()) return error;
    error = read_raw_samples(c, h.width * h.height * depth, picture);
    if (!error.empty()) return error;
    const uint32_t colours = depth >= 3 ? 3 : 1;
    if (depth == 2 || depth == 4) {
        error = remove_alpha(picture.samples, colours, "alpha channel", settings);
        if (!error.empty()) return error;
    }
    describe(picture, h.width, h.height, colours);
    return {};
}

}  // namespace

bool raw_netpbm_layout(const uint8_t* data, size_t size, ImageInfo& info, size_t& offset) {
    if (size < 3) return false;
    Cursor c{data + 2, data + size};
    std::string error;
    uint64_t width = 0, height = 0, maxval = 0, channels = 0;
    if (data[1] == '5' || data[1] == '6') {
        if (!read_number(c, "width", width, error) || !read_number(c, "height", height, error) ||
            !read_number(c, "maxval", maxval, error) || c.p >= c.end || !is_space(*c.p))
            return false;
        ++c.p;
        channels = data[1] == '6' ? 3 : 1;
    } else if (data[1] == '7') {
        PamHeader h;
        if (!read_pam_header(c, h).empty()) return false;
        if (h.tuple_type.empty())
            h.tuple_type = h.depth == 1 ? "GRAYSCALE" : h.depth == 3 ? "RGB" : "";
        const uint32_t depth = pam_depth_of(h.tuple_type);
        if ((depth != 1 && depth != 3) || h.depth != depth) return false;
        width = h.width, height = h.height, maxval = h.maxval, channels = depth;
    } else {
        return false;
    }
    if (maxval != 255 || !check_picture_size(width, height).empty()) return false;
    Picture picture;
    describe(picture, width, height, uint32_t(channels));
    info = picture.info;
    offset = size_t(c.p - data);
    return true;
}

ReadReport read_netpbm(const uint8_t* data, size_t size, const ReadSettings& settings,
                       Picture& picture) {
    Cursor c{data + 2, data + size};
    const char type = size >= 2 ? char(data[1]) : 0;
    ReadReport report;
    report.error = type == '7' ? read_pam(c, settings, picture) : read_pnm(c, type, picture);
    return report;
}

}  // namespace tovra::cli
