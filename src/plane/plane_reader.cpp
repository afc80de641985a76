// Inverse of the residual symbols: row 0 from the west neighbour, column 0
// from the north neighbour, the interior from the chunk's predictor.
#include "plane/plane_reader.hpp"

#include "plane/residual_kernels.hpp"

namespace tovra {

bool reconstruct_plane(const uint16_t* symbols, uint32_t width, uint32_t height, uint32_t predictor,
                       uint32_t first_sample_zigzag, int32_t lo, int32_t hi,
                       int16_t* plane) noexcept {
    return residual_kernels().rebuild_plane(symbols, width, height, predictor, first_sample_zigzag,
                                            lo, hi, plane);
}

}  // namespace tovra
