// Images the harness makes itself, so it runs without any corpus and covers
// sizes the corpus lacks (a large photo-like image, the widest legal image).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tovra/tovra.hpp"

namespace bench {

struct GeneratedImage {
    std::string name;
    tovra::ImageInfo info;
    std::vector<uint8_t> samples;
};

// Smooth gradients and slow waves with small deterministic noise on top:
// statistics close to a photograph, cheap to make.
GeneratedImage make_photo_like(uint32_t width, uint32_t height, uint32_t channels, uint64_t seed);

// Large flat rectangles of a few colours: many tiles are a single colour.
GeneratedImage make_flat_blocks(uint32_t width, uint32_t height, uint64_t seed);

// The fixed set the harness adds to every run, made one at a time so that only
// one of them is in memory.
size_t generated_image_count();
GeneratedImage make_generated_image(size_t index);

}  // namespace bench
