// The reading half of the stream chunk writer: the payload of one plane chunk
// back into its symbols. Every length is checked against the bytes present
// before it is used; malformed input gives an error, never a read outside `src`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/tans_decoder.hpp"
#include "format/format.hpp"

namespace tovra {

// A strip record's chunks read in order: `size` bytes from `data`, the next
// one at data[pos]. Each reader moves pos past what it takes and never reads
// at or beyond `size`.
struct ChunkCursor {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;

    size_t left() const { return size - pos; }
    const uint8_t* here() const { return data + pos; }
};

// Working arrays of the chunk reader, allocated once per run.
struct EntropyDecodeWorkspace {
    int16_t norm[WORD_ALPHABET];
    ByteDecodingTable byte_table;  // for a chunk read alone
    WordDecodingTable word_table;
    TableScratch table_scratch;
    uint16_t run_tokens[PLANE_CELLS];  // the tokens of a zero-run chunk
    // The coding tools of the file (TOOL_* bits; 0 in layout 1): with cheap
    // tables the size fields are varints and a count header may take its
    // compact form.
    uint32_t tools = 0;
};

// Reads the payload of one plane chunk that follows its 4-byte header word.
// Besides the layout it checks what the writer's choices fix: a stored chunk
// does not hold N >= 2 equal symbols, and an entropy-coded one is shorter than
// the stored form, at the table log its symbol count and largest symbol give,
// with two symbols at least. Of N < 2 symbols only the writer's forms are
// taken: N = 0 stored bytes (the header word alone), N = 1 stored bytes or a
// single 16-bit symbol. A zero-run chunk (entropy/zero_runs.hpp) is taken
// here whatever the file: the caller refuses it where the file has no such tool.
// `header` selects the form (stream_mode, byte_symbols); `n` is the chunk's symbol count (w*h-1,
// 0..89,999). `src`/`available`: the bytes from just after the header word to the end of the strip
// record. On success symbols[0..n) hold the symbols (byte chunks widened to 16 bits), `consumed` =
// payload bytes used.
Status read_chunk_payload(ChunkHeader header, uint32_t n, const uint8_t* src, size_t available,
                          uint16_t* symbols, size_t& consumed, EntropyDecodeWorkspace& ws) noexcept;

// The first half of read_chunk_payload for a STREAM_ENTROPY chunk of n symbols: the same
// checks of the size field and the count header, and `table` built (a byte
// table for a byte chunk, a word table for a word chunk), but the bitstream
// left undecoded in `stream` (src, size, table) for tans_decode_*_streams;
// its symbols array is the caller's to set. `consumed` is the payload's length.
Status open_entropy_payload(uint32_t n, const uint8_t* src, size_t available,
                            ByteDecodingTable& table, ByteStreamJob& stream, size_t& consumed,
                            EntropyDecodeWorkspace& ws) noexcept;
Status open_entropy_payload(uint32_t n, const uint8_t* src, size_t available,
                            WordDecodingTable& table, WordStreamJob& stream, size_t& consumed,
                            EntropyDecodeWorkspace& ws) noexcept;

// The same for a STREAM_ZERO_RUNS chunk of n symbols: its token count T
// checked and returned in `tokens`, and the token stream opened as a word
// chunk of T symbols; once decoded, expand_zero_run_tokens makes the n
// symbols of the T tokens.
Status open_zero_run_payload(uint32_t n, const uint8_t* src, size_t available,
                             WordDecodingTable& table, WordStreamJob& stream, uint32_t& tokens,
                             size_t& consumed, EntropyDecodeWorkspace& ws) noexcept;

}  // namespace tovra
