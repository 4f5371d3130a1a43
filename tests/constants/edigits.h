// Shared by the euli and eulf tests: the reference decimals of e, a reader of
// the digit files that both programs write, and the checks that both pass.
#pragma once

#include "run.h"

#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace edigits {

// Expected "Factorial" and "Length" for a digit capacity cap: the smallest K
// with log10(K!) >= cap, worked out with lgamma instead of a running sum.
inline std::pair<int, int> terms_for(int cap) {
    int k = 1;
    while (std::lgamma(k + 1.0) / std::log(10.0) < cap) k++;
    return {k + 1, static_cast<int>(std::lgamma(k + 1.0) / std::log(10.0))};
}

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

// The first count decimals of e, from the series 1/0! + 1/1! + ... in GMP
// integers scaled by 10^(count + 20): each term is truncated, and the 20
// guard digits absorb those errors (a few units per term, some 25000 terms).
inline std::string gmp_decimals(size_t count) {
    mpz_t term, sum;
    mpz_inits(term, sum, nullptr);
    mpz_ui_pow_ui(term, 10, count + 20);
    mpz_set_ui(sum, 0);
    for (unsigned long k = 1; mpz_sgn(term) != 0; k++) {
        mpz_add(sum, sum, term);
        mpz_tdiv_q_ui(term, term, k);
    }
    std::vector<char> text(mpz_sizeinbase(sum, 10) + 2);
    mpz_get_str(text.data(), 10, sum);
    mpz_clears(term, sum, nullptr);
    return std::string(text.data()).substr(1, count);  // after the 2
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
// above the console output. The same holds with SIGXFSZ left to its default,
// as in a plain shell under `ulimit -f`: the program ignores it itself.
inline void expect_cut_off_file_removed(const std::string& program) {
    const std::string fname = program + ".dat";
    for (bool ignore : {true, false}) {
        for (bool earlier : {false, true}) {
            tb::RunOptions opts;
            opts.file_size_limit = 4096;
            opts.ignore_sigxfsz = ignore;
            if (earlier) opts.files[fname] = "earlier digits\n";
            tb::RunResult r = tb::run(program, {"10000"}, opts);
            EXPECT_EQ(r.status, 1) << program << " " << earlier << " " << ignore;
            std::vector<std::string> lines = tb::lines_of(r.out);
            ASSERT_GE(lines.size(), 3u) << program;
            EXPECT_EQ(lines[lines.size() - 3], "Calculation finished, output to " + fname + ".") << program;
            EXPECT_EQ(lines.back(), "Cannot write " + fname + ".") << program;
            EXPECT_FALSE(r.has(fname)) << program << " " << earlier << " " << ignore;
        }
    }
}

// The digit file's name is a symbolic link. A complete file is written
// through it and the link stays; a file cut off by a failed write is removed
// where the link points, and the link is left as it was (dangling).
inline void expect_links_followed(const std::string& program) {
    const std::string fname = program + ".dat";
    struct Target {
        std::string path;  // the link's target, relative to the run folder
        std::vector<std::string> dirs;
    };
    for (const Target& t : {Target{"target.dat", {}}, Target{"sub/target.dat", {"sub"}}}) {
        struct stat st;
        tb::RunOptions whole;
        whole.links[fname] = t.path;
        whole.dirs = t.dirs;
        tb::RunResult r = tb::run(program, {"100"}, whole);
        EXPECT_EQ(r.status, 0) << t.path;
        EXPECT_EQ(r.links.count(fname), 1u) << t.path;
        ASSERT_TRUE(r.has(fname)) << t.path;
        EXPECT_EQ(r.file(fname).substr(0, 3), "2.\n") << t.path;
        EXPECT_EQ(tb::read_file(r.dir + "/" + t.path), r.file(fname)) << t.path;

        tb::RunOptions cut = whole;
        cut.file_size_limit = 4096;
        cut.files[t.path] = "earlier digits\n";
        r = tb::run(program, {"10000"}, cut);
        EXPECT_EQ(r.status, 1) << t.path;
        ASSERT_FALSE(r.out.empty()) << t.path;
        EXPECT_EQ(tb::lines_of(r.out).back(), "Cannot write " + fname + ".") << t.path;
        EXPECT_EQ(r.links.count(fname), 1u) << t.path;
        EXPECT_FALSE(r.has(fname)) << t.path;
        EXPECT_NE(lstat((r.dir + "/" + t.path).c_str(), &st), 0) << t.path << ": the cut target is still there";
    }
}

// Standard output to a file under a file size limit, SIGXFSZ left to its
// default: the console lines do not fit 64 bytes, so the run fails with one
// line on standard error instead of being killed. The digit file of n = 0
// ("2." and a line end) was written whole and stays.
inline void expect_stdout_limit_reported(const std::string& program) {
    for (bool ignore : {true, false}) {
        tb::RunOptions opts;
        opts.file_size_limit = 64;
        opts.ignore_sigxfsz = ignore;
        tb::RunResult r = tb::run(program, {"0"}, opts);
        EXPECT_EQ(r.status, 1) << program << " " << ignore;
        EXPECT_EQ(r.err, "Cannot write standard output.\n") << program << " " << ignore;
        EXPECT_EQ(r.out.size(), 64u) << program << " " << ignore;
        ASSERT_TRUE(r.has(program + ".dat")) << program << " " << ignore;
        EXPECT_EQ(r.file(program + ".dat"), "2.\n") << program << " " << ignore;
    }
}

// The number of decimals must read wholly as a 32-bit integer: anything else
// is refused with one line naming the parameter, before anything else is
// printed or written. A word that reads wholly keeps the value atoi gives it
// (leading blanks, a sign and leading zeros included; a negative count keeps
// its reading), shown here by the "Decimals" of line 7, g digits a group.
inline void expect_argument_words(const std::string& program, int g) {
    const std::string fname = program + ".dat";
    const std::vector<std::string> refused = {
        "",      "abc",        "+",           "-",          " ",
        "1OOOO", "100x",       "100 ",        "10.5",       "1e3",
        "0x10",  "2147483648", "-2147483649", "4294967396", "99999999999999999999"};
    for (const std::string& w : refused) {
        tb::RunResult r = tb::run(program, {w});
        EXPECT_EQ(r.status, 1) << "'" << w << "'";
        EXPECT_EQ(r.out, "Parameter ni is not a 32-bit integer: " + w + "\n") << "'" << w << "'";
        EXPECT_EQ(r.err, "") << "'" << w << "'";
        EXPECT_FALSE(r.has(fname)) << "'" << w << "'";
    }
    // A long word is shown with its first 40 characters.
    const std::string longword = "1234567890123456789012345678901234567890123456789";
    tb::RunResult r = tb::run(program, {longword});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Parameter ni is not a 32-bit integer: " + longword.substr(0, 40) + "\n");

    for (const char* w : {" 100", "\t 100", "+100", "0100", "-1", "-40", "17"}) {
        tb::RunResult a = tb::run(program, {std::string(w)});
        EXPECT_EQ(a.status, 0) << "'" << w << "'";
        std::vector<std::string> lines = tb::lines_of(a.out);
        ASSERT_GE(lines.size(), 7u) << "'" << w << "'";
        char want[40];
        std::snprintf(want, sizeof want, "; Decimals=%8d", g * (std::atoi(w) / g));
        const std::string& line = lines[6];
        ASSERT_GE(line.size(), std::string(want).size()) << line;
        EXPECT_EQ(line.substr(line.size() - std::string(want).size()), want) << "'" << w << "'";
        EXPECT_TRUE(a.has(fname)) << "'" << w << "'";
    }
}

// One failure of a run and its text. Each case runs twice: with standard
// output captured, where the text is all of it (or, for the digit file's
// failures, its last line after the console lines), and with standard output
// on /dev/full, where the same text, and only it, goes to standard error.
struct FailCase {
    const char* name;
    std::vector<std::string> args;
    std::string text;
    bool after_console;  // a digit-file failure, after the console lines
    std::vector<std::string> dirs;
    int64_t file_size_limit;  // -1: none
    uint64_t memory_limit;    // 0: none
};

// Standard error without the warnings of the sanitizers' allocator, which
// tells there when the memory limit refuses an allocation.
inline std::string own_err(const std::string& err) {
#if defined(TAMBRIX_SANITIZE)
    std::string kept;
    for (const std::string& line : tb::lines_of(err))
        if (line.find("AddressSanitizer failed to allocate") == std::string::npos) kept += line + "\n";
    return kept;
#else
    return err;
#endif
}

inline void expect_failure_text(const std::string& program, const FailCase& c) {
    const std::string fname = program + ".dat";
    tb::RunOptions opts;
    opts.dirs = c.dirs;
    opts.file_size_limit = c.file_size_limit;
    opts.memory_limit = c.memory_limit;
    opts.timeout_seconds = 10;
    tb::RunResult r = tb::run(program, c.args, opts);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(own_err(r.err), "") << c.name;
    if (c.after_console) {
        // Right after the line that names the file.
        const std::string before = "Calculation finished, output to " + fname + ".\n\n" + c.text;
        ASSERT_GT(r.out.size(), before.size()) << c.name;
        EXPECT_EQ(r.out.substr(r.out.size() - before.size()), before) << c.name;
    } else {
        EXPECT_EQ(r.out, c.text) << c.name;
    }
    EXPECT_FALSE(r.has(fname)) << c.name;

    opts.stdout_path = "/dev/full";
    r = tb::run(program, c.args, opts);
    EXPECT_EQ(r.status, 1) << c.name << " on /dev/full";
    EXPECT_EQ(own_err(r.err), c.text) << c.name << " on /dev/full";
    EXPECT_FALSE(r.has(fname)) << c.name << " on /dev/full";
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
