// The tovra command's flow through its executable: interrupted batches, files
// that appear during a run, standard output that fails, pixel limits, the
// command line's messages and the progress line on a pseudo-terminal.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"

namespace {

using tovra::test::Bytes;
using tovra::test::file_exists;
using tovra::test::make_pnm;
using tovra::test::random_bytes;
using tovra::test::read_file;
using tovra::test::TempDir;
using tovra::test::write_file;

using tovra::test::entries;
using tovra::test::text_of;
using tovra::test::TOVRA;
using tovra::test::tovra_run;

size_t hidden_entries(const std::string& directory) {
    size_t n = 0;
    for (const std::string& name : entries(directory)) n += name[0] == '.';
    return n;
}

// tovra running in the background: standard input from a pipe the test
// writes (`input`), standard error into a file.
struct Background {
    pid_t pid = -1;
    int input = -1;
    std::string err_path;
    rusage usage = {};

    Background(const std::vector<std::string>& args, const std::string& err_file, bool piped)
        : err_path(err_file) {
        int fds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (piped && pipe(fds) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
            posix_spawn_file_actions_addclose(&actions, fds[1]);
        }
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> words = {TOVRA};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, TOVRA.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (piped) close(fds[0]), input = fds[1];
        // A tovra that has already ended must fail the test's expectations,
        // not kill the test with SIGPIPE on the next send.
        signal(SIGPIPE, SIG_IGN);
    }
    // Whether tovra has read everything sent so far: it is running, past its start.
    bool drained() const {
        int unread = 0;
        return ioctl(input, FIONREAD, &unread) == 0 && unread == 0;
    }
    void send(const Bytes& bytes) const {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(input, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    // The wait status.
    int wait() {
        if (input >= 0) close(input), input = -1;
        int wstatus = 0;
        if (pid > 0) wait4(pid, &wstatus, 0, &usage);
        pid = -1;
        return wstatus;
    }
    std::string err() const { return text_of(read_file(err_path)); }
    ~Background() {
        if (pid > 0) kill(pid, SIGKILL), wait();
    }
};

bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        usleep(5000);
    }
    return false;
}

// ---- Interruption and races ----------------------------------------------------

// The whole batch of small files interrupted at many moments by each signal:
// nothing of the run's temporary files stays and no worker reports a failure
// the signal caused. Without the stop, workers went on renaming and creating
// after the handler had removed what it knew.
TEST(TovraSignals, an_interrupted_batch_leaves_no_temporary_file_and_no_message) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
    std::vector<std::string> args = {"encode", "-j", "8", "-d", dir / "out"};
    for (int i = 0; i < 600; ++i) {
        const uint32_t w = 9 + i % 23, h = 9 + i % 17;
        const std::string name = dir / ("in/s" + std::to_string(i) + ".ppm");
        write_file(name, make_pnm(true, w, h, random_bytes(size_t(w) * h * 3, uint32_t(i))));
        args.push_back(name);
    }
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    int interrupted = 0;
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE(run);
        tovra::test::run_process("/bin/rm", {"-rf", dir / "out"});
        Background tovra(args, dir / "err", false);
        usleep(useconds_t(2000 + run * 1000));
        kill(tovra.pid, signals[run % 3]);
        const int status = tovra.wait();
        if (WIFSIGNALED(status)) {
            ++interrupted;
            EXPECT_EQ(WTERMSIG(status), signals[run % 3]);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(hidden_entries(dir / "out"), 0u);
        EXPECT_EQ(tovra.err(), "");
    }
    EXPECT_GE(interrupted, 10) << "too few runs were interrupted to show anything";
}

// The output appears while the input is still arriving: without -f the new
// file stays, whether the output's temporary file exists by then (decode
// streams) or not yet (encode reads standard input whole first).
TEST(TovraRaces, an_output_created_during_the_run_is_kept_without_force) {
    TempDir dir;
    const Bytes image = make_pnm(false, 64, 900, random_bytes(64 * 900, 3));
    write_file(dir / "a.pgm", image);
    ASSERT_EQ(tovra_run({"encode", dir / "a.pgm"}).status, 0);
    const Bytes packed = read_file(dir / "a.tvr");
    struct Case {
        std::vector<std::string> args;
        Bytes input;
        bool temporary_first;
    };
    const Case cases[] = {
        {{"encode", "-o", dir / "out/race", "-"}, image, false},
        {{"decode", "--format", "pnm", "-o", dir / "out/race", "-"}, packed, true},
    };
    for (const Case& c : cases) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(c.args[0] + (force ? " -f" : ""));
            tovra::test::run_process("/bin/rm", {"-rf", dir / "out"});
            ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
            std::vector<std::string> args = c.args;
            if (force) args.insert(args.begin() + 1, "-f");
            Background tovra(args, dir / "err", true);
            tovra.send(Bytes(c.input.begin(), c.input.begin() + long(c.input.size() / 2)));
            // The output must appear after tovra has started, however slowly it starts.
            if (c.temporary_first) {
                ASSERT_TRUE(wait_until([&] { return hidden_entries(dir / "out") == 1; }));
            } else {
                ASSERT_TRUE(wait_until([&] { return tovra.drained(); }));
            }
            write_file(dir / "out/race", "PRECIOUS");
            tovra.send(Bytes(c.input.begin() + long(c.input.size() / 2), c.input.end()));
            const int status = tovra.wait();
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"race"});
            if (force) {
                EXPECT_EQ(WEXITSTATUS(status), 0) << tovra.err();
                EXPECT_TRUE(read_file(dir / "out/race") ==
                            (c.args[0] == "encode" ? packed : image));
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 1);
                EXPECT_EQ(tovra.err(), "tovra: (standard input): " + (dir / "out/race") +
                                           " exists; -f replaces it\n");
                EXPECT_EQ(text_of(read_file(dir / "out/race")), "PRECIOUS");
            }
        }
    }
}

// ---- Standard output that fails ---------------------------------------------------

// Short and long documents alike: the long one's write went past the stream's
// buffer and its failure was lost.
TEST(TovraInfo, a_failing_standard_output_is_reported_whatever_the_size) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    write_file(dir / "a.pgm", make_pnm(false, 1800, 1800, Bytes(1800 * 1800, 0)));  // 81 tiles
    ASSERT_EQ(tovra_run({"encode", dir / "a.pgm"}).status, 0);
    ASSERT_GT(tovra_run({"info", "--json", "--tiles", dir / "a.tvr"}).out.size(), 8192u);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--json"}, {"--tiles"}, {"--json", "--tiles"}}) {
        std::string line = "exec \"$0\" info";
        for (const std::string& o : options) line += " " + o;
        const auto run = tovra::test::run_process(
            "/bin/sh", {"-c", line + " \"$1\" > /dev/full", TOVRA, dir / "a.tvr"});
        EXPECT_EQ(run.status, 1) << line;
        EXPECT_EQ(run.err, "tovra: cannot write standard output: No space left on device\n");
    }
}

// ---- Limits -----------------------------------------------------------------------

// Over the limit, info lays a file out from its size fields at once instead
// of decoding every chunk (a 17-byte header claiming 65535 x 65535 colour
// took seconds to refuse as truncated); decode refuses it before any output.
TEST(TovraLimits, pixel_limits_spare_decoding_a_large_image) {
    TempDir dir;
    write_file(dir / "a.ppm", make_pnm(true, 12, 12, random_bytes(12 * 12 * 3, 5)));
    ASSERT_EQ(tovra_run({"encode", "--layout", "1", dir / "a.ppm"}).status, 0);
    Bytes huge = read_file(dir / "a.tvr");  // the 17-byte header's
    huge.resize(17);
    for (size_t i = 13; i < 17; ++i) huge[i] = 0xff;  // width and height 65535
    write_file(dir / "huge.tvr", huge);
    const std::string laid_out =
        " pixels is more than --max-pixels 100: laid out from its size "
        "fields, its chunks not decoded (--max-pixels 0 decodes them)\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"info", dir / "huge.tvr"},
         1,
         "tovra: " + (dir / "huge.tvr") + ": TOVRA file is truncated\n"},
        {{"info", "--max-pixels", "0", dir / "huge.tvr"},
         1,
         "tovra: " + (dir / "huge.tvr") + ": TOVRA file is truncated\n"},
        {{"info", "--max-pixels", "100", dir / "a.tvr"},
         0,
         "tovra: " + (dir / "a.tvr") + ": warning: 12 x 12" + laid_out},
        {{"info", "--max-pixels", "144", dir / "a.tvr"}, 0, ""},
        {{"decode", "--max-pixels", "143", "-o", dir / "out.png", dir / "a.tvr"},
         1,
         "tovra: " + (dir / "a.tvr") +
             ": is 12 x 12 pixels, more than --max-pixels 143 allows "
             "(0: no limit)\n"},
        {{"decode", "--max-pixels", "-5", dir / "a.tvr"},
         2,
         "tovra: --max-pixels takes a number of pixels: 0 (no limit) or more, not '-5'\n"
         "Run 'tovra --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& arg : c.args) words += arg + " ";
        SCOPED_TRACE(words);
        const auto run = tovra_run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_FALSE(file_exists(dir / "out.png"));
    // The same summary either way.
    const std::string decoded = tovra_run({"info", dir / "a.tvr"}).out;
    EXPECT_EQ(tovra_run({"info", "--max-pixels", "100", dir / "a.tvr"}).out, decoded);
    EXPECT_NE(decoded.find("summary: "), std::string::npos) << decoded;
}

// A flat 12 x 12 gray image with its predictor changed from 0 to 1 decodes to
// the same pixels, but the encoder never writes it: --canonical refuses it
// in decode and info, without it both take it.
TEST(TovraCanonical, canonical_refuses_a_file_the_encoder_would_not_write) {
    TempDir dir;
    write_file(dir / "a.pgm", make_pnm(false, 12, 12, Bytes(12 * 12, 50)));
    ASSERT_EQ(tovra_run({"encode", dir / "a.pgm"}).status, 0);
    Bytes other = read_file(dir / "a.tvr");
    other[21] |= 1 << 5;  // predictor 1 in the only chunk's header word
    write_file(dir / "other.tvr", other);
    const std::string refused = "tovra: " + (dir / "other.tvr") +
                                ": TOVRA file is not the encoder's own coding of its image\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"decode", "--canonical", "-o", dir / "a.pgm.out", "--format", "pnm", dir / "a.tvr"},
         0,
         ""},
        {{"decode", "-o", dir / "other.pgm", "--format", "pnm", dir / "other.tvr"}, 0, ""},
        {{"decode", "--canonical", "-o", dir / "refused.pgm", "--format", "pnm", dir / "other.tvr"},
         1,
         refused},
        {{"info", "--canonical", dir / "a.tvr"}, 0, ""},
        {{"info", dir / "other.tvr"}, 0, ""},
        {{"info", "--canonical", dir / "other.tvr"}, 1, refused},
        {{"info", "--canonical", "--max-pixels", "100", dir / "a.tvr"},
         1,
         "tovra: " + (dir / "a.tvr") +
             ": is more than --max-pixels 100 pixels: --canonical needs its chunks decoded "
             "(--max-pixels 0 decodes them)\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto run = tovra_run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(read_file(dir / "other.pgm"), read_file(dir / "a.pgm"));
    EXPECT_FALSE(file_exists(dir / "refused.pgm"));
}

// The threads a batch uses, from its -v total, when run on `cpus` CPUs (0: as the test runs).
std::string threads_used(std::vector<std::string> args, int cpus, const std::string& err_path) {
    args.insert(args.begin(), TOVRA);
    const pid_t pid = fork();
    if (pid == 0) {
        cpu_set_t mine, set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof mine, &mine);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c)
            if (CPU_ISSET(c, &mine)) CPU_SET(c, &set), ++taken;
        if (cpus) sched_setaffinity(0, sizeof set, &set);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(TOVRA.c_str(), argv.data());
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    const std::string err = text_of(read_file(err_path));
    std::smatch found;
    return std::regex_search(err, found, std::regex(" on ([0-9]+) threads?\n$")) ? found[1].str()
                                                                                 : err;
}

// The CPUs the process may run on bound -j and give the default (the whole
// machine's count was used, and -j 1000000 started 1,098 threads).
TEST(TovraLimits, threads_follow_the_cpu_affinity) {
    TempDir dir;
    write_file(dir / "a.ppm", make_pnm(true, 20, 10, random_bytes(600, 9)));
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    const std::string all = std::to_string(CPU_COUNT(&mine));
    const std::pair<std::vector<std::string>, std::pair<int, std::string>> cases[] = {
        {{"-j", "1000000"}, {0, all}},
        {{"-j", "8"}, {1, "1"}},
        {{}, {1, "1"}},
        {{"-j", "1"}, {0, "1"}},
    };
    for (const auto& [options, expected] : cases) {
        std::vector<std::string> args = {"encode", "-v", "-f"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir / "a.ppm");
        EXPECT_EQ(threads_used(args, expected.first, dir / "err"), expected.second)
            << (options.empty() ? "default" : options[1]) << " on " << expected.first;
    }
}

// ---- The command line's messages ---------------------------------------------------

TEST(TovraCommandLine, mistakes_are_named_in_one_line_with_status_2) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"compres", "a"}, "'compres' is not a command: encode, decode or info"},
        {{"encode", "-j", "-1", "a"},
         "-j takes a number of threads: 0 (the default) or more, not '-1'"},
        {{"encode", "-j", "99999999999999999999", "a"},
         "-j takes a number of threads: 0 (the default) or more, not '99999999999999999999'"},
        {{"encode"}, "no INPUT given"},
        {{"info"}, "no FILE given"},
        {{"decode", "-v", "-q", "a"}, "-v and -q exclude each other"},
        {{"decode", "-o", "x", "-d", "y", "a"}, "-o and -d exclude each other"},
    };
    for (const auto& [args, message] : cases) {
        const auto run = tovra_run(args);
        EXPECT_EQ(run.status, 2) << message;
        EXPECT_EQ(run.err, "tovra: " + message + "\nRun 'tovra --help' for more information.\n");
    }
}

TEST(TovraCommandLine, help_shows_no_parser_notation) {
    for (const char* command : {"encode", "decode", "info"}) {
        const std::string help = tovra_run({command, "--help"}).out;
        for (const char* noise : {":NONNEGATIVE", ":DIR", "TEXT", "REQUIRED", "Excludes", "INT"})
            EXPECT_EQ(help.find(noise), std::string::npos) << command << ": " << noise << "\n"
                                                           << help;
    }
}

TEST(TovraFiles, directory_is_created_with_its_parents_and_outputs_already_of_the_kind_named) {
    TempDir dir;
    write_file(dir / "a.ppm", make_pnm(true, 20, 10, random_bytes(600, 6)));
    ASSERT_EQ(tovra_run({"encode", "-d", dir / "x/y/z", dir / "a.ppm"}).status, 0);
    EXPECT_TRUE(file_exists(dir / "x/y/z/a.tvr"));
    write_file(dir / "file", "not a directory");
    auto run = tovra_run({"encode", "-d", dir / "file", dir / "a.ppm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tovra: " + (dir / "file") + " is not a directory\n");

    // `decode dir/*` and `encode dir/*` over a directory that holds both kinds.
    ASSERT_EQ(tovra_run({"decode", "-d", dir.path, dir / "x/y/z/a.tvr"}).status, 0);
    run = tovra_run({"decode", dir / "a.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tovra: " + (dir / "a.png") + ": is already a PNG file\n");
    run = tovra_run({"encode", dir / "x/y/z/a.tvr"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tovra: " + (dir / "x/y/z/a.tvr") + ": is already a TOVRA file\n");
}

// ---- Memory of --verify ---------------------------------------------------------

// A sanitizer's own memory would be counted with the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVRA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVRA_SANITIZED 1
#endif
#endif
#ifndef TOVRA_SANITIZED
#define TOVRA_SANITIZED 0
#endif

// Each strip decoded back as it is written: the image is never held whole,
// as it was before, twice and with its file. The fixture is made in a child
// process, as a child's peak memory counts its parent's at the exec.
TEST(TovraFiles, verify_holds_a_few_strips_not_the_image) {
    TempDir dir;
    const uint32_t w = 1000, h = 30000;  // 30 MB of samples
    const pid_t maker = fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        write_file(dir / "a.pgm", make_pnm(false, w, h, random_bytes(size_t(w) * h, 7)));
        _exit(0);
    }
    ASSERT_EQ(waitpid(maker, nullptr, 0), maker);
    Background tovra({"encode", "--verify", "-j", "2", dir / "a.pgm"}, dir / "err", false);
    const int status = tovra.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tovra.err();
#if !TOVRA_SANITIZED
    EXPECT_LT(tovra.usage.ru_maxrss, 30000) << "KB; the image alone is 30000 KB";
#endif
    ASSERT_EQ(
        tovra_run({"decode", "--format", "pnm", "-o", dir / "back.pgm", dir / "a.tvr"}).status, 0);
    EXPECT_TRUE(read_file(dir / "a.pgm") == read_file(dir / "back.pgm"));
}

// ---- The progress line ------------------------------------------------------------

// Runs tovra with standard error on a pseudo-terminal; returns what it showed there.
std::string run_on_terminal(const std::vector<std::string>& args, int& status) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, master);
    std::vector<char*> argv{const_cast<char*>(TOVRA.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, TOVRA.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The slave side stays open here until the program has ended and its
    // output is drained: once every slave descriptor is closed, a read of the
    // master may report EIO before the terminal has handed over the program's
    // last bytes (seen as a lost final erase on a loaded machine).
    std::string shown;
    char buffer[4096];
    int wstatus = 0;
    bool ended = spawned != 0;
    for (int quiet_polls = 0; quiet_polls < 3;) {
        pollfd readable{master, POLLIN, 0};
        if (poll(&readable, 1, 100) > 0) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            shown.append(buffer, size_t(n));
            quiet_polls = 0;
        } else if (ended) {
            ++quiet_polls;  // drained: nothing more for 300 ms after the end
        }
        if (!ended) ended = waitpid(pid, &wstatus, WNOHANG) == pid;
    }
    close(slave);
    close(master);
    status = spawned == 0 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return shown;
}

TEST(TovraProgress, a_terminal_shows_one_line_that_is_erased_at_the_end_and_q_hides_it) {
    TempDir dir;
    std::vector<std::string> args = {"encode"};
    for (int i = 0; i < 3; ++i) {
        write_file(dir / ("p" + std::to_string(i) + ".ppm"),
                   make_pnm(true, 300, 200, random_bytes(300 * 200 * 3, uint32_t(i))));
        args.push_back(dir / ("p" + std::to_string(i) + ".ppm"));
    }
    int status = -1;
    const std::string shown = run_on_terminal(args, status);
    EXPECT_EQ(status, 0);
    // The first update comes when the ticker starts, before or after a file is done.
    EXPECT_TRUE(std::regex_search(
        shown, std::regex("^\r\033\\[Ktovra: [0-3] of 3 files, [0-9.]+ of 0\\.5 MB")))
        << shown;
    EXPECT_EQ(shown.size() - shown.rfind("\r\033[K"), 4u) << "ends erased: " << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;

    // -q and --no-progress hide the line; without a terminal there is none.
    for (const char* hiding : {"-q", "--no-progress"}) {
        std::vector<std::string> hidden = args;
        hidden.insert(hidden.begin() + 1, {"-f", hiding});
        EXPECT_EQ(run_on_terminal(hidden, status), "") << hiding;
        EXPECT_EQ(status, 0);
    }
    args.insert(args.begin() + 1, "-f");
    const auto piped = tovra_run(args);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

// One file that takes a while, fed through a pipe: the line counts its bytes
// as they are coded instead of standing at 0 until the file is done.
TEST(TovraProgress, the_line_moves_within_a_file) {
    TempDir dir;
    const Bytes image = make_pnm(false, 300, 2000, random_bytes(300 * 2000, 8));
    write_file(dir / "a.pgm", image);
    ASSERT_EQ(tovra_run({"encode", dir / "a.pgm"}).status, 0);
    ASSERT_EQ(mkfifo((dir / "slow").c_str(), 0600), 0);
    // decode reads the named pipe as it streams; a writer sends the file in
    // ten parts, 150 ms apart, so that several updates fall within the file.
    const Bytes packed = read_file(dir / "a.tvr");
    std::thread writer([&] {
        const int fd = open((dir / "slow").c_str(), O_WRONLY);
        for (size_t part = 0; part < 10 && fd >= 0; ++part) {
            const size_t from = packed.size() * part / 10, to = packed.size() * (part + 1) / 10;
            if (write(fd, packed.data() + from, to - from) != ssize_t(to - from)) break;
            usleep(150000);
        }
        if (fd >= 0) close(fd);
    });
    int status = -1;
    const std::string shown =
        run_on_terminal({"decode", "--format", "pnm", "-o", dir / "b.pgm", dir / "slow"}, status);
    writer.join();
    EXPECT_EQ(status, 0);
    // One file is counted by its bytes, not as "0 of 1 files".
    EXPECT_TRUE(std::regex_search(shown, std::regex("\r\033\\[Ktovra: 0\\.[1-9][0-9]* MB")))
        << shown;
    EXPECT_EQ(shown.find("of 1 files"), std::string::npos) << shown;
    EXPECT_TRUE(read_file(dir / "b.pgm") == image);
}

}  // namespace
