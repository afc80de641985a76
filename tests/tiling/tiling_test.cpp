// The strip loop: gray tiles are handed to the plane coder in groups of one
// width; the strip must still hold each tile's chunk as if coded on its own.
#include "tiling/tiling.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reference/reference.hpp"

namespace tovra {
namespace {

struct StripRun {
    std::unique_ptr<TileWorkspace> ws = std::make_unique<TileWorkspace>();
    std::vector<uint8_t> storage;
    StripBuffer strip;

    explicit StripRun(size_t capacity) : storage(capacity, 0) {
        strip.bytes = storage.data();
        strip.capacity = capacity;
    }
    std::vector<uint8_t> bytes() const {
        return std::vector<uint8_t>(storage.begin(), storage.begin() + strip.length);
    }
};

// Smooth gray rows with noise, so that most tiles are entropy-coded; one
// stretch is constant (a single-symbol chunk) and one is noise (stored).
std::vector<uint8_t> gray_strip(uint32_t width, uint32_t rows, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> samples(size_t(width) * rows);
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t v = (x + 3 * y) / 4 % 256 + rng() % 4;
            if (x >= 400 && x < 600) v = 90;
            if (x >= 600 && x < 800) v = rng() % 256;
            samples[size_t(y) * width + x] = uint8_t(v);
        }
    }
    return samples;
}

TEST(EncodeStrip, gray_tiles_coded_in_groups_give_each_tiles_own_chunk) {
    // 1 tile; 4 tiles (a group of 3, then 1); 6 with a wider last tile (3, 2, 1).
    for (uint32_t width : {150u, 800u, 1256u}) {
        for (uint32_t rows : {9u, 200u}) {
            const std::vector<uint8_t> samples = gray_strip(width, rows, width + rows);
            const size_t capacity = max_strip_length(width, rows, 1);
            StripRun grouped(capacity), alone(capacity);
            encode_strip(samples.data(), width, rows, 1, grouped.strip, *grouped.ws);

            const PieceList tiles = split_extent(width);
            int16_t* plane = alone.ws->planes[PLANE_R];
            for (uint32_t t = 0; t < tiles.count; ++t) {
                const uint32_t tw = tiles.length[t];
                for (uint32_t y = 0; y < rows; ++y)
                    for (uint32_t x = 0; x < tw; ++x)
                        plane[y * PLANE_STRIDE + x] =
                            samples[size_t(y) * width + PIECE_LENGTH * t + x];
                ChunkHeader header = GRAY_COLOUR_MODE;
                encode_plane(plane, tw, rows, header, alone.strip, alone.ws->plane);
            }
            EXPECT_TRUE(grouped.bytes() == alone.bytes()) << "width " << width << " rows " << rows;
        }
    }
}

}  // namespace
}  // namespace tovra
