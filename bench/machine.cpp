/*
 * Formats processor details for a report from Linux's /proc/cpuinfo and the SIMD levels the codec
 * returns. Fields that are not found become fallback text or are left out.
 */
#include "machine.hpp"

#include <cstdlib>
#include <fstream>

#include "support/cpu.hpp"

namespace bench {
namespace {

// Takes the first line that starts with the name and skips the colon and one space after it; an
// unreadable file gives an empty string.
std::string cpuinfo_field(const char* name) {
    std::ifstream in("/proc/cpuinfo");
    const std::string key = name;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0 && line.find(':') != std::string::npos)
            return line.substr(line.find(':') + 2);
    return "";
}

}  // namespace

std::string cpu_model() {
    const std::string name = cpuinfo_field("model name");
    const std::string family = cpuinfo_field("cpu family");
    // The tab keeps this prefix from matching the "model name" line.
    const std::string model = cpuinfo_field("model\t");
    std::string line = name.empty() ? "unknown CPU" : name;
    if (!family.empty() && !model.empty()) line += " (family " + family + ", model " + model + ")";
    return line;
}

std::string vector_features() {
    // Padding with spaces lets the whole-word search below match the first and last flags too.
    const std::string all = " " + cpuinfo_field("flags") + " ";
    std::string listed;
    for (const char* feature : {"sse4_1", "avx2", "bmi2", "avx512f", "avx512bw", "avx512vl",
                                "avx512dq", "avx512vbmi", "avx512_vbmi2"}) {
        if (all.find(std::string(" ") + feature + " ") == std::string::npos) continue;
        if (!listed.empty()) listed += ' ';
        listed += feature;
    }
    return listed.empty() ? "none listed" : listed;
}

std::string kernel_level_line() {
    const char* cap = std::getenv("TOVRA_SIMD");
    std::string line = "kernels: ";
    line += tovra::simd_level_name(tovra::simd_level());
    line += " (processor: ";
    line += tovra::simd_level_name(tovra::detected_simd_level());
    line += "; TOVRA_SIMD=";
    // An empty variable is shown like an unset one.
    line += cap && cap[0] ? cap : "(unset)";
    return line + ")";
}

}  // namespace bench
