// What the comparison measures and what its report reads: the codecs, the
// two directions, and the result of every codec on one image. compare.cpp
// measures, report.cpp prints the tables, the goal lines and the results file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tovra/tovra.hpp"

namespace bench {

// ---- Codecs ------------------------------------------------------------------

enum Codec : int {
    CODEC_MEMCPY,
    CODEC_TOVRA,
    CODEC_TOVRA_EXE,
    CODEC_QOI,
    CODEC_QOI_EXE,
    CODEC_PNG_FAST,
    CODEC_PNG_DEFAULT,
    CODEC_JPEGLS,
    CODEC_COUNT
};

// Column titles; also the codec names in the results file.
inline constexpr const char* CODEC_NAMES[CODEC_COUNT] = {
    "memcpy", "tovra", "tovra-exe", "qoi", "qoi-exe", "png-z1", "png-def", "jpegls"};

inline bool has_ratio(int codec) {
    return codec != CODEC_MEMCPY && codec != CODEC_TOVRA_EXE && codec != CODEC_QOI_EXE;
}

// Every codec is timed both ways; "decode" of the memcpy column is the same
// copy again, the floor of both tables.
enum Direction : int { ENCODE, DECODE, DIRECTION_COUNT };

// Table titles' words; also the `op` column of the results file.
inline constexpr const char* DIRECTION_NAMES[DIRECTION_COUNT] = {"encode", "decode"};

enum Check { CHECK_NONE, CHECK_PASS, CHECK_FAIL };

// ---- Results -------------------------------------------------------------------------

struct CodecResult {
    bool available = false;               // ran and succeeded on this image
    int iterations = 1;                   // runs per timed sample
    double median = 0, min = 0, max = 0;  // seconds per run
    size_t bytes = 0;                     // the compressed file, made or decoded
    Check verified = CHECK_NONE;
    std::string note;
};

struct ImageResult {
    std::string image_class, name;
    tovra::ImageInfo info;
    size_t raw_bytes = 0;
    CodecResult codec[DIRECTION_COUNT][CODEC_COUNT];
    Check digest = CHECK_NONE;      // TOVRA's file against the expected sha256
    Check round_trip = CHECK_NONE;  // TOVRA's file through decode_image
};

}  // namespace bench
