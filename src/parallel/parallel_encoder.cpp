// Encoding on a team of threads. A work item is a run of tiles of one strip;
// each writes its chunks into its own region of the strip's record buffer,
// placed where the worst case of the tiles before it ends, so that no item
// waits for another. Closing a strip joins the regions in order: appended to
// the file in memory, or written to the sink one region after another, so
// the compressed bytes are copied once, as by the one-thread loop.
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
#include "tiling/image_encoder.hpp"
#include "tiling/tiling.hpp"

namespace tovra {
namespace {

// The worst case of tiles first .. first + count - 1 of a strip of `rows` rows.
size_t tiles_capacity(const PieceList& tiles, uint32_t first, uint32_t count, uint32_t rows,
                      uint32_t channels) {
    size_t columns = 0;
    for (uint32_t t = first; t < first + count; ++t) columns += tiles.length[t];
    return 2 * size_t(rows) * columns * channels + 3 * size_t(count) * channels;
}

struct EncodePlan {
    ImageInfo info;
    PieceList strips;
    PieceList tiles;
    uint32_t run_tiles = 1;  // tiles per work item
    uint32_t items = 1;      // work items per strip
    unsigned members = 1;
    uint32_t window = 1;
    FileHeader header;
};

// One strip in flight: one of `window` slots, reused strip after strip.
struct EncodeSlot {
    uint8_t* record = nullptr;  // the length field, then the regions of the items
    uint8_t* raw = nullptr;     // the strip's samples when they come from a stream
    const uint8_t* samples = nullptr;
    uint32_t rows = 0;
    std::vector<size_t> region;   // offset of each item's region in `record`
    std::vector<uint32_t> bytes;  // the bytes each item wrote
};

// Gray tiles are coded in threes (two bitstreams in one loop) unless that
// leaves too few items to share among the threads.
EncodePlan plan_encode(const ImageInfo& info, const EncodeOptions& options) {
    const unsigned requested = options.threads;
    EncodePlan plan;
    plan.info = info;
    plan.header.info = info;
    plan.header.layout = options.layout;
    plan.header.tools = options.layout == LAYOUT_2 ? tools_written(info.channels) : 0;
    (void)set_metadata_blocks(plan.header, options.metadata);  // checked by check_layout
    plan.header.bytes = file_header_bytes(plan.header);
    plan.strips = split_extent(info.height);
    plan.tiles = split_extent(info.width);
    const size_t tiles_in_image = size_t(plan.strips.count) * plan.tiles.count;
    const size_t raw_bytes = size_t(info.width) * info.height * info.channels;
    const unsigned wanted = team_size(requested, tiles_in_image, raw_bytes);
    if (wanted == 1) {
        plan.run_tiles = plan.tiles.count;
    } else if (info.channels == 1 && tiles_in_image / MAX_TILE_CHUNKS >= 4 * size_t(wanted)) {
        plan.run_tiles = MAX_TILE_CHUNKS;
    }
    plan.items = (plan.tiles.count + plan.run_tiles - 1) / plan.run_tiles;
    plan.members = team_size(wanted, size_t(plan.items) * plan.strips.count, raw_bytes);
    // Enough strips open that every thread has two items to choose from.
    const uint32_t wanted_open = (2 * plan.members + plan.items - 1) / plan.items + 1;
    plan.window = std::min({plan.strips.count, plan.members + 2, wanted_open});
    if (plan.members == 1) plan.window = 1;
    return plan;
}

class EncodeStages final : public StripStages {
  public:
    EncodeStages(const EncodePlan& plan, const uint8_t* samples, ByteSource* source,
                 std::vector<uint8_t>* file, ByteSink* sink)
        : plan_(plan),
          samples_(samples),
          source_(source),
          file_(file),
          sink_(sink),
          slots_(plan.window) {}

    bool open_strip(uint32_t strip, uint32_t slot, uint32_t& items) override;
    void run_item(unsigned member, uint32_t slot, uint32_t item) override;
    bool close_strip(uint32_t strip, uint32_t slot) override;

    Status status() const { return short_of_memory_ ? Status::out_of_memory : failure_.status(); }
    // The checksum of the samples of the strips closed.
    uint32_t adler() const { return adler_; }

  private:
    bool prepare_slot(EncodeSlot& slot, uint32_t slot_index);
    Status join_in_memory(const EncodeSlot& slot, uint32_t length);
    Status write_to_sink(const EncodeSlot& slot, uint32_t length);

    const EncodePlan& plan_;
    const uint8_t* samples_;
    ByteSource* source_;
    std::vector<uint8_t>* file_;
    ByteSink* sink_;
    std::vector<EncodeSlot> slots_;
    // The slots' buffers, kept between calls like the workspaces: a strip's
    // worst case is large enough for the allocator to map it afresh.
    HeldBlock slot_memory_;

  public:
    MemberWorkspaces<TileWorkspace> workspaces;

  private:
    std::atomic<bool> short_of_memory_{false};
    FirstFailure failure_;
    uint32_t adler_ = ADLER_START;
    size_t row_bytes() const { return size_t(plan_.info.width) * plan_.info.channels; }
};

// A slot's buffers are placed on its first strip, for the tallest strip; the
// block for all the slots is taken on the first.
bool EncodeStages::prepare_slot(EncodeSlot& slot, uint32_t slot_index) {
    if (slot.record) return true;
    const size_t record_bytes =
        STRIP_LENGTH_BYTES +
        max_strip_length(plan_.info.width, MAX_PIECE_LENGTH, plan_.info.channels);
    const size_t raw_bytes = source_ ? row_bytes() * MAX_PIECE_LENGTH : 0;
    const size_t stride = (record_bytes + raw_bytes + 63) / 64 * 64;
    if (!slot_memory_.hold(stride * plan_.window)) return false;
    slot.record = slot_memory_.bytes() + stride * slot_index;
    if (source_) slot.raw = slot.record + record_bytes;
    try {
        slot.region.resize(plan_.items);
        slot.bytes.resize(plan_.items);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool EncodeStages::open_strip(uint32_t strip, uint32_t slot_index, uint32_t& items) {
    EncodeSlot& slot = slots_[slot_index];
    if (short_of_memory_ || !prepare_slot(slot, slot_index))
        return failure_.fail(strip, Status::out_of_memory);
    slot.rows = plan_.strips.length[strip];
    if (source_) {
        const size_t want = row_bytes() * slot.rows;
        size_t got = 0;
        const Status read = source_->read(slot.raw, want, got);
        if (read != Status::ok) return failure_.fail(strip, read);
        if (got != want) return failure_.fail(strip, Status::input_truncated);
        slot.samples = slot.raw;
    } else {
        slot.samples = samples_ + row_bytes() * PIECE_LENGTH * strip;
    }
    size_t offset = STRIP_LENGTH_BYTES;
    for (uint32_t i = 0; i < plan_.items; ++i) {
        const uint32_t first = i * plan_.run_tiles;
        const uint32_t count = std::min(plan_.run_tiles, plan_.tiles.count - first);
        slot.region[i] = offset;
        offset += tiles_capacity(plan_.tiles, first, count, slot.rows, plan_.info.channels);
    }
    items = plan_.items;
    return true;
}

void EncodeStages::run_item(unsigned member, uint32_t slot_index, uint32_t item) {
    EncodeSlot& slot = slots_[slot_index];
    const uint32_t first = item * plan_.run_tiles;
    const uint32_t count = std::min(plan_.run_tiles, plan_.tiles.count - first);
    StripBuffer region;
    region.bytes = slot.record + slot.region[item];
    region.capacity = tiles_capacity(plan_.tiles, first, count, slot.rows, plan_.info.channels);
    region.length = 0;
    workspaces.of(member).plane.tools = plan_.header.tools;
    encode_tiles(slot.samples, plan_.info.width, slot.rows, plan_.info.channels, first, count,
                 region, workspaces.of(member));
    slot.bytes[item] = region.length;
}

Status EncodeStages::join_in_memory(const EncodeSlot& slot, uint32_t length) {
    try {
        uint8_t field[STRIP_LENGTH_BYTES];
        store_le32(field, length);
        file_->insert(file_->end(), field, field + STRIP_LENGTH_BYTES);
        for (uint32_t i = 0; i < plan_.items; ++i) {
            const uint8_t* region = slot.record + slot.region[i];
            file_->insert(file_->end(), region, region + slot.bytes[i]);
        }
    } catch (const std::bad_alloc&) {
        return Status::out_of_memory;
    }
    return Status::ok;
}

Status EncodeStages::write_to_sink(const EncodeSlot& slot, uint32_t length) {
    uint8_t* field = slot.record;
    store_le32(field, length);
    // The first region follows the length field: one write for both.
    Status s = sink_->write(field, STRIP_LENGTH_BYTES + slot.bytes[0]);
    for (uint32_t i = 1; s == Status::ok && i < plan_.items; ++i)
        s = sink_->write(slot.record + slot.region[i], slot.bytes[i]);
    return s;
}

bool EncodeStages::close_strip(uint32_t strip, uint32_t slot_index) {
    if (short_of_memory_) return failure_.fail(strip, Status::out_of_memory);
    const EncodeSlot& slot = slots_[slot_index];
    uint32_t length = 0;
    for (uint32_t i = 0; i < plan_.items; ++i) length += slot.bytes[i];
    if (plan_.header.layout == LAYOUT_2)
        adler_ = adler32_update(adler_, slot.samples, row_bytes() * slot.rows);
    const Status s = file_ ? join_in_memory(slot, length) : write_to_sink(slot, length);
    return s == Status::ok || failure_.fail(strip, s);
}

Status run_encode(const EncodePlan& plan, EncodeStages& stages) {
    if (!stages.workspaces.allocate(plan.members)) return Status::out_of_memory;
    run_strip_pipeline(stages, plan.strips.count, plan.window, plan.members);
    return stages.status();
}

// A layout's header and the part of its options it needs (the metadata
// blocks), checked before anything runs.
Status check_layout(const EncodeOptions& options) {
    if (options.layout != LAYOUT_1 && options.layout != LAYOUT_2) return Status::invalid_argument;
    FileHeader header;
    header.layout = options.layout;
    return set_metadata_blocks(header, options.metadata);
}

}  // namespace

Status team_encode_image(const ImageInfo& info, const uint8_t* samples, size_t sample_bytes,
                         std::vector<uint8_t>& out, const EncodeOptions& options) {
    const Status valid = validate_image_info(info);
    if (valid != Status::ok) return valid;
    const size_t row_bytes = size_t(info.width) * info.channels;
    if (samples == nullptr || sample_bytes / row_bytes < info.height)
        return Status::input_truncated;
    const Status layout = check_layout(options);
    if (layout != Status::ok) return layout;
    const EncodePlan plan = plan_encode(info, options);
    // Room for a file of half the raw size up front: photographs compress to
    // less than that, so the strip records are appended without the vector
    // moving its bytes on every doubling; an image that compresses worse grows
    // it as usual.
    out.clear();
    out.reserve(plan.header.bytes + row_bytes * info.height / 2);
    out.resize(MAX_LAYOUT_2_FIXED_BYTES);
    out.resize(write_any_file_header(plan.header, out.data()));
    for (uint32_t kind = 0; kind < METADATA_KINDS; ++kind) {
        const MetadataBlock& block = metadata_block(options.metadata, kind);
        out.insert(out.end(), block.data, block.data + block.size);
    }
    // The file's first strips (at half their raw size) mapped by all threads:
    // the only strip of a wide image would otherwise be copied into fresh
    // pages by the leader alone, after the workers are done.
    const size_t first = row_bytes * PIECE_LENGTH * plan.window / 2;
    prefault_pages_together(out.data(), std::min(first, out.capacity()), plan.members);
    EncodeStages stages(plan, samples, nullptr, &out, nullptr);
    const Status s = run_encode(plan, stages);
    if (s != Status::ok || plan.header.layout != LAYOUT_2) return s;
    uint8_t trailer[TRAILER_BYTES];
    store_le32(trailer, stages.adler());
    try {
        out.insert(out.end(), trailer, trailer + TRAILER_BYTES);
    } catch (const std::bad_alloc&) {
        return Status::out_of_memory;
    }
    return Status::ok;
}

Status team_encode_stream(const ImageInfo& info, ByteSource& samples, ByteSink& out,
                          const EncodeOptions& options) {
    const Status valid = validate_image_info(info);
    if (valid != Status::ok) return valid;
    const Status layout = check_layout(options);
    if (layout != Status::ok) return layout;
    const EncodePlan plan = plan_encode(info, options);
    uint8_t header[MAX_LAYOUT_2_FIXED_BYTES];
    Status written = out.write(header, write_any_file_header(plan.header, header));
    for (uint32_t kind = 0; kind < METADATA_KINDS && written == Status::ok; ++kind) {
        const MetadataBlock& block = metadata_block(options.metadata, kind);
        if (block.size != 0) written = out.write(block.data, block.size);
    }
    if (written != Status::ok) return written;
    EncodeStages stages(plan, nullptr, &samples, nullptr, &out);
    const Status s = run_encode(plan, stages);
    if (s != Status::ok || plan.header.layout != LAYOUT_2) return s;
    uint8_t trailer[TRAILER_BYTES];
    store_le32(trailer, stages.adler());
    return out.write(trailer, TRAILER_BYTES);
}

}  // namespace tovra
