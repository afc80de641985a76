// Residual symbols of a plane and the plane chunk built from them.
#include "plane/plane_coder.hpp"

#include "plane/residual_kernels.hpp"

namespace tovra {

// The plane's symbols without those of the pixels marked in `skip`, kept in
// their order (row 0, column 0, the interior row by row); returns whether
// every one kept is below 256, and then also writes them as bytes.
static bool leave_out_copied(const uint8_t* skip, uint32_t width, uint32_t height, uint16_t* words,
                             uint8_t* bytes) noexcept {
    uint32_t from = 0, to = 0, seen = 0;
    auto keep = [&](uint32_t pixel) {
        const uint16_t s = words[from++];
        if (skip[pixel] != 0) return;
        words[to++] = s;
        seen |= s;
    };
    for (uint32_t x = 1; x < width; ++x) keep(x);
    for (uint32_t y = 1; y < height; ++y) keep(y * width);
    for (uint32_t y = 1; y < height; ++y)
        for (uint32_t x = 1; x < width; ++x) keep(y * width + x);
    if (seen >= 256) return false;
    for (uint32_t i = 0; i < to; ++i) bytes[i] = static_cast<uint8_t>(words[i]);
    return true;
}

// The chunk writer counts the byte symbols itself, in a pass of its own: the
// count is bound by its one increment per symbol wherever it runs, and
// counting bytes while the residual kernels store them would load bytes still
// in flight from their vector stores.
void encode_planes(const int16_t* const* planes, uint32_t count, uint32_t width, uint32_t height,
                   uint32_t colour_mode, StripBuffer& strip, PlaneWorkspace& ws) noexcept {
    ChunkBatch batch;
    batch.count = count;
    batch.n = width * height - 1 - (ws.skip != nullptr ? ws.skipped : 0);
    batch.bytes = ws.byte_symbols[0];
    batch.words = ws.word_symbols[0];
    for (uint32_t k = 0; k < count; ++k) {
        const int16_t* plane = planes[k];
        const uint32_t kind = select_predictor(plane, width, height);
        const ChunkHeader header = with_plane_fields(colour_mode, kind, zigzag16(plane[0]));
        batch.byte_symbols[k] = residual_kernels().residual_symbols(
            plane, width, height, kind, ws.word_symbols[k], ws.byte_symbols[k]);
        if (ws.skip != nullptr)
            batch.byte_symbols[k] =
                leave_out_copied(ws.skip, width, height, ws.word_symbols[k], ws.byte_symbols[k]);
        batch.header[k] = with_byte_symbols(header, batch.byte_symbols[k]);
    }
    const size_t start = strip.length;
    ws.entropy.tools = ws.tools;
    emit_streams(batch, strip, ws.entropy);
    if ((ws.tools & TOOL_ZERO_RUNS) != 0)
        shorten_with_zero_runs(batch, strip, start, ws.entropy, ws.zero_runs);
}

}  // namespace tovra
