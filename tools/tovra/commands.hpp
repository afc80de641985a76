// The three commands of `tovra`, after the command line has been parsed.
#pragma once

#include <string>
#include <vector>

#include "picture.hpp"

namespace tovra::cli {

enum class Verbosity { quiet, normal, verbose };

struct BatchOptions {
    std::vector<std::string> inputs;  // paths, or "-" for standard input
    unsigned threads = 0;             // 0: one per hardware thread
    bool force = false;               // replace existing outputs
    std::string output;               // -o: the output of the one input
    std::string directory;            // -d: where the outputs go
    Verbosity verbosity = Verbosity::normal;
    // encode
    bool verify = false;
    bool drop_alpha = false;
    // decode
    ImageFormat format = ImageFormat::png;
    int png_level = 1;
};

// Each returns the process exit status: 0 when every file succeeded, 1 otherwise.
int run_encode(const BatchOptions& options);
int run_decode(const BatchOptions& options);
int run_info(const std::vector<std::string>& files, bool json);

}  // namespace tovra::cli
