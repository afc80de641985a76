// Placeholder until the plane coder lands: west-neighbour residuals only.
#include "plane/plane_coder.hpp"

namespace tovra {

static uint16_t zz(int32_t d) {
    const int16_t v = static_cast<int16_t>(d);
    return static_cast<uint16_t>((uint16_t(v) << 1) ^ uint16_t(v >> 15));
}

void encode_plane(const int16_t* plane, uint32_t width, uint32_t height, ChunkHeader& header,
                  StripBuffer& strip, PlaneWorkspace& ws) noexcept {
    header = with_plane_fields(header, PRED_ZERO, zz(plane[0]));
    uint32_t t = 0;
    bool bytes = true;
    auto put = [&](int32_t d) {
        const uint16_t s = zz(d);
        ws.word_symbols[t] = s;
        ws.byte_symbols[t] = static_cast<uint8_t>(s);
        bytes = bytes && s < 256;
        ++t;
    };
    for (uint32_t c = 1; c < width; ++c) put(plane[c] - plane[c - 1]);
    for (uint32_t r = 1; r < height; ++r) put(plane[r * PLANE_STRIDE] - plane[(r - 1) * PLANE_STRIDE]);
    for (uint32_t r = 1; r < height; ++r)
        for (uint32_t c = 1; c < width; ++c) put(plane[r * PLANE_STRIDE + c]);
    header = with_byte_symbols(header, bytes);
    if (bytes) emit_byte_stream(ws.byte_symbols, t, header, strip, ws.entropy);
    else emit_word_stream(ws.word_symbols, t, header, strip, ws.entropy);
}

}  // namespace tovra
