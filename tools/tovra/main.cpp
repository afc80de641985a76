// `tovra`: encode, decode and inspect images in one command.
#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>
#include <string>

#include "commands.hpp"
#include "tovra/tovra.hpp"

namespace tovra::cli {
namespace {

// Every mistake on the command line ends with this exit code: the checks in run and the parse
// errors of CLI11 alike, whatever code CLI11 itself gives them.
constexpr int USAGE_ERROR = 2;
// Has to agree with the subcommands run registers: a command added there but not here is refused
// by unknown_command before the parser sees it.
const char* const COMMANDS[] = {"encode", "decode", "info"};

// What the command line says beyond the options each command fills in.
struct Flags {
    // verbose and quiet are two separate switches here, so that both being given can be noticed;
    // run then folds them into one Verbosity.
    bool verbose = false, quiet = false, to_standard_output = false, no_progress = false;
    // Empty means not given: the number in the options struct then keeps its default.
    std::string threads, max_pixels;  // checked here, for messages of our own
    // Given at all: an empty -o "" or -d "" is a mistake, not an absent option.
    CLI::Option *output = nullptr, *directory = nullptr;
};

// CLI11 keeps references to the fields and writes them during parse, so options and flags must
// outlive the app's parsing. Encode and decode each pass a pair of their own.
void add_batch_options(CLI::App& command, BatchOptions& options, Flags& flags) {
    command
        .add_option("-j,--threads", flags.threads,
                    "Threads, over files and within an image, at most one per CPU this "
                    "process may use (default: that many, within its CPU quota)")
        ->type_name("N");
    command.add_flag("-f,--force", options.force,
                     "Replace existing output files (a symbolic link is replaced itself, "
                     "never the file it points to)");
    flags.output = command
                       .add_option("-o,--output", options.output,
                                   "Output of the one INPUT ('-': standard output)")
                       ->type_name("OUT");
    command.add_flag("-c,--stdout", flags.to_standard_output,
                     "Write the one INPUT's output to standard output (as -o -)");
    flags.directory = command
                          .add_option("-d,--directory", options.directory,
                                      "Write the outputs into DIR, created with its parents if "
                                      "missing (with -r, the folders mirrored under it)")
                          ->type_name("DIR");
    command.add_flag("-r,--recursive", options.recursive,
                     "Code the images in each folder INPUT and its subfolders");
    command.add_flag("--rm", options.remove_inputs,
                     "Remove each input once its output is complete (encode: and verified, "
                     "as --verify does)");
    command.add_flag("-v,--verbose", flags.verbose,
                     "Report per file and in all (with the threads used): input and output "
                     "bytes, their ratio, and megabytes of input a second (MB: of the input "
                     "files, as the progress line counts them)");
    command.add_flag("-q,--quiet", flags.quiet,
                     "No warnings and no progress line (failures are still shown)");
    command.add_flag("--no-progress", flags.no_progress, "No progress line, even on a terminal");
    command
        .add_option("INPUT", options.inputs, "Input files ('-': standard input); folders with -r")
        ->type_name("");
}

// default_text appears in the help only. The limit really used is the one already in the command's
// options struct, so the two have to be kept in step; info builds its text from INFO_MAX_PIXELS
// for that reason.
void add_pixel_limit(CLI::App& command, Flags& flags, const std::string& default_text) {
    command
        .add_option(
            "--max-pixels", flags.max_pixels,
            "Refuse files of more than N pixels (0: no limit; default " + default_text + ")")
        ->type_name("N");
}

// A whole number of at most `largest`, or false.
bool parse_count(const std::string& text, uint64_t largest, uint64_t& value) {
    // Nineteen digits reach at most 9999999999999999999, below 2^64 (18446744073709551616), so
    // stoull cannot throw. Longer text is refused even if leading zeros make it long. The digit
    // test also keeps out signs and spaces, which stoull would accept: "-1" would wrap round to
    // the largest value.
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // value is written even when it is too large: "4294967296" against UINT32_MAX stores
    // 4294967296 and returns false, so callers use it only after true.
    value = std::stoull(text);
    return value <= largest;
}

// Checks the command line can mean: returns the message of a usage error, or "".
std::string batch_usage_error(BatchOptions& options, const Flags& flags) {
    // Besides checking, this function completes options: the output of -c, the thread count and
    // the pixel limit. It works through them in order and stops at the first mistake, so options
    // are ready for use only when it returns "".
    if (options.inputs.empty()) return "no INPUT given";
    if (flags.verbose && flags.quiet) return "-v and -q exclude each other";
    // count() tells an option given with an empty value from one left out; the strings alone look
    // the same.
    const bool output_given = flags.output->count() > 0;
    const bool directory_given = flags.directory->count() > 0;
    if (output_given && options.output.empty())
        return "-o takes the name of a file ('-': standard output), not an empty one";
    if (directory_given && options.directory.empty())
        return "-d takes the name of a folder, not an empty one";
    if (output_given && directory_given) return "-o and -d exclude each other";
    if (flags.to_standard_output && (output_given || directory_given))
        return "-c writes to standard output: it excludes -o and -d";
    // From here on -c and -o - are one case. This has to follow the conflict check above, which
    // needs to know what the user typed, and precede the checks below, which look at
    // options.output alone.
    if (flags.to_standard_output) options.output = "-";
    if (options.recursive && !options.output.empty())
        return "-r writes an output for every image in the folders: -o and -c name one; "
               "use -d DIR or none";
    // Stays 0, the default, when -j is absent. The bound of UINT32_MAX lets the value fit the
    // conversion to unsigned below.
    uint64_t threads = 0;
    if (!flags.threads.empty() && !parse_count(flags.threads, UINT32_MAX, threads))
        return "-j takes a number of threads: 0 (the default) or more, not '" + flags.threads + "'";
    options.threads = unsigned(threads);
    if (!flags.max_pixels.empty() && !parse_count(flags.max_pixels, UINT64_MAX, options.max_pixels))
        return "--max-pixels takes a number of pixels: 0 (no limit) or more, not '" +
               flags.max_pixels + "'";
    // With -r already refused for a named output, one INPUT here cannot be a folder to be
    // searched, so counting the inputs is enough.
    if (!options.output.empty() && options.inputs.size() > 1)
        return flags.to_standard_output
                   ? "-c writes the output of a single input; use -d DIR for several"
                   : "-o names the output of a single input; use -d DIR for several";
    size_t standard = 0;
    // Adds 1 for each "-": the inputs "a.png - -" give 2 and are refused, since the second read
    // would find nothing left.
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

// The first word that is not an option, when it names no command.
std::string unknown_command(int argc, char** argv) {
    // Looks at argv[1] only. A leading option such as --help is left to the parser, as is an empty
    // command line.
    if (argc < 2 || argv[1][0] == '-') return {};
    for (const char* command : COMMANDS)
        if (std::strcmp(argv[1], command) == 0) return {};
    return argv[1];
}

}  // namespace

int run(int argc, char** argv) {
    CLI::App app("tovra " + std::string(version()) +
                     ": lossless compression of 8-bit gray and colour images",
                 "tovra");
    app.set_version_flag("--version", "tovra " + std::string(version()));
    // Exactly one command: the code after parsing relies on it when it takes "not info and not
    // encode" to mean decode.
    app.require_subcommand(1, 1);
    app.failure_message(CLI::FailureMessage::simple);

    // All commands are registered before it is known which one runs, so each fills its own structs
    // and the ones not chosen keep their defaults.
    BatchOptions encode_options, decode_options;
    Flags encode_flags, decode_flags, info_flags;
    CLI::App* encode =
        app.add_subcommand("encode", "Compress PNG, PNM and PAM images to .tvr files");
    add_batch_options(*encode, encode_options, encode_flags);
    encode->add_flag("--verify", encode_options.verify,
                     "Decode each file strip by strip as it is written and compare it "
                     "before keeping it");
    encode->add_flag("--drop-alpha", encode_options.drop_alpha,
                     "Keep the colours of images with transparency, without it");
    // The empty description keeps the validator's own text out of the help; the check itself still
    // applies.
    encode
        ->add_option("--layout", encode_options.layout,
                     "File layout: 2, the smallest, with coding tools and a checksum of "
                     "the samples (default), or 1, read by every TOVRA reader (8-bit "
                     "samples; deep ones are written in layout 2)")
        ->type_name("N")
        ->check(CLI::IsMember({1u, 2u}).description(""));

    CLI::App* decode = app.add_subcommand("decode", "Decompress .tvr files to PNG or PNM");
    add_batch_options(*decode, decode_options, decode_flags);
    add_pixel_limit(*decode, decode_flags, "0");
    decode->add_flag("--canonical", decode_options.canonical,
                     "Refuse files whose bytes are not those tovra encode writes for the "
                     "image they decode to (costs about an encode)");
    std::string format = "png";
    decode->add_option("--format", format, "Output format: png, pnm or pam (default png)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"png", "pnm", "pam"}).description(""));
    decode
        ->add_option("--png-level", decode_options.png_level,
                     "zlib level of PNG output, 0-9 (default 1: fast)")
        ->type_name("L")
        ->check(CLI::Range(0, 9).description(""));

    InfoOptions info_options;
    CLI::App* info = app.add_subcommand("info", "Describe .tvr files: a summary of each");
    info->add_flag("--json", info_options.json, "Print one JSON document");
    info->add_flag("--tiles", info_options.tiles, "List every strip, tile and chunk as well");
    add_pixel_limit(*info, info_flags, std::to_string(INFO_MAX_PIXELS));
    info->add_flag("--canonical", info_options.canonical,
                   "Refuse files whose bytes are not those tovra encode writes for the "
                   "image they decode to");
    info->add_option("FILE", info_options.files, "Compressed files ('-': standard input)")
        ->type_name("");

    // Runs before parse, so that a mistyped command gets this message instead of the parser's.
    const std::string unknown = unknown_command(argc, argv);
    if (!unknown.empty())
        return usage_error("'" + unknown + "' is not a command: encode, decode or info");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version by throwing too, with exit code 0; app.exit prints
        // their text and returns that 0.
        if (e.get_exit_code() == 0) return app.exit(e);
        return usage_error(e.what());
    }
    // info takes none of the batch options, so it checks its own two inputs here and returns
    // before the shared steps below.
    if (info->parsed()) {
        if (info_options.files.empty()) return usage_error("no FILE given");
        if (!info_flags.max_pixels.empty() &&
            !parse_count(info_flags.max_pixels, UINT64_MAX, info_options.max_pixels))
            return usage_error(
                "--max-pixels takes a number of pixels: 0 (no limit) or more, "
                "not '" +
                info_flags.max_pixels + "'");
        return run_info(info_options);
    }
    // A reference, not a copy: what is set below and in batch_usage_error must reach the struct
    // handed to run_encode or run_decode.
    BatchOptions& options = encode->parsed() ? encode_options : decode_options;
    const Flags& flags = encode->parsed() ? encode_flags : decode_flags;
    // With both flags verbose wins here, but that never takes effect: batch_usage_error refuses
    // the pair.
    options.verbosity = flags.verbose ? Verbosity::verbose
                        : flags.quiet ? Verbosity::quiet
                                      : Verbosity::normal;
    options.format = format == "pnm"   ? ImageFormat::pnm
                     : format == "pam" ? ImageFormat::pam
                                       : ImageFormat::png;
    // Tells an explicit "--format png" from the default, which leaves the same string. For encode
    // the count is 0.
    options.format_given = decode->count("--format") > 0;
    options.progress = !flags.quiet && !flags.no_progress;
    // An input is removed only once its output has been read back.
    if (encode->parsed() && options.remove_inputs) options.verify = true;
    // Has to come before either command starts, as it also fills in the thread count, the pixel
    // limit and the "-" of -c.
    const std::string problem = batch_usage_error(options, flags);
    if (!problem.empty()) return usage_error(problem);
    return encode->parsed() ? run_encode(options) : run_decode(options);
}

}  // namespace tovra::cli

int main(int argc, char** argv) {
    return tovra::cli::run(argc, argv);
}
