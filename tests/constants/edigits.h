// Shared by the euli and eulf tests: the reference decimals of e and a reader
// of the digit files that both programs write.
#pragma once

#include "run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace edigits {

// Decimals of e from bc (see tests/data/euli/e.cmd).
inline const std::string& reference() {
    static const std::string digits = [] {
        std::string s = tb::read_file(tb::data_path("euli/e.txt"));
        s = s.substr(s.find('.') + 1);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\\')) s.pop_back();
        return s;
    }();
    return digits;
}

// The decimals of a digit file of q groups, groups_per_line to a 72-digit
// line, after checking its integer line and its line ends.
inline std::string decimals_of(const std::string& file, int q, int groups_per_line) {
    EXPECT_EQ(file.substr(0, 3), "2.\n");
    std::string body = file.substr(3), digits;
    auto lines = tb::lines_of(body);
    for (size_t i = 0; i < lines.size(); i++) {
        if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i].size(), 72u) << "line " << i + 2;
        }
        digits += lines[i];
    }
    // The last line of digits ends with a line end only when it is full.
    EXPECT_EQ(!body.empty() && body.back() == '\n', q > 0 && q % groups_per_line == 0);
    return digits;
}

// A run whose console output cannot be written fails with one line on
// standard error, though it computed and wrote its digits.
inline void expect_full_stdout_fails(const std::string& program) {
    tb::RunOptions opts;
    opts.stdout_path = "/dev/full";
    tb::RunResult r = tb::run(program, {"100"}, opts);
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_EQ(r.err, "Cannot write standard output.\n") << program;
}

// A digit file cut off by a failed write is reported and removed, so that no
// shorter file that reads like a result is left behind; an earlier file of
// that name is gone as well, since opening for writing has emptied it.
// 10000 decimals make a file of about 10 KB; the limit allows 4 KiB, well
// above the console output.
inline void expect_cut_off_file_removed(const std::string& program) {
    const std::string fname = program + ".dat";
    for (bool earlier : {false, true}) {
        tb::RunOptions opts;
        opts.file_size_limit = 4096;
        if (earlier) opts.files[fname] = "earlier digits\n";
        tb::RunResult r = tb::run(program, {"10000"}, opts);
        EXPECT_EQ(r.status, 1) << program << " " << earlier;
        std::vector<std::string> lines = tb::lines_of(r.out);
        ASSERT_GE(lines.size(), 3u) << program;
        EXPECT_EQ(lines[lines.size() - 3], "Calculation finished, output to " + fname + ".") << program;
        EXPECT_EQ(lines.back(), "Cannot write " + fname + ".") << program;
        EXPECT_FALSE(r.has(fname)) << program << " " << earlier;
    }
}

// A folder in the digit file's place: the file cannot be created, and the
// folder stays.
inline void expect_uncreatable_file_reported(const std::string& program) {
    const std::string fname = program + ".dat";
    tb::RunOptions blocked;
    blocked.dirs = {fname};
    tb::RunResult r = tb::run(program, {"100"}, blocked);
    EXPECT_EQ(r.status, 1) << program;
    ASSERT_FALSE(r.out.empty()) << program;
    EXPECT_EQ(tb::lines_of(r.out).back(), "Cannot create " + fname + ".") << program;
    struct stat st;
    EXPECT_TRUE(stat((r.dir + "/" + fname).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << program;
}

}  // namespace edigits
