// PNM (P1-P6) and PAM (P7) by the netpbm rules: white space of any kind and
// comments anywhere between header fields, plain and raw rasters, bitmaps
// as gray 0 (black) and 255 (white). Samples must have maxval 255, except
// bitmaps, which have none. A file holds one image: netpbm reads what follows
// a raster, but for white space, as a further image, so that is counted and
// refused. Memory for the samples is taken only once the file is known to be
// long enough to hold them.
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "picture.hpp"

namespace tovra::cli {
namespace {

bool is_space(uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The white space netpbm allows between the digits of a plain bitmap.
bool is_bitmap_space(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct Cursor {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t left() const { return uint64_t(end - p); }
};

void skip_comment(Cursor& c) {
    while (c.p < c.end && *c.p != '\n' && *c.p != '\r') ++c.p;
}

// Skips white space (as `space` defines it) and comments, which run from '#'
// to the end of the line.
template <bool (*space)(uint8_t)>
void skip_filler(Cursor& c) {
    while (c.p < c.end) {
        if (space(*c.p)) {
            ++c.p;
        } else if (*c.p == '#') {
            skip_comment(c);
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

// Decimal digits at the cursor; values beyond 2^31 are reported as such.
bool read_digits(Cursor& c, const char* field, uint64_t& value, std::string& error) {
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

// An unsigned decimal field after white space and comments.
bool read_number(Cursor& c, const char* field, uint64_t& value, std::string& error) {
    skip_filler<is_space>(c);
    return read_digits(c, field, value, error);
}

// Maxval 255 gives 8-bit samples, 256..65535 deep samples of as many bits as
// it needs; below 255 the samples would need scaling.
bool maxval_supported(uint64_t maxval) {
    return maxval == 255 || (maxval >= 256 && maxval <= 65535);
}

std::string maxval_refusal(uint64_t maxval) {
    return "has maxval " + std::to_string(maxval) +
           "; maxval 255 and 256..65535 are supported: convert it first, "
           "for example with `pamdepth 255`";
}

// Two bytes a sample, most significant first, as netpbm stores maxval > 255.
bool is_deep_maxval(uint64_t maxval) {
    return maxval > 255;
}

std::string truncated(uint64_t have, uint64_t need) {
    return "ends after " + std::to_string(have) + " of its " + std::to_string(need) +
           " sample bytes";
}

// Where the samples of one image go: nowhere while later images of a file are
// only checked and counted.
struct Target {
    Picture* picture;  // null: check only

    bool allocate(uint64_t bytes, std::string& error) {
        if (!picture) return true;
        try {
            picture->samples.resize(size_t(bytes));
        } catch (const std::bad_alloc&) {
            error = "not enough memory for " + std::to_string(bytes) + " bytes of samples";
            return false;
        }
        return true;
    }
    void store(uint64_t i, uint8_t value) {
        if (picture) picture->samples[size_t(i)] = value;
    }
    void store_word(uint64_t i, uint16_t value) {
        if (picture) std::memcpy(picture->samples.data() + 2 * size_t(i), &value, 2);
    }
    uint8_t* samples() { return picture ? picture->samples.data() : nullptr; }
};

// P4: rows of bits, most significant first, each row padded to a whole byte; 1 is black.
std::string read_raw_bitmap(Cursor& c, uint64_t width, uint64_t height, Target& target) {
    const uint64_t row_bytes = (width + 7) / 8, need = row_bytes * height;
    if (c.left() < need) return truncated(c.left(), need);
    std::string error;
    if (!target.allocate(width * height, error)) return error;
    if (uint8_t* out = target.samples())
        for (uint64_t y = 0; y < height; ++y)
            for (uint64_t x = 0; x < width; ++x)
                *out++ = (c.p[y * row_bytes + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    c.p += need;
    return {};
}

// P1: '0' and '1' characters, white space and comments between them optional.
// Each takes a byte at least: memory is taken only when the file has that many.
std::string read_plain_bitmap(Cursor& c, uint64_t samples, Target& target) {
    std::string error;
    Target counting{nullptr};
    Target& out = samples <= c.left() ? target : counting;
    if (!out.allocate(samples, error)) return error;
    for (uint64_t i = 0; i < samples; ++i) {
        skip_filler<is_bitmap_space>(c);
        if (c.p >= c.end) return truncated(i, samples);
        if (*c.p != '0' && *c.p != '1') return "raster: expected 0 or 1, found " + describe_byte(c);
        out.store(i, *c.p++ == '1' ? 0 : 255);
    }
    return {};
}

// P2, P3: decimal samples separated by white space, two bytes each at least
// but for the last: memory is taken only when the file has that many.
std::string read_plain_samples(Cursor& c, uint64_t samples, uint64_t maxval, Target& target) {
    std::string error;
    Target counting{nullptr};
    Target& out = samples <= (c.left() + 1) / 2 ? target : counting;
    const bool deep = is_deep_maxval(maxval);
    if (!out.allocate(deep ? 2 * samples : samples, error)) return error;
    for (uint64_t i = 0; i < samples; ++i) {
        uint64_t value = 0;
        skip_filler<is_space>(c);
        if (c.p >= c.end) return truncated(i, samples);
        if (!read_digits(c, "sample", value, error)) return "raster: " + error;
        if (value > maxval)
            return "raster: sample " + std::to_string(value) + " above maxval " +
                   std::to_string(maxval);
        if (deep)
            out.store_word(i, uint16_t(value));
        else
            out.store(i, uint8_t(value));
    }
    return {};
}

std::string read_raw_samples(Cursor& c, uint64_t samples, uint64_t maxval, Target& target) {
    const uint64_t bytes = is_deep_maxval(maxval) ? 2 * samples : samples;
    if (c.left() < bytes) return truncated(c.left(), bytes);
    std::string error;
    if (!target.allocate(bytes, error)) return error;
    if (!is_deep_maxval(maxval)) {
        if (uint8_t* out = target.samples()) std::memcpy(out, c.p, size_t(samples));
    } else {
        for (uint64_t i = 0; i < samples; ++i) {
            const uint32_t value = uint32_t(c.p[2 * i]) << 8 | c.p[2 * i + 1];
            if (value > maxval)
                return "raster: sample " + std::to_string(value) + " above maxval " +
                       std::to_string(maxval);
            target.store_word(i, uint16_t(value));
        }
    }
    c.p += bytes;
    return {};
}

void describe(Target& target, uint64_t width, uint64_t height, uint32_t channels, uint64_t maxval) {
    if (!target.picture) return;
    ImageInfo& info = target.picture->info;
    info.width = uint32_t(width);
    info.height = uint32_t(height);
    info.channels = channels;
    info.bits_per_sample = 8;
    info.maxval = 255;
    if (is_deep_maxval(maxval)) {
        info.bits_per_sample = 32 - uint32_t(__builtin_clz(uint32_t(maxval)));
        info.maxval = uint32_t(maxval);
    }
}

std::string read_pnm(Cursor& c, char type, Target& target) {
    const bool bitmap = type == '1' || type == '4';
    const uint32_t channels = type == '3' || type == '6' ? 3 : 1;
    uint64_t width = 0, height = 0, maxval = 1;
    std::string error;
    if (!read_number(c, "width", width, error) || !read_number(c, "height", height, error) ||
        (!bitmap && !read_number(c, "maxval", maxval, error)))
        return "header: " + error;
    if (!bitmap && !maxval_supported(maxval)) return maxval_refusal(maxval);
    if (bitmap) maxval = 255;
    error = check_picture_size(width, height);
    if (!error.empty()) return error;
    // One white-space byte ends the header of a raw raster.
    if (c.p >= c.end || !is_space(*c.p))
        return "header: expected white space after its last field, found " + describe_byte(c);
    ++c.p;
    describe(target, width, height, channels, maxval);
    const uint64_t samples = width * height * channels;
    switch (type) {
        case '1':
            return read_plain_bitmap(c, samples, target);
        case '4':
            return read_raw_bitmap(c, width, height, target);
        case '2':
        case '3':
            return read_plain_samples(c, samples, maxval, target);
    }
    return read_raw_samples(c, samples, maxval, target);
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

// A PAM value is digits alone: no comment, no second word.
bool pam_number(const std::string& keyword, const std::string& text, uint64_t& value,
                std::string& error) {
    Cursor c{reinterpret_cast<const uint8_t*>(text.data()),
             reinterpret_cast<const uint8_t*>(text.data()) + text.size()};
    if (!read_digits(c, keyword.c_str(), value, error)) {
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
};

// The line of the magic number ends right after it (spaces, tabs and a
// carriage return aside): the fields start on the next line.
std::string read_pam_magic_line(Cursor& c) {
    while (c.p < c.end && (*c.p == ' ' || *c.p == '\t' || *c.p == '\r')) ++c.p;
    if (c.p < c.end && *c.p == '\n') return ++c.p, std::string();
    return "header: expected the end of the line after P7, found " + describe_byte(c);
}

std::string read_pam_header(Cursor& c, PamHeader& h) {
    std::string keyword, value, error = read_pam_magic_line(c);
    if (!error.empty()) return error;
    while (next_pam_line(c, keyword, value)) {
        if (keyword == "ENDHDR") return {};
        uint64_t* field = keyword == "WIDTH"    ? &h.width
                          : keyword == "HEIGHT" ? &h.height
                          : keyword == "DEPTH"  ? &h.depth
                          : keyword == "MAXVAL" ? &h.maxval
                                                : nullptr;
        if (field) {
            if (!pam_number(keyword, value, *field, error)) return error;
        } else if (keyword == "TUPLTYPE") {
            if (value.empty()) return "header: TUPLTYPE has no value";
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

// The image a PAM header describes, checked: "" or why it is refused.
std::string check_pam_header(PamHeader& h) {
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
    if (!maxval_supported(h.maxval)) return maxval_refusal(h.maxval);
    return check_picture_size(h.width, h.height);
}

std::string read_pam(Cursor& c, Target& target) {
    PamHeader h;
    std::string error = read_pam_header(c, h);
    if (error.empty()) error = check_pam_header(h);
    if (error.empty()) error = read_raw_samples(c, h.width * h.height * h.depth, h.maxval, target);
    if (error.empty()) describe(target, h.width, h.height, uint32_t(h.depth), h.maxval);
    return error;
}

// One image from the cursor's magic number to the end of its raster.
std::string read_image(Cursor& c, Target& target) {
    if (c.left() < 2 || c.p[0] != 'P' || c.p[1] < '1' || c.p[1] > '7')
        return "not a PNM or PAM image but " + describe_byte(c);
    const char type = char(c.p[1]);
    c.p += 2;
    return type == '7' ? read_pam(c, target) : read_pnm(c, type, target);
}

// White space after a raster: netpbm reads anything else as the next image.
bool at_end(Cursor& c) {
    while (c.p < c.end && is_space(*c.p)) ++c.p;
    return c.p == c.end;
}

// The images after the first, each checked without keeping its samples:
// "" when there are none, else why the file is refused.
std::string refuse_further_images(Cursor& c) {
    uint64_t images = 1;
    while (!at_end(c)) {
        Target check{nullptr};
        const std::string error = read_image(c, check);
        ++images;
        if (!error.empty())
            return "has more after its image, which netpbm reads as image " +
                   std::to_string(images) + ", and that is " +
                   (error.rfind("not a PNM", 0) == 0 ? "" : "not valid: ") + error;
    }
    if (images == 1) return {};
    return "holds " + std::to_string(images) +
           " images; the format holds one: `pamsplit` (netpbm) writes each to a file of its own";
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
        if (!read_pam_header(c, h).empty() || !check_pam_header(h).empty()) return false;
        width = h.width, height = h.height, maxval = h.maxval, channels = h.depth;
    } else {
        return false;
    }
    if (maxval != 255 || !check_picture_size(width, height).empty()) return false;
    info.width = uint32_t(width);
    info.height = uint32_t(height);
    info.channels = uint32_t(channels);
    offset = size_t(c.p - data);
    return true;
}

bool raster_ends_file(std::FILE* file, uint64_t raster_end, uint64_t file_size) {
    if (file_size < raster_end) return false;
    uint8_t tail[64];  // longer tails are left to the whole-file reader
    if (file_size - raster_end > sizeof tail) return false;
    const size_t n = size_t(file_size - raster_end);
    if (pread(fileno(file), tail, n, off_t(raster_end)) != ssize_t(n)) return false;
    Cursor c{tail, tail + n};
    return at_end(c);
}

ReadReport read_netpbm(const uint8_t* data, size_t size, const ReadSettings& settings,
                       Picture& picture) {
    Cursor c{data, data + size};
    Target target{&picture};
    ReadReport report;
    report.error = read_image(c, target);
    if (report.error.empty()) report.error = refuse_further_images(c);
    if (report.error.empty()) finish_picture(picture, settings);
    return report;
}

}  // namespace tovra::cli
