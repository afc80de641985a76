// The comparison's report: a table per class and direction, the summary
// over all classes, one line per goal, and the results file (TSV).
#include "report.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {
namespace {

// For the printed tables. A check that was not made gets the dash, so it cannot be read as a
// failure.
const char* check_mark(Check c) {
    return c == CHECK_PASS ? "✓" : c == CHECK_FAIL ? "✗" : "–";
}
// The same three states as plain ASCII words, for the results file.
const char* check_word(Check c) {
    return c == CHECK_PASS ? "pass" : c == CHECK_FAIL ? "fail" : "none";
}

// ---- Aggregates ------------------------------------------------------------------------------

// Over a set of images: total raw bytes over total median time, and total raw
// over total compressed bytes, counting only images the codec ran on.
struct Aggregate {
    // `images` tells "ran on nothing" from a real zero: callers test it before they print a speed
    // or a ratio.
    size_t images = 0, raw = 0, compressed = 0;
    double seconds = 0;
    // Dividing the sums weights each image by its time. Two 10 MB images at 0.1 s and 0.4 s give
    // 20 / 0.5 = 40 MB/s, not the 62.5 that averaging 100 and 25 would give. MB means 1e6 bytes
    // here and in the rest of the report.
    double mb_per_s() const { return seconds > 0 ? double(raw) / 1e6 / seconds : 0; }
    double ratio() const { return compressed > 0 ? double(raw) / double(compressed) : 0; }
};

// `only_where_codec_ran` names a second codec that must have run on the image too; it narrows the
// set and adds nothing to the sums. The default -1 turns the filter off, which works because codec
// numbers start at 0.
Aggregate aggregate(const std::vector<const ImageResult*>& set, int direction, int codec,
                    int only_where_codec_ran = -1) {
    Aggregate a;
    for (const ImageResult* r : set) {
        const CodecResult& c = r->codec[direction][codec];
        if (!c.available) continue;
        if (only_where_codec_ran >= 0 && !r->codec[direction][only_where_codec_ran].available)
            continue;
        ++a.images;
        a.raw += r->raw_bytes;
        a.compressed += c.bytes;
        a.seconds += c.median;
    }
    return a;
}

// Codec `ours`' speed over the peer's, on the images both ran on (> 1: ours is faster).
double speedup_over(const std::vector<const ImageResult*>& set, int direction, int ours,
                    int codec) {
    // The two calls swap the codecs, so both sums cover exactly the images where both ran. The raw
    // bytes then cancel out, and the quotient is peer time over our time: on 24 MB, 0.12 s against
    // 0.06 s is 200 and 400 MB/s, a speedup of 2.
    const Aggregate peer = aggregate(set, direction, codec, ours);
    const Aggregate mine = aggregate(set, direction, ours, codec);
    // With no shared image the peer's speed is 0. The result is then 0 as well, which the callers
    // treat as "no figure" and not as a slow codec.
    return peer.mb_per_s() > 0 ? mine.mb_per_s() / peer.mb_per_s() : 0;
}

// TOVRA's library speed over the peer's.
double tovra_speedup_over(const std::vector<const ImageResult*>& set, int direction, int codec) {
    return speedup_over(set, direction, CODEC_TOVRA, codec);
}

// ---- Tables ------------------------------------------------------------------------------------

// Pads to `width` display columns; the check marks are one column but three bytes.
std::string pad_left(const std::string& s, size_t width) {
    size_t columns = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so this counts only the first byte of each
    // character. "✓" has three bytes but counts as one column, and width 6 puts five spaces before
    // it.
    for (unsigned char ch : s) columns += (ch & 0xC0) != 0x80;
    return columns >= width ? s : std::string(width - columns, ' ') + s;
}

// Unlike pad_left this counts bytes, so text with a multi-byte character comes out short by the
// extra bytes unless the caller widens the field.
std::string pad_right(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// MB/s with three significant figures' worth of decimals.
std::string speed_text(double mb_per_s) {
    // 412.3 prints as "412", 41.23 as "41.2" and 4.123 as "4.12".
    return fixed(mb_per_s, mb_per_s >= 100 ? 0 : mb_per_s >= 10 ? 1 : 2);
}

// 0 is what speedup_over returns when there is nothing to compare.
std::string speedup_text(double s) {
    return s > 0 ? fixed(s, s >= 10 ? 1 : 2) : "n/a";
}

// The decode tables keep the encode tables' columns, with the check and
// ratio columns left out, so that a codec's two speeds stand one above the other.
constexpr size_t NAME_COLUMNS = 30, SPEED_COLUMNS = 10, RATIO_COLUMNS = 8, CHECK_COLUMNS = 12;

// Builds two lines, the group titles and the column names below them. The widths must match those
// in print_image_row and aggregate_line, which build their rows separately. The sha and rt
// columns, 6 each, fill exactly the CHECK_COLUMNS that the decode table leaves blank.
void print_table_head(const char* first_column, int direction) {
    std::string line = pad_right(first_column, NAME_COLUMNS) + pad_left("MB", 8) +
                       (direction == ENCODE ? pad_left("sha", 6) + pad_left("rt", 6)
                                            : std::string(CHECK_COLUMNS, ' '));
    line += " |";
    for (int k = 0; k < CODEC_COUNT; ++k) line += pad_left(CODEC_NAMES[k], SPEED_COLUMNS);
    const std::string title = std::string(DIRECTION_NAMES[direction]) + " speed, MB/s (median)";
    // The extra 2 is the width of " |", so the title starts where the speed columns do: 30 + 8 +
    // 12 + 2 = 52.
    std::string groups = std::string(NAME_COLUMNS + 8 + CHECK_COLUMNS + 2, ' ') + title;
    if (direction == ENCODE) {
        line += " |";
        for (int k = 0; k < CODEC_COUNT; ++k)
            if (has_ratio(k)) line += pad_left(CODEC_NAMES[k], RATIO_COLUMNS);
        // Pads on to the first ratio column: 52, then 8 codecs of 10 columns, then 2 for the
        // second " |", which makes 134.
        groups = pad_right(groups,
                           NAME_COLUMNS + 8 + CHECK_COLUMNS + 2 + SPEED_COLUMNS * CODEC_COUNT + 2) +
                 "ratio raw : compressed";
    }
    std::printf("%s\n%s\n", groups.c_str(), line.c_str());
}

// A speed marked "!" failed its check (see the notes under the table). In the
// encode table TOVRA's own checks have the sha and rt columns instead.
std::string speed_cell(int direction, int codec, const CodecResult& c, double mb_per_s) {
    // The note "n/a" marks a codec that does not apply to the image; an unavailable result with
    // another note, or with none, counts as a failure.
    if (!c.available) return pad_left(c.note == "n/a" ? "n/a" : "fail", SPEED_COLUMNS);
    const bool flagged = (direction == DECODE || codec != CODEC_TOVRA) && c.verified == CHECK_FAIL;
    // The last column is kept for the flag, so "412!" and "412 " have their digits aligned.
    return pad_left(speed_text(mb_per_s) + (flagged ? "!" : " "), SPEED_COLUMNS);
}

void print_image_row(const ImageResult& r, int direction) {
    std::string line =
        pad_right(r.name, NAME_COLUMNS) + pad_left(fixed(double(r.raw_bytes) / 1e6, 2), 8) +
        (direction == ENCODE
             ? pad_left(check_mark(r.digest), 6) + pad_left(check_mark(r.round_trip), 6)
             : std::string(CHECK_COLUMNS, ' ')) +
        " |";
    for (int k = 0; k < CODEC_COUNT; ++k) {
        const CodecResult& c = r.codec[direction][k];
        // A median of 0 is shown as speed 0 instead of being divided by.
        line +=
            speed_cell(direction, k, c, c.median > 0 ? double(r.raw_bytes) / 1e6 / c.median : 0);
    }
    if (direction == ENCODE) {
        line += " |";
        for (int k = 0; k < CODEC_COUNT; ++k) {
            if (!has_ratio(k)) continue;
            const CodecResult& c = r.codec[ENCODE][k];
            line += pad_left(
                c.available && c.bytes ? fixed(double(r.raw_bytes) / double(c.bytes), 3) : "n/a",
                RATIO_COLUMNS);
        }
    }
    std::printf("%s\n", line.c_str());
}

// The pointer to member lets one function count both the digest and the round trip column. Only
// checks that were made enter the total: one pass, one fail and one not made give "1/2", and a set
// with none made gives a dash.
std::string digest_tally(const std::vector<const ImageResult*>& set, Check ImageResult::*field) {
    int pass = 0, known = 0;
    for (const ImageResult* r : set) {
        pass += r->*field == CHECK_PASS;
        known += r->*field != CHECK_NONE;
    }
    return known ? std::to_string(pass) + "/" + std::to_string(known) : "–";
}

// One line of aggregates: every codec over the images of `set` it ran on.
std::string aggregate_line(const std::string& label, const std::vector<const ImageResult*>& set,
                           int direction) {
    // The MB column sums the whole set, including images a codec did not run on. Each speed below
    // has its own sum, so it can rest on fewer bytes than this column shows.
    size_t raw = 0;
    for (const ImageResult* r : set) raw += r->raw_bytes;
    std::string line =
        pad_right(label, NAME_COLUMNS) + pad_left(fixed(double(raw) / 1e6, 2), 8) +
        (direction == ENCODE ? pad_left(digest_tally(set, &ImageResult::digest), 6) +
                                   pad_left(digest_tally(set, &ImageResult::round_trip), 6)
                             : std::string(CHECK_COLUMNS, ' ')) +
        " |";
    for (int k = 0; k < CODEC_COUNT; ++k) {
        const Aggregate a = aggregate(set, direction, k);
        // The added space stands where speed_cell puts its flag, which keeps aggregates aligned
        // with the image rows.
        line += pad_left(a.images ? speed_text(a.mb_per_s()) + " " : "n/a", SPEED_COLUMNS);
    }
    if (direction == ENCODE) {
        line += " |";
        for (int k = 0; k < CODEC_COUNT; ++k) {
            if (!has_ratio(k)) continue;
            const Aggregate a = aggregate(set, ENCODE, k);
            line += pad_left(a.images ? fixed(a.ratio(), 3) : "n/a", RATIO_COLUMNS);
        }
    }
    return line;
}

// TOVRA's library speed divided by each codec's, on the images both ran on.
std::string speedup_line(const std::vector<const ImageResult*>& set, int direction) {
    // "÷" takes two bytes but one column, and pad_right counts bytes, hence the one extra.
    std::string line = pad_right("  tovra speed ÷ codec", NAME_COLUMNS + 1) +
                       std::string(8 + CHECK_COLUMNS, ' ') + " |";
    for (int k = 0; k < CODEC_COUNT; ++k) {
        // TOVRA against itself is set to 1 without measuring; the other codecs go through the
        // shared-image comparison, where 0 becomes "n/a".
        const double s = k == CODEC_TOVRA ? 1 : tovra_speedup_over(set, direction, k);
        line += pad_left(s > 0 ? speedup_text(s) + " " : "n/a", SPEED_COLUMNS);
    }
    return line;
}

// Goes through all codecs whether or not they are available, so a codec that ran but left a note
// is listed too. The note "n/a" is skipped because the table cell already says it.
void print_notes(const std::vector<const ImageResult*>& set, int direction) {
    for (const ImageResult* r : set)
        for (int k = 0; k < CODEC_COUNT; ++k) {
            const std::string& note = r->codec[direction][k].note;
            if (!note.empty() && note != "n/a")
                std::printf("  ! %s, %s %s: %s\n", r->name.c_str(), CODEC_NAMES[k],
                            DIRECTION_NAMES[direction], note.c_str());
        }
}

// Sets the order that the output relies on: head, image rows, the two aggregate lines, then the
// notes that explain the "!" and "fail" cells above them.
void print_direction_table(const char* first_column, const std::vector<const ImageResult*>& set,
                           int direction) {
    print_table_head(first_column, direction);
    for (const ImageResult* r : set) print_image_row(*r, direction);
    std::printf("%s\n%s\n", aggregate_line("class (sum bytes / sum time)", set, direction).c_str(),
                speedup_line(set, direction).c_str());
    print_notes(set, direction);
}

}  // namespace

void print_class_table(const std::string& image_class, const std::vector<const ImageResult*>& set) {
    size_t raw = 0;
    for (const ImageResult* r : set) raw += r->raw_bytes;
    std::printf("\n== %s: %zu image%s, %.2f MB raw\n", image_class.c_str(), set.size(),
                set.size() == 1 ? "" : "s", double(raw) / 1e6);
    print_direction_table("image", set, ENCODE);
    std::printf("\n");
    print_direction_table("image", set, DECODE);
}

std::vector<const ImageResult*> class_set(const std::vector<ImageResult>& results,
                                          const std::string& image_class) {
    std::vector<const ImageResult*> set;
    // The loop must bind by reference, because the set keeps addresses of elements of `results`.
    // These stay valid only while that vector lives and is not reallocated.
    for (const ImageResult& r : results)
        if (r.image_class == image_class) set.push_back(&r);
    return set;
}

namespace {

// One line per goal: `ours` against `peer` in `direction`, the goal's class
// first (with whether it is met), then every other class and all images.
struct Goal {
    // `ours` and `peer` are Codec values and `direction` a Direction, used as indexes into the
    // results. `goal` is the smallest speedup that counts as met, so 0.5 asks for at least half
    // the peer's speed.
    const char* label;
    int direction, ours, peer;
    const char* goal_class;
    double goal;
};

// Two entries may share a label, as the decode ones do, because the printed line also names the
// goal's class. A class name here must match an image's image_class exactly.
constexpr Goal GOALS[] = {
    {"encode, tovra speed ÷ qoi speed", ENCODE, CODEC_TOVRA, CODEC_QOI, "photo", 2.0},
    {"executables, tovra-exe speed ÷ qoi-exe speed", ENCODE, CODEC_TOVRA_EXE, CODEC_QOI_EXE,
     "photo", 2.5},
    {"decode, tovra speed ÷ qoi speed", DECODE, CODEC_TOVRA, CODEC_QOI, "photo", 1.3},
    {"decode, tovra speed ÷ qoi speed", DECODE, CODEC_TOVRA, CODEC_QOI, "synthetic", 0.5},
};

void print_goal(const Goal& g, const std::vector<std::string>& classes,
                const std::vector<ImageResult>& results) {
    std::string line =
        std::string(g.label) + " (goal on " + g.goal_class + ": >= " + fixed(g.goal, 2) + "):";
    // Looks in the list of classes, not in the results, to tell a class left out of the run from
    // one that ran without a usable pair of results. The first prints "not measured", the second
    // "n/a" with no verdict.
    const bool measured = std::find(classes.begin(), classes.end(), g.goal_class) != classes.end();
    if (measured) {
        const double s =
            speedup_over(class_set(results, g.goal_class), g.direction, g.ours, g.peer);
        // The verdict uses the unrounded value, so 1.996 against a goal of 2 prints "2.00 (NOT
        // met)".
        line += " " + std::string(g.goal_class) + " " + speedup_text(s) +
                (s <= 0        ? ""
                 : s >= g.goal ? " (met)"
                               : " (NOT met)");
    } else {
        line += " " + std::string(g.goal_class) + " not measured";
    }
    std::vector<const ImageResult*> all;
    for (const ImageResult& r : results) all.push_back(&r);
    for (const std::string& c : classes) {
        if (c == g.goal_class) continue;
        const double s = speedup_over(class_set(results, c), g.direction, g.ours, g.peer);
        // Another class without shared images is dropped from the line, while the figure for all
        // images is printed even as "n/a".
        if (s > 0) line += "; " + c + " " + speedup_text(s);
    }
    line += "; all images " + speedup_text(speedup_over(all, g.direction, g.ours, g.peer));
    std::printf("%s\n", line.c_str());
}

}  // namespace

void print_summary(const std::vector<std::string>& classes,
                   const std::vector<ImageResult>& results) {
    // Takes the images straight from `results`, so one whose class is not in `classes` still
    // counts in the "all images" lines.
    std::vector<const ImageResult*> all;
    for (const ImageResult& r : results) all.push_back(&r);
    for (int d = 0; d < DIRECTION_COUNT; ++d) {
        std::printf("\n== summary, %s: every class (sum bytes / sum time)\n", DIRECTION_NAMES[d]);
        print_table_head("class", d);
        for (const std::string& c : classes)
            std::printf("%s\n", aggregate_line(c, class_set(results, c), d).c_str());
        std::printf("%s\n%s\n", aggregate_line("all images", all, d).c_str(),
                    speedup_line(all, d).c_str());
    }
    std::printf("\n");
    for (const Goal& g : GOALS) print_goal(g, classes, results);
}

namespace {

// ---- Results file
// ---------------------------------------------------------------------------------

// `op` (encode or decode) comes last so that the older columns keep their
// numbers. A decode row's compressed bytes and ratio are those of the file it decoded.
const char* const TSV_HEAD =
    "class\timage\twidth\theight\tchannels\traw_bytes\tcodec\titerations\tmedian_s\tmin_s\tmax_s\t"
    "mb_per_s\tcompressed_bytes\tratio\tverified\tsha\tround_trip\top\n";

void write_tsv_image_rows(std::FILE* f, const ImageResult& r) {
    for (int d = 0; d < DIRECTION_COUNT; ++d)
        for (int k = 0; k < CODEC_COUNT; ++k) {
            const CodecResult& c = r.codec[d][k];
            // A codec that failed or does not apply leaves no row at all, so readers of the file
            // must not expect a fixed number of rows per image.
            if (!c.available) continue;
            // The digest and round trip belong to the image and describe TOVRA's own file, so only
            // that row carries them. Elsewhere "-" means the column does not apply, while "none"
            // means the check was not made.
            const bool tovra_encode = d == ENCODE && k == CODEC_TOVRA;
            std::fprintf(f,
                         "%s\t%s\t%u\t%u\t%u\t%zu\t%s\t%d\t%.9f\t%.9f\t%.9f\t%.3f\t%zu\t%.5f\t%s\t%"
                         "s\t%s\t%s\n",
                         r.image_class.c_str(), r.name.c_str(), r.info.width, r.info.height,
                         r.info.channels, r.raw_bytes, CODEC_NAMES[k], c.iterations, c.median,
                         c.min, c.max, double(r.raw_bytes) / 1e6 / c.median, c.bytes,
                         c.bytes ? double(r.raw_bytes) / double(c.bytes) : 0.0,
                         check_word(c.verified), tovra_encode ? check_word(r.digest) : "-",
                         tovra_encode ? check_word(r.round_trip) : "-", DIRECTION_NAMES[d]);
        }
}

// Aggregate rows carry "(class)" or "(all)" as the image name.
void write_tsv_aggregate_rows(std::FILE* f, const std::string& image_class, const char* label,
                              const std::vector<const ImageResult*>& set) {
    for (int d = 0; d < DIRECTION_COUNT; ++d)
        for (int k = 0; k < CODEC_COUNT; ++k) {
            // Here raw_bytes covers only the images this codec ran on, and the median_s column
            // holds the sum of the medians. Columns without a meaning for a sum get "-", so each
            // row keeps the 18 fields of the heading.
            const Aggregate a = aggregate(set, d, k);
            if (!a.images) continue;
            std::fprintf(f,
                         "%s\t%s\t-\t-\t-\t%zu\t%s\t-\t%.9f\t-\t-\t%.3f\t%zu\t%.5f\t-\t-\t-\t%s\n",
                         image_class.c_str(), label, a.raw, CODEC_NAMES[k], a.seconds, a.mb_per_s(),
                         a.compressed, a.ratio(), DIRECTION_NAMES[d]);
        }
}

}  // namespace

// Writes class by class in the order of `classes`: the image rows first, then the aggregates of
// that class, and the totals over everything last.
bool write_tsv(const std::string& path, const std::vector<std::string>& classes,
               const std::vector<ImageResult>& results) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs(TSV_HEAD, f);
    std::vector<const ImageResult*> all;
    for (const std::string& c : classes) {
        const std::vector<const ImageResult*> set = class_set(results, c);
        for (const ImageResult* r : set) write_tsv_image_rows(f, *r);
        write_tsv_aggregate_rows(f, c, "(class)", set);
        // The total is built from the class sets, so it covers exactly the images that have rows
        // above; an image of an unlisted class is in neither.
        all.insert(all.end(), set.begin(), set.end());
    }
    write_tsv_aggregate_rows(f, "all", "(all)", all);
    // Rows still in the buffer are written out by fclose, so a full disk may show only here, and
    // its result has to be returned.
    return std::fclose(f) == 0;
}

}  // namespace bench
