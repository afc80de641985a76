/*
 * Prices each coding tool on one tile by coding it again and again: once with the whole set, then
 * once per set bit with that bit cleared, comparing lengths. Each run overwrites the same chunk
 * buffer and tool set in the caller's workspace, so only the lengths outlive it.
 */
#include "tiling/tool_savings.hpp"

namespace tovra {

static size_t coded_bytes(const uint8_t* pixels, size_t stride, uint32_t tw, uint32_t rows,
                          uint32_t channels, uint32_t tools, CanonicalWorkspace& ws) noexcept {
    StripBuffer written;
    written.bytes = ws.chunks;
    written.capacity = sizeof ws.chunks;
    written.length = 0;
    ws.encoder.plane.tools = tools;
    encode_tile(pixels, stride, tw, rows, channels, written, ws.encoder);
    return written.length;
}

void add_tool_savings(const uint8_t* pixels, size_t stride, uint32_t tw, uint32_t rows,
                      uint32_t channels, uint32_t tools, CanonicalWorkspace& ws,
                      ToolSavings& savings) noexcept {
    const size_t with_all = coded_bytes(pixels, stride, tw, rows, channels, tools, ws);
    for (uint32_t tool = 0; tool < TOOL_COUNT; ++tool) {
        if ((tools & (1u << tool)) == 0) continue;
        const size_t without =
            coded_bytes(pixels, stride, tw, rows, channels, tools & ~(1u << tool), ws);
        if (without == with_all) continue;
        ++savings.tiles[tool];
        // Signed on purpose: 90 bytes without against 100 with adds -10.
        savings.bytes_saved[tool] += int64_t(without) - int64_t(with_all);
    }
}

}  // namespace tovra
