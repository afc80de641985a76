// The tANS encoder kernels behind tans_encode_bytes and tans_encode_words:
// one plain set, and on x86-64 a BMI2 set (bzhi for the low bits of a state,
// shifts that need not go through CL). Every set writes the same bytes; the
// plain one is the reference the others are tested against. The set is chosen
// once per run; TOVRA_SCALAR=1 in the environment, or building with
// TOVRA_FORCE_SCALAR, keeps the plain one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/tans.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOVRA_HAS_BMI2_KERNELS 1
#else
#define TOVRA_HAS_BMI2_KERNELS 0
#endif

namespace tovra {

enum class TansKernels : uint8_t { plain, bmi2 };

bool tans_kernels_supported(TansKernels kernels) noexcept;
TansKernels chosen_tans_kernels() noexcept;

// The chunk writer's symbol arrays lie this many symbols apart (the plane
// coder's per-plane arrays), and its tables one EncodingTable apart.
inline constexpr size_t JOINT_SYMBOL_STRIDE = 90000;

// Two byte streams of n symbols each, coded in one loop so that twice as many
// state chains are in flight. Stream k reads symbols + k * distance *
// JOINT_SYMBOL_STRIDE and uses tables[k * distance] (distance 1 or 2: the
// first and second, or first and third, plane of a tile). size[k] receives
// what tans_encode_bytes(..., fast = true) would return; each capacity must
// be at least n + n/128 + 12.
//
// Two word streams of n symbols each, laid out the same way: size[k] receives
// exactly what tans_encode_words would return for stream k alone, for any
// capacities (0 when a stream does not fit).
struct StreamPairJob {
    uint8_t* dst[2];
    size_t capacity[2];
    uint32_t size[2];
};
using BytePairJob = StreamPairJob;

// Three word streams of n symbols each in one loop: stream k reads symbols +
// k * JOINT_SYMBOL_STRIDE with tables[k]; size[k] as tans_encode_words gives it.
struct StreamTripleJob {
    uint8_t* dst[3];
    size_t capacity[3];
    uint32_t size[3];
};

uint32_t tans_encode_bytes_using(TansKernels kernels, uint8_t* dst, size_t capacity,
                                 const uint8_t* symbols, uint32_t n, const EncodingTable& table,
                                 bool fast) noexcept;
uint32_t tans_encode_words_using(TansKernels kernels, uint8_t* dst, size_t capacity,
                                 const uint16_t* symbols, uint32_t n,
                                 const EncodingTable& table) noexcept;
void tans_encode_byte_pair_using(TansKernels kernels, BytePairJob& job, const uint8_t* symbols,
                                 uint32_t n, const EncodingTable* tables,
                                 uint32_t distance) noexcept;
void tans_encode_word_pair_using(TansKernels kernels, StreamPairJob& job, const uint16_t* symbols,
                                 uint32_t n, const EncodingTable* tables,
                                 uint32_t distance) noexcept;
void tans_encode_word_triple_using(TansKernels kernels, StreamTripleJob& job,
                                   const uint16_t* symbols, uint32_t n,
                                   const EncodingTable* tables) noexcept;

// The per-set entry points (the BMI2 ones only where TOVRA_HAS_BMI2_KERNELS).
uint32_t tans_encode_bytes_bmi2(uint8_t* dst, size_t capacity, const uint8_t* symbols, uint32_t n,
                                const EncodingTable& table, bool fast) noexcept;
uint32_t tans_encode_words_bmi2(uint8_t* dst, size_t capacity, const uint16_t* symbols, uint32_t n,
                                const EncodingTable& table) noexcept;
void tans_encode_byte_pair_bmi2(BytePairJob& job, const uint8_t* symbols, uint32_t n,
                                const EncodingTable* tables, uint32_t distance) noexcept;
void tans_encode_word_pair_bmi2(StreamPairJob& job, const uint16_t* symbols, uint32_t n,
                                const EncodingTable* tables, uint32_t distance) noexcept;
void tans_encode_word_triple_bmi2(StreamTripleJob& job, const uint16_t* symbols, uint32_t n,
                                  const EncodingTable* tables) noexcept;

}  // namespace tovra
