// The tANS encoder kernels compiled for BMI2: bzhi takes the low bits of a
// state in one instruction and shlx/shrx shift by any register, which frees
// the loop from CL. Measured on 200 x 200 photo-like byte arrays (chunk writer
// benchmark, M symbols/s): one stream 610 plain, 636 BMI2; two streams in one
// loop 652 plain, 727 BMI2. Without BMI2 the moves through CL already fill
// most issue slots, so a second stream has little left to use.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "entropy/tans_encoder.hpp"
#include "format/format.hpp"

// Only the kernels below are compiled for BMI2; everything included above
// keeps the plain instruction set.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("bmi2")
#endif

namespace tovra::bmi2 {
namespace {

#include "entropy/tans_encoder_kernels.inc"

struct Bmi2Bits {
    static constexpr bool cursor_in_register = true;  // x86-64 only
    static uint64_t low(uint64_t state, uint64_t, uint64_t nb) noexcept {
        return _bzhi_u64(state, static_cast<unsigned>(nb));
    }
};

}  // namespace

const TansEncoderKernels tans_encoder_kernels = kernels_with<Bmi2Bits>();

}  // namespace tovra::bmi2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
