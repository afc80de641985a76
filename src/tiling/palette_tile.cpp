#include "tiling/palette_tile.hpp"

#include <algorithm>
#include <cstring>

#include "plane/plane_layout.hpp"

namespace tovra {

namespace {

constexpr uint32_t SLOTS = 1024;  // four times the colours: short probe chains
static_assert(sizeof(PaletteWorkspace::slot_key) / sizeof(uint32_t) == SLOTS, "slot arrays");

// A pixel's bytes as one number, the first byte highest: numbers ascend as
// the byte strings do.
inline uint32_t pixel_key(const uint8_t* p, uint32_t channels) {
    uint32_t key = 0;
    for (uint32_t c = 0; c < channels; ++c) key = (key << 8) | p[c];
    return key;
}

inline uint32_t slot_of(uint32_t key) {
    return (key * 0x9E3779B1u) >> 22;
}

// The slot holding `key`, or the free slot where it goes.
inline uint32_t find_slot(const PaletteWorkspace& ws, uint32_t key) {
    uint32_t s = slot_of(key);
    while (ws.slot_used[s] && ws.slot_key[s] != key) s = (s + 1) & (SLOTS - 1);
    return s;
}

}  // namespace

// Adds the colours of one row that are not in the table yet; false once they
// are more than a palette holds.
static bool add_row_colours(const uint8_t* row, uint32_t tw, uint32_t channels,
                            PaletteWorkspace& ws, uint32_t& count) noexcept {
    uint32_t last = pixel_key(row, channels) ^ 1u;  // no pixel's key: the first is looked up
    for (uint32_t x = 0; x < tw; ++x) {
        const uint32_t key = pixel_key(row + x * channels, channels);
        if (key == last) continue;
        last = key;
        const uint32_t s = find_slot(ws, key);
        if (ws.slot_used[s]) continue;
        if (count == MAX_PALETTE_COLOURS) return false;
        ws.slot_used[s] = 1;
        ws.slot_key[s] = key;
        ws.colours[count++] = key;
    }
    return true;
}

// Every eighth row is looked at first, so that a tile of many colours (a
// photo's) is given up after a few rows spread over it; the palette is the
// same in any order, as its colours are sorted.
constexpr uint32_t SAMPLE_ROWS = 8;

uint32_t collect_palette(const uint8_t* tile, size_t stride, uint32_t tw, uint32_t rows,
                         uint32_t channels, PaletteWorkspace& ws) noexcept {
    std::memset(ws.slot_used, 0, sizeof ws.slot_used);
    uint32_t count = 0;
    for (uint32_t first = 0; first < SAMPLE_ROWS; ++first)
        for (uint32_t y = first; y < rows; y += SAMPLE_ROWS)
            if (!add_row_colours(tile + y * stride, tw, channels, ws, count)) return 0;
    std::sort(ws.colours, ws.colours + count);
    for (uint32_t i = 0; i < count; ++i)
        ws.slot_index[find_slot(ws, ws.colours[i])] = static_cast<uint16_t>(i);
    return count;
}

size_t write_palette_head(const uint8_t* tile, size_t stride, uint32_t tw, uint32_t rows,
                          uint32_t channels, uint32_t k, PaletteWorkspace& ws, uint8_t* out,
                          int16_t* indices) noexcept {
    store_le32(out, PALETTE_MARKER);
    out[4] = static_cast<uint8_t>(k - 1);
    uint8_t* colour = out + 5;
    for (uint32_t i = 0; i < k; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            *colour++ = static_cast<uint8_t>(ws.colours[i] >> (8 * (channels - 1 - c)));
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* row = tile + y * stride;
        int16_t* index = indices + size_t(y) * PLANE_STRIDE;
        uint32_t last_key = 0;
        int16_t last_index = -1;
        for (uint32_t x = 0; x < tw; ++x) {
            const uint32_t key = pixel_key(row + x * channels, channels);
            if (last_index < 0 || key != last_key) {
                last_key = key;
                last_index = static_cast<int16_t>(ws.slot_index[find_slot(ws, key)]);
            }
            index[x] = last_index;
        }
    }
    return palette_head_bytes(k, channels);
}

size_t palette_head_at(const uint8_t* record, size_t length, size_t pos, uint32_t channels,
                       uint32_t& colours) noexcept {
    if (length - pos < 5) return 0;
    colours = uint32_t(record[pos + 4]) + 1;
    const size_t bytes = palette_head_bytes(colours, channels);
    return length - pos < bytes ? 0 : bytes;
}

bool palette_colours_ascend(const uint8_t* colours, uint32_t k, uint32_t channels) noexcept {
    for (uint32_t i = 1; i < k; ++i)
        if (std::memcmp(colours + (i - 1) * channels, colours + i * channels, channels) >= 0)
            return false;
    return true;
}

namespace {

// The rows of a tile of C-byte pixels from their indices: a copy of constant
// size a pixel, which compiles to a load and a store or two.
template <uint32_t C>
void paint_rows(const int16_t* indices, uint32_t tw, uint32_t rows, const uint8_t* colours,
                uint8_t* dst, size_t stride, bool* used) noexcept {
    for (uint32_t y = 0; y < rows; ++y) {
        const int16_t* index = indices + size_t(y) * PLANE_STRIDE;
        uint8_t* out = dst + y * stride;
        for (uint32_t x = 0; x < tw; ++x) {
            const uint32_t i = static_cast<uint16_t>(index[x]);
            used[i] = true;
            std::memcpy(out + size_t(x) * C, colours + size_t(i) * C, C);
        }
    }
}

}  // namespace

bool paint_palette_tile(const int16_t* indices, uint32_t tw, uint32_t rows, const uint8_t* colours,
                        uint32_t k, uint32_t channels, uint8_t* dst, size_t stride) noexcept {
    bool used[MAX_PALETTE_COLOURS] = {};
    switch (channels) {
        case 2:
            paint_rows<2>(indices, tw, rows, colours, dst, stride, used);
            break;
        case 3:
            paint_rows<3>(indices, tw, rows, colours, dst, stride, used);
            break;
        default:
            paint_rows<4>(indices, tw, rows, colours, dst, stride, used);
            break;
    }
    return std::count(used, used + k, true) == std::ptrdiff_t(k);
}

}  // namespace tovra
