// `tovra`: encode, decode and inspect images in one command.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "commands.hpp"
#include "tovra/tovra.hpp"

namespace tovra::cli {
namespace {

constexpr int USAGE_ERROR = 2;

struct Flags {
    bool verbose = false, quiet = false;
};

void add_batch_options(CLI::App& command, BatchOptions& options, Flags& flags) {
    command
        .add_option("-j,--threads", options.threads,
                    "Threads, over files and within an image (default: one per hardware "
                    "thread)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    command.add_flag("-f,--force", options.force, "Replace existing output files");
    CLI::Option* output = command
                              .add_option("-o,--output", options.output,
                                          "Output of the one INPUT ('-': standard output)")
                              ->type_name("OUT");
    CLI::Option* directory =
        command.add_option("-d,--directory", options.directory, "Write the outputs into DIR")
            ->type_name("DIR")
            ->check(CLI::ExistingDirectory);
    output->excludes(directory);
    CLI::Option* verbose = command.add_flag("-v,--verbose", flags.verbose,
                                            "Report sizes and speed per file and in all");
    CLI::Option* quiet =
        command.add_flag("-q,--quiet", flags.quiet, "No warnings, no progress line");
    verbose->excludes(quiet);
    command.add_option("INPUT", options.inputs, "Input files ('-': standard input)")->required();
}

// Checks the command line can mean: returns the message of a usage error, or "".
std::string batch_usage_error(const BatchOptions& options) {
    if (!options.output.empty() && options.inputs.size() > 1)
        return "-o names the output of a single input; use -d DIR for several";
    size_t standard = 0;
    for (const std::string& input : options.inputs) standard += input == "-";
    if (standard > 1) return "standard input can be read once only";
    if (standard && !options.directory.empty())
        return "standard input has no name to put in -d DIR; use -o OUT";
    return {};
}

int usage_error(const std::string& message) {
    std::cerr << "tovra: " << message << "\nRun 'tovra --help' for more information.\n";
    return USAGE_ERROR;
}

}  // namespace

int run(int argc, char** argv) {
    CLI::App app("tovra " + std::string(version()) +
                     ": lossless compression of 8-bit gray and colour images",
                 "tovra");
    app.set_version_flag("--version", "tovra " + std::string(version()));
    app.require_subcommand(1, 1);
    app.failure_message(CLI::FailureMessage::simple);

    BatchOptions encode_options, decode_options;
    Flags encode_flags, decode_flags;
    CLI::App* encode =
        app.add_subcommand("encode", "Compress PNG, PNM and PAM images to .tvr files");
    add_batch_options(*encode, encode_options, encode_flags);
    encode->add_flag("--verify", encode_options.verify,
                     "Decode each file in memory and compare it before keeping it");
    encode->add_flag("--drop-alpha", encode_options.drop_alpha,
                     "Keep the colours of images with transparency, without it");

    CLI::App* decode = app.add_subcommand("decode", "Decompress .tvr files to PNG or PNM");
    add_batch_options(*decode, decode_options, decode_flags);
    std::string format = "png";
    decode->add_option("--format", format, "Output format: png, pnm or pam (default png)")
        ->check(CLI::IsMember({"png", "pnm", "pam"}));
    decode
        ->add_option("--png-level", decode_options.png_level,
                     "zlib level of PNG output, 0-9 (default 1: fast)")
        ->check(CLI::Range(0, 9));

    std::vector<std::string> info_files;
    bool json = false;
    CLI::App* info = app.add_subcommand("info", "Describe .tvr files, strip by strip");
    info->add_flag("--json", json, "Print one JSON document");
    info->add_option("FILE", info_files, "Compressed files ('-': standard input)")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        return usage_error(e.what());
    }
    if (info->parsed()) return run_info(info_files, json);
    BatchOptions& options = encode->parsed() ? encode_options : decode_options;
    const Flags& flags = encode->parsed() ? encode_flags : decode_flags;
    options.verbosity = flags.verbose ? Verbosity::verbose
                        : flags.quiet ? Verbosity::quiet
                                      : Verbosity::normal;
    options.format = format == "pnm"   ? ImageFormat::pnm
                     : format == "pam" ? ImageFormat::pam
                                       : ImageFormat::png;
    const std::string problem = batch_usage_error(options);
    if (!problem.empty()) return usage_error(problem);
    return encode->parsed() ? run_encode(options) : run_decode(options);
}

}  // namespace tovra::cli

int main(int argc, char** argv) {
    return tovra::cli::run(argc, argv);
}
