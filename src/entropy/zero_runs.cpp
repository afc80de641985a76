#include "entropy/zero_runs.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/chunk_walk.hpp"
#include "support/bits.hpp"

namespace tovra {

namespace {

// Whether the MIN_ZERO_RUN symbols at `at` are all zero: one load.
inline bool zero_run_at(const uint8_t* at) noexcept {
    static_assert(MIN_ZERO_RUN == 4, "four bytes a load");
    uint32_t four;
    std::memcpy(&four, at, sizeof four);
    return four == 0;
}
inline bool zero_run_at(const uint16_t* at) noexcept {
    uint64_t four;
    std::memcpy(&four, at, sizeof four);
    return four == 0;
}

// The symbols before the next run of MIN_ZERO_RUN zeros or more are their own
// tokens, zeros included: they are found by a load a position, off any chain,
// and copied as they are; then the run's tokens.
// The first position from `start` on where MIN_ZERO_RUN zeros begin, found
// 16 positions a step where 32 symbols can be read (SSE2, bytes: a mask of
// the zeros and its three shifts), then a position a step.
inline uint32_t next_zero_run(const uint8_t* symbols, uint32_t start, uint32_t n) noexcept {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; start + 32 <= n; start += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + start));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + start + 16));
        const uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero))) |
                               uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) << 16;
        const uint32_t starts = zeros & zeros >> 1 & zeros >> 2 & zeros >> 3 & 0xffff;
        if (starts != 0) return start + uint32_t(__builtin_ctz(starts));
    }
#endif
    while (start + MIN_ZERO_RUN <= n && !zero_run_at(symbols + start)) ++start;
    return start;
}

inline uint32_t next_zero_run(const uint16_t* symbols, uint32_t start, uint32_t n) noexcept {
    while (start + MIN_ZERO_RUN <= n && !zero_run_at(symbols + start)) ++start;
    return start;
}

// The zeros of the run that starts at `at`, MIN_ZERO_RUN known, `left`
// symbols from `at` to the end; 16 a step where they can be read (SSE2, bytes).
inline uint32_t zero_run_length(const uint8_t* at, uint32_t left) noexcept {
    uint32_t run = MIN_ZERO_RUN;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; run + 16 <= left; run += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + run));
        const uint32_t other = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xffff;
        if (other != 0) return run + uint32_t(__builtin_ctz(other));
    }
#endif
    while (run < left && at[run] == 0) ++run;
    return run;
}

inline uint32_t zero_run_length(const uint16_t* at, uint32_t left) noexcept {
    uint32_t run = MIN_ZERO_RUN;
    while (run < left && at[run] == 0) ++run;
    return run;
}

// count symbols as their own tokens, `left` symbols from `from` to the end:
// 16 a store where 16 can be read (SSE2, bytes), past `count` if need be (the
// tokens after are written again), then one at a time.
inline void copy_as_tokens(const uint8_t* from, uint32_t count, uint32_t left,
                           uint16_t* to) noexcept {
    uint32_t k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; k < count && k + 16 <= left; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k + 8), _mm_unpackhi_epi8(v, zero));
    }
#else
    static_cast<void>(left);
#endif
    for (; k < count; ++k) to[k] = from[k];
}

inline void copy_as_tokens(const uint16_t* from, uint32_t count, uint32_t, uint16_t* to) noexcept {
    std::memcpy(to, from, count * sizeof *to);
}

template <class Symbol>
uint32_t make_tokens(const Symbol* symbols, uint32_t n, uint32_t base, uint16_t* tokens) noexcept {
    const uint32_t longest = longest_zero_run(base);
    uint32_t t = 0;
    for (uint32_t i = 0; i < n;) {
        uint32_t start = next_zero_run(symbols, i, n);
        if (start + MIN_ZERO_RUN > n) start = n;
        copy_as_tokens(symbols + i, start - i, n - i, tokens + t);
        t += start - i;
        i = start;
        if (i == n) break;
        uint32_t run = zero_run_length(symbols + i, n - i);
        i += run;
        for (; run >= longest; run -= longest)
            tokens[t++] = uint16_t(base + longest - MIN_ZERO_RUN);
        if (run >= MIN_ZERO_RUN) {
            tokens[t++] = uint16_t(base + run - MIN_ZERO_RUN);
        } else {
            for (; run > 0; --run) tokens[t++] = 0;
        }
    }
    return t;
}

}  // namespace

uint32_t make_zero_run_tokens(const uint8_t* symbols, uint32_t n, uint16_t* tokens) noexcept {
    return make_tokens(symbols, n, run_token_base(true), tokens);
}

uint32_t make_zero_run_tokens(const uint16_t* symbols, uint32_t n, uint32_t base,
                              uint16_t* tokens) noexcept {
    return make_tokens(symbols, n, base, tokens);
}

namespace {

// Zeros over symbols[0..run): a short run where at least SHORT_RUN symbols
// are left takes one store of constant size (the symbols past the run are
// written again by the tokens after it), so that the many short runs of a
// sharp plane cost no call each.
inline constexpr uint32_t SHORT_RUN = 32;

inline void fill_zeros(uint16_t* symbols, uint32_t run, uint32_t left) noexcept {
    if (run <= SHORT_RUN && left >= SHORT_RUN)
        std::memset(symbols, 0, SHORT_RUN * sizeof *symbols);
    else
        std::memset(symbols, 0, run * sizeof *symbols);
}

// The state of the expansion between tokens.
struct Expansion {
    uint32_t out = 0;           // symbols written
    uint32_t zero_symbols = 0;  // zero symbols just before `out`, 0..3
    bool after_short_run = false;
    bool bad = false;  // a breach of the symbols' form, answered at the end
};

#if defined(__SSE2__)
inline constexpr uint32_t BLOCK_TOKENS = 8;
// The longest run a block of tokens expands by itself, so that its symbols
// fit BLOCK_TOKENS x BLOCK_RUN_MAX.
inline constexpr uint32_t BLOCK_RUN_MAX = 8;
inline constexpr uint32_t BLOCK_SYMBOLS_MAX = BLOCK_TOKENS * BLOCK_RUN_MAX;

// The form's rules on a block of tokens, from masks of its zero symbols and
// its runs (two bits a token, as _mm_movemask_epi8 gives them for 16-bit
// lanes), every run in the block shorter than the longest: four zero symbols
// in a row (counting the zeros before the block, put in below it), a zero
// or a run after a run, a run after a zero.
bool block_breaks_form(uint32_t zeros, uint32_t runs, const Expansion& e) noexcept {
    const uint32_t below = 2 * e.zero_symbols;
    const uint32_t carried = (zeros << below) | ((1u << below) - 1);
    const uint32_t four_in_a_row = carried & carried >> 2 & carried >> 4 & carried >> 6;
    const uint32_t after_run = (runs << 2 | (e.after_short_run ? 3u : 0u)) & (zeros | runs);
    const uint32_t run_after_zero = carried & (runs << below) >> 2;
    return (four_in_a_row | after_run | run_after_zero) != 0;
}

// Blocks of eight tokens, while at least eight tokens are left and the
// block's symbols fit: a block of symbols alone is copied as it is; one with
// runs of at most BLOCK_RUN_MAX zeros, where BLOCK_SYMBOLS_MAX symbols are
// left, clears that many symbols and puts each symbol at its place (the
// places a prefix sum of the tokens' lengths), with no branch on the tokens.
// Stops at a block with a longer run, whose tokens the caller takes.
uint32_t expand_blocks(const uint16_t* tokens, uint32_t i, uint32_t t, uint32_t base,
                       uint16_t* symbols, uint32_t n, Expansion& e) noexcept {
    const __m128i below_base = _mm_set1_epi16(static_cast<short>(base));
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    const __m128i run_length = _mm_set1_epi16(static_cast<short>(MIN_ZERO_RUN - base));
    const __m128i past_short = _mm_set1_epi16(BLOCK_RUN_MAX + 1);
    for (; i + BLOCK_TOKENS <= t && n - e.out >= BLOCK_TOKENS; i += BLOCK_TOKENS) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tokens + i));
        const __m128i symbol = _mm_cmplt_epi16(block, below_base);
        const uint32_t symbol_mask = uint32_t(_mm_movemask_epi8(symbol));
        const uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(block, zero)));
        const uint32_t runs = ~symbol_mask & 0xffff;
        uint16_t* to = symbols + e.out;
        uint32_t length = BLOCK_TOKENS;
        if (runs == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
        } else {
            const __m128i lengths =
                _mm_or_si128(_mm_and_si128(symbol, one),
                             _mm_andnot_si128(symbol, _mm_add_epi16(block, run_length)));
            if (_mm_movemask_epi8(_mm_cmplt_epi16(lengths, past_short)) != 0xffff ||
                n - e.out < BLOCK_SYMBOLS_MAX)
                break;
            __m128i ends = _mm_add_epi16(lengths, _mm_slli_si128(lengths, 2));
            ends = _mm_add_epi16(ends, _mm_slli_si128(ends, 4));
            ends = _mm_add_epi16(ends, _mm_slli_si128(ends, 8));
            alignas(16) uint16_t place[BLOCK_TOKENS], value[BLOCK_TOKENS];
            _mm_store_si128(reinterpret_cast<__m128i*>(place), _mm_sub_epi16(ends, lengths));
            _mm_store_si128(reinterpret_cast<__m128i*>(value), _mm_and_si128(block, symbol));
            for (uint32_t k = 0; k < BLOCK_SYMBOLS_MAX; k += 8)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), zero);
            for (uint32_t k = 0; k < BLOCK_TOKENS; ++k) to[place[k]] = value[k];
            length = uint32_t(_mm_extract_epi16(ends, BLOCK_TOKENS - 1));
        }
        e.bad |= block_breaks_form(zeros, runs, e);
        // The zero symbols at the block's end (none after a run: a run is no zero).
        const uint32_t not_zero = ~zeros & 0xffff;
        e.zero_symbols = not_zero == 0 ? 0 : (15 - highbit(not_zero)) / 2;
        e.after_short_run = (runs >> 14) != 0;
        e.out += length;
    }
    return i;
}
#endif

// Up to MIXED_TOKENS tokens of symbols and runs, while MIXED_ROOM symbols are
// left: each token writes MIXED_ROOM symbols at once (its symbol or zeros,
// then zeros) and moves on by its length, and only a run longer than that
// takes a branch of its own, so that tokens which alternate between symbols
// and short runs, as a sharp plane's do, cost no mispredicted branch each.
// False when a run overruns the symbols.
inline constexpr uint32_t MIXED_TOKENS = 8, MIXED_ROOM = 8;

bool expand_mixed_tokens(const uint16_t* tokens, uint32_t& i, uint32_t t, uint32_t base,
                         uint32_t longest, uint16_t* symbols, uint32_t n, Expansion& e) noexcept {
    const uint32_t end = t - i < MIXED_TOKENS ? t : i + MIXED_TOKENS;
    for (; i < end && n - e.out >= MIXED_ROOM; ++i) {
        const uint32_t token = tokens[i];
        const bool literal = token < base;
        const uint32_t run = token - base + MIN_ZERO_RUN;
        std::memset(symbols + e.out, 0, MIXED_ROOM * sizeof *symbols);
        symbols[e.out] = static_cast<uint16_t>(literal ? token : 0);
        if (!literal && run > MIXED_ROOM) {
            if (run > n - e.out) return false;
            std::memset(symbols + e.out, 0, run * sizeof *symbols);
        }
        const bool zero = token == 0;
        e.bad |= literal ? zero && e.after_short_run : e.after_short_run || e.zero_symbols != 0;
        e.zero_symbols = zero ? e.zero_symbols + 1 : 0;
        e.bad |= e.zero_symbols == MIN_ZERO_RUN;
        e.after_short_run = !literal && run != longest;
        e.out += literal ? 1 : run;
    }
    return true;
}

}  // namespace

bool expand_zero_run_tokens(const uint16_t* tokens, uint32_t t, uint32_t base, uint16_t* symbols,
                            uint32_t n) noexcept {
    const uint32_t longest = longest_zero_run(base);
    // A zero may not follow a run shorter than the longest, nor a run a zero
    // symbol, and fewer than MIN_ZERO_RUN zero symbols stand in a row. The
    // symbols' breaches are gathered and answered at the end: a bad form
    // writes nothing past the n symbols either way.
    Expansion e;
    for (uint32_t i = 0; i < t;) {
#if defined(__SSE2__)
        i = expand_blocks(tokens, i, t, base, symbols, n, e);
        if (i == t) break;
#endif
        if (!expand_mixed_tokens(tokens, i, t, base, longest, symbols, n, e)) return false;
        if (i == t) break;
        const uint32_t token = tokens[i++];
        if (token < base) {
            if (e.out == n) return false;
            symbols[e.out++] = static_cast<uint16_t>(token);
            const bool zero = token == 0;
            e.bad |= zero && e.after_short_run;
            e.zero_symbols = zero ? e.zero_symbols + 1 : 0;
            e.bad |= e.zero_symbols == MIN_ZERO_RUN;
            e.after_short_run = false;
            continue;
        }
        const uint32_t run = token - base + MIN_ZERO_RUN;
        if (e.after_short_run || e.zero_symbols != 0 || run > n - e.out) return false;
        fill_zeros(symbols + e.out, run, n - e.out);
        e.out += run;
        e.after_short_run = run != longest;
    }
    return !e.bad && e.out == n;
}

namespace {

// The zero symbols among symbols[0..64) as the bits of a mask (bit k: symbol
// k is 0), past `count` none; and the symbols ORed into `any`.
template <class Symbol>
uint64_t zero_mask(const Symbol* symbols, uint32_t count, uint32_t& any) noexcept {
    uint64_t mask = 0;
    for (uint32_t k = 0; k < count; ++k) {
        any |= symbols[k];
        mask |= uint64_t(symbols[k] == 0) << k;
    }
    return mask;
}

#if defined(__SSE2__)
// Sixty-four byte symbols at once: four compares and their masks.
inline uint64_t zero_mask_64(const uint8_t* symbols, uint32_t&) noexcept {
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (uint32_t k = 0; k < 64; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + k));
        mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) << k;
    }
    return mask;
}

inline uint64_t zero_mask_64(const uint16_t* symbols, uint32_t& any) noexcept {
    const __m128i zero = _mm_setzero_si128();
    __m128i ored = zero;
    uint64_t mask = 0;
    for (uint32_t k = 0; k < 64; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + k + 8));
        ored = _mm_or_si128(ored, _mm_or_si128(a, b));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        mask |= uint64_t(uint32_t(_mm_movemask_epi8(zeros))) << k;
    }
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), ored);
    for (uint16_t lane : lanes) any |= lane;
    return mask;
}
#else
template <class Symbol>
uint64_t zero_mask_64(const Symbol* symbols, uint32_t& any) noexcept {
    return zero_mask(symbols, 64, any);
}
#endif

// The bits set in x, in a few shifts and adds: the baseline x86-64 target
// has no popcount instruction, and the builtin would be a library call.
inline uint32_t bits_set(uint64_t x) noexcept {
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return uint32_t((x * 0x0101010101010101u) >> 56);
}

// The zeros of a chunk's symbols that stand in runs of MIN_ZERO_RUN or more.
struct ZeroCensus {
    uint32_t in_runs = 0;
    bool below_base = false;  // every symbol below the run base
};

// The census counted on masks of 64 symbols: every window of four zeros,
// found from the mask and its three shifts (the bits before it carried over
// from the previous mask), is one zero of a run beyond its first three, and
// the first window of each run adds those three.
template <class Symbol>
ZeroCensus count_zero_runs(const Symbol* symbols, uint32_t n, uint32_t base) noexcept {
    static_assert(MIN_ZERO_RUN == 4, "windows of four zeros");
    ZeroCensus census;
    uint32_t any = 0;
    uint64_t before = 0, windows_before = 0;
    for (uint32_t i = 0; i < n; i += 64) {
        const uint64_t zeros =
            n - i >= 64 ? zero_mask_64(symbols + i, any) : zero_mask(symbols + i, n - i, any);
        const uint64_t windows = zeros & (zeros << 1 | before >> 63) & (zeros << 2 | before >> 62) &
                                 (zeros << 3 | before >> 61);
        const uint64_t first_windows = windows & ~(windows << 1 | windows_before >> 63);
        census.in_runs += bits_set(windows) + (MIN_ZERO_RUN - 1) * bits_set(first_windows);
        before = zeros;
        windows_before = windows;
    }
    census.below_base = (any & ~(base - 1)) == 0;
    return census;
}

// log2(x) for x >= 1 in units of 2^-16 (Q16), rounded down, by integer
// squarings: a decision made on it is the same on every machine.
constexpr uint32_t log2_q16_exact(uint32_t x) noexcept {
    uint32_t e = 0;
    while (x >> (e + 1) != 0) ++e;
    uint64_t m = uint64_t(x) << (31 - e);  // x / 2^e in Q31, in [1, 2)
    uint32_t result = e << 16;
    for (uint32_t bit = 1u << 15; bit != 0; bit >>= 1) {
        m = (m * m) >> 31;
        if (m >> 32 != 0) {
            m >>= 1;
            result |= bit;
        }
    }
    return result;
}

// log2 of 0..LOG2_EXACT-1 looked up, of larger numbers from their top bits
// (off by less than a thousandth of a bit).
inline constexpr uint32_t LOG2_BITS = 12, LOG2_EXACT = 1u << LOG2_BITS;

struct Log2Table {
    uint32_t q16[LOG2_EXACT] = {};
    constexpr Log2Table() noexcept {
        for (uint32_t x = 1; x < LOG2_EXACT; ++x) q16[x] = log2_q16_exact(x);
    }
};
constexpr Log2Table LOG2_TABLE;

inline uint64_t log2_q16(uint32_t x) noexcept {
    if (x < LOG2_EXACT) return LOG2_TABLE.q16[x];
    const uint32_t shift = highbit(x) - (LOG2_BITS - 1);
    return LOG2_TABLE.q16[x >> shift] + (uint64_t(shift) << 16);
}

// What the entropy of a chunk's counts changes by when it becomes tokens:
// its zero symbols, before and after, and its tokens' count (the run
// tokens' counts go to counts[base..)); and the census of its zeros in runs.
struct TokenCensus {
    uint32_t zeros = 0, zeros_left = 0, tokens = 0;
    ZeroCensus runs;
};

// The census from the masks of the chunk's zeros: each window bit of
// count_zero_runs is a zero of a run beyond its first three, and each run of
// them becomes its run tokens, as make_tokens makes them; the zeros of a run
// too short for a token after the longest ones stay zero symbols.
template <class Symbol>
TokenCensus count_tokens(const Symbol* symbols, uint32_t n, uint32_t base,
                         uint32_t* counts) noexcept {
    const uint32_t longest = longest_zero_run(base);
    TokenCensus census;
    uint32_t any = 0, open = 0, in_runs = 0, run_tokens = 0;  // open: window bits of a run
    uint64_t before = 0;
    const auto end_run = [&](uint32_t windows) {
        uint32_t run = windows + MIN_ZERO_RUN - 1;
        census.runs.in_runs += run;
        in_runs += run;
        run_tokens += run / longest;
        counts[base + longest - MIN_ZERO_RUN] += run / longest;
        run %= longest;
        if (run >= MIN_ZERO_RUN) {
            ++run_tokens;
            ++counts[base + run - MIN_ZERO_RUN];
        } else {
            in_runs -= run;
        }
    };
    for (uint32_t i = 0; i < n; i += 64) {
        const uint32_t count = n - i >= 64 ? 64 : n - i;
        const uint64_t zeros =
            count == 64 ? zero_mask_64(symbols + i, any) : zero_mask(symbols + i, count, any);
        census.zeros += bits_set(zeros);
        uint64_t windows = zeros & (zeros << 1 | before >> 63) & (zeros << 2 | before >> 62) &
                           (zeros << 3 | before >> 61);
        before = zeros;
        uint32_t at = 0;
        while (at < 64) {
            if (open == 0) {
                if (windows == 0) break;
                at = uint32_t(__builtin_ctzll(windows));
            }
            const uint64_t rest = ~windows >> at;  // 0 where the run goes on
            const uint32_t length = rest == 0 ? 64 - at : uint32_t(__builtin_ctzll(rest));
            open += length;
            if (at + length == 64) break;  // the run may go on in the next mask
            end_run(open);
            open = 0;
            windows &= ~uint64_t(0) << (at + length);
            at += length;
        }
    }
    if (open != 0) end_run(open);
    census.zeros_left = census.zeros - in_runs;
    census.tokens = n - in_runs + run_tokens;
    census.runs.below_base = (any & ~(base - 1)) == 0;
    return census;
}

inline uint64_t count_log2_q16(uint32_t c) noexcept {
    return c == 0 ? 0 : uint64_t(c) * log2_q16(c);
}

// Whether the token form of a chunk is worth coding: whether the entropy of
// its tokens' counts is below that of its symbols' (the two forms' count
// headers and state bytes differ little; a chunk whose tokens are no cheaper
// by the counts has never been found shorter as tokens). The counts of the
// symbols other than zero are in both and drop out: with n symbols, z zeros
// of which z' stay, T tokens and r runs of each length,
//   T log T - z' log z' - sum r log r  <  n log n - z log z.
bool tokens_look_shorter(uint32_t n, const TokenCensus& census, const uint32_t* runs,
                         uint32_t kinds) noexcept {
    const uint64_t token_side = count_log2_q16(census.tokens) + count_log2_q16(census.zeros);
    uint64_t symbol_side = count_log2_q16(n) + count_log2_q16(census.zeros_left);
    for (uint32_t k = 0; k < kinds; ++k) symbol_side += count_log2_q16(runs[k]);
    return token_side < symbol_side;
}

// Whether a census of zeros in runs lets a chunk of n symbols be tried: an
// eighth of them in runs, every symbol below the run base.
inline bool worth_trying(const ZeroCensus& census, uint32_t n) noexcept {
    return census.in_runs != 0 && census.in_runs >= n / 8 && census.below_base;
}

// A chunk of fewer than ESTIMATE_MIN symbols is coded as tokens once it is
// worth trying: its trial costs less than judging it.
inline constexpr uint32_t ESTIMATE_MIN = 4096;

// The tokens of chunk k into ws.tokens; their count, or 0 when the chunk is
// not worth trying or its counts show the token form not worth coding.
template <class Symbol>
uint32_t tokens_of_symbols(const Symbol* symbols, uint32_t n, uint32_t base,
                           ZeroRunWorkspace& ws) noexcept {
    if (n < ESTIMATE_MIN) {
        if (!worth_trying(count_zero_runs(symbols, n, base), n)) return 0;
    } else {
        uint32_t* runs = ws.counts + base;
        const uint32_t kinds = WORD_ALPHABET - base;
        std::memset(runs, 0, kinds * sizeof *runs);
        const TokenCensus census = count_tokens(symbols, n, base, ws.counts);
        if (!worth_trying(census.runs, n) || !tokens_look_shorter(n, census, runs, kinds)) return 0;
    }
    return make_tokens(symbols, n, base, ws.tokens);
}

uint32_t tokens_of_chunk(const ChunkBatch& batch, uint32_t k, ZeroRunWorkspace& ws) noexcept {
    const bool byte_symbols = batch.byte_symbols[k];
    const uint32_t base = run_token_base(byte_symbols);
    if (byte_symbols) return tokens_of_symbols(batch.bytes + k * PLANE_CELLS, batch.n, base, ws);
    return tokens_of_symbols(batch.words + k * PLANE_CELLS, batch.n, base, ws);
}

// The zero-run form of chunk k written at `out` when it is shorter than
// `bytes`; its length, or 0.
size_t zero_run_chunk(const ChunkBatch& batch, uint32_t k, size_t bytes, uint8_t* out,
                      EntropyWorkspace& entropy, ZeroRunWorkspace& ws) noexcept {
    const uint32_t t = tokens_of_chunk(batch, k, ws);
    if (t == 0) return 0;
    ChunkBatch tokens;
    tokens.count = 1;
    tokens.n = t;
    tokens.words = ws.tokens;
    tokens.byte_symbols[0] = false;
    tokens.header[0] = with_byte_symbols(batch.header[k], false);
    StripBuffer chunk;
    chunk.bytes = ws.chunk;
    chunk.capacity = RUN_CHUNK_MAX;
    emit_streams(tokens, chunk, entropy);
    // [header][S][payload] of the token chunk becomes [header][T][S][payload].
    if (chunk_stream_mode(load_le32(ws.chunk)) != STREAM_ENTROPY) return 0;
    const size_t t_bytes = size_field_bytes(t, entropy.tools);
    const size_t run_bytes = size_t(chunk.length) + t_bytes;
    if (run_bytes >= bytes) return 0;
    store_le32(out, with_stream_mode(batch.header[k], STREAM_ZERO_RUNS));
    write_size_field(out + 4, t, entropy.tools);
    std::memcpy(out + 4 + t_bytes, ws.chunk + 4, chunk.length - 4);
    return run_bytes;
}

}  // namespace

void shorten_with_zero_runs(const ChunkBatch& batch, StripBuffer& strip, size_t start,
                            EntropyWorkspace& entropy, ZeroRunWorkspace& ws) noexcept {
    size_t read = start, write = start;
    for (uint32_t k = 0; k < batch.count; ++k) {
        const size_t bytes =
            chunk_bytes_at(strip.bytes, strip.length, read, batch.n, entropy.tools);
        const bool coded = chunk_stream_mode(load_le32(strip.bytes + read)) == STREAM_ENTROPY;
        // Written over the chunk it replaces: shorter, so never over the next one.
        const size_t shorter =
            coded ? zero_run_chunk(batch, k, bytes, strip.bytes + write, entropy, ws) : 0;
        if (shorter == 0) std::memmove(strip.bytes + write, strip.bytes + read, bytes);
        write += shorter != 0 ? shorter : bytes;
        read += bytes;
    }
    strip.length = static_cast<uint32_t>(write);
}

}  // namespace tovra
