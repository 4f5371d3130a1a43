// Helpers shared by the tests of rankingf and rankingi, whose result tables
// have the same layout: the case records of their table-driven tests, the
// run of a report on a times file (also with standard output that cannot be
// written), the rows they print, and the reads of times from the programs'
// own console output for the whole-run tests.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

template <typename... T>
std::string fmt(const char* format, T... values) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, values...);
    return buf;
}

// Runs report `program` on `times`, written to the file `times_name` that is
// its first argument; `extra` follows it.
inline tb::RunResult run_report(const std::string& program, const std::string& times_name, const std::string& times,
                                const std::vector<std::string>& extra) {
    std::vector<std::string> args{times_name};
    args.insert(args.end(), extra.begin(), extra.end());
    tb::RunOptions opts;
    opts.files[times_name] = times;
    return tb::run(program, args, opts);
}

// ---- case records of the table-driven tests

// A times file whose run keeps the conditions, and further arguments.
struct SameCase {
    const char* name;
    friend void PrintTo(const SameCase& c, std::ostream* os) { *os << c.name; }
    std::string times;
    std::vector<std::string> extra;
};

// A times file and the lines of the table that it changes.
struct LineCase {
    const char* name;
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
    std::string times;
    std::vector<std::pair<int, std::string>> lines;  // 1-based line of the table, its text
};

// A failing call: arguments, folders made first, the whole standard output,
// symbolic links made first.
struct FailCase {
    const char* name;
    friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> args;
    std::vector<std::string> dirs;
    std::string out;  // "@" stands for the program's path
    std::map<std::string, std::string> links = {};
};

// A finished report with a whole table of 20 lines holds `lines`.
inline void expect_table_lines(const tb::RunResult& r, const std::vector<std::pair<int, std::string>>& want) {
    EXPECT_EQ(r.status, 0);
    const auto lines = tb::lines_of(r.out);
    ASSERT_EQ(lines.size(), 20u) << r.out;
    for (const auto& [n, text] : want) EXPECT_EQ(lines[n - 1], text) << "line " << n << "\n" << r.out;
}

// Report `program` run as `c` says prints c.out and exits with status 1.
// With standard output on a device that takes no bytes, the same text goes
// to standard error, so the user still learns what failed.
inline void expect_failure(const std::string& program, const FailCase& c) {
    tb::RunOptions opts;
    opts.dirs = c.dirs;
    opts.links = c.links;
    const auto r = tb::run(program, c.args, opts);
    std::string want = c.out;
    if (want.find('@') != std::string::npos) want.replace(want.find('@'), 1, tb::program(program));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    opts.stdout_path = "/dev/full";
    const auto full = tb::run(program, c.args, opts);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, want);
}

// Report `program` on `times` with standard output on a device that takes no
// bytes: the table is the run's result, so the run fails, with one line on
// standard error and status 1.
inline void expect_stdout_full(const std::string& program, const std::string& times_name, const std::string& times) {
    tb::RunOptions opts;
    opts.files[times_name] = times;
    opts.stdout_path = "/dev/full";
    const auto r = tb::run(program, {times_name}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write standard output.\n");
}

// Report `program` on `times` with standard output a file that reaches a
// file size limit of 100 bytes, SIGXFSZ left as in a plain shell: the table
// does not fit, the write fails instead of killing the program, and the run
// says so on standard error with status 1.
inline void expect_stdout_limited(const std::string& program, const std::string& times_name, const std::string& times) {
    tb::RunOptions opts;
    opts.files[times_name] = times;
    opts.file_size_limit = 100;
    opts.ignore_sigxfsz = false;
    const auto r = tb::run(program, {times_name}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.size(), 100u);
    EXPECT_EQ(r.err, "Cannot write standard output.\n");
}

// ---- rows of the table

// A row whose time was not converted: label, then nan in both columns.
inline std::string nan_row(const std::string& label) {
    return label + std::string(16 - label.size(), ' ') + "      nan s       nan";
}

// A row with the time t and its index 1000 / t.
inline std::string row(const std::string& label, double t) {
    return label + std::string(16 - label.size(), ' ') + fmt("%9.2f s %9.2f", t, 1000.0 / t);
}

// ---- whole runs: times read from the programs' own output

// A finished run of one program; its output goes into the times file.
inline std::string output_of(const tb::RunResult& r, const char* what) {
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out;
    return r.out;
}

// The number that follows `label` on the line that begins with it, blanks
// before the label allowed.
inline double after_label(const std::string& text, const std::string& label) {
    for (const auto& line : tb::lines_of(text)) {
        const size_t p = line.find_first_not_of(' ');
        if (p != std::string::npos && line.compare(p, label.size(), label) == 0)
            return std::strtod(line.c_str() + p + label.size(), nullptr);
    }
    ADD_FAILURE() << "no line with " << label << " in\n" << text;
    return NAN;
}

// The k-th blank-separated number of a line, from 1.
inline double field(const std::string& line, int k) {
    const char* p = line.c_str();
    char* end = nullptr;
    double v = NAN;
    for (int i = 1; i <= k; i++) {
        v = std::strtod(p, &end);
        p = end;
    }
    return v;
}

// The table of a whole run, `out`, titled `title`: rows 1 to 8 hold labels[k]
// with the times t[k], the total is their sum, and the mean row, which begins
// with `mean_label` (16 characters), holds their geometric mean.
inline void expect_whole_table(const std::string& out, const char* title, const char* const labels[9],
                               const double t[9], const std::string& mean_label) {
    const auto lines = tb::lines_of(out);
    ASSERT_EQ(lines.size(), 20u) << out;
    EXPECT_EQ(lines[1], title);
    double sum = 0.0, logsum = 0.0;
    bool zero = false;
    for (int k = 1; k <= 8; k++) {
        EXPECT_EQ(lines[5 + k], row(labels[k], t[k])) << out;
        sum += t[k];
        if (t[k] == 0.0)
            zero = true;
        else
            logsum += std::log(t[k]);
    }
    EXPECT_EQ(lines[17], "Time total:     " + fmt("%9.2f s", sum));
    // The geometric mean, worked out here from the logarithms of the times.
    if (zero) {
        EXPECT_EQ(lines[15], mean_label + "     0.00 s       inf");
    } else {
        const double mean = std::exp(logsum / 8.0);
        ASSERT_EQ(lines[15].compare(0, 16, mean_label), 0) << lines[15];
        EXPECT_NEAR(field(lines[15].substr(16), 1), mean, 0.0101);
        EXPECT_NEAR(std::strtod(lines[15].c_str() + lines[15].find(" s ") + 3, nullptr), 1000.0 / mean, 0.0101);
    }
}
