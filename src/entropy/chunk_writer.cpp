#include "entropy/chunk_writer.hpp"

#include <cstring>

#include "entropy/count_header.hpp"
#include "format/chunk_walk.hpp"

namespace tovra {

namespace {

// Puts the chunk's header word at the running length, in the caller's word too.
uint8_t* begin_chunk(ChunkHeader& header, StreamMode mode, StripBuffer& strip) noexcept {
    header = with_stream_mode(header, mode);
    uint8_t* out = strip.bytes + strip.length;
    store_le32(out, header);
    return out + 4;
}

uint32_t append_stored_bytes(const uint8_t* symbols, uint32_t n, ChunkHeader& header,
                             StripBuffer& strip) noexcept {
    uint8_t* out = begin_chunk(header, STREAM_STORED, strip);
    if (n > 0) std::memcpy(out, symbols, n);
    strip.length += 4 + n;
    return 0;
}

uint32_t append_stored_words(const uint16_t* symbols, uint32_t n, ChunkHeader& header,
                             StripBuffer& strip) noexcept {
    uint8_t* out = begin_chunk(header, STREAM_STORED, strip);
    for (uint32_t i = 0; i < n; ++i) store_le16(out + 2 * i, symbols[i]);
    strip.length += 4 + 2 * n;
    return 0;
}

uint32_t append_single_byte(uint8_t symbol, ChunkHeader& header, StripBuffer& strip) noexcept {
    uint8_t* out = begin_chunk(header, STREAM_SINGLE_SYMBOL, strip);
    out[0] = symbol;
    strip.length += 5;
    return 1;
}

uint32_t append_single_word(uint16_t symbol, ChunkHeader& header, StripBuffer& strip) noexcept {
    uint8_t* out = begin_chunk(header, STREAM_SINGLE_SYMBOL, strip);
    store_le16(out, symbol);
    strip.length += 6;
    return 1;
}

uint32_t append_entropy(const uint8_t* payload, uint32_t size, ChunkHeader& header,
                        StripBuffer& strip, uint32_t tools) noexcept {
    uint8_t* out = begin_chunk(header, STREAM_ENTROPY, strip);
    const size_t field = write_size_field(out, size, tools);
    std::memcpy(out + field, payload, size);
    strip.length += static_cast<uint32_t>(4 + field + size);
    return size;
}

// ---- The stages of one chunk ------------------------------------------------------
//
// plan: count, decide, normalise, write the count header, build the table;
// encode: the tANS bitstream behind the header (for several chunks at once
// where that pays); finish: the size rule, then the chunk is appended.

// A chunk between its stages. `mode` is final for stored and single-symbol
// chunks; STREAM_ENTROPY marks an attempt whose header and table are ready.
struct ChunkPlan {
    StreamMode mode;
    uint32_t header_size;  // H
    uint32_t capacity;     // C, the scratch for header and bitstream
    uint32_t stream_size;  // B, 0 when the bitstream did not fit
};

constexpr ChunkPlan decided(StreamMode mode) noexcept {
    return ChunkPlan{mode, 0, 0, 0};
}

bool cheap_tables(const EntropyWorkspace& ws) noexcept {
    return (ws.tools & TOOL_CHEAP_TABLES) != 0;
}

// Normalises the counts and writes the count header at the start of the
// scratch, its size into `header_size`: with cheap tables the compact form
// where it is shorter. False when either cannot be done.
bool prepare_payload(const uint32_t* counts, uint32_t n, uint32_t max_symbol, uint32_t L,
                     uint32_t capacity, uint8_t* scratch, EntropyWorkspace& ws,
                     uint32_t& header_size) noexcept {
    if (!normalise_counts(ws.norm, L, counts, n, max_symbol)) return false;
    const bool unchecked = count_header_bound(max_symbol, L) <= capacity;
    if (!write_count_header(scratch, capacity, ws.norm, max_symbol, L, unchecked, header_size))
        return false;
    // Written over the other form only when shorter than it, so it fits.
    uint32_t compact = 0;
    if (cheap_tables(ws) &&
        write_compact_count_header(scratch, capacity, ws.norm, max_symbol, L, compact, header_size))
        header_size = compact;
    return true;
}

ChunkPlan plan_byte_chunk(const uint8_t* symbols, uint32_t n, uint32_t slot,
                          EntropyWorkspace& ws) noexcept {
    if (n < 2) return decided(STREAM_STORED);
    const HistogramSummary h = n >= PARALLEL_COUNT_MIN ? histogram_kernels().count_byte_symbols(
                                                             symbols, n, ws.counts, ws.lanes)
                                                       : count_byte_symbols(symbols, n, ws.counts);
    if (h.max_count == n) return decided(STREAM_SINGLE_SYMBOL);
    // All different, or too flat to pay for a table: coding cannot win.
    if (h.max_count == 1 || h.max_count < (n >> 7)) return decided(STREAM_STORED);

    const uint32_t L = choose_table_log(n, h.max_symbol, BYTE_TABLE_LOG_CAP);
    const uint32_t capacity = byte_scratch_capacity(n);
    uint32_t header_size = 0;
    if (!prepare_payload(ws.counts, n, h.max_symbol, L, capacity, ws.scratch[slot], ws,
                         header_size))
        return decided(STREAM_STORED);
    build_encoding_table(ws.tables[slot], ws.norm, h.max_symbol, L, ws.table_scratch);
    return ChunkPlan{STREAM_ENTROPY, header_size, capacity, 0};
}

ChunkPlan plan_word_chunk(const uint16_t* symbols, uint32_t n, uint32_t slot,
                          EntropyWorkspace& ws) noexcept {
    if (n == 0) return decided(STREAM_STORED);
    if (n == 1) return decided(STREAM_SINGLE_SYMBOL);
    // A symbol above WORD_SYMBOL_MAX has no place in the coding alphabet; the
    // stored form carries any 16-bit value.
    HistogramSummary h;
    const bool counted = n >= PARALLEL_COUNT_MIN
                             ? count_word_symbols_4lane(symbols, n, ws.counts, h, ws.word_lanes)
                             : count_word_symbols(symbols, n, ws.counts, h);
    if (!counted) return decided(STREAM_STORED);
    if (h.max_count == n) return decided(STREAM_SINGLE_SYMBOL);

    const uint32_t L = choose_table_log(n, h.max_symbol, WORD_TABLE_LOG_CAP);
    const uint32_t capacity = word_scratch_capacity(n);
    // Small n with a wide, sparse alphabet can leave no room for the header.
    uint32_t header_size = 0;
    if (!prepare_payload(ws.counts, n, h.max_symbol, L, capacity, ws.scratch[slot], ws,
                         header_size))
        return decided(STREAM_STORED);
    build_encoding_table(ws.tables[slot], ws.norm, h.max_symbol, L, ws.table_scratch);
    return ChunkPlan{STREAM_ENTROPY, header_size, capacity, 0};
}

// capacity - header_size >= n + n/128 + 12 always holds on the byte path (the
// header is at most 355 bytes, the scratch n + n/128 + 524), so the stream
// never reaches the scratch's end.
bool byte_stream_is_fast(const ChunkPlan& plan, uint32_t n) noexcept {
    return plan.capacity - plan.header_size >= n + n / 128 + 12;
}

void encode_byte_chunk(ChunkPlan& plan, const uint8_t* symbols, uint32_t n, uint32_t slot,
                       EntropyWorkspace& ws) noexcept {
    plan.stream_size = tans_encoder_kernels().encode_bytes(
        ws.scratch[slot] + plan.header_size, plan.capacity - plan.header_size, symbols, n,
        ws.tables[slot], byte_stream_is_fast(plan, n));
}

void encode_word_chunk(ChunkPlan& plan, const uint16_t* symbols, uint32_t n, uint32_t slot,
                       EntropyWorkspace& ws) noexcept {
    plan.stream_size = tans_encoder_kernels().encode_words(ws.scratch[slot] + plan.header_size,
                                                           plan.capacity - plan.header_size,
                                                           symbols, n, ws.tables[slot]);
}

// The bitstream room behind the count headers of two planned chunks.
StreamPairJob pair_job(const ChunkPlan* plans, uint32_t first, uint32_t second,
                       EntropyWorkspace& ws) noexcept {
    StreamPairJob job;
    const uint32_t slots[2] = {first, second};
    for (uint32_t k = 0; k < 2; ++k) {
        const ChunkPlan& plan = plans[slots[k]];
        job.dst[k] = ws.scratch[slots[k]] + plan.header_size;
        job.capacity[k] = plan.capacity - plan.header_size;
    }
    return job;
}

// Two byte chunks of one batch in one loop (slots first < second).
void encode_byte_chunk_pair(ChunkPlan* plans, uint32_t first, uint32_t second, const uint8_t* bytes,
                            uint32_t n, EntropyWorkspace& ws) noexcept {
    StreamPairJob job = pair_job(plans, first, second, ws);
    tans_encoder_kernels().encode_byte_pair(job, bytes + first * PLANE_CELLS, n, &ws.tables[first],
                                            second - first);
    plans[first].stream_size = job.size[0];
    plans[second].stream_size = job.size[1];
}

// Two word chunks of one batch in one loop (slots first < second).
void encode_word_chunk_pair(ChunkPlan* plans, uint32_t first, uint32_t second,
                            const uint16_t* words, uint32_t n, EntropyWorkspace& ws) noexcept {
    StreamPairJob job = pair_job(plans, first, second, ws);
    tans_encoder_kernels().encode_word_pair(job, words + first * PLANE_CELLS, n, &ws.tables[first],
                                            second - first);
    plans[first].stream_size = job.size[0];
    plans[second].stream_size = job.size[1];
}

// The three word chunks of a batch (slots 0, 1, 2) in one loop.
StreamTripleJob triple_job(const ChunkPlan* plans, EntropyWorkspace& ws) noexcept {
    StreamTripleJob job;
    for (uint32_t k = 0; k < 3; ++k) {
        job.dst[k] = ws.scratch[k] + plans[k].header_size;
        job.capacity[k] = plans[k].capacity - plans[k].header_size;
    }
    return job;
}

void encode_word_chunk_triple(ChunkPlan* plans, const uint16_t* words, uint32_t n,
                              EntropyWorkspace& ws) noexcept {
    StreamTripleJob job = triple_job(plans, ws);
    tans_encoder_kernels().encode_word_triple(job, words, n, ws.tables);
    for (uint32_t k = 0; k < 3; ++k) plans[k].stream_size = job.size[k];
}

// The three byte chunks of a batch (slots 0, 1, 2) in one loop rather than a
// pair and a lone stream.
void encode_byte_chunk_triple(ChunkPlan* plans, const uint8_t* bytes, uint32_t n,
                              EntropyWorkspace& ws) noexcept {
    StreamTripleJob job = triple_job(plans, ws);
    tans_encoder_kernels().encode_byte_triple(job, bytes, n, ws.tables);
    for (uint32_t k = 0; k < 3; ++k) plans[k].stream_size = job.size[k];
}

uint32_t finish_byte_chunk(const ChunkPlan& plan, const uint8_t* symbols, uint32_t n,
                           ChunkHeader& header, StripBuffer& strip, const uint8_t* scratch,
                           uint32_t tools) noexcept {
    if (plan.mode == STREAM_SINGLE_SYMBOL) return append_single_byte(symbols[0], header, strip);
    const uint32_t size = plan.header_size + plan.stream_size;
    if (plan.mode == STREAM_STORED || plan.stream_size == 0 || size >= n - 1)
        return append_stored_bytes(symbols, n, header, strip);
    return append_entropy(scratch, size, header, strip, tools);
}

uint32_t finish_word_chunk(const ChunkPlan& plan, const uint16_t* symbols, uint32_t n,
                           ChunkHeader& header, StripBuffer& strip, const uint8_t* scratch,
                           uint32_t tools) noexcept {
    if (plan.mode == STREAM_SINGLE_SYMBOL) return append_single_word(symbols[0], header, strip);
    const uint32_t size = plan.header_size + plan.stream_size;
    if (plan.mode == STREAM_STORED || plan.stream_size == 0 || size >= 2 * n - 2)
        return append_stored_words(symbols, n, header, strip);
    return append_entropy(scratch, size, header, strip, tools);
}

}  // namespace

// Every chunk is planned first, so that the bitstreams of two or three byte
// chunks, and of two or three word chunks, can be encoded in one loop; the
// chunks are then appended in their order, each exactly as it would be alone.
void emit_streams(ChunkBatch& batch, StripBuffer& strip, EntropyWorkspace& ws) noexcept {
    const uint32_t n = batch.n;
    ChunkPlan plans[MAX_TILE_CHUNKS];
    uint32_t pairable[MAX_TILE_CHUNKS];
    uint32_t pairable_count = 0;
    uint32_t word_chunks[MAX_TILE_CHUNKS];
    uint32_t word_count = 0;
    for (uint32_t k = 0; k < batch.count; ++k) {
        // Only the array of the chunk's own kind is offset: the other may be null.
        if (!batch.byte_symbols[k]) {
            plans[k] = plan_word_chunk(batch.words + k * PLANE_CELLS, n, k, ws);
            if (plans[k].mode == STREAM_ENTROPY) word_chunks[word_count++] = k;
            continue;
        }
        const uint8_t* bytes = batch.bytes + k * PLANE_CELLS;
        plans[k] = plan_byte_chunk(bytes, n, k, ws);
        if (plans[k].mode != STREAM_ENTROPY) continue;
        if (byte_stream_is_fast(plans[k], n))
            pairable[pairable_count++] = k;
        else
            encode_byte_chunk(plans[k], bytes, n, k, ws);
    }
    uint32_t single_from = 0;
    if (pairable_count == 3) {
        encode_byte_chunk_triple(plans, batch.bytes, n, ws);
        single_from = 3;
    } else if (pairable_count == 2) {
        encode_byte_chunk_pair(plans, pairable[0], pairable[1], batch.bytes, n, ws);
        single_from = 2;
    }
    for (uint32_t j = single_from; j < pairable_count; ++j) {
        const uint32_t k = pairable[j];
        encode_byte_chunk(plans[k], batch.bytes + k * PLANE_CELLS, n, k, ws);
    }
    single_from = 0;
    if (word_count == 3) {
        encode_word_chunk_triple(plans, batch.words, n, ws);
        single_from = 3;
    } else if (word_count == 2) {
        encode_word_chunk_pair(plans, word_chunks[0], word_chunks[1], batch.words, n, ws);
        single_from = 2;
    }
    for (uint32_t j = single_from; j < word_count; ++j) {
        const uint32_t k = word_chunks[j];
        encode_word_chunk(plans[k], batch.words + k * PLANE_CELLS, n, k, ws);
    }
    for (uint32_t k = 0; k < batch.count; ++k) {
        if (batch.byte_symbols[k])
            finish_byte_chunk(plans[k], batch.bytes + k * PLANE_CELLS, n, batch.header[k], strip,
                              ws.scratch[k], ws.tools);
        else
            finish_word_chunk(plans[k], batch.words + k * PLANE_CELLS, n, batch.header[k], strip,
                              ws.scratch[k], ws.tools);
    }
}

}  // namespace tovra
