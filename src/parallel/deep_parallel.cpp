#include "parallel/deep_parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "format/adler32.hpp"
#include "format/format.hpp"
#include "parallel/member_workspaces.hpp"
#include "parallel/strip_pipeline.hpp"
#include "parallel/worker_team.hpp"
#include "support/buffer.hpp"
#include "tiling/deep_codec.hpp"

namespace tovra {
namespace {

struct DeepPlan {
    ImageInfo info;
    uint32_t maxval = 0;
    PieceList strips;
    uint32_t longest = 0;  // rows of the tallest strip
    size_t row_bytes = 0;
    unsigned members = 1;
    uint32_t window = 1;
};

// The team for `strips_present` strips: one strip a member at a time, and
// enough strips open that a member finishing one finds the next.
DeepPlan plan_deep(const ImageInfo& info, uint32_t maxval, unsigned threads,
                   uint32_t strips_present) {
    DeepPlan plan;
    plan.info = info;
    plan.maxval = maxval;
    plan.strips = split_extent(info.height);
    plan.longest = longest_piece(plan.strips);
    plan.row_bytes = deep_row_bytes(info);
    const size_t rows_present =
        std::min<size_t>(size_t(strips_present) * PIECE_LENGTH, info.height);
    plan.members = team_size(threads, strips_present, plan.row_bytes * rows_present);
    plan.window = plan.members == 1 ? 1 : std::min(plan.strips.count, plan.members + 2);
    return plan;
}

inline size_t round_up_64(size_t bytes) {
    return (bytes + 63) / 64 * 64;
}

Status read_exactly(ByteSource& in, uint8_t* dst, size_t n, Status short_status) noexcept {
    size_t got = 0;
    const Status s = in.read(dst, n, got);
    if (s != Status::ok) return s;
    return got == n ? Status::ok : short_status;
}

// ---- Encoding -----------------------------------------------------------------

// An encode's work items: runs of tiles (one tile each on a team, the whole
// strip on one thread), then one item that takes the strip's checksum.
struct DeepEncodePlan {
    DeepPlan strips;
    PieceList tiles;
    uint32_t run_tiles = 1;
    uint32_t tile_items = 1;
};

DeepEncodePlan plan_deep_encode(const ImageInfo& info, uint32_t maxval, unsigned threads) {
    DeepEncodePlan plan;
    plan.strips = plan_deep(info, maxval, 1, 1);
    plan.tiles = split_extent(info.width);
    DeepPlan& strips = plan.strips;
    const size_t tiles_in_image = size_t(strips.strips.count) * plan.tiles.count;
    strips.members = team_size(threads, tiles_in_image, strips.row_bytes * info.height);
    plan.run_tiles = strips.members == 1 ? plan.tiles.count : 1;
    plan.tile_items = (plan.tiles.count + plan.run_tiles - 1) / plan.run_tiles;
    // Enough strips open that every member has two items to choose from.
    const uint32_t items = plan.tile_items + 1;
    const uint32_t wanted_open = (2 * strips.members + items - 1) / items + 1;
    strips.window =
        strips.members == 1 ? 1 : std::min({strips.strips.count, strips.members + 2, wanted_open});
    return plan;
}

struct DeepEncodeSlot {
    uint8_t* record = nullptr;      // the strip record, its length field first
    uint8_t* raw = nullptr;         // the strip's samples when they come from a stream
    const uint8_t* rows = nullptr;  // the strip's samples
    uint32_t rows_count = 0;
    std::vector<size_t> region;  // where each run of tiles is coded in `record`
    std::vector<size_t> bytes;   // and its bytes, 0 for a sample above maxval
    uint32_t adler = ADLER_START;
};

class DeepEncodeStages final : public StripStages {
  public:
    DeepEncodeStages(const DeepEncodePlan& plan, const uint8_t* samples, ByteSource* source,
                     ByteSink& out)
        : plan_(plan),
          strips_(plan.strips),
          samples_(samples),
          source_(source),
          out_(out),
          slots_(plan.strips.window) {}

    // The slots' buffers and the members' workspaces; false when memory is short.
    bool allocate() {
        const size_t record_bytes =
            round_up_64(STRIP_LENGTH_BYTES + deep_strip_room(strips_.info, strips_.longest));
        const size_t raw_bytes = source_ ? round_up_64(strips_.row_bytes * strips_.longest) : 0;
        const size_t stride = record_bytes + raw_bytes;
        if (!workspaces_.allocate(strips_.members) || !memory_.hold(stride * strips_.window))
            return false;
        for (uint32_t i = 0; i < strips_.window; ++i) {
            DeepEncodeSlot& slot = slots_[i];
            slot.record = memory_.bytes() + stride * i;
            slot.raw = source_ ? slot.record + record_bytes : nullptr;
            slot.region.resize(plan_.tile_items);
            slot.bytes.resize(plan_.tile_items);
        }
        return true;
    }

    bool open_strip(uint32_t strip, uint32_t slot_index, uint32_t& items) override {
        DeepEncodeSlot& slot = slots_[slot_index];
        slot.rows_count = strips_.strips.length[strip];
        if (source_) {
            const Status read = read_exactly(
                *source_, slot.raw, strips_.row_bytes * slot.rows_count, Status::input_truncated);
            if (read != Status::ok) return failure_.fail(strip, read);
            slot.rows = slot.raw;
        } else {
            slot.rows = samples_ + size_t(strip) * PIECE_LENGTH * strips_.row_bytes;
        }
        // Each run where the worst case of the runs before it ends: no item
        // waits for another.
        size_t offset = STRIP_LENGTH_BYTES;
        for (uint32_t i = 0; i < plan_.tile_items; ++i) {
            slot.region[i] = offset;
            offset +=
                deep_tiles_room(strips_.info, i * plan_.run_tiles, run_count(i), slot.rows_count);
        }
        items = plan_.tile_items + 1;
        return true;
    }

    void run_item(unsigned member, uint32_t slot_index, uint32_t item) override {
        DeepEncodeSlot& slot = slots_[slot_index];
        if (item == plan_.tile_items) {
            slot.adler = deep_strip_adler32(slot.rows, strips_.row_bytes, strips_.row_bytes,
                                            slot.rows_count);
            return;
        }
        slot.bytes[item] =
            encode_deep_tiles(strips_.info, slot.rows, strips_.row_bytes, slot.rows_count,
                              item * plan_.run_tiles, run_count(item), strips_.maxval,
                              workspaces_.of(member), slot.record + slot.region[item]);
    }

    // The runs joined behind the length field, then written at once: the
    // sink sees the same writes as from one thread.
    bool close_strip(uint32_t strip, uint32_t slot_index) override {
        DeepEncodeSlot& slot = slots_[slot_index];
        size_t end = STRIP_LENGTH_BYTES;
        for (uint32_t i = 0; i < plan_.tile_items; ++i) {
            if (slot.bytes[i] == 0) return failure_.fail(strip, Status::invalid_image);
            if (slot.region[i] != end)
                std::memmove(slot.record + end, slot.record + slot.region[i], slot.bytes[i]);
            end += slot.bytes[i];
        }
        store_le32(slot.record, static_cast<uint32_t>(end - STRIP_LENGTH_BYTES));
        adler_ = adler32_join(adler_, slot.adler, uint64_t(strips_.row_bytes) * slot.rows_count);
        const Status written = out_.write(slot.record, end);
        return written == Status::ok || failure_.fail(strip, written);
    }

    Status status() const { return failure_.status(); }
    uint32_t adler() const { return adler_; }

  private:
    uint32_t run_count(uint32_t item) const {
        return std::min(plan_.run_tiles, plan_.tiles.count - item * plan_.run_tiles);
    }

    const DeepEncodePlan& plan_;
    const DeepPlan& strips_;
    const uint8_t* samples_;
    ByteSource* source_;
    ByteSink& out_;
    std::vector<DeepEncodeSlot> slots_;
    HeldBlock memory_;  // the slots' records (and samples), kept between calls
    MemberWorkspaces<DeepWorkspace> workspaces_;
    FirstFailure failure_;
    uint32_t adler_ = ADLER_START;
};

// ---- Decoding -----------------------------------------------------------------

struct DeepDecodeSlot {
    const uint8_t* chunks = nullptr;  // the record's payload
    uint32_t length = 0;
    uint8_t* rows = nullptr;  // where the strip's samples go
    uint32_t rows_count = 0;
    Status status = Status::ok;
    uint32_t adler = ADLER_START;
    LargeBuffer read_record;  // a stream's record, and its samples
    LargeBuffer read_rows;
};

// Where the strip records come from and where the samples go: a file in
// memory into the caller's rows, or a stream into a sink.
struct DeepDecodeIo {
    const uint8_t* data = nullptr;  // in memory: the file, the next record at `pos`
    size_t size = 0;
    size_t pos = 0;
    uint8_t* samples = nullptr;
    size_t stride = 0;
    ByteSource* in = nullptr;  // streamed
    ByteSink* out = nullptr;
};

class DeepDecodeStages final : public StripStages {
  public:
    DeepDecodeStages(const DeepPlan& plan, DeepDecodeIo& io, bool canonical)
        : plan_(plan), io_(io), canonical_(canonical), slots_(plan.window) {}

    bool open_strip(uint32_t strip, uint32_t slot_index, uint32_t& items) override {
        DeepDecodeSlot& slot = slots_[slot_index];
        slot.rows_count = plan_.strips.length[strip];
        const Status found = io_.in ? read_record(slot) : locate_record(strip, slot);
        if (found != Status::ok) return failure_.fail(strip, found);
        // Allocated once a first record is found: a file cut short of it
        // costs no workspaces.
        if (!allocate_workspaces()) return failure_.fail(strip, Status::out_of_memory);
        items = 1;
        return true;
    }

    void run_item(unsigned member, uint32_t slot_index, uint32_t) override {
        DeepDecodeSlot& slot = slots_[slot_index];
        const size_t stride = io_.in ? plan_.row_bytes : io_.stride;
        slot.status = decode_deep_strip(plan_.info, slot.chunks, slot.length, slot.rows_count,
                                        plan_.maxval, workspaces_.of(member), slot.rows, stride);
        if (slot.status == Status::ok && canonical_ &&
            !deep_strip_is_canonical(plan_.info, slot.chunks, slot.length, slot.rows, stride,
                                     slot.rows_count, plan_.maxval, check_workspaces_.of(member),
                                     check_records_.bytes() + check_record_stride_ * member))
            slot.status = Status::not_canonical;
        if (slot.status == Status::ok)
            slot.adler = deep_strip_adler32(slot.rows, plan_.row_bytes, stride, slot.rows_count);
    }

    bool close_strip(uint32_t strip, uint32_t slot_index) override {
        const DeepDecodeSlot& slot = slots_[slot_index];
        if (slot.status != Status::ok) return failure_.fail(strip, slot.status);
        adler_ = adler32_join(adler_, slot.adler, uint64_t(plan_.row_bytes) * slot.rows_count);
        if (!io_.out) return true;
        const Status written = io_.out->write(slot.rows, plan_.row_bytes * slot.rows_count);
        return written == Status::ok || failure_.fail(strip, written);
    }

    Status status() const { return failure_.status(); }
    uint32_t adler() const { return adler_; }

  private:
    // The record at the file's next position, its fields checked in the
    // order the one-thread reading checks them.
    Status locate_record(uint32_t strip, DeepDecodeSlot& slot) {
        if (io_.size - io_.pos < STRIP_LENGTH_BYTES) return Status::truncated_file;
        const uint32_t length = load_le32(io_.data + io_.pos);
        io_.pos += STRIP_LENGTH_BYTES;
        if (length > max_deep_strip_length(plan_.info, slot.rows_count))
            return Status::strip_too_long;
        if (io_.size - io_.pos < length) return Status::truncated_file;
        slot.chunks = io_.data + io_.pos;
        slot.length = length;
        slot.rows = io_.samples + size_t(strip) * PIECE_LENGTH * io_.stride;
        io_.pos += length;
        return Status::ok;
    }

    // The stream's next record into the slot's buffers, held for the
    // tallest strip when the slot is first used.
    Status read_record(DeepDecodeSlot& slot) {
        ByteSource& in = *io_.in;
        uint8_t field[STRIP_LENGTH_BYTES];
        Status s = read_exactly(in, field, sizeof field, Status::truncated_file);
        if (s != Status::ok) return s;
        const uint32_t length = load_le32(field);
        if (length > max_deep_strip_length(plan_.info, slot.rows_count))
            return Status::strip_too_long;
        if (in.remaining() != UNKNOWN_REMAINING && in.remaining() < length)
            return Status::truncated_file;
        if (!slot.read_record) {
            slot.read_record =
                allocate_call_buffer(max_deep_strip_length(plan_.info, plan_.longest));
            slot.read_rows = allocate_call_buffer(plan_.row_bytes * plan_.longest);
            if (!slot.read_record || !slot.read_rows) {
                slot.read_record.reset();
                return Status::out_of_memory;
            }
        }
        s = read_exactly(in, slot.read_record.get(), length, Status::truncated_file);
        if (s != Status::ok) return s;
        slot.chunks = slot.read_record.get();
        slot.length = length;
        slot.rows = slot.read_rows.get();
        return Status::ok;
    }

    // Once, by the leader, before the first strip's item is published: the
    // members only read what it sets.
    bool allocate_workspaces() noexcept {
        if (allocated_) return true;
        if (!workspaces_.allocate(plan_.members)) return false;
        if (canonical_) {
            check_record_stride_ =
                round_up_64(STRIP_LENGTH_BYTES + deep_strip_room(plan_.info, plan_.longest));
            if (!check_workspaces_.allocate(plan_.members) ||
                !check_records_.hold(check_record_stride_ * plan_.members))
                return false;
        }
        allocated_ = true;
        return true;
    }

    const DeepPlan& plan_;
    DeepDecodeIo& io_;
    const bool canonical_;
    std::vector<DeepDecodeSlot> slots_;
    MemberWorkspaces<DeepWorkspace> workspaces_;
    MemberWorkspaces<DeepWorkspace> check_workspaces_;  // a canonical decode's encoders
    HeldBlock check_records_;                           // and their records
    size_t check_record_stride_ = 0;
    bool allocated_ = false;  // the leader's
    FirstFailure failure_;
    uint32_t adler_ = ADLER_START;
};

// The strip records wholly present from `pos` on, from their length fields
// alone: how many strips a team could share.
uint32_t strips_present(const ImageInfo& info, const uint8_t* data, size_t size, size_t pos) {
    const PieceList strips = split_extent(info.height);
    uint32_t present = 0;
    for (; present < strips.count; ++present) {
        if (size - pos < STRIP_LENGTH_BYTES) break;
        const uint32_t length = load_le32(data + pos);
        pos += STRIP_LENGTH_BYTES;
        if (size - pos < length) break;
        pos += length;
    }
    return std::max<uint32_t>(present, 1);
}

}  // namespace

Status team_deep_encode(const ImageInfo& info, const uint8_t* samples, ByteSource* source,
                        ByteSink& out, const Metadata& metadata, unsigned threads) noexcept try {
    FileHeader header;
    const Status head = write_deep_file_head(info, metadata, out, header);
    if (head != Status::ok) return head;
    const DeepEncodePlan plan = plan_deep_encode(info, header.maxval, threads);
    DeepEncodeStages stages(plan, samples, source, out);
    if (!stages.allocate()) return Status::out_of_memory;
    run_strip_pipeline(stages, plan.strips.strips.count, plan.strips.window, plan.strips.members);
    if (stages.status() != Status::ok) return stages.status();
    uint8_t trailer[TRAILER_BYTES];
    store_le32(trailer, stages.adler());
    return out.write(trailer, sizeof trailer);
} catch (const std::bad_alloc&) {
    return Status::out_of_memory;
}

Status team_deep_decode_into(const FileHeader& header, const uint8_t* data, size_t size,
                             uint8_t* samples, size_t stride, bool canonical,
                             unsigned threads) noexcept try {
    const DeepPlan plan = plan_deep(header.info, header.maxval, threads,
                                    strips_present(header.info, data, size, header.bytes));
    DeepDecodeIo io;
    io.data = data;
    io.size = size;
    io.pos = header.bytes;
    io.samples = samples;
    io.stride = stride;
    DeepDecodeStages stages(plan, io, canonical);
    run_strip_pipeline(stages, plan.strips.count, plan.window, plan.members);
    if (stages.status() != Status::ok) return stages.status();
    if (size - io.pos < TRAILER_BYTES) return Status::truncated_file;
    if (size - io.pos > TRAILER_BYTES) return Status::trailing_bytes;
    return load_le32(data + io.pos) == stages.adler() ? Status::ok : Status::bad_checksum;
} catch (const std::bad_alloc&) {
    return Status::out_of_memory;
}

Status team_deep_decode_stream(const FileHeader& header, ByteSource& in, ByteSink& out,
                               bool canonical, unsigned threads) noexcept try {
    const DeepPlan plan =
        plan_deep(header.info, header.maxval, threads, split_extent(header.info.height).count);
    DeepDecodeIo io;
    io.in = &in;
    io.out = &out;
    DeepDecodeStages stages(plan, io, canonical);
    run_strip_pipeline(stages, plan.strips.count, plan.window, plan.members);
    if (stages.status() != Status::ok) return stages.status();
    uint8_t trailer[TRAILER_BYTES + 1];
    size_t got = 0;
    const Status s = in.read(trailer, sizeof trailer, got);
    if (s != Status::ok) return s;
    if (got < TRAILER_BYTES) return Status::truncated_file;
    if (got > TRAILER_BYTES) return Status::trailing_bytes;
    return load_le32(trailer) == stages.adler() ? Status::ok : Status::bad_checksum;
} catch (const std::bad_alloc&) {
    return Status::out_of_memory;
}

}  // namespace tovra
