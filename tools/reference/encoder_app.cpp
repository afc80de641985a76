// `encoder input_file output_file`: one PNM image in, one compressed file out.
#include "encoder_app.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "banner.hpp"
#include "common/files.hpp"
#include "format/format.hpp"
#include "pnm_reader.hpp"
#include "support/buffer.hpp"
#include "tiling/image_encoder.hpp"

namespace tovra {
namespace {

void print_usage() {
    std::printf("%s", BANNER_TEXT);
    std::printf(" Encoder\n");
    std::printf("Written by the TOVRA developers.\n");
    std::printf("Only .ppm .pnm or pgm types are supported for input!\n");
    std::printf("Please use this format: \"encoder input_file output_file\"\n");
}

// Reads and checks the header; for a regular file also that every sample is there,
// so that a truncated input is refused before any output exists.
Status open_image(InputFile& in, const char* path, ImageInfo& info, FileError& error) {
    Status status = open_input(in, path, PNM_PROBE_BYTES, error);
    if (status != Status::ok) return status;
    size_t data_offset = 0;
    status = parse_pnm_header(in.head, in.head_bytes, info, data_offset);
    if (status != Status::ok) return status;
    const uint64_t sample_bytes = uint64_t(info.width) * info.height * info.channels;
    if (in.regular && in.size < data_offset + sample_bytes) return Status::input_truncated;
    skip_input_to(in, data_offset);
    return Status::ok;
}

Status encode_strips(InputFile& in, ImageEncoder& encoder, OutputFile& out, FileError& error) {
    const ImageInfo& info = encoder.info;
    const size_t row_bytes = size_t(info.width) * info.channels;
    // Sized to the image's tallest strip, so that a short image's buffer can
    // stay below the huge-page threshold. The input is read strip by strip,
    // not mapped: a whole-file map is no faster than these reads into a
    // huge-page buffer, and a file cut short while mapped raises SIGBUS.
    const LargeBuffer raw_strip = allocate_large_buffer(row_bytes * longest_piece(encoder.strips));
    if (!raw_strip) return Status::out_of_memory;

    uint8_t file_header[FILE_HEADER_BYTES];
    write_file_header(info, file_header);
    Status status = write_output(out, file_header, sizeof file_header, error);
    for (uint32_t s = 0; status == Status::ok && s < encoder.strips.count; ++s) {
        const uint32_t rows = encoder.strips.length[s];
        status = read_input(in, raw_strip.get(), row_bytes * rows, error);
        if (status != Status::ok) break;
        size_t record_bytes = 0;
        const uint8_t* record = encode_strip_record(encoder, raw_strip.get(), rows, record_bytes);
        status = write_output(out, record, record_bytes, error);
    }
    return status;
}

Status encode_file(const char* input_path, const char* output_path, FileError& error) {
    InputFile in;
    ImageInfo info;
    Status status = open_image(in, input_path, info, error);
    ImageEncoder encoder;
    if (status == Status::ok) status = start_image_encoder(encoder, info);
    if (status != Status::ok) {
        close_input(in);
        return status;
    }
    OutputFile out;
    status = open_output(out, output_path, error);
    if (status == Status::ok)
        status = finish_output(out, encode_strips(in, encoder, out, error), error);
    close_input(in);
    return status;
}

}  // namespace

int run_encoder(int argc, char** argv) {
    if (argc != 3) {
        print_usage();
        return 1;
    }
    FileError error;
    const Status status = encode_file(argv[1], argv[2], error);
    return exit_status(status, error);
}

}  // namespace tovra
