// What each coding tool of a layout 2 file is worth: a decoded tile coded
// again by the encoder's own functions with the file's tools, then with each
// of them taken away in turn, the bytes compared. The canonical decode's way
// (canonical.hpp), so that the figures follow every choice the encoder makes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.hpp"
#include "tiling/canonical.hpp"
#include "tiling/tiling.hpp"

namespace tovra {

// Adds the tile of tw x rows pixels of `channels` bytes (rows `stride` bytes
// apart) to `savings`: for each tool of `tools`, whether its coding changes
// without that tool, and by how many bytes it grows.
void add_tool_savings(const uint8_t* pixels, size_t stride, uint32_t tw, uint32_t rows,
                      uint32_t channels, uint32_t tools, CanonicalWorkspace& ws,
                      ToolSavings& savings) noexcept;

}  // namespace tovra
