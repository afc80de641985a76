// Residual symbols of a plane and the plane chunk built from them.
#include "plane/plane_coder.hpp"

#include "plane/residual_kernels.hpp"

namespace tovra {

// The byte counts are left to the chunk writer (batch.byte_counts stays null).
// Counting while the symbols are made saves none of the one increment per
// symbol that bounds the count, and it slows the encoder down: counting the
// bytes while they are narrowed loads bytes still in flight from 64-byte stores.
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
    emit_streams(batch, strip, ws.entropy);
}

}  // namespace tovra
