#include "plane/deep_plane.hpp"

#include <cstring>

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

// The bits a residual costs, roughly: its token's share plus its raw bits.
inline uint32_t residual_cost(uint32_t z) noexcept {
    return z < DEEP_DIRECT_TOKENS ? 2 + (z >> 2) : highbit(z) + 1;
}

// Low bits under a token, packed least significant first into 64-bit words.
struct RawBitWriter {
    uint8_t* out;
    uint64_t pending = 0;
    uint32_t count = 0;
    size_t bytes = 0;

    void put(uint32_t value, uint32_t bits) noexcept {
        pending |= uint64_t(value) << count;
        count += bits;
        if (count >= 32) {
            store_le32(out + bytes, static_cast<uint32_t>(pending));
            bytes += 4;
            pending >>= 32;
            count -= 32;
        }
    }
    size_t finish() noexcept {
        for (; count > 0; count = count > 8 ? count - 8 : 0) {
            out[bytes++] = static_cast<uint8_t>(pending);
            pending >>= 8;
        }
        return bytes;
    }
};

struct RawBitReader {
    const uint8_t* src;
    size_t size;
    size_t pos = 0;
    uint64_t pending = 0;
    uint32_t count = 0;

    uint32_t take(uint32_t bits) noexcept {
        while (count < bits) {
            pending |= uint64_t(src[pos++]) << count;
            count += 8;
        }
        const uint32_t value = static_cast<uint32_t>(pending) & ((1u << bits) - 1u);
        pending >>= bits;
        count -= bits;
        return value;
    }
};

inline uint8_t token_of(uint32_t z, RawBitWriter& raw) noexcept {
    if (z < DEEP_DIRECT_TOKENS) return static_cast<uint8_t>(z);
    const uint32_t k = highbit(z);
    raw.put(z & ((1u << (k - 1)) - 1u), k - 1);
    return static_cast<uint8_t>(DEEP_DIRECT_TOKENS + 2 * (k - 4) + ((z >> (k - 1)) & 1u));
}

inline uint32_t raw_bits_of(uint32_t token) noexcept {
    return token < DEEP_DIRECT_TOKENS ? 0 : 3 + (token - DEEP_DIRECT_TOKENS) / 2;
}

inline uint32_t value_of(uint32_t token, RawBitReader& raw) noexcept {
    if (token < DEEP_DIRECT_TOKENS) return token;
    const uint32_t k = 4 + (token - DEEP_DIRECT_TOKENS) / 2;
    const uint32_t m = (token - DEEP_DIRECT_TOKENS) & 1u;
    return (1u << k) | (m << (k - 1)) | raw.take(k - 1);
}

// Tokens of the samples after the first, in raster order, their low bits
// into `raw`.
template <uint32_t Kind>
void make_tokens(const int32_t* x, uint32_t w, uint32_t h, uint8_t* tokens,
                 RawBitWriter& raw) noexcept {
    uint8_t* t = tokens;
    for (uint32_t c = 1; c < w; ++c) *t++ = token_of(zigzag32(x[c] - x[c - 1]), raw);
    for (uint32_t r = 1; r < h; ++r) {
        const int32_t* row = x + size_t(r) * w;
        const int32_t* up = row - w;
        *t++ = token_of(zigzag32(row[0] - up[0]), raw);
        for (uint32_t c = 1; c < w; ++c)
            *t++ = token_of(zigzag32(row[c] - predict_as<Kind>(row[c - 1], up[c], up[c - 1])), raw);
    }
}

template <uint32_t Kind>
uint64_t predictor_cost(const int32_t* x, uint32_t w, uint32_t h) noexcept {
    uint64_t cost = 0;
    for (uint32_t r = 1; r < h; r += 4) {
        const int32_t* row = x + size_t(r) * w;
        const int32_t* up = row - w;
        for (uint32_t c = 1; c < w; ++c)
            cost +=
                residual_cost(zigzag32(row[c] - predict_as<Kind>(row[c - 1], up[c], up[c - 1])));
    }
    return cost;
}

// Rebuilds the samples after the first from their values; false when one
// leaves low..high.
template <uint32_t Kind>
bool rebuild(int32_t* x, uint32_t w, uint32_t h, const uint16_t* tokens, RawBitReader& raw,
             int32_t low, int32_t high) noexcept {
    const uint16_t* t = tokens;
    bool inside = true;
    auto place = [&](int32_t prediction) noexcept {
        const int32_t v = prediction + unzigzag32(value_of(*t++, raw));
        inside &= v >= low && v <= high;
        return v;
    };
    for (uint32_t c = 1; c < w; ++c) x[c] = place(x[c - 1]);
    for (uint32_t r = 1; r < h && inside; ++r) {
        int32_t* row = x + size_t(r) * w;
        const int32_t* up = row - w;
        row[0] = place(up[0]);
        for (uint32_t c = 1; c < w; ++c)
            row[c] = place(predict_as<Kind>(row[c - 1], up[c], up[c - 1]));
    }
    return inside;
}

}  // namespace

uint32_t choose_deep_predictor(const int32_t* samples, uint32_t width, uint32_t height,
                               uint64_t* cost) noexcept {
    if (width < 2 || height < 2) {
        if (cost) *cost = 0;
        return PRED_MED;
    }
    const uint64_t costs[PREDICTOR_KIND_COUNT] = {
        predictor_cost<PRED_MED>(samples, width, height),
        predictor_cost<PRED_MEAN3>(samples, width, height),
        predictor_cost<PRED_AVERAGE>(samples, width, height),
        predictor_cost<PRED_ZERO>(samples, width, height)};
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
    switch (predictor) {
        case PRED_MED:
            make_tokens<PRED_MED>(plane.samples, w, h, ws.tokens, raw);
            break;
        case PRED_MEAN3:
            make_tokens<PRED_MEAN3>(plane.samples, w, h, ws.tokens, raw);
            break;
        case PRED_AVERAGE:
            make_tokens<PRED_AVERAGE>(plane.samples, w, h, ws.tokens, raw);
            break;
        default:
            make_tokens<PRED_ZERO>(plane.samples, w, h, ws.tokens, raw);
            break;
    }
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
    uint64_t raw_bits = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (ws.read_tokens[i] >= DEEP_TOKEN_COUNT) return Status::bad_bitstream;
        raw_bits += raw_bits_of(ws.read_tokens[i]);
    }
    const size_t head = 8 + token_bytes;
    const size_t raw_bytes = static_cast<size_t>((raw_bits + 7) / 8);
    if (raw_bytes > available - head) return Status::truncated_file;
    RawBitReader raw{src + head, raw_bytes};
    samples[0] = first;
    bool inside = false;
    switch (fields.predictor) {
        case PRED_MED:
            inside = rebuild<PRED_MED>(samples, width, height, ws.read_tokens, raw, low, high);
            break;
        case PRED_MEAN3:
            inside = rebuild<PRED_MEAN3>(samples, width, height, ws.read_tokens, raw, low, high);
            break;
        case PRED_AVERAGE:
            inside = rebuild<PRED_AVERAGE>(samples, width, height, ws.read_tokens, raw, low, high);
            break;
        default:
            inside = rebuild<PRED_ZERO>(samples, width, height, ws.read_tokens, raw, low, high);
            break;
    }
    if (!inside) return Status::bad_sample;
    // The last byte's unused bits are zero: one form per chunk.
    if (raw.pending != 0) return Status::bad_bitstream;
    consumed = head + raw_bytes;
    return Status::ok;
}

}  // namespace tovra
