// The vector versions of a kernel that this processor can run, by name, for
// tests that hold each of them against the plain reference.
#pragma once

#include <utility>
#include <vector>

#include "support/cpu.hpp"

namespace tovra::test {

template <typename Fn>
struct SimdVersion {
    const char* name;
    Fn* fn;
};

// versions_of(sse41::f, avx2::f): those whose instructions the processor has.
template <typename Fn>
std::vector<SimdVersion<Fn>> versions_of(Fn* sse41, Fn* avx2) {
    std::vector<SimdVersion<Fn>> versions;
    if (simd_level_available(SimdLevel::sse41)) versions.push_back({"sse4.1", sse41});
    if (simd_level_available(SimdLevel::avx2)) versions.push_back({"avx2", avx2});
    return versions;
}

}  // namespace tovra::test
