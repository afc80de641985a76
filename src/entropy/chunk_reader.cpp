#include "entropy/chunk_reader.hpp"

#include "entropy/count_header.hpp"
#include "entropy/zero_runs.hpp"
#include "format/chunk_walk.hpp"

namespace tovra {

// What the writer's choices allow of an entropy-coded payload of `size`
// bytes for n symbols, given its counts: it is shorter than the stored form
// (S < n - 1 for bytes, S < 2n - 2 for words), its table log is the one n and
// the largest symbol give, and it holds two symbols at least (one symbol is
// a single-symbol chunk).
static Status check_writer_choices(bool byte_symbols, uint32_t n, uint32_t size,
                                   const CountHeader& ch, const int16_t* norm) noexcept {
    const uint64_t stored = byte_symbols ? uint64_t(n) - 1 : 2 * uint64_t(n) - 2;
    if (size >= stored) return Status::bad_bitstream;
    const uint32_t cap = byte_symbols ? BYTE_TABLE_LOG_CAP : WORD_TABLE_LOG_CAP;
    if (ch.table_log != choose_table_log(n, ch.max_symbol, cap)) return Status::bad_count_header;
    if (norm[ch.max_symbol] == int32_t(1) << ch.table_log) return Status::bad_count_header;
    return Status::ok;
}

// Whether a table of each width decodes byte symbols.
constexpr bool byte_table(const ByteDecodingTable&) noexcept {
    return true;
}
constexpr bool byte_table(const WordDecodingTable&) noexcept {
    return false;
}

// A size field (S or T) at src; its bytes, or 0 with `status` set.
static size_t read_size(const uint8_t* src, size_t available, uint32_t tools, uint32_t& value,
                        Status& status) noexcept {
    const size_t bytes = read_size_field(src, available, tools, value);
    if (bytes != 0) return bytes;
    // A varint that only met the end of the bytes is cut short, as a u32 is.
    bool cut = available < SIZE_VARINT_BYTES;
    for (size_t i = 0; cut && i < available; ++i) cut = src[i] >= 0x80;
    if ((tools & TOOL_CHEAP_TABLES) == 0) cut = true;
    status = cut ? Status::truncated_file : Status::bad_chunk_header;
    return 0;
}

//   [S][count header][bitstream], S covering the last two exactly.
template <class Table>
static Status open_payload(uint32_t n, const uint8_t* src, size_t available, Table& table,
                           StreamJob<Table>& stream, size_t& consumed,
                           EntropyDecodeWorkspace& ws) noexcept {
    // Fewer than two symbols are stored or a single symbol, never coded.
    if (n < 2) return Status::bad_chunk_header;
    uint32_t size = 0;
    Status field_status = Status::ok;
    const size_t field = read_size(src, available, ws.tools, size, field_status);
    if (field == 0) return field_status;
    if (size > available - field) return Status::truncated_file;
    const uint8_t* payload = src + field;

    const bool byte_symbols = byte_table(table);
    const uint32_t alphabet = byte_symbols ? BYTE_ALPHABET : WORD_ALPHABET;
    const bool cheap_tables = (ws.tools & TOOL_CHEAP_TABLES) != 0;
    CountHeader ch;
    Status header_status = read_count_header(payload, size, alphabet, ws.norm, ch, cheap_tables);
    if (header_status == Status::ok)
        header_status = check_writer_choices(byte_symbols, n, size, ch, ws.norm);
    if (header_status != Status::ok) return header_status;
    build_decoding_table(table, ws.norm, ch.max_symbol, ch.table_log, ws.table_scratch);

    stream.src = payload + ch.size;
    stream.size = size - ch.size;
    stream.table = &table;
    stream.status = Status::ok;
    consumed = field + size_t(size);
    return Status::ok;
}

Status open_entropy_payload(uint32_t n, const uint8_t* src, size_t available,
                            ByteDecodingTable& table, ByteStreamJob& stream, size_t& consumed,
                            EntropyDecodeWorkspace& ws) noexcept {
    return open_payload(n, src, available, table, stream, consumed, ws);
}

Status open_entropy_payload(uint32_t n, const uint8_t* src, size_t available,
                            WordDecodingTable& table, WordStreamJob& stream, size_t& consumed,
                            EntropyDecodeWorkspace& ws) noexcept {
    return open_payload(n, src, available, table, stream, consumed, ws);
}

Status open_zero_run_payload(uint32_t n, const uint8_t* src, size_t available,
                             WordDecodingTable& table, WordStreamJob& stream, uint32_t& tokens,
                             size_t& consumed, EntropyDecodeWorkspace& ws) noexcept {
    Status field_status = Status::ok;
    const size_t field = read_size(src, available, ws.tools, tokens, field_status);
    if (field == 0) return field_status;
    if (tokens < 2 || tokens > n) return Status::bad_bitstream;
    size_t size = 0;
    const Status opened =
        open_payload(tokens, src + field, available - field, table, stream, size, ws);
    if (opened != Status::ok) return opened;
    consumed = field + size;
    return Status::ok;
}

namespace {

Status read_stored(bool byte_symbols, uint32_t n, const uint8_t* src, size_t available,
                   uint16_t* symbols, size_t& consumed) noexcept {
    // The word writer repeats a lone symbol (a single-symbol chunk).
    if (!byte_symbols && n == 1) return Status::bad_chunk_header;
    const size_t size = byte_symbols ? size_t(n) : 2 * size_t(n);
    if (size > available) return Status::truncated_file;
    // The writer never stores N >= 2 equal symbols: they make a single-symbol chunk.
    uint32_t differ = 0;
    if (byte_symbols) {
        for (uint32_t i = 0; i < n; ++i) symbols[i] = src[i], differ |= src[i] ^ src[0];
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            symbols[i] = static_cast<uint16_t>(load_le16(src + 2 * i));
            differ |= symbols[i] ^ symbols[0];
        }
    }
    if (n > 1 && differ == 0) return Status::bad_chunk_header;
    consumed = size;
    return Status::ok;
}

Status read_single(bool byte_symbols, uint32_t n, const uint8_t* src, size_t available,
                   uint16_t* symbols, size_t& consumed) noexcept {
    // The byte writer stores fewer than two symbols; the word writer repeats one or more.
    if (n < (byte_symbols ? 2u : 1u)) return Status::bad_chunk_header;
    const size_t size = byte_symbols ? 1 : 2;
    if (size > available) return Status::truncated_file;
    const uint16_t symbol = static_cast<uint16_t>(byte_symbols ? src[0] : load_le16(src));
    for (uint32_t i = 0; i < n; ++i) symbols[i] = symbol;
    consumed = size;
    return Status::ok;
}

// One entropy-coded chunk on its own, with the workspace's table of its width.
template <class Table>
Status read_entropy_with(Table& table, uint32_t n, const uint8_t* src, size_t available,
                         uint16_t* symbols, size_t& consumed, EntropyDecodeWorkspace& ws) noexcept {
    StreamJob<Table> stream{};
    size_t size = 0;
    const Status opened = open_entropy_payload(n, src, available, table, stream, size, ws);
    if (opened != Status::ok) return opened;
    stream.symbols = symbols;
    tans_decode_streams(&stream, 1, n);
    if (stream.status != Status::ok) return stream.status;
    consumed = size;
    return Status::ok;
}

Status read_entropy(bool byte_symbols, uint32_t n, const uint8_t* src, size_t available,
                    uint16_t* symbols, size_t& consumed, EntropyDecodeWorkspace& ws) noexcept {
    return byte_symbols
               ? read_entropy_with(ws.byte_table, n, src, available, symbols, consumed, ws)
               : read_entropy_with(ws.word_table, n, src, available, symbols, consumed, ws);
}

// [T][S][count header][bitstream]: the T tokens as an entropy-coded word
// chunk of T symbols, then expanded.
Status read_zero_runs(bool byte_symbols, uint32_t n, const uint8_t* src, size_t available,
                      uint16_t* symbols, size_t& consumed, EntropyDecodeWorkspace& ws) noexcept {
    WordStreamJob stream{};
    uint32_t t = 0;
    size_t size = 0;
    const Status opened =
        open_zero_run_payload(n, src, available, ws.word_table, stream, t, size, ws);
    if (opened != Status::ok) return opened;
    stream.symbols = ws.run_tokens;
    tans_decode_streams(&stream, 1, t);
    if (stream.status != Status::ok) return stream.status;
    if (!expand_zero_run_tokens(ws.run_tokens, t, run_token_base(byte_symbols), symbols, n))
        return Status::bad_bitstream;
    consumed = size;
    return Status::ok;
}

}  // namespace

Status read_chunk_payload(ChunkHeader header, uint32_t n, const uint8_t* src, size_t available,
                          uint16_t* symbols, size_t& consumed,
                          EntropyDecodeWorkspace& ws) noexcept {
    consumed = 0;
    const bool byte_symbols = chunk_byte_symbols(header);
    switch (chunk_stream_mode(header)) {
        case STREAM_STORED:
            return read_stored(byte_symbols, n, src, available, symbols, consumed);
        case STREAM_SINGLE_SYMBOL:
            return read_single(byte_symbols, n, src, available, symbols, consumed);
        case STREAM_ENTROPY:
            return read_entropy(byte_symbols, n, src, available, symbols, consumed, ws);
        case STREAM_ZERO_RUNS:
            return read_zero_runs(byte_symbols, n, src, available, symbols, consumed, ws);
        default:
            return Status::bad_chunk_header;
    }
}

}  // namespace tovra
