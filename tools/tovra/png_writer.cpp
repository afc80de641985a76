#include "png_writer.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace tovra::cli {
namespace {

// Filtered bytes a block holds at least (whole rows): enough for deflate to
// settle its tables, small enough to share a photo among many threads.
constexpr size_t BLOCK_BYTES = 256 * 1024;
constexpr uint8_t FILTER_UP = 2;
// The bytes of a block its Huffman codes are counted from: an eighth of a
// block gives codes that fit the rest of it nearly as well as counting it
// all, at a fraction of the cost.
constexpr size_t HISTOGRAM_BYTES = 32 * 1024;

void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// A PNG chunk's CRC of its type and data (the standard CRC-32, as zlib's crc32).
uint32_t chunk_crc(uint32_t crc, const uint8_t* data, size_t n) {
    return crc32_gzip_refl(crc, data, n);
}

// One block of filtered rows and what deflating it gave; its buffers are
// sized once and kept for every block that passes through the slot.
struct Slot {
    std::vector<uint8_t> in, out;
    size_t in_used = 0, out_used = 0;
    uLong adler = 1;
    uint32_t crc = 0;  // of "IDAT" and the deflated bytes
    bool last = false;
    bool queued = false, done = false;
    bool failed = false;
};

// A deflater kept by a worker, its tables and counts allocated once. Every
// block is a stream of its own (no history reaches back into the block
// before), ended on a byte boundary by a full flush unless it is the image's
// last. ISA-L's level 0 (one hash probe per position, greedy matches) codes
// each block with Huffman codes built from the symbols of its first
// HISTOGRAM_BYTES. Its levels 1 to 3 are not used: on several threads of one
// process they can give other (valid) bytes for the same block from one run
// to the next; level 0 gives the same bytes on every thread count and run.
struct Deflater {
    std::unique_ptr<isal_huff_histogram> histogram;
    std::unique_ptr<isal_hufftables> tables;
    std::unique_ptr<isal_zstream> z;
    bool ready = false;
    Deflater() {
        try {
            histogram = std::make_unique<isal_huff_histogram>();
            tables = std::make_unique<isal_hufftables>();
            z = std::make_unique<isal_zstream>();
            ready = true;
        } catch (const std::bad_alloc&) {
        }
    }
    void run(Slot& slot) {
        slot.adler = isal_adler32(1, slot.in.data(), slot.in_used);
        slot.out_used = 0;
        slot.failed = !ready || !build_tables(slot);
        if (!slot.failed) {
            isal_deflate_init(z.get());
            z->level = 0;
            z->hufftables = tables.get();
            z->flush = FULL_FLUSH;
            z->end_of_stream = slot.last ? 1 : 0;
            z->next_in = slot.in.data();
            z->avail_in = uint32_t(slot.in_used);
            z->next_out = slot.out.data();
            z->avail_out = uint32_t(slot.out.size());
            slot.failed = isal_deflate(z.get()) != COMP_OK || z->avail_in != 0 ||
                          (slot.last && z->internal_state.state != ZSTATE_END);
            slot.out_used = slot.out.size() - z->avail_out;
        }
        static const uint8_t type[4] = {'I', 'D', 'A', 'T'};
        slot.crc = chunk_crc(chunk_crc(0, type, 4), slot.out.data(), slot.out_used);
    }
    // Codes for every symbol (those not seen too), from the block's first bytes.
    bool build_tables(const Slot& slot) {
        std::memset(histogram.get(), 0, sizeof *histogram);
        isal_update_histogram(const_cast<uint8_t*>(slot.in.data()),
                              int(std::min(slot.in_used, HISTOGRAM_BYTES)), histogram.get());
        return isal_create_hufftables(tables.get(), histogram.get()) == 0;
    }
};

// The Up filter of `row` into `out`, and `row` kept as the next one's
// previous; the three never overlap, which lets the loop be vectorised.
void filter_up(const uint8_t* __restrict row, uint8_t* __restrict previous, uint8_t* __restrict out,
               size_t n) {
    for (size_t i = 0; i < n; ++i) {
        out[i] = uint8_t(row[i] - previous[i]);
        previous[i] = row[i];
    }
}

// 16-bit samples in the machine's order to PNG's, most significant byte first.
void to_big_endian(const uint8_t* __restrict row, uint8_t* __restrict out, size_t bytes) {
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint16_t v;
        std::memcpy(&v, row + i, 2);
        out[i] = uint8_t(v >> 8);
        out[i + 1] = uint8_t(v);
    }
}

// What deflating `n` bytes can give at most: the codes are counted from the
// block's first bytes, so a byte seen only later can take a code of 15 bits;
// with the block header and the final flush's marker.
size_t deflated_bound(size_t n) {
    return 2 * n + 1024;
}

}  // namespace

struct FastPngWriter::State {
    ByteSink* out = nullptr;
    size_t row_bytes = 0, rows_per_block = 0;
    uint32_t rows_left = 0;
    size_t block_rows = 0;                // in the block being filled
    std::vector<uint8_t> previous_row;    // of the image, for the Up filter
    std::vector<uint8_t> big_endian_row;  // a row of 16-bit samples as PNG stores them
    std::vector<Slot> slots;
    uint64_t next_fill = 0, next_write = 0, next_take = 0;  // block numbers
    uLong adler = 1;
    Status status = Status::ok;
    // Workers and the caller meet here.
    std::mutex mutex;
    std::condition_variable queued, done;
    bool stopping = false;
    std::vector<std::thread> workers;
    Deflater own;  // the caller's, when there are no workers

    Slot& slot(uint64_t block) { return slots[block % slots.size()]; }

    void work() {
        Deflater deflater;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            queued.wait(lock, [&] { return stopping || slot(next_take).queued; });
            if (stopping) return;
            Slot& s = slot(next_take++);
            s.queued = false;
            lock.unlock();
            deflater.run(s);
            lock.lock();
            s.done = true;
            done.notify_all();
        }
    }

    Status write_chunk(const char* type, const uint8_t* data, size_t n) {
        uint8_t head[8];
        store_be32(head, uint32_t(n));
        std::memcpy(head + 4, type, 4);
        return write_chunk(head, data, n, chunk_crc(chunk_crc(0, head + 4, 4), data, n));
    }
    // A chunk whose CRC is known: `head` holds its length and type.
    Status write_chunk(const uint8_t* head, const uint8_t* data, size_t n, uint32_t crc) {
        uint8_t tail[4];
        store_be32(tail, crc);
        Status s = out->write(head, 8);
        if (s == Status::ok && n) s = out->write(data, n);
        if (s == Status::ok) s = out->write(tail, 4);
        return s;
    }

    // Waits for the oldest block in flight and writes it as an IDAT chunk.
    Status write_oldest() {
        Slot& s = slot(next_write);
        {
            std::unique_lock<std::mutex> lock(mutex);
            done.wait(lock, [&] { return s.done; });
            s.done = false;
        }
        ++next_write;
        const size_t in_used = s.in_used;
        s.in_used = 0;  // the slot is free for the next block
        if (s.failed) return Status::output_write_failed;
        adler = adler32_combine(adler, s.adler, z_off_t(in_used));
        uint8_t* data = s.out.data();
        size_t n = s.out_used;
        uint32_t crc = s.crc;
        if (s.last) {  // the zlib stream's checksum closes it
            store_be32(data + n, uint32_t(adler));
            crc = chunk_crc(crc, data + n, 4);
            n += 4;
        }
        uint8_t head[8];
        store_be32(head, uint32_t(n));
        std::memcpy(head + 4, "IDAT", 4);
        return write_chunk(head, data, n, crc);
    }

    // The filled block goes to a worker (or is deflated here).
    void submit() {
        Slot& s = slot(next_fill++);
        if (workers.empty()) {
            own.run(s);
            s.done = true;
        } else {
            std::lock_guard<std::mutex> lock(mutex);
            s.queued = true;
            queued.notify_one();
        }
    }

    ~State() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        queued.notify_all();
        for (std::thread& t : workers) t.join();
    }
};

FastPngWriter::FastPngWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
FastPngWriter::~FastPngWriter() = default;

std::unique_ptr<FastPngWriter> FastPngWriter::open(const ImageInfo& info, unsigned threads,
                                                   ByteSink& out, std::string& error,
                                                   const std::vector<uint8_t>& chunks) {
    auto s = std::make_unique<State>();
    s->out = &out;
    const bool deep = info.bits_per_sample > 8;
    s->row_bytes = size_t(info.width) * info.channels * (deep ? 2 : 1);
    s->rows_per_block = std::max<size_t>(1, BLOCK_BYTES / (s->row_bytes + 1));
    s->rows_left = info.height;
    const size_t blocks = (info.height + s->rows_per_block - 1) / s->rows_per_block;
    const unsigned workers = unsigned(std::min<size_t>(threads > 1 ? threads : 0, blocks));
    const size_t block_in = s->rows_per_block * (s->row_bytes + 1);
    try {
        s->previous_row.assign(s->row_bytes, 0);
        if (deep) s->big_endian_row.resize(s->row_bytes);
        s->slots.resize(workers + 2);
        for (Slot& slot : s->slots) {
            slot.in.resize(block_in);
            slot.out.resize(deflated_bound(block_in) + 4);  // + the zlib stream's adler
        }
    } catch (const std::bad_alloc&) {
        error = "not enough memory to write PNG";
        return nullptr;
    }
    for (unsigned w = 0; w < workers; ++w) s->workers.emplace_back(&State::work, s.get());

    static const uint8_t colour_types[] = {0, 0, 4, 2, 6};
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13] = {};
    store_be32(ihdr, info.width);
    store_be32(ihdr + 4, info.height);
    ihdr[8] = deep ? 16 : 8;
    ihdr[9] = colour_types[info.channels <= 4 ? info.channels : 0];
    static const uint8_t zlib_header[2] = {0x78, 0x01};  // deflate, 32 KB window, fastest
    Status status = out.write(signature, sizeof signature);
    if (status == Status::ok) status = s->write_chunk("IHDR", ihdr, sizeof ihdr);
    if (status == Status::ok && !chunks.empty()) status = out.write(chunks.data(), chunks.size());
    if (status == Status::ok) status = s->write_chunk("IDAT", zlib_header, sizeof zlib_header);
    // A failed write is the sink's to explain (its system reason); this says the rest.
    if (status == Status::ok && !s->own.ready) error = "not enough memory to write PNG";
    if (status != Status::ok || !s->own.ready) return nullptr;
    return std::unique_ptr<FastPngWriter>(new FastPngWriter(std::move(s)));
}

Status FastPngWriter::write_row(const uint8_t* row) {
    State& s = *state_;
    if (s.status != Status::ok || s.rows_left == 0) return s.status;
    // A new block takes the oldest slot: its block is written first if still there.
    while (s.block_rows == 0 && s.next_fill >= s.next_write + s.slots.size()) {
        s.status = s.write_oldest();
        if (s.status != Status::ok) return s.status;
    }
    if (!s.big_endian_row.empty()) {
        to_big_endian(row, s.big_endian_row.data(), s.row_bytes);
        row = s.big_endian_row.data();
    }
    Slot& slot = s.slot(s.next_fill);
    uint8_t* out = slot.in.data() + slot.in_used;
    *out++ = FILTER_UP;
    filter_up(row, s.previous_row.data(), out, s.row_bytes);
    slot.in_used += s.row_bytes + 1;
    --s.rows_left;
    if (++s.block_rows < s.rows_per_block && s.rows_left > 0) return Status::ok;
    s.block_rows = 0;
    slot.last = s.rows_left == 0;
    s.submit();
    if (!slot.last) return Status::ok;
    while (s.status == Status::ok && s.next_write < s.next_fill) s.status = s.write_oldest();
    if (s.status == Status::ok) s.status = s.write_chunk("IEND", nullptr, 0);
    return s.status;
}

}  // namespace tovra::cli
