// Decoding on a team of threads. The strip records are found from their
// length fields, the tiles inside a strip from their chunks' size fields (a
// pass over a few words per tile), and the tiles are then decoded in any
// order by any thread straight into the output. A strip whose chunks do not
// fit its length is decoded in turn by the reference reader into scratch
// memory, for its status only. Every status is that of the first bad strip in
// file order, and within it of its first bad tile: the same for every thread count.
//
// Nothing is allocated for what the data cannot hold: the output is reserved
// only for strips whose length fields are present and long enough for their
// chunks (every chunk is at least 5 bytes), grown strip by strip as each
// strip's chunks are found, and the tile workspaces are allocated by the
// threads that decode a first tile.
#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "format/file_header.hpp"
#include "format/format.hpp"
#include "parallel/member_workspaces.hpp"
#include "parallel/parallel_coder.hpp"
#include "parallel/prefault.hpp"
#include "parallel/strip_pipeline.hpp"
#include "parallel/worker_team.hpp"
#include "support/buffer.hpp"
#include "tiling/canonical.hpp"
#include "tiling/image_decoder.hpp"
#include "tiling/palette_tile.hpp"
#include "tiling/strip_reader.hpp"

namespace tovra {

struct DecodeSession::Memory {
    MemberWorkspaces<TileReadWorkspace> workspaces;  // allocated when a first tile is decoded
    MemberWorkspaces<CanonicalWorkspace> canonical;  // the same, for a canonical decode
    LargeBuffer failed_strip;  // samples of a strip decoded for its status only
    size_t failed_strip_bytes = 0;

    // By the leader, before it decodes a tile or publishes a strip's tiles.
    bool prepare_workspaces(unsigned members, bool check_canonical) noexcept {
        return workspaces.allocate(members) && (!check_canonical || canonical.allocate(members));
    }
    uint8_t* failed_strip_buffer(size_t bytes) {
        if (bytes > failed_strip_bytes) {
            failed_strip = allocate_call_buffer(bytes);
            failed_strip_bytes = failed_strip ? bytes : 0;
        }
        return failed_strip.get();
    }
};

DecodeSession::DecodeSession() : memory_(new Memory) {}
DecodeSession::~DecodeSession() = default;

namespace {

// Every chunk holds its 4-byte header and at least one byte of payload, but
// that of a 1 x 1 image's, whose plane has no symbol: there is one chunk a
// channel for each tile, or a palette tile's head and its one index chunk.
size_t min_strip_payload(const ImageInfo& info, uint32_t tiles) {
    const size_t min_chunk_bytes = info.width == 1 && info.height == 1 ? 4 : 5;
    size_t min_tile_bytes = min_chunk_bytes * info.channels;
    if (info.channels > 1 && (info.tools & TOOL_PALETTE_TILES) != 0)
        min_tile_bytes =
            std::min(min_tile_bytes, palette_head_bytes(1, info.channels) + min_chunk_bytes);
    return min_tile_bytes * tiles;
}

struct DecodePlan {
    ImageInfo info;
    PieceList strips;
    PieceList tiles;
    unsigned members = 1;
    uint32_t window = 1;
    bool canonical = false;  // every tile coded again and compared (DecodeOptions::canonical)
};

DecodePlan plan_decode(const ImageInfo& info, const DecodeOptions& options,
                       uint32_t strips_present) {
    const unsigned requested = options.threads;
    DecodePlan plan;
    plan.info = info;
    plan.canonical = options.canonical;
    plan.strips = split_extent(info.height);
    plan.tiles = split_extent(info.width);
    const size_t rows_present = size_t(strips_present) * PIECE_LENGTH;
    plan.members = team_size(requested, size_t(strips_present) * plan.tiles.count,
                             strip_sample_bytes(info, 1) * rows_present);
    const uint32_t wanted_open = (2 * plan.members + plan.tiles.count - 1) / plan.tiles.count + 1;
    plan.window = std::min({plan.strips.count, plan.members + 2, wanted_open});
    if (plan.members == 1) plan.window = 1;
    return plan;
}

// The header's part of a canonical decode: a layout 2 file names the tools
// the encoder names for its kind, no fewer (unused ones would decode the same).
bool tools_are_encoders(const ImageInfo& info, const DecodeOptions& options) {
    return !options.canonical || info.layout != LAYOUT_2 ||
           info.tools == tools_written(info.channels);
}

// One strip in flight.
struct DecodeSlot {
    ChunkCursor record;          // the strip record's payload, at its start
    uint8_t* samples = nullptr;  // where the strip's rows go
    uint32_t rows = 0;
    size_t tile_start[MAX_PIECES + 1];  // each tile's first chunk in the record
    size_t tile_end[MAX_PIECES];        // where its decoding ended
    Status tile_status[MAX_PIECES];
    uint8_t* prefault = nullptr;  // output of a later strip to map, by an extra item
    size_t prefault_bytes = 0;
    PayloadBuffer read_payload;  // a stream's strip record
    LargeBuffer read_samples;    // a stream's strip of samples
};

// The strip records of a file in memory, from their length fields alone.
struct StripRecords {
    uint32_t present = 0;  // records whose bytes are all there
    uint32_t roomy = 0;    // of those, the leading ones long enough for their chunks
    size_t offset[MAX_PIECES];
    uint32_t length[MAX_PIECES];
    Status after = Status::ok;  // the status at record `present`: ok, trailing bytes or truncated
};

// The rows of the first `count` strips.
uint32_t rows_of_first(const PieceList& strips, uint32_t count) {
    uint32_t rows = 0;
    for (uint32_t s = 0; s < count; ++s) rows += strips.length[s];
    return rows;
}

// The records from `pos` on; a layout 2 file's last 4 bytes are its checksum.
void find_strip_records(const uint8_t* data, size_t size, size_t pos, const DecodePlan& plan,
                        StripRecords& records) {
    StripRecordReader reader(data, size, pos);
    PayloadBuffer unused;  // a file in memory is not copied
    const size_t min_payload = min_strip_payload(plan.info, plan.tiles.count);
    bool roomy = true;
    for (uint32_t s = 0; s < plan.strips.count; ++s) {
        StripRecord record;
        const Status read = reader.next(plan.info, plan.strips.length[s], unused, record);
        if (read != Status::ok) {
            records.after = read;
            return;
        }
        records.offset[s] = size_t(record.payload - data);
        records.length[s] = static_cast<uint32_t>(record.length);
        roomy = roomy && record.length >= min_payload;
        records.roomy += roomy ? 1 : 0;
        ++records.present;
    }
    records.after = reader.finish();
}

// Where a decode's samples go; each kind has its own source of strip records.
enum class DecodeOutput : uint8_t {
    vector,  // a file in memory into the caller's vector, grown strip by strip
    buffer,  // a file in memory into the caller's memory, row y at rows + y x row_stride
    sink,    // a stream into a ByteSink, strip by strip through each slot's own buffer
};

class DecodeStages final : public StripStages {
  public:
    DecodeStages(const DecodePlan& plan, DecodeSession::Memory& memory)
        : plan_(plan), memory_(memory), slots_(plan.window) {}

    void read_from_memory(const uint8_t* data, const StripRecords* records,
                          std::vector<uint8_t>* samples) {
        output_ = DecodeOutput::vector;
        data_ = data;
        records_ = records;
        samples_ = samples;
    }
    void read_into(const uint8_t* data, const StripRecords* records, uint8_t* rows,
                   size_t row_stride) {
        output_ = DecodeOutput::buffer;
        data_ = data;
        records_ = records;
        rows_ = rows;
        row_stride_ = row_stride;
    }
    void read_from_stream(StripRecordReader* in, ByteSink* out) {
        output_ = DecodeOutput::sink;
        in_ = in;
        out_ = out;
    }

    bool open_strip(uint32_t strip, uint32_t slot, uint32_t& items) override;
    void run_item(unsigned member, uint32_t slot, uint32_t item) override;
    bool close_strip(uint32_t strip, uint32_t slot) override;

    Status status() const { return short_of_memory_ ? Status::out_of_memory : failure_.status(); }
    // Checksums the samples strip by strip, as they are closed.
    void check_samples() { checked_ = true; }
    uint32_t adler() const { return adler_; }

  private:
    size_t strip_bytes(uint32_t rows) const { return strip_sample_bytes(plan_.info, rows); }
    // The strip's rows as written: row_stride_ apart in the caller's memory,
    // else back to back.
    TileTarget strip_target(uint8_t* samples) const {
        const size_t packed = size_t(plan_.info.width) * plan_.info.channels;
        return TileTarget{samples, output_ == DecodeOutput::buffer ? row_stride_ : packed};
    }
    bool read_record(uint32_t strip, DecodeSlot& slot);
    bool find_tiles(DecodeSlot& slot) const;
    Status decode_tile_at(const DecodeSlot& slot, uint32_t tile, ChunkCursor& chunks,
                          TileTarget strip, unsigned member) const;
    Status decode_in_turn(const DecodeSlot& slot, uint32_t from_tile);
    uint8_t* strip_output(uint32_t strip, DecodeSlot& slot);
    void plan_prefault(uint32_t strip, DecodeSlot& slot, uint32_t& items) const;

    const DecodePlan& plan_;
    DecodeSession::Memory& memory_;
    std::vector<DecodeSlot> slots_;
    DecodeOutput output_ = DecodeOutput::vector;
    const uint8_t* data_ = nullptr;  // vector and buffer: the file and its records
    const StripRecords* records_ = nullptr;
    std::vector<uint8_t>* samples_ = nullptr;  // vector
    uint8_t* rows_ = nullptr;                  // buffer
    size_t row_stride_ = 0;
    StripRecordReader* in_ = nullptr;  // sink: the stream's records, and where they go
    ByteSink* out_ = nullptr;
    std::atomic<bool> short_of_memory_{false};
    FirstFailure failure_;
    bool checked_ = false;
    uint32_t adler_ = ADLER_START;
};

// The tiles' starts, and whether their chunks fill the record exactly.
bool DecodeStages::find_tiles(DecodeSlot& slot) const {
    ChunkCursor chunks = slot.record;
    for (uint32_t t = 0; t < plan_.tiles.count; ++t) {
        slot.tile_start[t] = chunks.pos;
        if (!skip_tile_chunks(chunks, TileShape{plan_.tiles.length[t], slot.rows},
                              plan_.info.channels, plan_.info.tools))
            return false;
    }
    slot.tile_start[plan_.tiles.count] = chunks.pos;
    return chunks.left() == 0;
}

// Tile `tile` of the strip in `slot`, its chunks at the cursor, into its
// columns of the strip's rows at `strip`, with the workspaces of team member
// `member`. A canonical decode then codes the tile again: a tile that decodes
// but is not what the encoder writes is not_canonical, after every check of
// its own chunks, as any other failure of the tile.
Status DecodeStages::decode_tile_at(const DecodeSlot& slot, uint32_t tile, ChunkCursor& chunks,
                                    TileTarget strip, unsigned member) const {
    const uint32_t channels = plan_.info.channels;
    const TileShape shape{plan_.tiles.length[tile], slot.rows};
    memory_.workspaces.of(member).tools = plan_.info.tools;
    strip.ptr += size_t(PIECE_LENGTH) * tile * channels;
    const size_t start = chunks.pos;
    const Status s = decode_tile(chunks, shape, channels, strip, memory_.workspaces.of(member));
    if (s != Status::ok || !plan_.canonical) return s;
    memory_.canonical.of(member).encoder.plane.tools = plan_.info.tools;
    return tile_is_canonical(chunks.data + start, chunks.pos - start, strip.ptr, strip.stride,
                             shape.width, shape.rows, channels, memory_.canonical.of(member))
               ? Status::ok
               : Status::not_canonical;
}

// The reference reader from tile `from_tile` on, into scratch memory: the
// status of a strip found bad.
Status DecodeStages::decode_in_turn(const DecodeSlot& slot, uint32_t from_tile) {
    uint8_t* scratch = memory_.failed_strip_buffer(strip_bytes(MAX_PIECE_LENGTH));
    if (!memory_.prepare_workspaces(plan_.members, plan_.canonical) || !scratch)
        return Status::out_of_memory;
    const TileTarget packed{scratch, size_t(plan_.info.width) * plan_.info.channels};
    ChunkCursor chunks = slot.record;
    chunks.pos = slot.tile_start[from_tile];
    for (uint32_t t = from_tile; t < plan_.tiles.count; ++t) {
        const Status s = decode_tile_at(slot, t, chunks, packed, 0);
        if (s != Status::ok) return s;
    }
    return chunks.left() == 0 ? Status::ok : Status::bad_strip_length;
}

// The strip's place in the output, the output grown by it.
uint8_t* DecodeStages::strip_output(uint32_t strip, DecodeSlot& slot) {
    if (output_ == DecodeOutput::buffer) return rows_ + row_stride_ * PIECE_LENGTH * strip;
    if (output_ == DecodeOutput::sink) return slot.read_samples.get();
    const size_t start = strip_bytes(PIECE_LENGTH) * strip;
    // Only strips within the reservation get here (a strip shorter than its
    // chunks can be is found bad first); the vector must never move while
    // other threads write into it.
    if (start + strip_bytes(slot.rows) > samples_->capacity()) return nullptr;
    try {
        samples_->resize(start + strip_bytes(slot.rows));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return samples_->data() + start;
}

// The strip's record into the slot: from the stream, or where it lies in the file.
bool DecodeStages::read_record(uint32_t strip, DecodeSlot& slot) {
    if (output_ != DecodeOutput::sink) {
        if (strip >= records_->present) return failure_.fail(strip, records_->after);
        slot.record = ChunkCursor{data_ + records_->offset[strip], records_->length[strip], 0};
        return true;
    }
    // The strip's samples are held before its payload is read, so that a
    // length field claiming more than memory can hold beside them is
    // out_of_memory, whatever the stream holds. On one thread the one
    // slot's buffers go on huge pages, as the lone workspace does
    // (member_workspaces.hpp): they are written again strip after strip.
    if (!slot.read_samples) {
        const size_t bytes = strip_bytes(MAX_PIECE_LENGTH);
        slot.read_samples =
            plan_.members == 1 ? allocate_large_buffer(bytes) : allocate_call_buffer(bytes);
        slot.read_payload.huge_pages = plan_.members == 1;
    }
    if (!slot.read_samples) return failure_.fail(strip, Status::out_of_memory);
    StripRecord record;
    const Status read = in_->next(plan_.info, slot.rows, slot.read_payload, record);
    if (read != Status::ok) return failure_.fail(strip, read);
    slot.record = ChunkCursor{record.payload, record.length, 0};
    return true;
}

// The output of the strip `window` strips on is mapped by a worker now, so
// that growing the output over it later costs the leader no page faults.
void DecodeStages::plan_prefault(uint32_t strip, DecodeSlot& slot, uint32_t& items) const {
    const uint32_t ahead = strip + plan_.window;
    slot.prefault = nullptr;
    if (output_ == DecodeOutput::sink || plan_.members == 1 || ahead >= records_->roomy) return;
    const uint32_t rows = plan_.strips.length[ahead];
    if (output_ == DecodeOutput::buffer) {
        slot.prefault = rows_ + row_stride_ * PIECE_LENGTH * ahead;
        slot.prefault_bytes = row_stride_ * rows;
    } else {
        slot.prefault = samples_->data() + strip_bytes(PIECE_LENGTH) * ahead;
        slot.prefault_bytes = strip_bytes(rows);
    }
    ++items;
}

bool DecodeStages::open_strip(uint32_t strip, uint32_t slot_index, uint32_t& items) {
    DecodeSlot& slot = slots_[slot_index];
    slot.rows = plan_.strips.length[strip];
    if (!read_record(strip, slot)) return false;
    if (!find_tiles(slot)) {
        // Only a bad strip gets here: its status is all that is needed.
        const Status s = decode_in_turn(slot, 0);
        return failure_.fail(strip, s == Status::ok ? Status::bad_strip_length : s);
    }
    if (!memory_.prepare_workspaces(plan_.members, plan_.canonical))
        return failure_.fail(strip, Status::out_of_memory);
    slot.samples = strip_output(strip, slot);
    if (!slot.samples) return failure_.fail(strip, Status::out_of_memory);
    items = plan_.tiles.count;
    plan_prefault(strip, slot, items);
    return true;
}

void DecodeStages::run_item(unsigned member, uint32_t slot_index, uint32_t tile) {
    DecodeSlot& slot = slots_[slot_index];
    if (tile == plan_.tiles.count) {
        prefault_pages(slot.prefault, slot.prefault_bytes);
        return;
    }
    ChunkCursor chunks = slot.record;
    chunks.pos = slot.tile_start[tile];
    slot.tile_status[tile] = decode_tile_at(slot, tile, chunks, strip_target(slot.samples), member);
    slot.tile_end[tile] = chunks.pos;
}

bool DecodeStages::close_strip(uint32_t strip, uint32_t slot_index) {
    DecodeSlot& slot = slots_[slot_index];
    for (uint32_t t = 0; t < plan_.tiles.count; ++t) {
        if (slot.tile_status[t] != Status::ok) return failure_.fail(strip, slot.tile_status[t]);
        // The chunks' own reading ends where their sizes said; were it not so,
        // the reference reader would tell what is wrong from here on.
        if (slot.tile_end[t] != slot.tile_start[t + 1]) {
            const Status s = decode_in_turn(slot, t);
            return failure_.fail(strip, s == Status::ok ? Status::bad_strip_length : s);
        }
    }
    if (checked_) {
        const TileTarget rows = strip_target(slot.samples);
        const size_t row_bytes = strip_bytes(1);
        for (uint32_t r = 0; r < slot.rows; ++r)
            adler_ = adler32_update(adler_, rows.ptr + rows.stride * r, row_bytes);
    }
    if (output_ != DecodeOutput::sink) return true;
    const Status written = out_->write(slot.samples, strip_bytes(slot.rows));
    return written == Status::ok || failure_.fail(strip, written);
}

// The strip records of a file in memory and where they end: before the
// checksum of a layout 2 file.
Status find_records(const uint8_t* data, size_t size, const FileHeader& header,
                    StripRecords& records, uint32_t& checksum) {
    size_t end = size;
    if (header.layout == LAYOUT_2) {
        if (size < header.bytes + TRAILER_BYTES) return Status::truncated_file;
        end = size - TRAILER_BYTES;
        checksum = load_le32(data + end);
    }
    find_strip_records(data, end, header.bytes, plan_decode(header.info, DecodeOptions{}, 1),
                       records);
    return Status::ok;
}

// The status once every strip is decoded.
Status finish_decode(const DecodeStages& stages, const StripRecords& records,
                     const FileHeader& header, uint32_t checksum) {
    const Status s = stages.status();
    if (s != Status::ok) return s;
    if (records.after != Status::ok) return records.after;
    return header.layout == LAYOUT_2 && stages.adler() != checksum ? Status::bad_checksum
                                                                   : Status::ok;
}

}  // namespace

Status team_decode_image(DecodeSession::Memory& memory, const uint8_t* data, size_t size,
                         ImageInfo& info, std::vector<uint8_t>& samples,
                         const DecodeOptions& options) {
    samples.clear();
    FileHeader header;
    const Status read = read_decodable_header(data, size, header);
    if (read != Status::ok) return read;
    info = header.info;
    if (!tools_are_encoders(info, options)) return Status::not_canonical;
    StripRecords records;
    uint32_t checksum = 0;
    const Status found = find_records(data, size, header, records, checksum);
    if (found != Status::ok) return found;
    const DecodePlan plan = plan_decode(info, options, records.roomy);
    try {
        samples.reserve(strip_sample_bytes(info, rows_of_first(plan.strips, records.roomy)));
    } catch (const std::bad_alloc&) {
        return Status::out_of_memory;
    }
    // The strips opened first are grown before any worker could map them ahead.
    const uint32_t first_rows = rows_of_first(plan.strips, std::min(plan.window, records.roomy));
    prefault_pages_together(samples.data(), strip_sample_bytes(info, first_rows), plan.members);
    DecodeStages stages(plan, memory);
    stages.read_from_memory(data, &records, &samples);
    if (header.layout == LAYOUT_2) stages.check_samples();
    run_strip_pipeline(stages, plan.strips.count, plan.window, plan.members);
    return finish_decode(stages, records, header, checksum);
}

Status team_decode_into(DecodeSession::Memory& memory, const uint8_t* data, size_t size,
                        ImageInfo& info, uint8_t* samples, size_t row_stride,
                        const DecodeOptions& options) {
    FileHeader header;
    const Status read = read_decodable_header(data, size, header);
    if (read != Status::ok) return read;
    info = header.info;
    if (!tools_are_encoders(info, options)) return Status::not_canonical;
    StripRecords records;
    uint32_t checksum = 0;
    const Status found = find_records(data, size, header, records, checksum);
    if (found != Status::ok) return found;
    const DecodePlan plan = plan_decode(info, options, records.roomy);
    const uint32_t first_rows = rows_of_first(plan.strips, std::min(plan.window, records.roomy));
    prefault_pages_together(samples, row_stride * first_rows, plan.members);
    DecodeStages stages(plan, memory);
    stages.read_into(data, &records, samples, row_stride);
    if (header.layout == LAYOUT_2) stages.check_samples();
    run_strip_pipeline(stages, plan.strips.count, plan.window, plan.members);
    return finish_decode(stages, records, header, checksum);
}

Status team_decode_stream(DecodeSession::Memory& memory, ByteSource& in, const ImageInfo& info,
                          ByteSink& out, const DecodeOptions& options) {
    if (info.layout != LAYOUT_1 && info.layout != LAYOUT_2) return Status::invalid_argument;
    if (!tools_decoded(info.tools)) return Status::bad_file_header;
    if (!tools_are_encoders(info, options)) return Status::not_canonical;
    const DecodePlan plan = plan_decode(info, options, split_extent(info.height).count);
    StripRecordReader records(in, info.layout == LAYOUT_2 ? TRAILER_BYTES : 0);
    DecodeStages stages(plan, memory);
    stages.read_from_stream(&records, &out);
    if (info.layout == LAYOUT_2) stages.check_samples();
    run_strip_pipeline(stages, plan.strips.count, plan.window, plan.members);
    const Status s = stages.status();
    if (s != Status::ok) return s;
    if (info.layout == LAYOUT_2) {
        uint8_t trailer[TRAILER_BYTES];
        size_t got = 0;
        const Status read = in.read(trailer, TRAILER_BYTES, got);
        if (read != Status::ok) return read;
        if (got != TRAILER_BYTES) return Status::truncated_file;
        if (load_le32(trailer) != stages.adler()) return Status::bad_checksum;
    }
    return records.finish();
}

}  // namespace tovra
