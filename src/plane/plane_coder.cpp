// Residual symbols of a plane and the plane chunk built from them.
#include "plane/plane_coder.hpp"

#include "plane/residual_kernels.hpp"

namespace tovra {

// The chunk writer counts the byte symbols itself, in a pass of its own: the
// count is bound by its one increment per symbol wherever it runs, and
// counting bytes while the residual kernels store them would load bytes still
// in flight from their vector stores.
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
        batch.byte_symbols[k] = residual_kernels().residual_symbols(
            plane, width, height, kind, ws.word_symbols[k], ws.byte_symbols[k]);
        batch.header[k] = with_byte_symbols(header, batch.byte_symbols[k]);
    }
    const size_t start = strip.length;
    emit_streams(batch, strip, ws.entropy);
    if ((ws.tools & TOOL_ZERO_RUNS) != 0)
        shorten_with_zero_runs(batch, strip, start, ws.entropy, ws.zero_runs);
}

}  // namespace tovra
