#include "entropy/zero_runs.hpp"

#include <cstring>

#include "format/chunk_walk.hpp"

namespace tovra {

namespace {

template <class Symbol>
uint32_t make_tokens(const Symbol* symbols, uint32_t n, uint32_t base, uint16_t* tokens) noexcept {
    const uint32_t longest = longest_zero_run(base);
    uint32_t t = 0;
    for (uint32_t i = 0; i < n;) {
        if (symbols[i] != 0) {
            tokens[t++] = symbols[i++];
            continue;
        }
        uint32_t run = 1;
        while (i + run < n && symbols[i + run] == 0) ++run;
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

bool expand_zero_run_tokens(const uint16_t* tokens, uint32_t t, uint32_t base, uint16_t* symbols,
                            uint32_t n) noexcept {
    const uint32_t longest = longest_zero_run(base);
    uint32_t out = 0;
    // Zeros may follow only a run of the longest length, and fewer than MIN_ZERO_RUN in a row.
    bool zeros_may_follow = true;
    uint32_t zero_symbols = 0;
    for (uint32_t i = 0; i < t; ++i) {
        const uint32_t token = tokens[i];
        if (token >= base) {
            const uint32_t run = token - base + MIN_ZERO_RUN;
            if (!zeros_may_follow || zero_symbols != 0 || run > n - out) return false;
            std::memset(symbols + out, 0, run * sizeof *symbols);
            out += run;
            zeros_may_follow = run == longest;
            continue;
        }
        if (out == n) return false;
        if (token == 0) {
            if (!zeros_may_follow || ++zero_symbols == MIN_ZERO_RUN) return false;
        } else {
            zeros_may_follow = true;
            zero_symbols = 0;
        }
        symbols[out++] = static_cast<uint16_t>(token);
    }
    return out == n;
}

namespace {

// Whether the zeros in runs of MIN_ZERO_RUN or more are an eighth of the
// symbols, and every symbol is below `base`.
template <class Symbol>
bool worth_trying(const Symbol* symbols, uint32_t n, uint32_t base) noexcept {
    uint32_t in_runs = 0, run = 0, any = 0;
    for (uint32_t i = 0; i < n; ++i) {
        any |= symbols[i];
        run = symbols[i] == 0 ? run + 1 : 0;
        in_runs += run == MIN_ZERO_RUN ? MIN_ZERO_RUN : run > MIN_ZERO_RUN ? 1 : 0;
    }
    return in_runs >= n / 8 && in_runs > 0 && (any & ~(base - 1)) == 0;
}

// The tokens of chunk k into ws.tokens; their count, or 0 when the chunk is
// not worth trying.
uint32_t tokens_of_chunk(const ChunkBatch& batch, uint32_t k, ZeroRunWorkspace& ws) noexcept {
    const bool bytes = batch.byte_symbols[k];
    const uint32_t base = run_token_base(bytes);
    if (bytes) {
        const uint8_t* symbols = batch.bytes + k * PLANE_CELLS;
        return worth_trying(symbols, batch.n, base) ? make_tokens(symbols, batch.n, base, ws.tokens)
                                                    : 0;
    }
    const uint16_t* symbols = batch.words + k * PLANE_CELLS;
    return worth_trying(symbols, batch.n, base) ? make_tokens(symbols, batch.n, base, ws.tokens)
                                                : 0;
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
    const size_t run_bytes = size_t(chunk.length) + 4;
    if (run_bytes >= bytes) return 0;
    store_le32(out, with_stream_mode(batch.header[k], STREAM_ZERO_RUNS));
    store_le32(out + 4, t);
    std::memcpy(out + 8, ws.chunk + 4, chunk.length - 4);
    return run_bytes;
}

}  // namespace

void shorten_with_zero_runs(const ChunkBatch& batch, StripBuffer& strip, size_t start,
                            EntropyWorkspace& entropy, ZeroRunWorkspace& ws) noexcept {
    size_t read = start, write = start;
    for (uint32_t k = 0; k < batch.count; ++k) {
        const size_t bytes = chunk_bytes_at(strip.bytes, strip.length, read, batch.n);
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
