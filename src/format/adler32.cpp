/*
 * Keeps two sums, a of the bytes and b of the successive values of a, packed with b in the upper
 * half of one word. Updates go through a kernel table picked once for the process, while joining
 * two values needs no kernel and no data.
 */
#include "format/adler32.hpp"

namespace tovra {
namespace {

uint32_t adler32_plain(uint32_t adler, const uint8_t* data, size_t size) noexcept {
    uint32_t a = adler & 0xFFFFu, b = adler >> 16;
    while (size > 0) {
        const size_t run = size < ADLER_RUN ? size : ADLER_RUN;
        for (size_t i = 0; i < run; ++i) {
            a += data[i];
            b += a;
        }
        // Reducing once per run rather than per byte is enough, since ADLER_RUN bounds how far b
        // can grow.
        a %= ADLER_BASE;
        b %= ADLER_BASE;
        data += run;
        size -= run;
    }
    return (b << 16) | a;
}

}  // namespace

namespace scalar {
const Adler32Kernels adler32_kernels = {adler32_plain};
}

// One table per level: the SSE4.1 level runs the plain loop.
static const KernelTables<Adler32Kernels> ADLER32_KERNELS_BY_LEVEL = {
    {&scalar::adler32_kernels, &scalar::adler32_kernels, &avx2::adler32_kernels,
     &avx512::adler32_kernels}};

const Adler32Kernels& adler32_kernels_for(SimdLevel level) noexcept {
    return ADLER32_KERNELS_BY_LEVEL.of(level);
}

const Adler32Kernels& adler32_kernels() noexcept {
    static const Adler32Kernels& chosen = adler32_kernels_for(simd_level());
    return chosen;
}

uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size) noexcept {
    return adler32_kernels().update(adler, data, size);
}

// For the one-byte pieces 1 and 2, the values (a, b) are (2, 2) and (3, 3); joined they give a = 2
// + 3 - 1 = 4 and b = 2 + 3 + 1 * 2 - 1 = 6.
uint32_t adler32_join(uint32_t first, uint32_t second, uint64_t second_bytes) noexcept {
    const uint64_t length = second_bytes % ADLER_BASE;
    const uint64_t a1 = first & 0xFFFFu, b1 = first >> 16;
    const uint64_t a2 = second & 0xFFFFu, b2 = second >> 16;
    // The second piece's sums started from a = 1, b = 0; move them onto the first's.
    const uint64_t a = (a1 + a2 + ADLER_BASE - 1) % ADLER_BASE;
    const uint64_t b = (b1 + b2 + length * a1 + ADLER_BASE - length) % ADLER_BASE;
    return static_cast<uint32_t>((b << 16) | a);
}

}  // namespace tovra
