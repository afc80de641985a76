#include "entropy/chunk_writer.hpp"

#include <cstring>

#include "entropy/count_header.hpp"

namespace tovra {

uint32_t choose_table_log(uint32_t n, uint32_t max_symbol, uint32_t cap) noexcept {
    uint32_t t = cap;
    // For n <= 4 this wraps to a huge value and sets no accuracy cap.
    const uint32_t accuracy = highbit(n - 1) - 2;
    if (accuracy < t) t = accuracy;
    const uint32_t needed = minimum_table_log(n, max_symbol);
    if (needed > t) t = needed;
    if (t < MIN_TABLE_LOG) t = MIN_TABLE_LOG;
    if (t > MAX_TABLE_LOG) t = MAX_TABLE_LOG;
    return t;
}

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
                        StripBuffer& strip) noexcept {
    uint8_t* out = begin_chunk(header, STREAM_ENTROPY, strip);
    store_le32(out, size);
    std::memcpy(out + 4, payload, size);
    strip.length += 8 + size;
    return size;
}

// Normalises the counts and writes the count header at the start of the
// scratch. Returns the header size or an error result.
uint32_t prepare_payload(uint32_t n, uint32_t max_symbol, uint32_t L, uint32_t capacity,
                         EntropyWorkspace& ws) noexcept {
    const uint32_t normalised = normalise_counts(ws.norm, L, ws.counts, n, max_symbol);
    if (normalised != L) return ERROR_GENERIC;
    const bool unchecked = count_header_bound(max_symbol, L) <= capacity;
    return write_count_header(ws.scratch, capacity, ws.norm, max_symbol, L, unchecked);
}

}  // namespace

uint32_t emit_byte_stream(const uint8_t* symbols, uint32_t n, ChunkHeader& header,
                          StripBuffer& strip, EntropyWorkspace& ws) noexcept {
    if (n < 2) return append_stored_bytes(symbols, n, header, strip);

    const HistogramSummary h = n >= PARALLEL_COUNT_MIN
                                   ? count_byte_symbols_4lane(symbols, n, ws.counts, ws.lanes)
                                   : count_byte_symbols(symbols, n, ws.counts);
    if (h.max_count == n) return append_single_byte(symbols[0], header, strip);
    // All different, or too flat to pay for a table: coding cannot win.
    if (h.max_count == 1 || h.max_count < (n >> 7))
        return append_stored_bytes(symbols, n, header, strip);

    const uint32_t L = choose_table_log(n, h.max_symbol, BYTE_TABLE_LOG_CAP);
    const uint32_t capacity = byte_scratch_capacity(n);
    const uint32_t header_size = prepare_payload(n, h.max_symbol, L, capacity, ws);
    if (is_error(header_size)) return append_stored_bytes(symbols, n, header, strip);

    build_encoding_table(ws.table, ws.norm, h.max_symbol, L, ws.table_scratch);
    // capacity - header_size >= n + n/128 + 12 always holds here (the header
    // is at most 355 bytes), so the stream never reaches the scratch's end.
    const uint32_t room = capacity - header_size;
    const bool fast = room >= n + n / 128 + 12;
    const uint32_t stream_size =
        tans_encode_bytes(ws.scratch + header_size, room, symbols, n, ws.table, fast);
    const uint32_t size = header_size + stream_size;
    if (stream_size == 0 || size >= n - 1) return append_stored_bytes(symbols, n, header, strip);
    return append_entropy(ws.scratch, size, header, strip);
}

uint32_t emit_word_stream(const uint16_t* symbols, uint32_t n, ChunkHeader& header,
                          StripBuffer& strip, EntropyWorkspace& ws) noexcept {
    if (n == 0) return append_stored_words(symbols, n, header, strip);
    if (n == 1) return append_single_word(symbols[0], header, strip);

    // A symbol above WORD_SYMBOL_MAX has no place in the coding alphabet; the
    // stored form carries any 16-bit value.
    HistogramSummary h;
    if (is_error(count_word_symbols(symbols, n, ws.counts, h)))
        return append_stored_words(symbols, n, header, strip);
    if (h.max_count == n) return append_single_word(symbols[0], header, strip);

    const uint32_t L = choose_table_log(n, h.max_symbol, WORD_TABLE_LOG_CAP);
    const uint32_t capacity = word_scratch_capacity(n);
    // Small n with a wide, sparse alphabet can leave no room for the header.
    const uint32_t header_size = prepare_payload(n, h.max_symbol, L, capacity, ws);
    if (is_error(header_size)) return append_stored_words(symbols, n, header, strip);

    build_encoding_table(ws.table, ws.norm, h.max_symbol, L, ws.table_scratch);
    const uint32_t stream_size =
        tans_encode_words(ws.scratch + header_size, capacity - header_size, symbols, n, ws.table);
    const uint32_t size = header_size + stream_size;
    if (stream_size == 0 || size >= 2 * n - 2)
        return append_stored_words(symbols, n, header, strip);
    return append_entropy(ws.scratch, size, header, strip);
}

}  // namespace tovra
