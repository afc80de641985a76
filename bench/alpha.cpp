// The alpha benchmark: real PNG files with transparency, coded in-process on
// one thread by TOVRA (gray + alpha or RGBA, as the PNG holds them) and by
// QOI (RGBA), beside the PNG files as found and the sizes of the other peers
// (cwebp, cjxl: bench/alpha/run.sh runs them). With --opaque, the sharp
// benchmark's files instead (bench/sharp/run.sh): PNGs without transparency,
// coded as gray or RGB (QOI: RGB), beside optipng -o2 and cwebp -z 6.
//
//   alpha_bench [--opaque] --filter LIST   the lines of LIST ("set<TAB>path") whose
//                                          PNG has transparency (--opaque: has none)
//                                          and 8-bit samples
//   alpha_bench [--opaque] SET PEERS [--reps N] [--tsv OUT] [--layout L]
//                                          SET from --filter; PEERS "path<TAB>webp<TAB>jxl"
//                                          bytes (--opaque: "path<TAB>optipng<TAB>webp
//                                          <TAB>webp seconds"); a per-file TSV to OUT,
//                                          the table to stdout; TOVRA files in layout L
//                                          (default 1)
#include <spng.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qoi.h"
#include "tovra/tovra.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Picture {
    uint32_t width = 0, height = 0, channels = 0;  // 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA
    Bytes samples;
};

// Whether the files are the opaque ones (--opaque) rather than those with transparency.
bool opaque_files = false;

// A PNG with transparency (an alpha channel or a tRNS chunk) and 8-bit or
// fewer bits a sample, decoded to gray + alpha (gray sources) or RGBA; with
// opaque_files, one without transparency, decoded to gray or RGB.
bool read_alpha_png(const Bytes& png, Picture& picture) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr{};
    spng_trns trns{};
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && ihdr.bit_depth <= 8;
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                       spng_get_trns(ctx, &trns) == 0;
    ok = ok && alpha != opaque_files;
    const bool gray = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                      ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    const int format = opaque_files ? (gray ? SPNG_FMT_G8 : SPNG_FMT_RGB8)
                                    : (gray ? SPNG_FMT_GA8 : SPNG_FMT_RGBA8);
    size_t bytes = 0;
    ok = ok && spng_decoded_image_size(ctx, format, &bytes) == 0;
    if (ok) {
        picture.samples.resize(bytes);
        ok = spng_decode_image(ctx, picture.samples.data(), bytes, format, SPNG_DECODE_TRNS) == 0;
        picture.width = ihdr.width;
        picture.height = ihdr.height;
        picture.channels = (gray ? 1 : 3) + (opaque_files ? 0 : 1);
    }
    spng_ctx_free(ctx);
    return ok;
}

// The samples as QOI takes them: RGB or RGBA, gray repeated into each colour.
Bytes as_qoi(const Picture& p) {
    if (p.channels >= 3) return p.samples;
    Bytes out;
    out.reserve(p.samples.size() * (p.channels == 1 ? 3 : 2));
    for (size_t i = 0; i < p.samples.size(); i += p.channels) {
        out.insert(out.end(), {p.samples[i], p.samples[i], p.samples[i]});
        if (p.channels == 2) out.push_back(p.samples[i + 1]);
    }
    return out;
}

// The shortest of `reps` runs of f, in seconds.
template <class F>
double best_of(int reps, const F& f) {
    // The start value is larger than a real run, so the first run replaces it. With reps below 1,
    // f does not run and 1e30 comes back.
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

struct Row {
    std::string set, path;
    Picture picture;
    size_t png = 0, tovra = 0, qoi = 0, webp = 0, jxl = 0;  // --opaque: jxl holds optipng's
    double tovra_encode = 0, tovra_decode = 0, qoi_encode = 0, qoi_decode = 0;
    double webp_encode = 0;  // --opaque: cwebp -z 6's seconds, as a process
};

void measure(Row& row, int reps, uint32_t layout) {
    const Picture& p = row.picture;
    const tovra::ImageInfo info{p.width, p.height, p.channels};
    tovra::EncodeOptions options;
    options.layout = layout;
    Bytes file, back;
    row.tovra_encode = best_of(reps, [&] {
        if (tovra::encode_image(info, p.samples.data(), p.samples.size(), file, options) !=
            tovra::Status::ok)
            std::abort();
    });
    tovra::ImageInfo read;
    row.tovra_decode = best_of(reps, [&] {
        if (tovra::decode_image(file.data(), file.size(), read, back) != tovra::Status::ok)
            std::abort();
    });
    if (back != p.samples) {
        std::fprintf(stderr, "%s: not lossless\n", row.path.c_str());
        std::exit(1);
    }
    row.tovra = file.size();

    const Bytes rgba = as_qoi(p);
    const qoi_desc desc = {p.width, p.height,
                           uint8_t(p.channels == 2  ? 4
                                   : p.channels < 3 ? 3
                                                    : p.channels),
                           QOI_SRGB};
    int length = 0;
    void* encoded = nullptr;
    row.qoi_encode = best_of(reps, [&] {
        std::free(encoded);
        encoded = qoi_encode(rgba.data(), &desc, &length);
    });
    row.qoi = size_t(length);
    row.qoi_decode = best_of(reps, [&] {
        qoi_desc out;
        std::free(qoi_decode(encoded, length, &out, 0));
    });
    std::free(encoded);
}

int filter(const std::string& list) {
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
        // Without a tab, find gives npos and npos + 1 wraps to 0, so the whole line is the path.
        const std::string path = line.substr(line.find('\t') + 1);
        Picture p;
        if (read_alpha_png(read_file(path), p)) std::printf("%s\n", line.c_str());
    }
    return 0;
}

std::string ratio(double part, double whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", whole > 0 ? part / whole : 0.0);
    return text;
}

struct Sum {
    uint32_t files = 0, gray_alpha = 0;
    uint64_t samples = 0;
    size_t png = 0, tovra = 0, qoi = 0, webp = 0, jxl = 0;
    double tovra_encode = 0, tovra_decode = 0, qoi_encode = 0, qoi_decode = 0, webp_encode = 0;
};

// The sharp benchmark's table: optipng and cwebp -z 6 in place of the alpha
// set's peers, and TOVRA's encode speed as a multiple of cwebp's.
void print_opaque_table(const std::map<std::string, Sum>& sums) {
    std::printf(
        "| set | files (gray) | PNG bytes | TOVRA / PNG | QOI / PNG | optipng -o2 / PNG | "
        "WebP -z 6 / PNG | TOVRA encode, decode MB/s | QOI encode, decode MB/s | "
        "TOVRA encode / WebP -z 6's |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& [key, s] : sums) {
        const double mb = double(s.samples) / 1e6;
        std::printf("| %s | %u (%u) | %zu | %s | %s | %s | %s | %.0f, %.0f | %.0f, %.0f | %.0f |\n",
                    key.c_str(), s.files, s.gray_alpha, s.png,
                    ratio(double(s.tovra), double(s.png)).c_str(),
                    ratio(double(s.qoi), double(s.png)).c_str(),
                    ratio(double(s.jxl), double(s.png)).c_str(),
                    ratio(double(s.webp), double(s.png)).c_str(), mb / s.tovra_encode,
                    mb / s.tovra_decode, mb / s.qoi_encode, mb / s.qoi_decode,
                    s.webp_encode / s.tovra_encode);
    }
}

void print_table(const std::vector<Row>& rows) {
    std::map<std::string, Sum> sums;  // by set, and over all
    for (const Row& r : rows)
        for (const std::string& key : {r.set, std::string("all")}) {
            Sum& s = sums[key];
            ++s.files;
            s.gray_alpha += r.picture.channels <= 2;
            s.samples += uint64_t(r.picture.width) * r.picture.height * r.picture.channels;
            s.png += r.png, s.tovra += r.tovra, s.qoi += r.qoi, s.webp += r.webp, s.jxl += r.jxl;
            s.tovra_encode += r.tovra_encode, s.tovra_decode += r.tovra_decode;
            s.qoi_encode += r.qoi_encode, s.qoi_decode += r.qoi_decode;
            s.webp_encode += r.webp_encode;
        }
    if (opaque_files) {
        print_opaque_table(sums);
        return;
    }
    std::printf(
        "| set | files (gray + alpha) | PNG bytes | TOVRA / PNG | QOI / PNG | WebP -z 0 / PNG | "
        "JPEG XL -e 1 / PNG | TOVRA encode, decode MB/s | QOI encode, decode MB/s |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& [key, s] : sums) {
        const double mb = double(s.samples) / 1e6;
        std::printf("| %s | %u (%u) | %zu | %s | %s | %s | %s | %.0f, %.0f | %.0f, %.0f |\n",
                    key.c_str(), s.files, s.gray_alpha, s.png,
                    ratio(double(s.tovra), double(s.png)).c_str(),
                    ratio(double(s.qoi), double(s.png)).c_str(),
                    ratio(double(s.webp), double(s.png)).c_str(),
                    ratio(double(s.jxl), double(s.png)).c_str(), mb / s.tovra_encode,
                    mb / s.tovra_decode, mb / s.qoi_encode, mb / s.qoi_decode);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--opaque") {
        opaque_files = true;
        --argc;
        ++argv;
    }
    if (argc == 3 && std::string(argv[1]) == "--filter") return filter(argv[2]);
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: alpha_bench [--opaque] --filter LIST | alpha_bench [--opaque] SET PEERS "
            "[--reps N] [--tsv OUT] [--layout L]\n");
        return 2;
    }
    int reps = 5;
    uint32_t layout = 1;
    std::string tsv;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--reps") reps = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--layout") layout = uint32_t(std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--tsv") tsv = argv[i + 1];
    }
    struct Peers {
        size_t webp = 0, jxl = 0;
        double webp_seconds = 0;
    };
    std::map<std::string, Peers> peers;
    std::ifstream peer_lines(argv[2]);
    for (std::string line; std::getline(peer_lines, line);) {
        std::istringstream fields(line);
        std::string path;
        Peers p;
        std::getline(fields, path, '\t');
        // The opaque files' peers: optipng bytes, then cwebp's bytes and seconds.
        if (opaque_files)
            fields >> p.jxl >> p.webp >> p.webp_seconds;
        else
            fields >> p.webp >> p.jxl;
        peers[path] = p;
    }
    std::vector<Row> rows;
    std::ifstream set(argv[1]);
    for (std::string line; std::getline(set, line);) {
        Row row;
        row.set = line.substr(0, line.find('\t'));
        row.path = line.substr(line.find('\t') + 1);
        const Bytes png = read_file(row.path);
        if (!read_alpha_png(png, row.picture)) continue;
        row.png = png.size();
        row.webp = peers[row.path].webp;
        row.jxl = peers[row.path].jxl;
        row.webp_encode = peers[row.path].webp_seconds;
        measure(row, reps, layout);
        rows.push_back(std::move(row));
    }
    if (!tsv.empty()) {
        std::ofstream out(tsv);
        out << "set\tfile\twidth\theight\tchannels\tpng\ttovra\tqoi\t"
            << (opaque_files ? "webp_z6\toptipng_o2\twebp_z6_encode_s\t" : "webp_z0\tjxl_e1\t")
            << "tovra_encode_s\ttovra_decode_s\tqoi_encode_s\tqoi_decode_s\n";
        for (const Row& r : rows) {
            out << r.set << '\t' << r.path << '\t' << r.picture.width << '\t' << r.picture.height
                << '\t' << r.picture.channels << '\t' << r.png << '\t' << r.tovra << '\t' << r.qoi
                << '\t' << r.webp << '\t' << r.jxl << '\t';
            if (opaque_files) out << r.webp_encode << '\t';
            out << r.tovra_encode << '\t' << r.tovra_decode << '\t' << r.qoi_encode << '\t'
                << r.qoi_decode << '\n';
        }
    }
    print_table(rows);
    return 0;
}
