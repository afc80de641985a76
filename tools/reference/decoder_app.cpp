// `decoder input_file output_file`: one compressed file in, one PNM image out
// ("P5" or "P6", then width and height, then 255, each ended by a line feed).
#include "decoder_app.hpp"

#include <cstdio>
#include <string>

#include "banner.hpp"
#include "common/files.hpp"
#include "pnm_reader.hpp"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

void print_usage() {
    std::printf("%s", BANNER_TEXT);
    std::printf(" Decoder\n");
    std::printf("Written by the TOVRA developers.\n");
    std::printf("Only TOVRA compressed files are supported for input!\n");
    std::printf("Please use this format: \"decoder input_file output_file\"\n");
}

// The PNM header, then the samples strip by strip, decoded on the calling thread.
Status decode_strips(InputSource& in, const ImageInfo& info, OutputFile& out, FileError& error) {
    const std::string header = std::string(info.channels == 3 ? "P6" : "P5") + "\n" +
                               std::to_string(info.width) + " " + std::to_string(info.height) +
                               "\n255\n";
    const Status status = write_output(out, header.data(), header.size(), error);
    if (status != Status::ok) return status;
    OutputSink samples(out, error);
    return decode_stream(in, info, samples, DecodeOptions{1});
}

// Gray and colour images of 8-bit samples, 9 x 9 and more only: what a PNM
// file holds here. And layout 1 files only ("P5", "P6"): this decoder
// refuses every other header, the next layout's "TV" among them.
bool has_pnm_kind(const ImageInfo& info) {
    return info.layout == 1 && (info.channels == 1 || info.channels == 3) &&
           info.bits_per_sample == 8 && info.width >= PNM_MIN_SIDE && info.height >= PNM_MIN_SIDE;
}

ToolStatus decode_file(const char* input_path, const char* output_path, FileError& error) {
    InputFile in;
    ToolStatus status = open_input(in, input_path, 0, error);
    InputSource source(in, error);
    ImageInfo info;
    if (status == ToolStatus::ok) status = tool_status(read_stream_header(source, info));
    if (status == ToolStatus::ok && !has_pnm_kind(info)) status = ToolStatus::bad_file_header;
    if (status != ToolStatus::ok) {
        close_input(in);
        return status;
    }
    OutputFile out;
    status = open_output(out, output_path, error);
    if (status == ToolStatus::ok)
        status = tool_status(finish_output(out, decode_strips(source, info, out, error), error));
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
    const ToolStatus status = decode_file(argv[1], argv[2], error);
    return exit_status(status, error);
}

}  // namespace tovra
