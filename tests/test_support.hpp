// Shared helpers of the tests: files, PNM images and running the executables.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace tovra::test {

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void write_file(const std::string& path, const std::string& text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

inline bool file_exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// A fresh directory for one test, removed by the destructor.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/tovra-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The file a PNM writer of the one supported layout produces.
inline Bytes make_pnm(bool colour, uint32_t width, uint32_t height, const Bytes& samples) {
    const std::string header = std::string(colour ? "P6" : "P5") + "\n" + std::to_string(width) +
                               " " + std::to_string(height) + "\n255\n";
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), samples.begin(), samples.end());
    return file;
}

// Bytes from a string of hexadecimal digit pairs.
inline Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

struct ProcessResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// In a cross build the programs built here run through the build's emulator
// (qemu-user): TOVRA_TEST_EMULATOR holds its command words separated by
// spaces, TOVRA_TEST_BUILD_DIR the directory whose programs need it.
inline std::vector<std::string> emulator_for(const std::string& program) {
    std::vector<std::string> words;
#if defined(TOVRA_TEST_EMULATOR) && defined(TOVRA_TEST_BUILD_DIR)
    const std::string build_dir = TOVRA_TEST_BUILD_DIR "/";
    if (program.compare(0, build_dir.size(), build_dir) != 0) return words;
    const std::string emulator = TOVRA_TEST_EMULATOR;
    for (size_t start = 0; start < emulator.size();) {
        const size_t end = std::min(emulator.find(' ', start), emulator.size());
        if (end > start) words.push_back(emulator.substr(start, end - start));
        start = end + 1;
    }
#else
    (void)program;
#endif
    return words;
}

// True when the programs built here run through an emulator.
inline bool tools_emulated() {
#ifdef TOVRA_TEST_EMULATOR
    return true;
#else
    return false;
#endif
}

// Runs `program` with `args` (no shell), capturing both output streams.
inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args) {
    char out_name[] = "/tmp/tovra-out-XXXXXX";
    char err_name[] = "/tmp/tovra-err-XXXXXX";
    const int out_fd = mkstemp(out_name);
    const int err_fd = mkstemp(err_name);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    std::vector<std::string> words = emulator_for(program);
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    ProcessResult result;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    close(err_fd);
    const Bytes out = read_file(out_name), err = read_file(err_name);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    unlink(out_name);
    unlink(err_name);
    return result;
}

}  // namespace tovra::test
