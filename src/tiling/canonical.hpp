// The decoder's canonical check: a tile is canonical when its chunks are the
// bytes the encoder writes for the samples they decode to. The decoded tile
// is coded again by the encoder's own functions and the bytes compared, so
// every choice the encoder makes is held (colour mode, predictor, symbol
// width, stream mode, normalised counts, bitstream), and a chunk form the
// encoder learns is checked as soon as encode_tile writes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.hpp"
#include "tiling/tiling.hpp"

namespace tovra {

// The most bytes the chunks of one tile take: a 300 x 300 tile of four
// channels in their longest forms.
inline constexpr size_t MAX_TILE_BYTES =
    MAX_CHANNELS * (2 * size_t(MAX_PIECE_LENGTH) * MAX_PIECE_LENGTH + 3);

struct CanonicalWorkspace {
    TileWorkspace encoder;
    uint8_t chunks[MAX_TILE_BYTES];
};

// Whether `bytes` bytes at `chunks`, the chunks one tile was decoded from, are
// those encode_tile makes of its decoded pixels (tw x rows of `channels`
// bytes, rows `stride` bytes apart).
bool tile_is_canonical(const uint8_t* chunks, size_t bytes, const uint8_t* pixels, size_t stride,
                       uint32_t tw, uint32_t rows, uint32_t channels,
                       CanonicalWorkspace& ws) noexcept;

}  // namespace tovra
