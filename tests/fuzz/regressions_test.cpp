// The files in fuzz/regressions were once accepted, or crashed the decoder;
// each must now be refused with the status fuzz/regressions/expected_status.txt
// gives it, on one thread and on several, and the folder holds no file the
// list forgets.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "test_support.hpp"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

const std::string REGRESSIONS = std::string(TOVRA_SOURCE_DIR) + "/fuzz/regressions";
const std::string LIST = "expected_status.txt";

// The statuses a decode can give, by their names in the enum.
Status status_named(const std::string& name) {
    static const std::map<std::string, Status> names = {
        {"ok", Status::ok},
        {"not_tovra_file", Status::not_tovra_file},
        {"bad_file_header", Status::bad_file_header},
        {"truncated_file", Status::truncated_file},
        {"bad_strip_length", Status::bad_strip_length},
        {"bad_chunk_header", Status::bad_chunk_header},
        {"bad_count_header", Status::bad_count_header},
        {"bad_bitstream", Status::bad_bitstream},
        {"bad_sample", Status::bad_sample},
        {"trailing_bytes", Status::trailing_bytes},
        {"strip_too_long", Status::strip_too_long},
        {"out_of_memory", Status::out_of_memory},
    };
    const auto found = names.find(name);
    // EXPECT does not stop the function, so the return below must handle the missing name itself
    // instead of dereferencing end().
    EXPECT_NE(found, names.end()) << "no decoder status is named " << name;
    return found == names.end() ? Status::ok : found->second;
}

// Takes the first two words of a line as file name and status and ignores the rest. A line without
// a status fails in status_named, and a file listed twice keeps its later status.
std::map<std::string, Status> expected_statuses() {
    std::map<std::string, Status> expected;
    std::ifstream list(REGRESSIONS + "/" + LIST);
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string file, status;
        words >> file >> status;
        expected[file] = status_named(status);
    }
    return expected;
}

// A folder that cannot be opened gives an empty set, which the test rejects; otherwise it would
// pass without decoding anything. Skipping names that begin with a dot also drops the . and ..
// entries that readdir returns.
std::set<std::string> files_in_folder() {
    std::set<std::string> files;
    if (DIR* dir = opendir(REGRESSIONS.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.' && e->d_name != LIST) files.insert(e->d_name);
        closedir(dir);
    }
    return files;
}

// Checks both directions: the first loop finds files the list does not name and decodes the
// others, and the last loop finds list entries whose file is gone.
TEST(FuzzRegressions, every_kept_file_gives_its_listed_status_on_one_thread_and_on_four) {
    const std::map<std::string, Status> expected = expected_statuses();
    const std::set<std::string> files = files_in_folder();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const auto listed = expected.find(file);
        // Must be an ASSERT, because listed is dereferenced below. It ends the whole test at the
        // first unlisted file, so later files are not decoded in that run.
        ASSERT_NE(listed, expected.end()) << LIST << " gives this file no status";
        const test::Bytes data = test::read_file(REGRESSIONS + "/" + file);
        for (unsigned threads : {1u, 4u}) {
            ImageInfo info;
            test::Bytes samples;
            EXPECT_EQ(decode_image(data.data(), data.size(), info, samples, DecodeOptions{threads}),
                      listed->second)
                << status_message(listed->second) << " expected on " << threads << " threads";
        }
    }
    for (const auto& [file, status] : expected)
        EXPECT_EQ(files.count(file), 1u) << LIST << " lists " << file << ", which is not there";
}

}  // namespace
}  // namespace tovra
