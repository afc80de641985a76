// What the tests of the tovra command share: running the executable, and
// the names in a directory (to see that no temporary file is left).
#pragma once

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tovra::test {

inline const std::string TOVRA = TOVRA_CLI_PATH;
// The reference tools, which write and read layout 1 only.
inline const std::string ENCODER = TOVRA_ENCODER_PATH;
inline const std::string DECODER = TOVRA_DECODER_PATH;

inline ProcessResult tovra_run(const std::vector<std::string>& args) {
    return run_process(TOVRA, args);
}

inline std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The names in `directory` but "." and "..", sorted.
inline std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    DIR* d = opendir(directory.c_str());
    for (dirent* e; d && (e = readdir(d));)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    if (d) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tovra::test
