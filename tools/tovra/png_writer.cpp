#include "png_writer.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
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
// Images of at most this many filtered bytes are deflated whole by
// libdeflate, which is faster than zlib on one thread; larger ones in blocks.
constexpr size_t WHOLE_IMAGE_BYTES = size_t(32) << 20;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// One block of filtered rows and what deflating it gave; its buffers are
// sized once and kept for every block that passes through the slot.
struct Slot {
    std::vector<uint8_t> in, out;
    size_t in_used = 0, out_used = 0;
    uLong adler = 1;
    bool last = false;
    bool queued = false, done = false;
    int error = Z_OK;
};

// A deflate stream kept by a worker: reset for each block.
struct Deflater {
    z_stream z{};
    bool ready = false;
    Deflater() {
        // Raw deflate (no zlib header): the blocks are joined into one stream.
        ready = deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_RLE) == Z_OK;
    }
    ~Deflater() {
        if (ready) deflateEnd(&z);
    }
    void run(Slot& slot) {
        slot.adler = adler32(1, slot.in.data(), uInt(slot.in_used));
        if (!ready || deflateReset(&z) != Z_OK) {
            slot.error = Z_MEM_ERROR;
            return;
        }
        z.next_in = slot.in.data();
        z.avail_in = uInt(slot.in_used);
        z.next_out = slot.out.data();
        z.avail_out = uInt(slot.out.size());
        const int e = deflate(&z, slot.last ? Z_FINISH : Z_SYNC_FLUSH);
        slot.error = (e == Z_OK || e == Z_STREAM_END) && z.avail_in == 0 ? Z_OK : Z_BUF_ERROR;
        slot.out_used = slot.out.size() - z.avail_out;
    }
};

}  // namespace

struct FastPngWriter::State {
    ByteSink* out = nullptr;
    size_t row_bytes = 0, rows_per_block = 0;
    uint32_t rows_left = 0;
    size_t block_rows = 0;              // in the block being filled
    std::vector<uint8_t> previous_row;  // of the image, for the Up filter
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
    // A small image's filtered rows, deflated whole after the last.
    bool whole = false;
    std::vector<uint8_t> rows;

    Status write_whole() {
        std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
            libdeflate_alloc_compressor(1));
        if (!compressor) return Status::output_write_failed;
        // Not zero-filled: libdeflate writes every byte it reports.
        const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), rows.size());
        std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[bound]);
        if (!packed) return Status::output_write_failed;
        const size_t n = libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(),
                                                  packed.get(), bound);
        if (n == 0) return Status::output_write_failed;
        return write_chunk("IDAT", packed.get(), n);
    }

    // A row of the small image, filtered, at the end of `rows`.
    Status append_row(const uint8_t* row) {
        try {
            rows.resize(rows.size() + row_bytes + 1);
        } catch (const std::bad_alloc&) {
            return Status::output_write_failed;
        }
        uint8_t* filtered = rows.data() + rows.size() - row_bytes - 1;
        *filtered++ = FILTER_UP;
        for (size_t i = 0; i < row_bytes; ++i) filtered[i] = uint8_t(row[i] - previous_row[i]);
        std::memcpy(previous_row.data(), row, row_bytes);
        return --rows_left == 0 ? write_whole() : Status::ok;
    }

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
        uint8_t head[8], tail[4];
        store_be32(head, uint32_t(n));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (n) crc = crc32(crc, data, uInt(n));  // a null buffer would restart the sum
        store_be32(tail, uint32_t(crc));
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
        if (s.error != Z_OK) return Status::output_write_failed;
        adler = adler32_combine(adler, s.adler, z_off_t(in_used));
        uint8_t* data = s.out.data();
        size_t n = s.out_used;
        if (s.last) {  // the zlib stream's checksum closes it
            store_be32(data + n, uint32_t(adler));
            n += 4;
        }
        return write_chunk("IDAT", data, n);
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
                                                   ByteSink& out, std::string& error) {
    auto s = std::make_unique<State>();
    s->out = &out;
    s->row_bytes = size_t(info.width) * info.channels;
    s->rows_per_block = std::max<size_t>(1, BLOCK_BYTES / (s->row_bytes + 1));
    s->rows_left = info.height;
    s->previous_row.assign(s->row_bytes, 0);
    s->whole = uint64_t(s->row_bytes + 1) * info.height <= WHOLE_IMAGE_BYTES;
    // Reserved whole (32 MB at most): pages are taken only as rows arrive.
    if (s->whole) s->rows.reserve((s->row_bytes + 1) * info.height);
    const size_t blocks = (info.height + s->rows_per_block - 1) / s->rows_per_block;
    const unsigned workers =
        s->whole ? 0 : unsigned(std::min<size_t>(threads > 1 ? threads : 0, blocks));
    s->slots.resize(s->whole ? 0 : workers + 2);
    const size_t block_in = s->rows_per_block * (s->row_bytes + 1);
    for (Slot& slot : s->slots) {
        slot.in.resize(block_in);
        slot.out.resize(deflateBound(&s->own.z, uLong(block_in)) + 16);  // + sync marker, adler
    }
    for (unsigned w = 0; w < workers; ++w) s->workers.emplace_back(&State::work, s.get());

    static const uint8_t colour_types[] = {0, 0, 4, 2, 6};
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13] = {};
    store_be32(ihdr, info.width);
    store_be32(ihdr + 4, info.height);
    ihdr[8] = 8;
    ihdr[9] = colour_types[info.channels <= 4 ? info.channels : 0];
    static const uint8_t zlib_header[2] = {0x78, 0x01};  // deflate, 32 KB window, fastest
    Status status = out.write(signature, sizeof signature);
    if (status == Status::ok) status = s->write_chunk("IHDR", ihdr, sizeof ihdr);
    if (status == Status::ok && !s->whole)
        status = s->write_chunk("IDAT", zlib_header, sizeof zlib_header);
    // A failed write is the sink's to explain (its system reason); this says the rest.
    if (status == Status::ok && !s->own.ready) error = "not enough memory to write PNG";
    if (status != Status::ok || !s->own.ready) return nullptr;
    return std::unique_ptr<FastPngWriter>(new FastPngWriter(std::move(s)));
}

Status FastPngWriter::write_row(const uint8_t* row) {
    State& s = *state_;
    if (s.status != Status::ok || s.rows_left == 0) return s.status;
    if (s.whole) {
        s.status = s.append_row(row);
        if (s.status == Status::ok && s.rows_left == 0)
            s.status = s.write_chunk("IEND", nullptr, 0);
        return s.status;
    }
    // A new block takes the oldest slot: its block is written first if still there.
    while (s.block_rows == 0 && s.next_fill >= s.next_write + s.slots.size()) {
        s.status = s.write_oldest();
        if (s.status != Status::ok) return s.status;
    }
    Slot& slot = s.slot(s.next_fill);
    uint8_t* out = slot.in.data() + slot.in_used;
    *out++ = FILTER_UP;
    for (size_t i = 0; i < s.row_bytes; ++i) out[i] = uint8_t(row[i] - s.previous_row[i]);
    std::memcpy(s.previous_row.data(), row, s.row_bytes);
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
