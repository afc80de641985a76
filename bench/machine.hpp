// What a benchmark prints about the machine it ran on: the processor, its
// vector features and the kernel level the codec chose (TOVRA_SIMD caps it).
#pragma once

#include <string>

namespace bench {

// /proc/cpuinfo's model name with its family and model numbers, or "unknown CPU".
std::string cpu_model();

// The vector features the kernels use that the processor reports, e.g.
// "sse4.1 avx2 bmi2 avx512f avx512bw ...".
std::string vector_features();

// "kernels: avx2 (processor: avx512; TOVRA_SIMD=avx2)".
std::string kernel_level_line();

}  // namespace bench
