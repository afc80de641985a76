// Residual symbols of a plane and the plane chunk built from them.
#include "plane/plane_coder.hpp"

#include <algorithm>

namespace tovra {

// Each row loop returns the OR of the symbols it wrote (see make_residual_symbols).
static uint32_t neighbour_differences_of_row0(const int16_t* __restrict row, uint32_t width,
                                              uint16_t* __restrict words,
                                              uint8_t* __restrict bytes) noexcept {
    uint32_t seen = 0;
    for (uint32_t c = 1; c < width; ++c) {
        const uint16_t s = zigzag16(row[c] - row[c - 1]);
        words[c - 1] = s;
        bytes[c - 1] = static_cast<uint8_t>(s);
        seen |= s;
    }
    return seen;
}

static uint32_t neighbour_differences_of_column0(const int16_t* __restrict plane, uint32_t height,
                                                 uint16_t* __restrict words,
                                                 uint8_t* __restrict bytes) noexcept {
    uint32_t seen = 0;
    for (uint32_t r = 1; r < height; ++r) {
        const size_t at = size_t(r) * PLANE_STRIDE;
        const uint16_t s = zigzag16(plane[at] - plane[at - PLANE_STRIDE]);
        words[r - 1] = s;
        bytes[r - 1] = static_cast<uint8_t>(s);
        seen |= s;
    }
    return seen;
}

// The median predictor in 16-bit lanes, twice as many per vector as the
// 32-bit form (2.5x faster on a 200 x 200 photo plane with -O3). Exact for any
// 16-bit samples: W + N - NW is used only when NW lies strictly between
// min(W, N) and max(W, N), and then it does too, so it never wraps; the
// residual modulo 2^16 is the same in 16 and in 32 bits. predict_as<PRED_MED>
// is the reference it must match.
static uint32_t median_interior_row(const int16_t* __restrict row, const int16_t* __restrict up,
                                    uint32_t width, uint16_t* __restrict words,
                                    uint8_t* __restrict bytes) noexcept {
    uint16_t seen = 0;
    for (uint32_t c = 1; c < width; ++c) {
        const int16_t w = row[c - 1], n = up[c], nw = up[c - 1];
        const int16_t lo = std::min(w, n), hi = std::max(w, n);
        const int16_t planar = static_cast<int16_t>(w + n - nw);
        const int16_t p = nw >= hi ? lo : (nw <= lo ? hi : planar);
        const uint16_t d = static_cast<uint16_t>(row[c] - p);
        const uint16_t s = static_cast<uint16_t>((d << 1) ^ (0u - (d >> 15)));
        words[c - 1] = s;
        bytes[c - 1] = static_cast<uint8_t>(s);
        seen = static_cast<uint16_t>(seen | s);
    }
    return seen;
}

// The average predictor in 16-bit lanes. (W + N + 1) >> 1 needs 17 bits, but
// equals (W | N) - ((W ^ N) >> 1), which never leaves the 16-bit range (2x
// faster than the 32-bit form on a 200 x 200 photo plane):
// W + N = 2 (W & N) + (W ^ N) = 2 (W | N) - (W ^ N). predict_as<PRED_AVERAGE>
// is the reference it must match.
static uint32_t average_interior_row(const int16_t* __restrict row, const int16_t* __restrict up,
                                     uint32_t width, uint16_t* __restrict words,
                                     uint8_t* __restrict bytes) noexcept {
    uint16_t seen = 0;
    for (uint32_t c = 1; c < width; ++c) {
        const int16_t w = row[c - 1], n = up[c];
        const int16_t p = static_cast<int16_t>((w | n) - ((w ^ n) >> 1));
        const uint16_t d = static_cast<uint16_t>(row[c] - p);
        const uint16_t s = static_cast<uint16_t>((d << 1) ^ (0u - (d >> 15)));
        words[c - 1] = s;
        bytes[c - 1] = static_cast<uint8_t>(s);
        seen = static_cast<uint16_t>(seen | s);
    }
    return seen;
}

// Interior residuals of one row, columns 1..width-1; branch-free per kind.
template <uint32_t Kind>
static uint32_t interior_row(const int16_t* __restrict row, const int16_t* __restrict up,
                             uint32_t width, uint16_t* __restrict words,
                             uint8_t* __restrict bytes) noexcept {
    if constexpr (Kind == PRED_MED) {
        return median_interior_row(row, up, width, words, bytes);
    } else if constexpr (Kind == PRED_AVERAGE) {
        return average_interior_row(row, up, width, words, bytes);
    } else {
        uint32_t seen = 0;
        for (uint32_t c = 1; c < width; ++c) {
            const uint16_t s = zigzag16(row[c] - predict_as<Kind>(row[c - 1], up[c], up[c - 1]));
            words[c - 1] = s;
            bytes[c - 1] = static_cast<uint8_t>(s);
            seen |= s;
        }
        return seen;
    }
}

template <uint32_t Kind>
static uint32_t interior_symbols(const int16_t* plane, uint32_t width, uint32_t height,
                                 uint16_t* words, uint8_t* bytes) noexcept {
    uint32_t seen = 0;
    for (uint32_t r = 1; r < height; ++r) {
        const int16_t* row = plane + size_t(r) * PLANE_STRIDE;
        const size_t at = size_t(r - 1) * (width - 1);
        seen |= interior_row<Kind>(row, row - PLANE_STRIDE, width, words + at, bytes + at);
    }
    return seen;
}

bool make_residual_symbols(const int16_t* plane, uint32_t width, uint32_t height, uint32_t kind,
                           uint16_t* words, uint8_t* bytes) noexcept {
    uint32_t seen = neighbour_differences_of_row0(plane, width, words, bytes);
    seen |=
        neighbour_differences_of_column0(plane, height, words + (width - 1), bytes + (width - 1));
    const size_t interior = size_t(width - 1) + (height - 1);
    uint16_t* interior_words = words + interior;
    uint8_t* interior_bytes = bytes + interior;
    switch (kind) {
        case PRED_MED:
            seen |=
                interior_symbols<PRED_MED>(plane, width, height, interior_words, interior_bytes);
            break;
        case PRED_MEAN3:
            seen |=
                interior_symbols<PRED_MEAN3>(plane, width, height, interior_words, interior_bytes);
            break;
        case PRED_AVERAGE:
            seen |= interior_symbols<PRED_AVERAGE>(plane, width, height, interior_words,
                                                   interior_bytes);
            break;
        default:
            seen |=
                interior_symbols<PRED_ZERO>(plane, width, height, interior_words, interior_bytes);
            break;
    }
    // The OR of all symbols is below 256 exactly when each of them is: one
    // test after the pass instead of one per symbol.
    return seen < 256;
}

// Symbols above WORD_SYMBOL_MAX (only PRED_MEAN3 on a colour-difference plane,
// up to 1360) go to the word writer like any other 16-bit array: outside its
// coding alphabet, but a stored chunk can carry them.
void encode_plane(const int16_t* plane, uint32_t width, uint32_t height, ChunkHeader& header,
                  StripBuffer& strip, PlaneWorkspace& ws) noexcept {
    const uint32_t kind = select_predictor(plane, width, height);
    header = with_plane_fields(header, kind, zigzag16(plane[0]));
    const bool byte_symbols =
        make_residual_symbols(plane, width, height, kind, ws.word_symbols[0], ws.byte_symbols[0]);
    header = with_byte_symbols(header, byte_symbols);
    const uint32_t n = width * height - 1;
    if (byte_symbols)
        emit_byte_stream(ws.byte_symbols[0], n, header, strip, ws.entropy);
    else
        emit_word_stream(ws.word_symbols[0], n, header, strip, ws.entropy);
}

void encode_planes(const int16_t* const* planes, uint32_t count, uint32_t width, uint32_t height,
                   uint32_t colour_mode, StripBuffer& strip, PlaneWorkspace& ws) noexcept {
    ChunkBatch batch;
    batch.count = count;
    batch.n = width * height - 1;
    batch.bytes = ws.byte_symbols[0];
    batch.words = ws.word_symbols[0];
    for (uint32_t k = 0; k < count; ++k) {
        const int16_t* plane = planes[k];
        const uint32_t kind = select_predictor(plane, width, height);
        const ChunkHeader header = with_plane_fields(colour_mode, kind, zigzag16(plane[0]));
        batch.byte_symbols[k] = make_residual_symbols(plane, width, height, kind,
                                                      ws.word_symbols[k], ws.byte_symbols[k]);
        batch.header[k] = with_byte_symbols(header, batch.byte_symbols[k]);
    }
    emit_streams(batch, strip, ws.entropy);
}

}  // namespace tovra
