// What the executables leave on disk when they are interrupted, when their
// input changes under them, and in which order a replaced file reaches the
// disk. The processes are held at a known point (an input pipe kept open, or
// every read slowed down) instead of being raced against a fixed sleep.
#include "common/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "format/format.hpp"
#include "image_samples.hpp"
#include "test_support.hpp"

namespace tovra {
namespace {

using test::Bytes;

const std::string ENCODER = TOVRA_ENCODER_PATH;
const std::string DECODER = TOVRA_DECODER_PATH;

// Every name in `path` but "." and "..", sorted; hidden names included.
std::vector<std::string> entries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool has_temporary_of(const std::string& dir, const std::string& name) {
    const std::string prefix = "." + name + ".";
    for (const auto& e : entries(dir))
        if (e.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Polls (every millisecond, for up to a minute) until `done` holds.
template <class Condition>
bool wait_until(Condition done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A child process with its standard output in a file; the three signals
// that remove temporary files start at their default action, whatever the
// test runner was given, except those in `ignored`.
struct Child {
    pid_t pid = -1;
    std::string out_path;

    Child(const std::vector<std::string>& argv_strings, const std::string& out,
          const std::vector<int>& ignored = {})
        : out_path(out) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigemptyset(&none);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            if (std::find(ignored.begin(), ignored.end(), s) == ignored.end())
                sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<struct sigaction> saved(ignored.size());
        for (size_t i = 0; i < ignored.size(); ++i) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(ignored[i], &ignore, &saved[i]);
        }
        // In a cross build through the emulator, which passes the signals on.
        std::vector<std::string> words = test::emulator_for(argv_strings[0]);
        words.insert(words.end(), argv_strings.begin(), argv_strings.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
        for (size_t i = 0; i < ignored.size(); ++i) sigaction(ignored[i], &saved[i], nullptr);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }

    // The raw wait status.
    int wait() {
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    std::string output() const {
        const Bytes b = test::read_file(out_path);
        return std::string(b.begin(), b.end());
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The writing end of a FIFO, opened once the child has opened the other end.
int open_fifo_writer(const std::string& path) {
    int fd = -1;
    wait_until([&] { return (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
    if (fd >= 0) fcntl(fd, F_SETFL, 0);
    return fd;
}

bool write_all(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

struct Tool {
    const char* name;
    std::string path;
    Bytes input;  // a complete valid input of eight strips
};

// LeakSanitizer cannot run under ptrace; the other sanitizers can.
const std::string NO_LEAK_CHECK = "ASAN_OPTIONS=detect_leaks=0";

std::vector<Tool> tools() {
    const Bytes samples = test::generate_image(test::ImageKind::photo_like, 240, 1600, 3, 5);
    const Bytes pnm = test::make_pnm(true, 240, 1600, samples);
    test::TempDir dir;
    test::write_file(dir / "in.ppm", pnm);
    test::run_process(ENCODER, {dir / "in.ppm", dir / "in.tvr"});
    return {{"encoder", ENCODER, pnm}, {"decoder", DECODER, test::read_file(dir / "in.tvr")}};
}

const Bytes OLD_OUTPUT = {'o', 'l', 'd'};

// Enough for either header; the process then waits for its first strip.
constexpr size_t FIRST_PART = 2048;

TEST(FilesSignals, a_signal_removes_the_temporary_file_and_ends_the_process_by_that_signal) {
    for (const Tool& tool : tools()) {
        ASSERT_GT(tool.input.size(), FIRST_PART);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(tool.name) + " " + strsignal(signal_number));
            test::TempDir dir;
            ASSERT_EQ(mkfifo((dir / "in").c_str(), 0600), 0);
            test::write_file(dir / "out", OLD_OUTPUT);
            Child child({tool.path, dir / "in", dir / "out"}, dir / "stdout");
            const int fifo = open_fifo_writer(dir / "in");
            ASSERT_GE(fifo, 0);
            // Enough for the header; the process then waits for the rest.
            ASSERT_TRUE(write_all(fifo, tool.input.data(), FIRST_PART));
            ASSERT_TRUE(wait_until([&] { return has_temporary_of(dir.path, "out"); }));
            kill(child.pid, signal_number);
            const int status = child.wait();
            close(fifo);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
                << "wait status " << status;
            EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"in", "out", "stdout"}));
            EXPECT_EQ(test::read_file(dir / "out"), OLD_OUTPUT);
            EXPECT_EQ(child.output(), "");
        }
    }
}

// As under nohup: a signal the process was started ignoring stays ignored.
TEST(FilesSignals, a_signal_ignored_from_the_start_stays_ignored_and_the_run_completes) {
    // qemu-user keeps a handler of its own for a signal its guest ignores, so an
    // emulated test runner cannot start a child with the signal ignored.
    if (test::tools_emulated()) GTEST_SKIP() << "an emulated runner cannot pass on SIG_IGN";
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        test::TempDir dir;
        test::write_file(dir / "whole", tool.input);
        ASSERT_EQ(test::run_process(tool.path, {dir / "whole", dir / "expected"}).status, 0);
        ASSERT_EQ(mkfifo((dir / "in").c_str(), 0600), 0);
        test::write_file(dir / "out", OLD_OUTPUT);
        Child child({tool.path, dir / "in", dir / "out"}, dir / "stdout", {SIGHUP});
        const int fifo = open_fifo_writer(dir / "in");
        ASSERT_GE(fifo, 0);
        ASSERT_TRUE(write_all(fifo, tool.input.data(), FIRST_PART));
        ASSERT_TRUE(wait_until([&] { return has_temporary_of(dir.path, "out"); }));
        kill(child.pid, SIGHUP);
        ASSERT_TRUE(
            write_all(fifo, tool.input.data() + FIRST_PART, tool.input.size() - FIRST_PART));
        close(fifo);
        const int status = child.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();
        EXPECT_EQ(test::read_file(dir / "out"), test::read_file(dir / "expected"));
        EXPECT_FALSE(has_temporary_of(dir.path, "out"));
    }
}

// The writer with several temporary files open at once, from several
// threads, as a program writing many outputs side by side has them: a signal
// removes all of them and nothing else, also after many files have come and
// gone (each returns its place in the table).
TEST(FilesSignals, every_open_temporary_file_is_removed_and_committed_files_stay) {
    test::TempDir dir;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGTERM, SIG_DFL);
        FileError error;
        for (int i = 0; i < 2 * TEMPORARY_FILE_SLOTS; ++i) {
            OutputFile out;
            const std::string path = dir / (i % 2 ? "kept" : "dropped");
            if (open_output(out, path.c_str(), error) != ToolStatus::ok) _exit(2);
            if (i % 2 == 0)
                abandon_output(out);
            else if (commit_output(out, error) != Status::ok)
                _exit(3);
        }
        std::vector<OutputFile> outputs(8);
        std::vector<std::thread> writers;
        for (size_t i = 0; i < outputs.size(); ++i)
            writers.emplace_back([&, i] {
                FileError e;
                const std::string path = dir / ("out" + std::to_string(i));
                if (open_output(outputs[i], path.c_str(), e) != ToolStatus::ok) _exit(4);
                if (write_output(outputs[i], "x", 1, e) != Status::ok) _exit(5);
            });
        for (auto& w : writers) w.join();
        raise(SIGTERM);
        _exit(6);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"kept"}));
}

bool strace_runs() {
    if (test::tools_emulated()) return false;  // it would trace the emulator's own calls
    return test::run_process("/bin/sh", {"-c", "strace -qq -o /dev/null true 2>/dev/null"})
               .status == 0;
}

// The system calls that order a replacement, as strace shows them with paths
// (-y): "fsync temporary", "rename", "fsync directory".
std::vector<std::string> flush_events(const std::string& log_path, const std::string& dir) {
    const Bytes log = test::read_file(log_path);
    std::istringstream lines(std::string(log.begin(), log.end()));
    std::vector<std::string> events;
    for (std::string line; std::getline(lines, line);) {
        const bool sync = line.rfind("fsync(", 0) == 0 || line.rfind("fdatasync(", 0) == 0;
        if (line.rfind("rename", 0) == 0)
            events.push_back("rename");
        else if (sync && line.find("<" + dir + "/.out.") != std::string::npos)
            events.push_back("fsync temporary");
        else if (sync && line.find("<" + dir + ">") != std::string::npos)
            events.push_back("fsync directory");
        else if (sync)
            events.push_back("fsync other: " + line);
    }
    return events;
}

TEST(FilesFlush, a_replaced_file_is_flushed_before_the_rename_and_its_directory_after) {
    if (!strace_runs()) GTEST_SKIP() << "strace is missing or cannot trace here";
    for (const Tool& tool : tools()) {
        for (bool replacing : {true, false}) {
            SCOPED_TRACE(std::string(tool.name) + (replacing ? " replacing" : " new"));
            test::TempDir dir;
            char resolved[PATH_MAX];
            ASSERT_NE(realpath(dir.path.c_str(), resolved), nullptr);
            test::write_file(dir / "in", tool.input);
            if (replacing) test::write_file(dir / "out", OLD_OUTPUT);
            const auto run = test::run_process(
                "/bin/sh", {"-c", NO_LEAK_CHECK + " exec strace -qq -y -o '" + dir / "log" +
                                      "' -e trace=fsync,fdatasync,rename,renameat,renameat2 '" +
                                      tool.path + "' '" + dir / "in" + "' '" + dir / "out" + "'"});
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            const std::vector<std::string> expected =
                replacing ? std::vector<std::string>{"fsync temporary", "rename", "fsync directory"}
                          : std::vector<std::string>{"rename"};
            EXPECT_EQ(flush_events(dir / "log", resolved), expected);
            EXPECT_NE(test::read_file(dir / "out"), OLD_OUTPUT);
        }
    }
}

// A regular input cut short after it was opened and measured: every write is
// slowed down (strace delays each by 0.2 s, so the eight strips take at least
// 1.4 s), the file is cut as soon as the temporary output exists, and the run
// must refuse it as it refuses any short input, leaving no temporary file and
// the old output as it was.
TEST(FilesInput, a_file_cut_short_while_it_is_read_is_refused_and_leaves_nothing) {
    if (!strace_runs()) GTEST_SKIP() << "strace is missing or cannot trace here";
    const std::string messages[] = {"Input ends before all samples of the image!",
                                    "TOVRA file is truncated!"};
    const std::vector<Tool> all = tools();
    for (size_t t = 0; t < all.size(); ++t) {
        const Tool& tool = all[t];
        SCOPED_TRACE(tool.name);
        test::TempDir dir;
        test::write_file(dir / "in", tool.input);
        test::write_file(dir / "out", OLD_OUTPUT);
        Child child(
            {"/usr/bin/env", NO_LEAK_CHECK, "strace", "-qq", "-o", "/dev/null", "-e", "trace=write",
             "-e", "inject=write:delay_enter=200000", tool.path, dir / "in", dir / "out"},
            dir / "stdout");
        ASSERT_TRUE(wait_until([&] { return has_temporary_of(dir.path, "out"); }));
        ASSERT_EQ(truncate((dir / "in").c_str(), 2000), 0);
        const int status = child.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        EXPECT_EQ(child.output(), messages[t] + "\n");
        EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"in", "out", "stdout"}));
        EXPECT_EQ(test::read_file(dir / "out"), OLD_OUTPUT);
    }
}

}  // namespace
}  // namespace tovra
