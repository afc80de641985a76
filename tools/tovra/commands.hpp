// The three commands of `tovra`, after the command line has been parsed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.hpp"

namespace tovra::cli {

enum class Verbosity { quiet, normal, verbose };

struct BatchOptions {
    std::vector<std::string> inputs;  // paths, or "-" for standard input
    unsigned threads = 0;             // 0: one per CPU the process may use, within its quota
    bool force = false;               // replace existing outputs
    std::string output;               // -o: the output of the one input
    std::string directory;            // -d: where the outputs go
    bool recursive = false;           // -r: folders walked, mirrored under `directory`
    bool remove_inputs = false;       // --rm: each input removed after its output is complete
    bool progress = true;             // the progress line, on a terminal
    Verbosity verbosity = Verbosity::normal;
    // encode
    bool verify = false;
    bool drop_alpha = false;
    uint32_t layout = 2;  // the file layout written (EncodeOptions::layout)
    // decode
    ImageFormat format = ImageFormat::png;
    bool format_given = false;  // else NAME.EXT.tvr decodes to the format EXT names
    int png_level = 1;
    uint64_t max_pixels = 0;  // 0: no limit
    bool canonical = false;   // refuse files the encoder would not write for their image
};

// info lays out files of more pixels from their size fields alone, unless
// --max-pixels says otherwise: a small file can describe a huge image.
inline constexpr uint64_t INFO_MAX_PIXELS = uint64_t(1) << 28;

struct InfoOptions {
    std::vector<std::string> files;  // paths, or "-" for standard input
    bool json = false;
    bool tiles = false;                     // every strip, tile and chunk, not only the summary
    uint64_t max_pixels = INFO_MAX_PIXELS;  // 0: no limit
    bool canonical = false;                 // as BatchOptions::canonical
};

// Each returns the process exit status: 0 when every file succeeded, 1 otherwise.
int run_encode(const BatchOptions& options);
int run_decode(const BatchOptions& options);
int run_info(const InfoOptions& options);

}  // namespace tovra::cli
