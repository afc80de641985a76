// The tANS encoder kernels compiled for BMI2 (-mbmi2, from the CMake rule
// for *_bmi2.cpp): bzhi takes the low bits of a state in one instruction and
// shlx/shrx shift by any register, which frees the loops from CL. Without
// BMI2 the moves through CL already fill most issue slots, so a second stream
// has little left to use.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "entropy/tans_encoder.hpp"
#include "format/format.hpp"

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
