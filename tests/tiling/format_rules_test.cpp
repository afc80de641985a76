// Valid files edited to break exactly one rule of the format, each on every
// decode path that reads the field: gray tiles (one stream at a time) and
// colour tiles (byte or word streams side by side, and in turn when that
// fails), byte and word chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "entropy/chunk_writer.hpp"
#include "entropy/count_header.hpp"
#include "entropy/entropy_fixtures.hpp"
#include "entropy/normalise.hpp"
#include "entropy/tans_encoder.hpp"
#include "format_walk.hpp"
#include "image_samples.hpp"
#include "parallel/worker_team.hpp"
#include "test_support.hpp"
#include "tiling/image_decoder.hpp"
#include "tiling/strip_reader.hpp"

namespace tovra {
namespace {

using test::Bytes;
using test::ImageKind;

// The rules below are those of layout 1's chunks, the files every reader takes.
const EncodeOptions LAYOUT_1_OPTIONS{1, LAYOUT_1};

// Fields appended least significant bit first, as the count header and the
// tANS bitstream are written.
struct BitWriter {
    std::vector<bool> bits;
    void put(uint32_t value, uint32_t nb) {
        for (uint32_t i = 0; i < nb; ++i) bits.push_back((value >> i) & 1);
    }
    Bytes bytes() const {
        Bytes out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= uint8_t(bits[i] << (i % 8));
        return out;
    }
};

// The count header field by field. With `split_a_run`, the first zero count
// that has further zeros after it is written as a zero, a run one shorter,
// and another zero with an empty run: the same counts, in a form the format
// forbids (a run reaches to the next non-zero count).
BitWriter count_header_bits(const std::vector<int16_t>& norm, uint32_t L, bool split_a_run) {
    BitWriter w;
    w.put(L - MIN_TABLE_LOG, 4);
    int32_t remaining = (1 << L) + 1, threshold = 1 << L;
    uint32_t nb_bits = L + 1;
    const auto value_field = [&](int32_t count) {
        const int32_t max = 2 * threshold - 1 - remaining;
        int32_t value = count + 1;
        if (value >= threshold) value += max;
        w.put(uint32_t(value), nb_bits - (value < max ? 1 : 0));
    };
    const auto run_flags = [&](uint32_t zeros) {
        for (; zeros >= 3; zeros -= 3) w.put(3, 2);
        w.put(zeros, 2);
    };
    for (size_t s = 0; s < norm.size() && remaining > 1;) {
        const int32_t count = norm[s++];
        value_field(count);
        if (count == 0) {
            uint32_t zeros = 0;
            while (norm[s + zeros] == 0) ++zeros;
            if (split_a_run && zeros > 0) {
                run_flags(zeros - 1);
                value_field(0);
                run_flags(0);
                split_a_run = false;
            } else {
                run_flags(zeros);
            }
            s += zeros;
        }
        remaining -= count < 0 ? -count : count;
        while (remaining < threshold) --nb_bits, threshold >>= 1;
    }
    return w;
}

// The tANS bitstream of `x` from the given start states (x[n-1] and, for
// bytes, x[n-2] are coded by them without bits).
Bytes tans_stream(const EncodingTable& t, const std::vector<uint16_t>& x, bool bytes,
                  uint32_t start_last, uint32_t start_second_last) {
    const uint32_t L = t.table_log, n = uint32_t(x.size());
    BitWriter w;
    uint32_t state[2];
    const auto encode = [&](uint32_t& v, uint16_t s) {
        const uint32_t nb = (v + t.transforms[s].delta_nb_bits) >> 16;
        w.put(v, nb);
        v = t.state_table()[(v >> nb) + t.transforms[s].delta_find_state];
    };
    uint32_t j = n;
    if (bytes) {
        state[(n - 1) & 1] = start_last;
        state[(n - 2) & 1] = start_second_last;
        j = n - 2;
    } else {
        state[0] = start_last;
    }
    while (j-- > 0) encode(state[bytes ? j & 1 : 0], x[j]);
    if (bytes) w.put(state[1], L);
    w.put(state[0], L);
    w.put(1, 1);
    return w.bytes();
}

// One entropy-coded chunk of a valid file, taken apart.
struct EntropyChunk {
    test::WalkedChunk at;
    bool bytes;
    uint32_t n;
    std::vector<int16_t> norm;
    CountHeader count_header;
    std::vector<uint16_t> symbols;
    std::unique_ptr<EncodingTable> table{new EncodingTable};
};

std::optional<EntropyChunk> take_apart(const Bytes& file, const test::WalkedChunk& c) {
    if (chunk_stream_mode(c.header) != STREAM_ENTROPY) return std::nullopt;
    EntropyChunk e;
    e.at = c;
    e.bytes = chunk_byte_symbols(c.header);
    e.n = c.tile_width * c.tile_height - 1;
    const uint8_t* payload = &file[c.offset + 8];
    std::vector<int16_t> norm(WORD_ALPHABET);
    EXPECT_EQ(read_count_header(payload, c.bytes - 8, WORD_ALPHABET, norm.data(), e.count_header),
              Status::ok);
    e.norm.assign(norm.begin(), norm.begin() + e.count_header.max_symbol + 1);
    e.symbols.resize(e.n);
    size_t consumed = 0;
    EXPECT_EQ(read_chunk_payload(c.header, e.n, &file[c.offset + 4], c.bytes - 4, e.symbols.data(),
                                 consumed, fixtures::reader_workspace()),
              Status::ok);
    TableScratch scratch;
    build_encoding_table(*e.table, e.norm.data(), e.count_header.max_symbol,
                         e.count_header.table_log, scratch);
    return e;
}

// The chunk again from a count header and a bitstream.
Bytes entropy_chunk(ChunkHeader header, const Bytes& count_header, const Bytes& stream) {
    Bytes chunk(8 + count_header.size() + stream.size());
    store_le32(&chunk[0], header);
    store_le32(&chunk[4], uint32_t(count_header.size() + stream.size()));
    std::copy(count_header.begin(), count_header.end(), chunk.begin() + 8);
    std::copy(stream.begin(), stream.end(), chunk.begin() + 8 + long(count_header.size()));
    return chunk;
}

// `file` with chunk `c` replaced by `chunk`, its strip's length adjusted.
Bytes with_chunk(const Bytes& file, const test::WalkedChunk& c, const Bytes& chunk) {
    Bytes out(file.begin(), file.begin() + long(c.offset));
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), file.begin() + long(c.offset + c.bytes), file.end());
    size_t strip = FILE_HEADER_BYTES;
    while (strip + 4 + load_le32(&file[strip]) <= c.offset) strip += 4 + load_le32(&file[strip]);
    store_le32(&out[strip], uint32_t(load_le32(&file[strip]) + chunk.size() - c.bytes));
    return out;
}

// An edit of one chunk: its new bytes, or nothing when the chunk cannot
// break the rule (the next chunk is tried).
using Edit = std::function<std::optional<Bytes>(const EntropyChunk&)>;

// The table position of a symbol's k-th state (k = 0: its lowest position):
// the encoding table lists each symbol's states in position order, the
// symbols one after another. T when the symbol has no k-th state.
uint32_t position_of(const EntropyChunk& e, uint16_t symbol, uint32_t k) {
    const auto slots = [&](size_t s) { return e.norm[s] == -1 ? 1u : uint32_t(e.norm[s]); };
    uint32_t first = 0;
    for (size_t s = 0; s < symbol; ++s) first += slots(s);
    const uint32_t T = 1u << e.count_header.table_log;
    return k < slots(symbol) ? e.table->state_table()[first + k] - T : T;
}

uint32_t lowest_position(const EntropyChunk& e, uint16_t symbol) {
    return position_of(e, symbol, 0);
}

Bytes count_header_bytes(const EntropyChunk& e) {
    return count_header_bits(e.norm, e.count_header.table_log, false).bytes();
}

Bytes stream_from(const EntropyChunk& e, uint32_t start_last, uint32_t start_second_last) {
    const uint32_t T = 1u << e.count_header.table_log;
    return tans_stream(*e.table, e.symbols, e.bytes, T + start_last, T + start_second_last);
}

Bytes canonical_stream(const EntropyChunk& e) {
    const uint16_t last = e.symbols[e.n - 1], second = e.symbols[e.n - 2];
    return e.bytes ? stream_from(e, lowest_position(e, last), lowest_position(e, second))
                   : stream_from(e, 0, 0);
}

std::optional<Bytes> unchanged(const EntropyChunk& e) {
    return entropy_chunk(e.at.header, count_header_bytes(e), canonical_stream(e));
}

// A word stream started from position 1 instead of 0.
std::optional<Bytes> word_stream_from_another_state(const EntropyChunk& e) {
    if (e.bytes) return std::nullopt;
    return entropy_chunk(e.at.header, count_header_bytes(e), stream_from(e, 1, 0));
}

// One byte state started from its symbol's second position.
std::optional<Bytes> byte_state_from_another_state(const EntropyChunk& e, bool last) {
    if (!e.bytes) return std::nullopt;
    const uint16_t a = e.symbols[e.n - 1], b = e.symbols[e.n - 2];
    const uint32_t other = position_of(e, last ? a : b, 1);
    if (other >= (1u << e.count_header.table_log)) return std::nullopt;  // one slot only
    const Bytes stream = last ? stream_from(e, other, lowest_position(e, b))
                              : stream_from(e, lowest_position(e, a), other);
    return entropy_chunk(e.at.header, count_header_bytes(e), stream);
}

std::optional<Bytes> count_header_padding_bit_set(const EntropyChunk& e) {
    const BitWriter w = count_header_bits(e.norm, e.count_header.table_log, false);
    if (w.bits.size() % 8 == 0) return std::nullopt;
    Bytes header = w.bytes();
    header.back() |= 0x80;
    return entropy_chunk(e.at.header, header, canonical_stream(e));
}

std::optional<Bytes> zero_count_after_a_zero_run(const EntropyChunk& e) {
    bool has_run = false;
    for (size_t s = 0; s + 1 < e.norm.size(); ++s) has_run |= e.norm[s] == 0 && e.norm[s + 1] == 0;
    if (!has_run) return std::nullopt;
    const Bytes header = count_header_bits(e.norm, e.count_header.table_log, true).bytes();
    return entropy_chunk(e.at.header, header, canonical_stream(e));
}

struct Sample {
    const char* what;
    bool colour;
    ImageKind kind;
};

// Gray and colour files whose entropy-coded chunks are bytes or words.
const Sample SAMPLES[] = {
    {"gray, byte chunks", false, ImageKind::photo_like},
    {"gray, word chunks", false, ImageKind::colour_extremes},
    {"colour, byte chunks side by side", true, ImageKind::photo_like},
    {"colour, word chunks side by side", true, ImageKind::colour_extremes},
};

struct Rule {
    const char* what;
    Edit edit;
    Status expected;
};

const std::vector<Rule>& rules() {
    static const std::vector<Rule> list = {
        {"nothing broken", unchanged, Status::ok},
        {"word stream not ending in position 0", word_stream_from_another_state,
         Status::bad_bitstream},
        {"last byte symbol's state not its lowest position",
         [](const EntropyChunk& e) { return byte_state_from_another_state(e, true); },
         Status::bad_bitstream},
        {"second-last byte symbol's state not its lowest position",
         [](const EntropyChunk& e) { return byte_state_from_another_state(e, false); },
         Status::bad_bitstream},
        {"count header padding bit set", count_header_padding_bit_set, Status::bad_count_header},
        {"zero count right after a zero run", zero_count_after_a_zero_run,
         Status::bad_count_header},
    };
    return list;
}

// The sequential strip reader: decode_strip on each strip record, gray tiles
// of one size read together.
Status decode_by_strips(const Bytes& file) {
    ImageInfo info;
    Status s = read_info(file.data(), file.size(), info);
    if (s != Status::ok) return s;
    const std::unique_ptr<TileReadWorkspace> ws(new TileReadWorkspace);
    const PieceList strips = split_extent(info.height);
    StripRecordReader reader(file.data(), file.size());
    PayloadBuffer unused;
    for (uint32_t strip = 0; s == Status::ok && strip < strips.count; ++strip) {
        const uint32_t rows = strips.length[strip];
        StripRecord record;
        s = reader.next(info, rows, unused, record);
        Bytes samples(strip_sample_bytes(info, rows));
        if (s == Status::ok)
            s = decode_strip(ChunkCursor{record.payload, record.length, 0},
                             TileShape{info.width, rows}, info.channels, samples.data(), *ws);
    }
    return s == Status::ok ? reader.finish() : s;
}

// The status of a decode on the calling thread, which four threads and the
// strip-by-strip reader must give too.
Status decode(const Bytes& file) {
    ImageInfo info;
    Bytes samples;
    const Status alone = decode_image(file.data(), file.size(), info, samples);
    DecodeOptions options;
    options.threads = 4;
    EXPECT_EQ(decode_image(file.data(), file.size(), info, samples, options), alone)
        << "with four threads";
    EXPECT_EQ(decode_by_strips(file), alone) << "strip by strip";
    return alone;
}

// Large enough that a four-thread decode runs on four threads: every thread
// has tiles of its own and 128 KB of samples (gray: 4 x 3 tiles, colour 2 x 2).
ImageInfo four_thread_image(bool colour) {
    const ImageInfo info =
        colour ? test::image_info(true, 451, 400) : test::image_info(false, 800, 700);
    const PieceList strips = split_extent(info.height), tiles = split_extent(info.width);
    EXPECT_EQ(
        team_size(4, size_t(strips.count) * tiles.count, strip_sample_bytes(info, info.height)),
        4u);
    return info;
}

TEST(FormatRules, a_file_breaking_one_rule_is_refused_on_every_decode_path) {
    for (const Sample& sample : SAMPLES) {
        const ImageInfo info = four_thread_image(sample.colour);
        Bytes image = test::generate_image(sample.kind, info.width, info.height, info.channels, 3);
        // Levels 8 apart: residuals with gaps between them, so zero runs in the counts.
        for (uint8_t& v : image) v &= 0xF8;
        Bytes file;
        ASSERT_EQ(encode_image(info, image.data(), image.size(), file, LAYOUT_1_OPTIONS),
                  Status::ok);
        const test::WalkedFile walked = test::walk_file(file);
        ASSERT_EQ(walked.error, "");
        for (const Rule& rule : rules()) {
            SCOPED_TRACE(std::string(sample.what) + ": " + rule.what);
            uint32_t edited = 0;
            for (const test::WalkedChunk& c : walked.chunks) {
                const std::optional<EntropyChunk> e = take_apart(file, c);
                if (!e || e->bytes != (sample.kind == ImageKind::photo_like)) continue;
                const std::optional<Bytes> chunk = rule.edit(*e);
                if (!chunk) continue;
                const Bytes broken = with_chunk(file, c, *chunk);
                if (rule.expected == Status::ok) {
                    EXPECT_TRUE(broken == file);
                }
                EXPECT_EQ(decode(broken), rule.expected) << "chunk at " << c.offset;
                ++edited;
            }
            const bool applies = rule.expected == Status::ok ||
                                 std::string(rule.what).find(sample.kind == ImageKind::photo_like
                                                                 ? "word"
                                                                 : "byte") == std::string::npos;
            if (applies) {
                EXPECT_GT(edited, 0u) << "no chunk could break the rule";
            }
        }
    }
}

// ---- What the writer's choices fix -------------------------------------------

// Any plane chunk of a valid file, with the symbols it decodes to.
struct AnyChunk {
    test::WalkedChunk at;
    uint32_t n;
    std::vector<uint16_t> symbols;
};

// The entropy-coded form of `symbols` at table log L (0: the writer's own
// choice), its count header and stream made as the writer makes them.
std::optional<Bytes> entropy_form(const AnyChunk& c, uint32_t L) {
    const bool bytes = chunk_byte_symbols(c.at.header);
    std::vector<uint32_t> counts(WORD_ALPHABET, 0);
    uint32_t max_symbol = 0;
    for (uint16_t s : c.symbols) ++counts[s], max_symbol = std::max<uint32_t>(max_symbol, s);
    if (L == 0) L = choose_table_log(c.n, max_symbol, bytes ? BYTE_TABLE_LOG_CAP : 12);
    std::vector<int16_t> norm(max_symbol + 1);
    const bool one_symbol = counts[max_symbol] == c.n;
    if (one_symbol) {
        norm[max_symbol] = int16_t(1 << L);
    } else if (L < minimum_table_log(c.n, max_symbol) ||
               !normalise_counts(norm.data(), L, counts.data(), c.n, max_symbol)) {
        return std::nullopt;
    }
    EntropyChunk e;
    e.at = c.at;
    e.bytes = bytes;
    e.n = c.n;
    e.norm = norm;
    e.count_header.table_log = L;
    e.count_header.max_symbol = max_symbol;
    e.symbols = c.symbols;
    TableScratch scratch;
    build_encoding_table(*e.table, norm.data(), max_symbol, L, scratch);
    return entropy_chunk(with_stream_mode(c.at.header, STREAM_ENTROPY), count_header_bytes(e),
                         canonical_stream(e));
}

std::optional<Bytes> stored_though_all_equal(const AnyChunk& c) {
    if (chunk_stream_mode(c.at.header) != STREAM_SINGLE_SYMBOL) return std::nullopt;
    const bool bytes = chunk_byte_symbols(c.at.header);
    Bytes chunk(4 + (bytes ? 1 : 2) * size_t(c.n));
    store_le32(&chunk[0], with_stream_mode(c.at.header, STREAM_STORED));
    for (uint32_t i = 0; i < c.n; ++i) {
        if (bytes)
            chunk[4 + i] = uint8_t(c.symbols[i]);
        else
            store_le16(&chunk[4 + 2 * i], c.symbols[i]);
    }
    return chunk;
}

std::optional<Bytes> entropy_coded_though_all_equal(const AnyChunk& c) {
    if (chunk_stream_mode(c.at.header) != STREAM_SINGLE_SYMBOL) return std::nullopt;
    return entropy_form(c, 0);
}

// A stored chunk coded anyway: the writer keeps the stored form unless the
// coded one is shorter (S < N - 1 for bytes, S < 2N - 2 for words).
std::optional<Bytes> entropy_coded_though_not_shorter(const AnyChunk& c) {
    if (chunk_stream_mode(c.at.header) != STREAM_STORED) return std::nullopt;
    const std::optional<Bytes> chunk = entropy_form(c, 0);
    const size_t stored = (chunk_byte_symbols(c.at.header) ? 1 : 2) * size_t(c.n) + 4;
    if (!chunk || chunk->size() < stored + 2) return std::nullopt;  // the writer would code it
    return chunk;
}

std::optional<Bytes> entropy_coded_at_another_table_log(const AnyChunk& c) {
    if (chunk_stream_mode(c.at.header) != STREAM_ENTROPY) return std::nullopt;
    const std::optional<Bytes> writers = entropy_form(c, 0);
    for (uint32_t L = MIN_TABLE_LOG; L <= MAX_TABLE_LOG; ++L) {
        const std::optional<Bytes> chunk = entropy_form(c, L);
        if (chunk && writers && (*chunk)[8] != (*writers)[8]) return chunk;  // another L - 5
    }
    return std::nullopt;
}

// A byte chunk written again with 16-bit symbols in the same stream mode,
// all of them below 256 (the entropy-coded form at the word path's table log).
std::optional<Bytes> words_though_bytes_suffice(const AnyChunk& c) {
    if (!chunk_byte_symbols(c.at.header)) return std::nullopt;
    const ChunkHeader header = c.at.header & ~BYTE_SYMBOLS_BIT;
    switch (chunk_stream_mode(header)) {
        case STREAM_STORED: {
            Bytes chunk(4 + 2 * size_t(c.n));
            store_le32(&chunk[0], header);
            for (uint32_t i = 0; i < c.n; ++i) store_le16(&chunk[4 + 2 * i], c.symbols[i]);
            return chunk;
        }
        case STREAM_SINGLE_SYMBOL: {
            Bytes chunk(6);
            store_le32(&chunk[0], header);
            store_le16(&chunk[4], c.symbols[0]);
            return chunk;
        }
        default: {
            AnyChunk words = c;
            words.at.header = header;
            return entropy_form(words, 0);
        }
    }
}

struct ChoiceCase {
    const char* what;
    ImageKind kind;
    std::function<std::optional<Bytes>(const AnyChunk&)> edit;
    Status expected;
};

// Noise is made small and below 128: byte symbols so few and so spread that
// they stay stored.
uint32_t choice_side(ImageKind kind) {
    return kind == ImageKind::noise ? 12 : 40;
}

// Gray images two tiles wide, whose tiles the strip-by-strip reader reads together.
uint32_t choice_width(ImageKind kind, uint32_t channels) {
    return channels == 1 ? 2 * PIECE_LENGTH : choice_side(kind);
}

Bytes choice_image(ImageKind kind, uint32_t channels) {
    const uint32_t side = choice_side(kind);
    Bytes image = test::generate_image(kind, choice_width(kind, channels), side, channels, 4);
    if (kind == ImageKind::noise)
        for (uint8_t& v : image) v &= 0x7F;
    return image;
}

TEST(FormatRules, a_chunk_in_a_form_the_writer_never_chooses_is_refused_on_every_decode_path) {
    const ChoiceCase cases[] = {
        {"stored though all symbols are equal", ImageKind::constant, stored_though_all_equal,
         Status::bad_chunk_header},
        {"entropy-coded though all symbols are equal", ImageKind::constant,
         entropy_coded_though_all_equal, Status::bad_count_header},
        {"entropy-coded though not shorter than stored", ImageKind::noise,
         entropy_coded_though_not_shorter, Status::bad_bitstream},
        {"entropy-coded at another table log", ImageKind::photo_like,
         entropy_coded_at_another_table_log, Status::bad_count_header},
        {"entropy-coded words at another table log", ImageKind::colour_extremes,
         entropy_coded_at_another_table_log, Status::bad_count_header},
        {"16-bit symbols, all below 256, stored", ImageKind::noise, words_though_bytes_suffice,
         Status::bad_chunk_header},
        {"16-bit symbols, all below 256, one symbol", ImageKind::constant,
         words_though_bytes_suffice, Status::bad_chunk_header},
        {"16-bit symbols, all below 256, entropy-coded", ImageKind::photo_like,
         words_though_bytes_suffice, Status::bad_chunk_header},
    };
    for (const ChoiceCase& rule : cases) {
        for (bool colour : {false, true}) {
            SCOPED_TRACE(std::string(colour ? "colour: " : "gray: ") + rule.what);
            const uint32_t side = choice_side(rule.kind);
            const ImageInfo info =
                test::image_info(colour, choice_width(rule.kind, colour ? 3 : 1), side);
            const Bytes image = choice_image(rule.kind, info.channels);
            Bytes file;
            ASSERT_EQ(encode_image(info, image.data(), image.size(), file, LAYOUT_1_OPTIONS),
                      Status::ok);
            const test::WalkedFile walked = test::walk_file(file);
            ASSERT_EQ(walked.error, "");
            uint32_t edited = 0;
            for (const test::WalkedChunk& w : walked.chunks) {
                AnyChunk c{w, w.tile_width * w.tile_height - 1, {}};
                c.symbols.resize(c.n);
                size_t consumed = 0;
                ASSERT_EQ(
                    read_chunk_payload(w.header, c.n, &file[w.offset + 4], w.bytes - 4,
                                       c.symbols.data(), consumed, fixtures::reader_workspace()),
                    Status::ok);
                const std::optional<Bytes> chunk = rule.edit(c);
                if (!chunk) continue;
                EXPECT_EQ(decode(with_chunk(file, w, *chunk)), rule.expected)
                    << "chunk at " << w.offset;
                ++edited;
            }
            EXPECT_GT(edited, 0u) << "no chunk could break the rule";
        }
    }
}

// ---- Planes of fewer than two symbols, and planes without interior --------------

// A chunk of the plane's one symbol (or none) in a form of its own choosing.
Bytes small_chunk(ChunkHeader header, uint32_t mode, bool bytes, const Bytes& payload) {
    Bytes chunk(4 + payload.size());
    store_le32(&chunk[0], with_stream_mode(with_byte_symbols(header, bytes), mode));
    for (size_t i = 0; i < payload.size(); ++i) chunk[4 + i] = payload[i];
    return chunk;
}

// The forms a writer never gives a plane of N < 2 symbols: it stores bytes
// for N = 0 (the header word alone) and N = 1, or repeats one 16-bit symbol.
std::vector<std::pair<const char*, Bytes>> foreign_small_forms(const test::WalkedChunk& c,
                                                               uint32_t n, uint16_t symbol) {
    const uint8_t low = uint8_t(symbol), high = uint8_t(symbol >> 8);
    const Bytes entropy = {4, 0, 0, 0, 0x90, 0x1F, 0x64, 0x83};  // a valid payload for n = 8
    std::vector<std::pair<const char*, Bytes>> forms = {
        {"entropy-coded bytes", small_chunk(c.header, STREAM_ENTROPY, true, entropy)},
        {"entropy-coded words", small_chunk(c.header, STREAM_ENTROPY, false, entropy)},
    };
    if (n == 0) {
        forms.push_back(
            {"one byte symbol", small_chunk(c.header, STREAM_SINGLE_SYMBOL, true, {0})});
        forms.push_back(
            {"one word symbol", small_chunk(c.header, STREAM_SINGLE_SYMBOL, false, {0, 1})});
        forms.push_back({"no word symbols", small_chunk(c.header, STREAM_STORED, false, {})});
    } else if (chunk_byte_symbols(c.header)) {
        forms.push_back(
            {"one byte symbol", small_chunk(c.header, STREAM_SINGLE_SYMBOL, true, {low})});
    } else {
        forms.push_back(
            {"one stored word", small_chunk(c.header, STREAM_STORED, false, {low, high})});
    }
    return forms;
}

TEST(FormatRules, a_plane_of_fewer_than_two_symbols_or_without_interior_has_one_form) {
    const uint32_t sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {1, 7}, {8, 1}};
    uint32_t small_planes = 0, flat_planes = 0;
    for (uint32_t channels = 1; channels <= 4; ++channels)
        for (const auto& size : sizes)
            for (ImageKind kind : {ImageKind::noise, ImageKind::colour_extremes}) {
                SCOPED_TRACE(testing::Message() << channels << " channels " << size[0] << "x"
                                                << size[1] << " " << test::kind_name(kind));
                const ImageInfo info{size[0], size[1], channels};
                const Bytes image = test::generate_image(kind, size[0], size[1], channels, 6);
                Bytes file;
                ASSERT_EQ(encode_image(info, image.data(), image.size(), file, LAYOUT_1_OPTIONS),
                          Status::ok);
                const test::WalkedFile walked = test::walk_file(file);
                ASSERT_EQ(walked.error, "");
                for (const test::WalkedChunk& c : walked.chunks) {
                    const uint32_t n = c.tile_width * c.tile_height - 1;
                    EXPECT_EQ(chunk_predictor(c.header), uint32_t(PRED_MED));
                    for (uint32_t predictor = 1; predictor <= 3; ++predictor) {
                        Bytes chunk(file.begin() + long(c.offset),
                                    file.begin() + long(c.offset + c.bytes));
                        store_le32(&chunk[0], with_plane_fields(c.header, predictor,
                                                                chunk_first_sample(c.header)));
                        EXPECT_EQ(decode(with_chunk(file, c, chunk)), Status::bad_chunk_header)
                            << "predictor " << predictor << " at " << c.offset;
                    }
                    ++flat_planes;
                    if (n >= 2) continue;
                    ++small_planes;
                    uint16_t symbol = 0;
                    if (n == 1)
                        symbol = chunk_byte_symbols(c.header)
                                     ? file[c.offset + 4]
                                     : uint16_t(load_le16(&file[c.offset + 4]));
                    // A form longer than any strip of the image can need is refused as such.
                    const size_t room = max_strip_payload(info, c.tile_height) -
                                        (file.size() - FILE_HEADER_BYTES - 4);
                    for (const auto& [what, chunk] : foreign_small_forms(c, n, symbol)) {
                        const Bytes broken = with_chunk(file, c, chunk);
                        const Status expected = chunk.size() > c.bytes + room
                                                    ? Status::strip_too_long
                                                    : Status::bad_chunk_header;
                        EXPECT_EQ(decode(broken), expected)
                            << what << " for " << n << " symbols at " << c.offset;
                    }
                }
            }
    EXPECT_GT(small_planes, 0u);
    EXPECT_GT(flat_planes, small_planes);
}

// The 1 x 1 image's chunk is the header word alone: 25 bytes of file.
TEST(FormatRules, a_one_pixel_image_is_its_header_a_strip_length_and_one_header_word_a_channel) {
    const Bytes gray = {7};
    Bytes file;
    ASSERT_EQ(encode_image(ImageInfo{1, 1, 1}, gray.data(), gray.size(), file, LAYOUT_1_OPTIONS),
              Status::ok);
    EXPECT_TRUE(file == test::from_hex("544f56524120302e372e32543101000100"
                                       "04000000"
                                       "010e0800"));
    const Bytes rgba = {255, 0, 7, 128};
    ASSERT_EQ(encode_image(ImageInfo{1, 1, 4}, rgba.data(), rgba.size(), file, LAYOUT_1_OPTIONS),
              Status::ok);
    const test::WalkedFile walked = test::walk_file(file);
    ASSERT_EQ(walked.error, "");
    ASSERT_EQ(walked.chunks.size(), 4u);
    for (const test::WalkedChunk& c : walked.chunks) EXPECT_EQ(c.bytes, 4u);
    Bytes back;
    ImageInfo info;
    ASSERT_EQ(decode_image(file.data(), file.size(), info, back), Status::ok);
    EXPECT_TRUE(back == rgba);
}

}  // namespace
}  // namespace tovra
