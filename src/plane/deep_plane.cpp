#include "plane/deep_plane.hpp"

#include <algorithm>
#include <cstring>

#include "plane/deep_kernels.hpp"
#include "plane/plane_layout.hpp"
#include "plane/predict.hpp"
#include "support/bits.hpp"

namespace tovra {
namespace {

inline uint32_t zigzag32(int32_t d) noexcept {
    return (static_cast<uint32_t>(d) << 1) ^ static_cast<uint32_t>(d >> 31);
}
inline int32_t unzigzag32(uint32_t z) noexcept {
    return static_cast<int32_t>((z >> 1) ^ (0u - (z & 1u)));
}

// Low bits under a token, packed least significant first: every put stores
// the pending bits as 8 bytes and moves on by the whole bytes among them, so
// no branch waits on the count (out needs DEEP_CHUNK_SLACK bytes of room
// past the raw bits).
struct RawBitWriter {
    uint8_t* out;
    uint64_t pending = 0;
    uint32_t count = 0;
    size_t bytes = 0;

    void put(uint32_t value, uint32_t bits) noexcept {
        pending |= uint64_t(value) << count;
        count += bits;
        store_le64(out + bytes, pending);
        bytes += count >> 3;
        pending >>= count & ~7u;
        count &= 7u;
    }
    // Puts pairs[0..n) (up to 34 raw bits, their count at bit 56) with the
    // writer's state in locals: the stores go through uint8_t*, which may alias it.
    void put_pairs(const uint64_t* pairs, uint32_t n) noexcept {
        uint8_t* const to = out;
        uint64_t bits = pending;
        uint32_t held = count;
        size_t at = bytes;
        for (uint32_t i = 0; i < n; ++i) {
            bits |= (pairs[i] & DEEP_PAIR_BITS_MASK) << held;
            held += static_cast<uint32_t>(pairs[i] >> 56);
            store_le64(to + at, bits);
            at += held >> 3;
            bits >>= held & ~7u;
            held &= 7u;
        }
        pending = bits;
        count = held;
        bytes = at;
    }
    size_t finish() noexcept { return bytes + (count > 0 ? 1 : 0); }
};

// The token of z, its raw bits put to `raw`: z itself below 16, else
// 16 + 2 (k - 4) + m for k = highbit(z) and m the bit below it, with the
// k - 1 bits under m raw. Written without branches on z.
inline uint8_t token_of(uint32_t z, RawBitWriter& raw) noexcept {
    // z < 16 takes k = 4, so that no shift below goes past the word.
    const uint32_t k = highbit(z | DEEP_DIRECT_TOKENS);
    const bool direct = z < DEEP_DIRECT_TOKENS;
    const uint32_t bits = direct ? 0 : k - 1;
    raw.put(z & ((1u << bits) - 1u), bits);
    const uint32_t classed = DEEP_DIRECT_TOKENS + 2 * (k - 4) + ((z >> (k - 1)) & 1u);
    return static_cast<uint8_t>(direct ? z : classed);
}

// What a token stands for: the value without its raw bits, and their count;
// tokens above the last are 0 bits (refused apart).
struct TokenValues {
    uint32_t base[256];
    uint32_t raw_mask[256];
    uint8_t raw_bits[256];
    constexpr TokenValues() : base(), raw_mask(), raw_bits() {
        for (uint32_t t = 0; t < DEEP_DIRECT_TOKENS; ++t) base[t] = t;
        for (uint32_t t = DEEP_DIRECT_TOKENS; t < DEEP_TOKEN_COUNT; ++t) {
            const uint32_t k = 4 + (t - DEEP_DIRECT_TOKENS) / 2;
            const uint32_t m = (t - DEEP_DIRECT_TOKENS) & 1u;
            base[t] = (1u << k) | (m << (k - 1));
            raw_bits[t] = static_cast<uint8_t>(k - 1);
            raw_mask[t] = (1u << (k - 1)) - 1u;
        }
    }
};
constexpr TokenValues TOKEN_VALUES;

// 8 bytes of the raw bits from byte `at` on, zeros past their end.
inline uint64_t raw_window(const uint8_t* raw, size_t size, size_t at) noexcept {
    if (at + 8 <= size) return load_le64(raw + at);
    uint64_t window = 0;
    for (size_t i = at; i < size; ++i) window |= uint64_t(raw[i]) << (8 * (i - at));
    return window;
}

// The zigzags of the tokens (their raw bits from `raw`, `size` bytes, every
// one needed there) into zigzags[0..n); returns the bits read. Three
// tokens take at most 51 raw bits, so one 8-byte window, loaded from the
// offset alone, serves three of them.
inline uint64_t token_zigzags(const uint16_t* tokens, uint32_t n, const uint8_t* raw, size_t size,
                              int32_t* zigzags) noexcept {
    uint64_t at = 0;
    uint32_t i = 0;
    auto next = [&](uint64_t& window) noexcept {
        const uint32_t t = tokens[i];
        const uint32_t bits = TOKEN_VALUES.raw_bits[t];
        const uint32_t z =
            TOKEN_VALUES.base[t] | (static_cast<uint32_t>(window) & TOKEN_VALUES.raw_mask[t]);
        zigzags[i++] = static_cast<int32_t>(z);
        window >>= bits;
        at += bits;
    };
    while (i + 3 <= n) {
        uint64_t window = raw_window(raw, size, size_t(at >> 3)) >> (at & 7u);
        next(window);
        next(window);
        next(window);
    }
    while (i < n) {
        uint64_t window = raw_window(raw, size, size_t(at >> 3)) >> (at & 7u);
        next(window);
    }
    return at;
}

// Tokens of the samples after the first, in raster order, their low bits
// into `raw`: row by row, the tokens and raw fields from a vector kernel,
// then the fields packed one after the other.
void make_tokens(const int32_t* x, uint32_t w, uint32_t h, uint32_t predictor, uint8_t* tokens,
                 RawBitWriter& raw) noexcept {
    const DeepKernels& kernels = deep_kernels();
    uint32_t fields[MAX_PIECE_LENGTH];
    uint64_t pairs[MAX_PIECE_LENGTH / 2 + 1];
    uint8_t* t = tokens;
    for (uint32_t c = 1; c < w; ++c) *t++ = token_of(zigzag32(x[c] - x[c - 1]), raw);
    for (uint32_t r = 1; r < h; ++r) {
        const int32_t* row = x + size_t(r) * w;
        const int32_t* up = row - w;
        *t++ = token_of(zigzag32(row[0] - up[0]), raw);
        kernels.row_tokens(row, up, w, predictor, t, fields);
        t += w - 1;
        raw.put_pairs(pairs, kernels.pair_fields(fields, w - 1, pairs));
    }
}

// predict_as, with the median's clamp written as two selects (the compiler
// makes them conditional moves, where std::min and std::max became a
// branch on the samples).
template <uint32_t Kind>
inline int32_t prediction(int32_t w, int32_t n, int32_t nw) noexcept {
    if constexpr (Kind == PRED_MED) {
        const int32_t lo = w < n ? w : n;
        const int32_t hi = w < n ? n : w;
        const int32_t gradient = w + n - nw;
        const int32_t below_hi = gradient < hi ? gradient : hi;
        return below_hi > lo ? below_hi : lo;
    } else {
        return predict_as<Kind>(w, n, nw);
    }
}

// Row r from its residuals (in place) and row r - 1 (`up`).
template <uint32_t Kind>
void rebuild_row(int32_t* row, const int32_t* up, uint32_t w) noexcept {
    int32_t west = up[0] + row[0];
    row[0] = west;
    int32_t north_west = up[0];
    for (uint32_t c = 1; c < w; ++c) {
        const int32_t north = up[c];
        west = prediction<Kind>(west, north, north_west) + row[c];
        row[c] = west;
        north_west = north;
    }
}

// Rows r and r + 1 together, the second a column behind: two chains of
// predictions that do not wait on each other.
template <uint32_t Kind>
void rebuild_row_pair(int32_t* a, int32_t* b, const int32_t* up, uint32_t w) noexcept {
    int32_t west_a = up[0] + a[0];
    a[0] = west_a;
    int32_t west_b = west_a + b[0];
    b[0] = west_b;
    if (w < 2) return;
    int32_t north_west_a = up[1];
    west_a = prediction<Kind>(west_a, up[1], up[0]) + a[1];
    a[1] = west_a;
    int32_t north_west_b = a[0];
    for (uint32_t c = 2; c < w; ++c) {
        const int32_t north_a = up[c];
        const int32_t north_b = west_a;  // a[c - 1]
        west_a = prediction<Kind>(west_a, north_a, north_west_a) + a[c];
        west_b = prediction<Kind>(west_b, north_b, north_west_b) + b[c - 1];
        a[c] = west_a;
        b[c - 1] = west_b;
        north_west_a = north_a;
        north_west_b = north_b;
    }
    west_b = prediction<Kind>(west_b, a[w - 1], north_west_b) + b[w - 1];
    b[w - 1] = west_b;
}

// Rows r .. r + K - 1 together, each a column behind the one above it: K
// chains of predictions side by side. Row j's north and north-west are the
// values row j - 1 placed one and two steps before, kept in registers.
// Needs w >= K.
template <uint32_t Kind, uint32_t K>
void rebuild_row_band(int32_t* first, const int32_t* up, uint32_t w) noexcept {
    int32_t* rows[K];
    for (uint32_t j = 0; j < K; ++j) rows[j] = first + size_t(j) * w;
    int32_t value[K] = {};  // each row's last placed value (its west)
    int32_t north[K] = {};  // each row's last north (its next north-west)
    // Step s places column s - j of row j, for the rows in lanes lo..hi.
    auto step = [&](uint32_t s, uint32_t lo, uint32_t hi) noexcept {
        for (uint32_t j = hi + 1; j-- > lo;) {
            const uint32_t c = s - j;
            const int32_t n = j == 0 ? up[c] : value[j - 1];
            const int32_t v =
                c == 0 ? n + rows[j][0] : prediction<Kind>(value[j], n, north[j]) + rows[j][c];
            rows[j][c] = v;
            value[j] = v;
            north[j] = n;
        }
    };
    for (uint32_t s = 0; s < K; ++s) step(s, 0, s);
    for (uint32_t s = K; s < w; ++s) {
        for (uint32_t j = K; j-- > 0;) {
            const uint32_t c = s - j;
            const int32_t n = j == 0 ? up[c] : value[j - 1];
            const int32_t v = prediction<Kind>(value[j], n, north[j]) + rows[j][c];
            rows[j][c] = v;
            value[j] = v;
            north[j] = n;
        }
    }
    for (uint32_t s = w; s < w + K - 1; ++s) step(s, s - w + 1, K - 1);
}

// Rows rebuilt side by side where the plane is wide enough.
constexpr uint32_t DEEP_REBUILD_BAND = 4;

// Rebuilds the samples after the first from their residuals, in place;
// false when one leaves low..high (checked every two rows, so that a
// damaged plane stops before its values can grow far).
template <uint32_t Kind>
bool rebuild(int32_t* x, uint32_t w, uint32_t h, int32_t low, int32_t high) noexcept {
    const DeepKernels& kernels = deep_kernels();
    int32_t west = x[0];
    for (uint32_t c = 1; c < w; ++c) {
        west += x[c];
        x[c] = west;
    }
    if (!kernels.values_within(x, w, low, high)) return false;
    uint32_t r = 1;
    if (w >= DEEP_REBUILD_BAND)
        for (; r + DEEP_REBUILD_BAND <= h; r += DEEP_REBUILD_BAND) {
            int32_t* row = x + size_t(r) * w;
            rebuild_row_band<Kind, DEEP_REBUILD_BAND>(row, row - w, w);
            if (!kernels.values_within(row, size_t(DEEP_REBUILD_BAND) * w, low, high)) return false;
        }
    for (; r + 1 < h; r += 2) {
        int32_t* row = x + size_t(r) * w;
        rebuild_row_pair<Kind>(row, row + w, row - w, w);
        if (!kernels.values_within(row, size_t(2) * w, low, high)) return false;
    }
    if (r < h) {
        int32_t* row = x + size_t(r) * w;
        rebuild_row<Kind>(row, row - w, w);
        if (!kernels.values_within(row, w, low, high)) return false;
    }
    return true;
}

// The samples of a plane whose tokens are all zero, so every residual is:
// the first sample throughout, as W = N = NW = v gives v under the median,
// mean-of-three and average predictors, but for PRED_ZERO's interior, 0.
// Skips the rebuild, whose steps cost the same whatever the residuals
// (flat planes: backgrounds, alpha, the colour differences of gray). False
// where rebuild() would find a sample outside low..high.
bool fill_zero_residuals(int32_t* x, uint32_t w, uint32_t h, uint32_t predictor, int32_t first,
                         int32_t low, int32_t high) noexcept {
    const bool zero_interior = predictor == PRED_ZERO && w >= 2 && h >= 2;
    if (zero_interior && (low > 0 || high < 0)) return false;
    if (!zero_interior) {
        std::fill(x, x + size_t(w) * h, first);
        return true;
    }
    std::fill(x, x + w, first);
    for (uint32_t r = 1; r < h; ++r) {
        int32_t* row = x + size_t(r) * w;
        row[0] = first;
        std::fill(row + 1, row + w, 0);
    }
    return true;
}

}  // namespace

uint32_t choose_deep_predictor(const int32_t* samples, uint32_t width, uint32_t height,
                               uint64_t* cost) noexcept {
    if (width < 2 || height < 2) {
        if (cost) *cost = 0;
        return PRED_MED;
    }
    uint64_t costs[PREDICTOR_KIND_COUNT];
    deep_kernels().predictor_costs(samples, width, height, costs);
    uint32_t best = 0;
    for (uint32_t k = 1; k < PREDICTOR_KIND_COUNT; ++k)
        if (costs[k] < costs[best]) best = k;
    if (cost) *cost = costs[best];
    return best;
}

size_t write_deep_chunk(const DeepPlane& plane, DeepPlaneFields fields, uint8_t* out,
                        DeepPlaneWorkspace& ws) noexcept {
    const uint32_t w = plane.width, h = plane.height;
    const uint32_t n = w * h - 1;
    const uint32_t predictor = (w < 2 || h < 2) ? PRED_MED : fields.predictor;
    store_le32(out, fields.colour_mode | (predictor << 5) | (fields.shift << DEEP_SHIFT_SHIFT) |
                        (zigzag32(plane.samples[0]) << DEEP_FIRST_SHIFT));
    // The raw bits go behind the token chunk, whose length is known only
    // afterwards: they are gathered at the end of the output's room first.
    uint8_t* raw_room = out + 4 + (n + 8);
    RawBitWriter raw{raw_room};
    make_tokens(plane.samples, w, h, predictor, ws.tokens, raw);
    const size_t raw_bytes = raw.finish();
    StripBuffer strip{out + 4, 0, n + 8};
    ChunkBatch batch;
    batch.count = 1;
    batch.n = n;
    batch.bytes = ws.tokens;
    batch.byte_symbols[0] = true;
    batch.header[0] = with_byte_symbols(0, true);
    emit_streams(batch, strip, ws.entropy);
    std::memmove(out + 4 + strip.length, raw_room, raw_bytes);
    return 4 + strip.length + raw_bytes;
}

Status read_deep_chunk(const uint8_t* src, size_t available, int32_t* samples, uint32_t width,
                       uint32_t height, int32_t low, int32_t high, DeepPlaneFields& fields,
                       size_t& consumed, DeepPlaneWorkspace& ws) noexcept {
    if (available < 8) return Status::truncated_file;
    const uint32_t word = load_le32(src);
    fields.colour_mode = chunk_colour_mode(word);
    fields.predictor = (word >> 5) & 3u;
    fields.shift = (word >> DEEP_SHIFT_SHIFT) & DEEP_SHIFT_MASK;
    const uint32_t n = width * height - 1;
    if ((word & DEEP_RESERVED_MASK) != 0 || ((width < 2 || height < 2) && fields.predictor != 0))
        return Status::bad_chunk_header;
    const int32_t first = unzigzag32((word >> DEEP_FIRST_SHIFT) & DEEP_FIRST_MASK);
    if (first < low || first > high) return Status::bad_sample;
    const ChunkHeader tokens_word = load_le32(src + 4);
    if ((tokens_word & ~field_mask(CHUNK_STREAM_MODE)) != BYTE_SYMBOLS_BIT)
        return Status::bad_chunk_header;
    size_t token_bytes = 0;
    const Status read = read_chunk_payload(tokens_word, n, src + 8, available - 8, ws.read_tokens,
                                           token_bytes, ws.entropy_decode);
    if (read != Status::ok) return read;
    uint32_t largest = 0;
    const uint64_t raw_bits = deep_kernels().raw_bits_of_tokens(ws.read_tokens, n, largest);
    if (largest >= DEEP_TOKEN_COUNT) return Status::bad_bitstream;
    const size_t head = 8 + token_bytes;
    const size_t raw_bytes = static_cast<size_t>((raw_bits + 7) / 8);
    if (raw_bytes > available - head) return Status::truncated_file;
    const uint8_t* raw = src + head;
    if (largest == 0) {  // no raw bits, so no last byte to check
        if (!fill_zero_residuals(samples, width, height, fields.predictor, first, low, high))
            return Status::bad_sample;
        consumed = head;
        return Status::ok;
    }
    samples[0] = first;
    token_zigzags(ws.read_tokens, n, raw, raw_bytes, samples + 1);
    deep_kernels().unzigzag(samples + 1, n);
    bool inside = false;
    switch (fields.predictor) {
        case PRED_MED:
            inside = rebuild<PRED_MED>(samples, width, height, low, high);
            break;
        case PRED_MEAN3:
            inside = rebuild<PRED_MEAN3>(samples, width, height, low, high);
            break;
        case PRED_AVERAGE:
            inside = rebuild<PRED_AVERAGE>(samples, width, height, low, high);
            break;
        default:
            inside = rebuild<PRED_ZERO>(samples, width, height, low, high);
            break;
    }
    if (!inside) return Status::bad_sample;
    // The last byte's unused bits are zero: one form per chunk.
    if (raw_bits % 8 != 0 && (raw[raw_bytes - 1] >> (raw_bits % 8)) != 0)
        return Status::bad_bitstream;
    consumed = head + raw_bytes;
    return Status::ok;
}

}  // namespace tovra
