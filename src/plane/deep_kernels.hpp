// The loops of the deep plane coder that run over known samples, one table
// per instruction set (support/cpu.hpp): the encoder's predictor costs and
// a row's tokens, the copies between a tile's channels and its planes, and
// the reader's checks of tokens and values. They are written once,
// in plain C++, in deep_kernels.inc, which deep_kernels.cpp, deep_kernels_avx2.cpp and
// deep_kernels_avx512.cpp include in their own namespaces: the compiler
// turns the same integer code into vectors of each set's width, so every
// set gives the same values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plane/predict.hpp"
#include "support/cpu.hpp"

namespace tovra {

// The bits a residual's zigzag z costs, roughly: its token's share plus its
// raw bits (2 + z / 4 below 16, highbit(z) + 1 above).
inline constexpr uint32_t DEEP_COST_DIRECT = 16;
// The raw bits of a pair of fields (pair_fields).
inline constexpr uint64_t DEEP_PAIR_BITS_MASK = (uint64_t(1) << 56) - 1;

struct DeepKernels {
    // costs[k]: the estimated bits of predictor k over rows 1, 5, 9, ... of a
    // w x h plane (w, h >= 2), columns 1 on.
    void (*predictor_costs)(const int32_t* samples, uint32_t w, uint32_t h,
                            uint64_t costs[PREDICTOR_KIND_COUNT]) noexcept;
    // For c = 1..w-1, of the zigzag z of row[c] minus the prediction of
    // `kind` from row[c - 1], up[c] and up[c - 1]: tokens[c - 1], its token,
    // and fields[c - 1], its raw bits with their count at bit 24 (as
    // deep_plane.hpp defines them).
    void (*row_tokens)(const int32_t* row, const int32_t* up, uint32_t w, uint32_t kind,
                       uint8_t* tokens, uint32_t* fields) noexcept;
    // Fields two by two, as one of up to 34 raw bits (the first's under the
    // second's) with their count at bit 56; an odd last field alone. Returns
    // the pairs' count.
    uint32_t (*pair_fields)(const uint32_t* fields, uint32_t n, uint64_t* pairs) noexcept;
    // One row of a channel, native uint16 samples `step` apart from src,
    // into dst; returns the OR of the samples, `largest` raised to theirs.
    uint32_t (*gather_row)(const uint8_t* src, uint32_t step, uint32_t width, int32_t* dst,
                           uint32_t& largest) noexcept;
    // One row of plane values shifted left by `shift` into native uint16
    // samples `step` apart at dst; returns the OR of the values.
    uint32_t (*place_row)(const int32_t* src, uint32_t width, uint32_t shift, uint32_t step,
                          uint8_t* dst) noexcept;
    // The reader's checks: whether n >= 1 values all lie in low..high, and
    // the raw bits of n tokens together with the largest token.
    bool (*values_within)(const int32_t* values, size_t n, int32_t low, int32_t high) noexcept;
    uint32_t (*raw_bits_of_tokens)(const uint16_t* tokens, uint32_t n, uint32_t& largest) noexcept;
    // The residuals of n zigzags, in place.
    void (*unzigzag)(int32_t* values, uint32_t n) noexcept;
};

namespace scalar {
extern const DeepKernels deep_kernels;
}
#if TOVRA_X86_KERNELS  // elsewhere avx2 and avx512 name the plain set (support/cpu.hpp)
namespace avx2 {
extern const DeepKernels deep_kernels;
}
namespace avx512 {
extern const DeepKernels deep_kernels;
}
#endif

const DeepKernels& deep_kernels_for(SimdLevel level) noexcept;
const DeepKernels& deep_kernels() noexcept;

}  // namespace tovra
