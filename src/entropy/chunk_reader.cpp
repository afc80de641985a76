#include "entropy/chunk_reader.hpp"

#include "entropy/count_header.hpp"

namespace tovra {

// The alphabet a table of each width decodes.
constexpr uint32_t alphabet_of(const ByteDecodingTable&) noexcept {
    return BYTE_ALPHABET;
}
constexpr uint32_t alphabet_of(const WordDecodingTable&) noexcept {
    return WORD_ALPHABET;
}

//   [S u32][count header][bitstream], S covering the last two exactly.
template <class Table>
static Status open_payload(const uint8_t* src, size_t available, Table& table,
                           StreamJob<Table>& stream, size_t& consumed,
                           EntropyDecodeWorkspace& ws) noexcept {
    if (available < 4) return Status::truncated_file;
    const uint32_t size = load_le32(src);
    if (size > available - 4) return Status::truncated_file;
    const uint8_t* payload = src + 4;

    CountHeader ch;
    const Status header_status = read_count_header(payload, size, alphabet_of(table), ws.norm, ch);
    if (header_status != Status::ok) return header_status;
    build_decoding_table(table, ws.norm, ch.max_symbol, ch.table_log, ws.table_scratch);

    stream.src = payload + ch.size;
    stream.size = size - ch.size;
    stream.table = &table;
    stream.status = Status::ok;
    consumed = 4 + size_t(size);
    return Status::ok;
}

Status open_entropy_payload(const uint8_t* src, size_t available, ByteDecodingTable& table,
                            ByteStreamJob& stream, size_t& consumed,
                            EntropyDecodeWorkspace& ws) noexcept {
    return open_payload(src, available, table, stream, consumed, ws);
}

Status open_entropy_payload(const uint8_t* src, size_t available, WordDecodingTable& table,
                            WordStreamJob& stream, size_t& consumed,
                            EntropyDecodeWorkspace& ws) noexcept {
    return open_payload(src, available, table, stream, consumed, ws);
}

namespace {

Status read_stored(bool byte_symbols, uint32_t n, const uint8_t* src, size_t available,
                   uint16_t* symbols, size_t& consumed) noexcept {
    const size_t size = byte_symbols ? size_t(n) : 2 * size_t(n);
    if (size > available) return Status::truncated_file;
    if (byte_symbols) {
        for (uint32_t i = 0; i < n; ++i) symbols[i] = src[i];
    } else {
        for (uint32_t i = 0; i < n; ++i) symbols[i] = static_cast<uint16_t>(load_le16(src + 2 * i));
    }
    consumed = size;
    return Status::ok;
}

Status read_single(bool byte_symbols, uint32_t n, const uint8_t* src, size_t available,
                   uint16_t* symbols, size_t& consumed) noexcept {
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
    const Status opened = open_entropy_payload(src, available, table, stream, size, ws);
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
        default:
            return Status::bad_chunk_header;
    }
}

}  // namespace tovra
