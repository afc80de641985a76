#include "entropy/tans_encoder.hpp"

#include <type_traits>
#include <utility>

#include "format/format.hpp"
#include "support/bits.hpp"

namespace tovra {

void build_encoding_table(EncodingTable& table, const int16_t* norm, uint32_t max_symbol,
                          uint32_t L, TableScratch& scratch) noexcept {
    const uint32_t table_size = 1u << L;
    table.table_log = static_cast<uint16_t>(L);
    table.max_symbol = static_cast<uint16_t>(max_symbol);

    uint16_t* next = scratch.next;
    next[0] = 0;
    for (uint32_t s = 0; s <= max_symbol; ++s)
        next[s + 1] = static_cast<uint16_t>(next[s] + slots_of(norm[s]));
    spread_symbols(norm, max_symbol, L, scratch.spread);

    for (uint32_t u = 0; u < table_size; ++u) {
        const uint32_t s = scratch.spread[u];
        table.state_table()[next[s]++] = static_cast<uint16_t>(table_size + u);
    }

    int32_t total = 0;
    for (uint32_t s = 0; s <= max_symbol; ++s) {
        SymbolTransform& t = table.transforms[s];
        const int32_t k = norm[s];
        if (k == 0) {
            t.delta_nb_bits = ((L + 1) << 16) - table_size;
            t.delta_find_state = 0;
        } else if (k == -1 || k == 1) {
            t.delta_nb_bits = (L << 16) - table_size;
            t.delta_find_state = total - 1;
            total += 1;
        } else {
            const uint32_t max_bits = L - highbit(uint32_t(k - 1));
            t.delta_nb_bits = (max_bits << 16) - (uint32_t(k) << max_bits);
            t.delta_find_state = total - k;
            total += k;
        }
        table.next_states[s] = table.state_table() + t.delta_find_state;
    }
}

namespace scalar {

// Without BMI2 the low bits are the state minus (index << nb): the index is
// needed anyway for the next-state lookup, so that is two shifts through CL
// against four operations for a mask.
namespace {

#include "entropy/tans_encoder_kernels.inc"

struct PlainBits {
    static constexpr bool cursor_in_register = false;  // portable: any address width
    static uint64_t low(uint64_t state, uint64_t index, uint64_t nb) noexcept {
        return state - (index << nb);
    }
};

}  // namespace

const TansEncoderKernels tans_encoder_kernels = kernels_with<PlainBits>();

}  // namespace scalar

// One table per level: the SSE4.1 level runs the plain loops, AVX2 and AVX-512 the BMI2 ones.
static const KernelTables<TansEncoderKernels> TANS_ENCODER_KERNELS_BY_LEVEL = {
    {&scalar::tans_encoder_kernels, &scalar::tans_encoder_kernels, &bmi2::tans_encoder_kernels,
     &bmi2::tans_encoder_kernels}};

const TansEncoderKernels& tans_encoder_kernels_for(SimdLevel level) noexcept {
    return TANS_ENCODER_KERNELS_BY_LEVEL.of(level);
}

const TansEncoderKernels& tans_encoder_kernels() noexcept {
    static const TansEncoderKernels& chosen = tans_encoder_kernels_for(simd_level());
    return chosen;
}

}  // namespace tovra
