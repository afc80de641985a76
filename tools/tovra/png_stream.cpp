/*
 * Reads and writes PNG images as a stream of pixel bytes, holding about a row at a time instead of
 * the whole picture. The source checks the file when it is opened and gives null for one it does
 * not stream; after that, reads of any size are served from decoded rows, and the last row also
 * brings the checks of what follows it. The sink gathers bytes of any split into whole rows and
 * passes them to the fast writer or to a libspng encoder, chosen by level at opening.
 */
#include "png_stream.hpp"

#include <spng.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "picture.hpp"
#include "png_writer.hpp"

namespace tovra::cli {
namespace {

// pread takes its own offset and leaves the file position alone, so the survey and the checker
// thread can read while libspng reads the same file in sequence. An error counts as 0 bytes, just
// like the end of the file.
size_t read_file_at(void* source, uint64_t offset, uint8_t* dst, size_t n) {
    const ssize_t got = pread(fileno(static_cast<std::FILE*>(source)), dst, n, off_t(offset));
    return got > 0 ? size_t(got) : 0;
}

}  // namespace

// The file is borrowed: it is not closed here and must stay open until the source is destroyed,
// since the checker may still be reading it.
struct PngRowSource::State {
    spng_ctx* ctx = nullptr;
    std::FILE* file = nullptr;
    PngHeader header{};
    std::vector<uint8_t> row;
    size_t row_used = 0;  // bytes of `row` handed out; row.size() when it is spent
    uint32_t rows_left = 0;
    PngChunkSurvey survey;
    ImageMetadata metadata;
    bool keep_metadata = false;
    // The check of the image data's end, on a thread of its own, or none.
    std::thread checker;
    std::atomic<bool> stop_checking{false};
    std::string check_result;
    // Without a checker thread the whole check runs here, on the caller's thread. With one,
    // check_result may be read only after the join, as nothing else guards it.
    std::string image_data_end() {
        if (!checker.joinable()) return check_image_data_end(read_file_at, file, survey, header);
        checker.join();
        return check_result;
    }
    // The flag is set before the join so that an abandoned read does not wait for the full check.
    // The join must come before the members go: the thread uses the survey and header, and
    // destroying a joinable std::thread ends the program.
    ~State() {
        stop_checking = true;
        if (checker.joinable()) checker.join();
        spng_ctx_free(ctx);
    }
};

PngRowSource::PngRowSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because unique_ptr needs the complete State to delete it.
PngRowSource::~PngRowSource() = default;

namespace {

// The decoded layout of a PNG read row by row, or channels 0 for one read whole.
struct RowLayout {
    int format = 0, flags = 0;
    uint32_t channels = 0;
};

// Palette images fall out of the switch and get channels 0, as do interlaced ones and bit depths
// other than 8. Only gray and RGB can gain an alpha channel from tRNS; the types with alpha ignore
// it.
RowLayout row_layout(const spng_ihdr& ihdr, bool transparency) {
    if (ihdr.bit_depth != 8 || ihdr.interlace_method != 0) return {};
    const int trns = transparency ? SPNG_DECODE_TRNS : 0;
    switch (ihdr.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            return transparency ? RowLayout{SPNG_FMT_GA8, trns, 2} : RowLayout{SPNG_FMT_G8, 0, 1};
        case SPNG_COLOR_TYPE_TRUECOLOR:
            return transparency ? RowLayout{SPNG_FMT_RGBA8, trns, 4}
                                : RowLayout{SPNG_FMT_PNG, 0, 3};
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            return {SPNG_FMT_PNG, 0, 2};
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            return {SPNG_FMT_PNG, 0, 4};
    }
    return {};
}

}  // namespace

// Null gives no reason, and `info` is then left untouched; it is set only once decoding has been
// started.
std::unique_ptr<PngRowSource> PngRowSource::open(std::FILE* file, const ReadSettings& settings,
                                                 unsigned threads, ImageInfo& info) {
    auto state = std::make_unique<State>();
    state->ctx = spng_ctx_new(0);
    if (!state->ctx || spng_set_png_file(state->ctx, file) != 0) return nullptr;
    spng_set_chunk_limits(state->ctx, PNG_CHUNK_LIMIT, PNG_CHUNK_LIMIT);
    spng_ihdr ihdr;
    if (spng_get_ihdr(state->ctx, &ihdr) != 0 ||
        !check_picture_size(ihdr.width, ihdr.height).empty())
        return nullptr;
    state->survey = survey_png_chunks(read_file_at, file, ihdr.color_type);
    const RowLayout layout = row_layout(ihdr, state->survey.transparency);
    ImageInfo found;
    found.width = ihdr.width, found.height = ihdr.height, found.channels = layout.channels;
    // Metadata after the pixels rules streaming out when it is to be kept, because metadata() is
    // filled here, before any row is decoded.
    if (!state->survey.error.empty() || layout.channels == 0 || !streams_as_is(found, settings) ||
        (settings.keep_metadata && state->survey.metadata_after_image_data) ||
        !check_image_data_size(state->survey, ihdr.width, ihdr.height, ihdr.bit_depth,
                               ihdr.color_type)
             .empty())
        return nullptr;
    // With no buffer and the progressive flag this only prepares the decode; rows then come from
    // spng_decode_row. It also reads the chunks before the image data, which read_png_metadata
    // below relies on.
    if (spng_decode_image(state->ctx, nullptr, 0, layout.format,
                          layout.flags | SPNG_DECODE_PROGRESSIVE) != 0)
        return nullptr;
    info = found;
    state->keep_metadata = settings.keep_metadata;
    if (settings.keep_metadata) state->metadata = read_png_metadata(state->ctx);
    state->file = file;
    state->header = {ihdr.width, ihdr.height, ihdr.bit_depth, ihdr.color_type,
                     ihdr.interlace_method};
    if (threads > 1) {
        // The thread starts after the file, survey and header it reads are set. The raw pointer
        // stays good when `state` is moved into the source, since only the unique_ptr moves and
        // not the State.
        State* s = state.get();
        s->checker = std::thread([s] {
            s->check_result = check_image_data_end(read_file_at, s->file, s->survey, s->header,
                                                   &s->stop_checking);
        });
    }
    state->row.resize(size_t(info.width) * info.channels);
    // Marks the buffer as spent, so the first read decodes a row instead of handing out zeros.
    state->row_used = state->row.size();
    state->rows_left = ihdr.height;
    return std::unique_ptr<PngRowSource>(new PngRowSource(std::move(state)));
}

// The next row into `row` (a whole row's bytes); after the last, the chunks
// that follow the image data are read too, so a file cut short is refused.
Status PngRowSource::decode_row(uint8_t* row) {
    State& s = *state_;
    // SPNG_EOI comes with the last row and is no error. The caller must make sure rows_left is
    // above 0, or the count would wrap.
    int e = spng_decode_row(s.ctx, row, s.row.size());
    if (e == 0 || e == SPNG_EOI) {
        --s.rows_left;
        if (s.rows_left > 0) return Status::ok;
        // An error from these later chunks falls through to the same refusal as a damaged row.
        if ((e = spng_decode_chunks(s.ctx)) == 0) {
            error_ = s.image_data_end();
            return error_.empty() ? Status::ok : Status::input_read_failed;
        }
    }
    error_ = png_damage(e, read_file_at, s.file, s.survey);
    return Status::input_read_failed;
}

// `got` falls short of `n` only at the end of the image or on an error. With rows of 300 bytes and
// n = 700, two rows are decoded straight into `dst`, a third into the buffer, and 100 of its bytes
// are copied; the next read starts with the 200 left.
Status PngRowSource::read(uint8_t* dst, size_t n, size_t& got) {
    State& s = *state_;
    got = 0;
    while (got < n) {
        if (s.row_used == s.row.size()) {
            if (s.rows_left == 0) break;
            if (n - got >= s.row.size()) {  // a whole row: decoded in place
                const Status row = decode_row(dst + got);
                if (row != Status::ok) return row;
                got += s.row.size();
                continue;
            }
            const Status row = decode_row(s.row.data());
            if (row != Status::ok) return row;
            s.row_used = 0;
        }
        const size_t take = std::min(n - got, s.row.size() - s.row_used);
        std::memcpy(dst + got, s.row.data() + s.row_used, take);
        got += take;
        s.row_used += take;
    }
    return Status::ok;
}

// Complete only after the last row was read, when libspng has also taken in the chunks behind the
// image data.
DroppedChunks PngRowSource::dropped_chunks() {
    return describe_dropped_chunks(state_->ctx, state_->survey, state_->keep_metadata);
}

const ImageMetadata& PngRowSource::metadata() const {
    return state_->metadata;
}

struct PngRowSink::State {
    std::unique_ptr<FastPngWriter> fast;  // at the fast level; libspng otherwise
    spng_ctx* ctx = nullptr;
    ByteSink* out = nullptr;
    Status out_status = Status::ok;
    std::vector<uint8_t> row;
    size_t row_used = 0;
    std::string xmp_text;  // libspng keeps a pointer to it until the end
    ~State() { spng_ctx_free(ctx); }
};

namespace {

// libspng can pass on only its own error codes, so the sink's status is kept in out_status for
// open and write to report.
int write_to_sink(spng_ctx*, void* user, void* data, size_t length) {
    auto* s = static_cast<PngRowSink::State*>(user);
    s->out_status = s->out->write(static_cast<const uint8_t*>(data), length);
    return s->out_status == Status::ok ? 0 : SPNG_IO_ERROR;
}

}  // namespace

PngRowSink::PngRowSink(std::unique_ptr<State> state) : state_(std::move(state)) {}
PngRowSink::~PngRowSink() = default;

std::unique_ptr<PngRowSink> PngRowSink::open(const ImageInfo& info, const Metadata& metadata,
                                             int level, unsigned threads, ByteSink& out,
                                             std::string& error) {
    auto state = std::make_unique<State>();
    const bool deep = info.bits_per_sample > 8;  // written at 16 bits
    if (level == FAST_PNG_LEVEL) {
        state->row.resize(size_t(info.width) * info.channels * (deep ? 2 : 1));
        state->fast = FastPngWriter::open(info, threads, out, error, png_metadata_chunks(metadata));
        if (!state->fast) return nullptr;
        return std::unique_ptr<PngRowSink>(new PngRowSink(std::move(state)));
    }
    state->ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    state->out = &out;
    state->row.resize(size_t(info.width) * info.channels * (deep ? 2 : 1));
    spng_ihdr ihdr = {};
    ihdr.width = info.width;
    ihdr.height = info.height;
    ihdr.bit_depth = deep ? 16 : 8;
    static const uint8_t colour_types[] = {
        SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
        SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
    // Indexed by the channel count: 3 gives truecolour, 4 truecolour with alpha.
    ihdr.color_type = colour_types[info.channels <= 4 ? info.channels : 0];
    // From here the first error skips every later step. The header and metadata must be set before
    // spng_encode_image, which starts the output; the finalize flag has libspng finish the file
    // after the last row, so no closing call is needed.
    int e = state->ctx ? 0 : SPNG_EMEM;
    if (!e) e = spng_set_png_stream(state->ctx, write_to_sink, state.get());
    if (!e) e = spng_set_option(state->ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
    if (!e) e = spng_set_ihdr(state->ctx, &ihdr);
    if (!e) e = set_png_metadata(state->ctx, metadata, state->xmp_text);
    if (!e)
        e = spng_encode_image(state->ctx, nullptr, 0, SPNG_FMT_PNG,
                              SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (e) {
        // A failed write is the sink's to explain (its system reason).
        if (state->out_status == Status::ok)
            error = std::string("cannot write PNG: ") + spng_strerror(e);
        return nullptr;
    }
    return std::unique_ptr<PngRowSink>(new PngRowSink(std::move(state)));
}

// With rows of 300 bytes, a write of 700 encodes two rows from `src` and keeps 100 bytes; a
// following write of 250 completes that row with 200 and keeps 50.
Status PngRowSink::write(const uint8_t* src, size_t n) {
    State& s = *state_;
    while (n > 0) {
        const uint8_t* row = src;  // a whole row is encoded where it lies
        if (s.row_used > 0 || n < s.row.size()) {
            const size_t take = std::min(n, s.row.size() - s.row_used);
            std::memcpy(s.row.data() + s.row_used, src, take);
            s.row_used += take, src += take, n -= take;
            if (s.row_used < s.row.size()) break;
            s.row_used = 0;
            row = s.row.data();
        } else {
            src += s.row.size(), n -= s.row.size();
        }
        if (s.fast) {
            const Status status = s.fast->write_row(row);
            if (status != Status::ok) return status;
            continue;
        }
        const int e = spng_encode_row(s.ctx, row, s.row.size());
        // SPNG_EOI marks the last row as done. For a real error, the sink's own status is
        // preferred to the general one.
        if (e != 0 && e != SPNG_EOI)
            return s.out_status != Status::ok ? s.out_status : Status::output_write_failed;
    }
    return Status::ok;
}

}  // namespace tovra::cli
