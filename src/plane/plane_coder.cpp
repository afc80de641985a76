// Residual symbols of a plane and the plane chunk built from them.
#include "plane/plane_coder.hpp"

namespace tovra {

// The OR of all symbols is below 256 exactly when each of them is, so the
// byte test is one comparison after the pass instead of one per symbol.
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

// Interior residuals of one row, columns 1..width-1; branch-free per kind.
template <uint32_t Kind>
static uint32_t interior_row(const int16_t* __restrict row, const int16_t* __restrict up,
                             uint32_t width, uint16_t* __restrict words,
                             uint8_t* __restrict bytes) noexcept {
    uint32_t seen = 0;
    for (uint32_t c = 1; c < width; ++c) {
        const uint16_t s = zigzag16(row[c] - predict_as<Kind>(row[c - 1], up[c], up[c - 1]));
        words[c - 1] = s;
        bytes[c - 1] = static_cast<uint8_t>(s);
        seen |= s;
    }
    return seen;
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
    seen |= neighbour_differences_of_column0(plane, height, words + (width - 1),
                                             bytes + (width - 1));
    const size_t interior = size_t(width - 1) + (height - 1);
    uint16_t* interior_words = words + interior;
    uint8_t* interior_bytes = bytes + interior;
    switch (kind) {
        case PRED_MED:
            seen |= interior_symbols<PRED_MED>(plane, width, height, interior_words, interior_bytes);
            break;
        case PRED_MEAN3:
            seen |= interior_symbols<PRED_MEAN3>(plane, width, height, interior_words,
                                                 interior_bytes);
            break;
        case PRED_AVERAGE:
            seen |= interior_symbols<PRED_AVERAGE>(plane, width, height, interior_words,
                                                   interior_bytes);
            break;
        default:
            seen |= interior_symbols<PRED_ZERO>(plane, width, height, interior_words,
                                                interior_bytes);
            break;
    }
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
        make_residual_symbols(plane, width, height, kind, ws.word_symbols, ws.byte_symbols);
    header = with_byte_symbols(header, byte_symbols);
    const uint32_t n = width * height - 1;
    if (byte_symbols)
        emit_byte_stream(ws.byte_symbols, n, header, strip, ws.entropy);
    else
        emit_word_stream(ws.word_symbols, n, header, strip, ws.entropy);
}

}  // namespace tovra
