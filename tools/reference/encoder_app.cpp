// `encoder input_file output_file`: one PNM image in, one compressed file out.
#include "encoder_app.hpp"

#include <cstdio>

#include "banner.hpp"
#include "common/files.hpp"
#include "pnm_reader.hpp"
#include "tovra/tovra.hpp"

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
ToolStatus open_image(InputFile& in, const char* path, ImageInfo& info, FileError& error) {
    ToolStatus status = open_input(in, path, PNM_PROBE_BYTES, error);
    if (status != ToolStatus::ok) return status;
    size_t data_offset = 0;
    status = parse_pnm_header(in.head, in.head_bytes, info, data_offset);
    if (status != ToolStatus::ok) return status;
    const uint64_t sample_bytes = uint64_t(info.width) * info.height * info.channels;
    if (in.regular && in.size < data_offset + sample_bytes) return ToolStatus::input_truncated;
    skip_input_to(in, data_offset);
    return ToolStatus::ok;
}

ToolStatus encode_file(const char* input_path, const char* output_path, FileError& error) {
    InputFile in;
    ImageInfo info;
    ToolStatus status = open_image(in, input_path, info, error);
    if (status != ToolStatus::ok) {
        close_input(in);
        return status;
    }
    OutputFile out;
    status = open_output(out, output_path, error);
    if (status == ToolStatus::ok) {
        // Strip by strip on the calling thread, straight from the input file,
        // in layout 1: the 17-byte header every reader of the format takes.
        InputSource samples(in, error);
        OutputSink file(out, error);
        EncodeOptions options;
        options.threads = 1;
        options.layout = 1;
        status =
            tool_status(finish_output(out, encode_stream(info, samples, file, options), error));
    }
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
    const ToolStatus status = encode_file(argv[1], argv[2], error);
    return exit_status(status, error);
}

}  // namespace tovra
