// `decoder input_file output_file`: one compressed file in, one PNM image out
// ("P5" or "P6", then width and height, then 255, each ended by a line feed).
#include "decoder_app.hpp"

#include <cstdio>
#include <string>

#include "banner.hpp"
#include "common/files.hpp"
#include "format/format.hpp"
#include "support/buffer.hpp"
#include "tiling/image_decoder.hpp"

namespace tovra {
namespace {

void print_usage() {
    std::printf("%s", BANNER_TEXT);
    std::printf(" Decoder\n");
    std::printf("Written by the TOVRA developers.\n");
    std::printf("Only TOVRA compressed files are supported for input!\n");
    std::printf("Please use this format: \"decoder input_file output_file\"\n");
}

// A short read inside the compressed file means the file is truncated.
Status read_compressed(InputFile& in, uint8_t* dst, size_t n, FileError& error) {
    const Status s = read_input(in, dst, n, error);
    return s == Status::input_truncated ? Status::truncated_file : s;
}

// A strip's compressed bytes, not value-initialised, so that only the bytes
// read are ever touched. For a regular file it is sized at once to the longest
// strip the rest of the file can hold; through a pipe it grows when a strip
// needs more, at least doubling, up to the longest strip the image allows.
struct PayloadBuffer {
    LargeBuffer bytes;
    size_t capacity = 0;
};

bool reserve_payload(PayloadBuffer& payload, size_t length, size_t limit, const InputFile& in) {
    if (length <= payload.capacity) return true;
    size_t capacity = payload.capacity * 2 < limit ? payload.capacity * 2 : limit;
    if (in.regular && in.size > in.position && in.size - in.position < limit)
        capacity = static_cast<size_t>(in.size - in.position);
    if (capacity < length) capacity = length;
    payload.bytes.reset();
    payload.bytes = allocate_large_buffer(capacity);
    payload.capacity = payload.bytes ? capacity : 0;
    return payload.bytes != nullptr;
}

Status decode_strips(InputFile& in, ImageDecoder& decoder, OutputFile& out, FileError& error) {
    const ImageInfo& info = decoder.info;
    const std::string header = std::string(info.channels == 3 ? "P6" : "P5") + "\n" +
                               std::to_string(info.width) + " " + std::to_string(info.height) +
                               "\n255\n";
    Status status = write_output(out, header.data(), header.size(), error);
    const uint32_t tallest = longest_piece(decoder.strips);
    const size_t payload_limit = max_strip_payload(info, tallest);
    PayloadBuffer payload;
    const LargeBuffer strip_samples = allocate_large_buffer(strip_sample_bytes(info, tallest));
    if (!strip_samples) return Status::out_of_memory;
    for (uint32_t s = 0; status == Status::ok && s < decoder.strips.count; ++s) {
        const uint32_t rows = decoder.strips.length[s];
        uint8_t length_field[STRIP_LENGTH_BYTES];
        status = read_compressed(in, length_field, sizeof length_field, error);
        if (status != Status::ok) break;
        const size_t length = load_le32(length_field);
        if (length > max_strip_payload(info, rows)) return Status::strip_too_long;
        // Nothing is allocated for bytes the file does not have.
        if (input_shorter_than(in, length)) return Status::truncated_file;
        if (!reserve_payload(payload, length, payload_limit, in)) return Status::out_of_memory;
        status = read_compressed(in, payload.bytes.get(), length, error);
        if (status == Status::ok)
            status = decode_strip_record(decoder, payload.bytes.get(), length, rows,
                                         strip_samples.get());
        if (status == Status::ok)
            status = write_output(out, strip_samples.get(), strip_sample_bytes(info, rows), error);
    }
    if (status != Status::ok) return status;
    uint8_t extra;
    const Status after = read_input(in, &extra, 1, error);
    if (after == Status::ok) return Status::trailing_bytes;
    return after == Status::input_truncated ? Status::ok : after;
}

Status decode_file(const char* input_path, const char* output_path, FileError& error) {
    InputFile in;
    Status status = open_input(in, input_path, FILE_HEADER_BYTES, error);
    ImageInfo info;
    if (status == Status::ok) status = read_file_header(in.head, in.head_bytes, info);
    // Gray and colour images of 9 x 9 and more only: what a PNM file holds here.
    if (status == Status::ok && !has_pnm_magic(info)) status = Status::bad_file_header;
    ImageDecoder decoder;
    if (status == Status::ok) status = start_image_decoder(decoder, info);
    if (status != Status::ok) {
        close_input(in);
        return status;
    }
    skip_input_to(in, FILE_HEADER_BYTES);
    OutputFile out;
    status = open_output(out, output_path, error);
    if (status == Status::ok)
        status = finish_output(out, decode_strips(in, decoder, out, error), error);
    close_input(in);
    return status;
}

}  // namespace

int run_decoder(int argc, char** argv) {
    if (argc != 3) {
        print_usage();
        return 1;
    }
    FileError error;
    const Status status = decode_file(argv[1], argv[2], error);
    return exit_status(status, error);
}

}  // namespace tovra
