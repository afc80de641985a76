// The tANS encoder kernels compiled for BMI2: bzhi takes the low bits of a
// state in one instruction and shlx/shrx shift by any register, which frees
// the loop from CL. Measured on 200 x 200 photo-like byte arrays (chunk writer
// benchmark, M symbols/s): one stream 610 plain, 636 BMI2; two streams in one
// loop 652 plain, 727 BMI2. Without BMI2 the moves through CL already fill
// most issue slots, so a second stream has little left to use.
#include "entropy/tans_kernels.hpp"

#if TOVRA_HAS_BMI2_KERNELS

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "entropy/tans.hpp"

// Only the kernels below are compiled for BMI2; everything included above
// keeps the plain instruction set.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("bmi2")
#endif

#include "entropy/tans_encoder_kernels.hpp"

namespace tovra {
namespace {

struct Bmi2Bits {
    static uint64_t low(uint64_t state, uint64_t, uint64_t nb) noexcept {
        return _bzhi_u64(state, static_cast<unsigned>(nb));
    }
};

}  // namespace

uint32_t tans_encode_bytes_bmi2(uint8_t* dst, size_t capacity, const uint8_t* symbols, uint32_t n,
                                const EncodingTable& table, bool fast) noexcept {
    return encode_bytes<Bmi2Bits>(dst, capacity, symbols, n, table, fast);
}

uint32_t tans_encode_words_bmi2(uint8_t* dst, size_t capacity, const uint16_t* symbols, uint32_t n,
                                const EncodingTable& table) noexcept {
    return encode_words<Bmi2Bits>(dst, capacity, symbols, n, table);
}

void tans_encode_byte_pair_bmi2(BytePairJob& job, const uint8_t* symbols, uint32_t n,
                                const EncodingTable* tables, uint32_t distance) noexcept {
    encode_byte_pair<Bmi2Bits>(job, symbols, n, tables, distance);
}

void tans_encode_word_pair_bmi2(StreamPairJob& job, const uint16_t* symbols, uint32_t n,
                                const EncodingTable* tables, uint32_t distance) noexcept {
    encode_word_pair<Bmi2Bits>(job, symbols, n, tables, distance);
}

void tans_encode_word_triple_bmi2(StreamTripleJob& job, const uint16_t* symbols, uint32_t n,
                                  const EncodingTable* tables) noexcept {
    encode_word_triple<Bmi2Bits>(job, symbols, n, tables);
}

}  // namespace tovra

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // TOVRA_HAS_BMI2_KERNELS
