// Known prime counts and the checks shared by the tests of sieve2, trials2 and
// tabdv2, which print the same kind of count line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

struct PrimeCount {
    const char* n;   // the argument as typed
    int32_t primes;  // pi(n), the number of primes up to n
};

// pi(n) from the published table of the prime-counting function (OEIS
// A000720; pi(10^5) = 9592 and pi(10^6) = 78498 are the well-known values).
// Chosen for the edges: nothing below 2, the lone even prime, squares of
// primes at and below them (9, 25, 49, 121: each must be found composite),
// sieve words ending at 63 and 127, and n = 113, where pi(n) ln(n) / n is
// largest and a table sized by n / ln(n) is tightest.
inline const std::vector<PrimeCount> smallcounts = {
    {"0", 0},    {"1", 0},      {"2", 1},        {"3", 2},         {"4", 2},    {"5", 3},    {"6", 3},
    {"7", 4},    {"8", 4},      {"9", 4},        {"25", 9},        {"48", 15},  {"49", 15},  {"63", 18},
    {"64", 18},  {"67", 19},    {"100", 25},     {"113", 30},      {"120", 30}, {"121", 30}, {"127", 31},
    {"128", 31}, {"1000", 168}, {"10000", 1229}, {"100000", 9592},
};

// Limits written in other ways that still read wholly as whole numbers: they
// keep the value atoi gives them (leading blanks skipped, a sign, leading
// zeros read in base 10).
inline const std::vector<PrimeCount> spelledcounts = {
    {" 100", 25}, {"\t 100", 25}, {"+100", 25}, {"0100", 25}, {"-0", 0}, {"+0", 0},
};

// 64-bit trial division up to the square root: an independent check of the
// programs near the top of their ranges.
inline bool isprime_ref(int64_t x) {
    if (x < 2) return false;
    for (int64_t d = 2; d * d <= x; d++)
        if (x % d == 0) return false;
    return true;
}

// The count right-aligned in 12 columns, a blank line, then `timelines` lines
// of seconds ("%12.2f"), and nothing else.
inline void expect_count_layout(const tb::RunResult& r, int32_t primes, int timelines) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    char first[32];
    std::snprintf(first, sizeof first, "%12d", primes);
    std::vector<std::string> want{first, ""};
    for (int t = 0; t < timelines; t++) want.push_back(" #.##");
    EXPECT_EQ(tb::lines_of(tb::mask_seconds(r.out)), want);
    std::vector<std::string> got = tb::lines_of(r.out);
    for (size_t l = 2; l < got.size(); l++) EXPECT_EQ(got[l].size(), 12u) << "seconds line " << l + 1;
}

// Runs `program` once for each case and checks the printed count.
inline void expect_counts(const std::string& program, const std::vector<PrimeCount>& cases, int timelines) {
    for (const PrimeCount& c : cases) {
        SCOPED_TRACE(program + " " + c.n);
        expect_count_layout(tb::run(program, {c.n}), c.primes, timelines);
    }
}

// The console layout for n = 1000, seconds masked, against the golden file
// tests/data/<program>/layout_1000.txt.
inline void expect_layout_1000(const std::string& program) {
    tb::RunResult r = tb::run(program, {"1000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tb::mask_seconds(r.out), tb::read_file(tb::data_path(program + "/layout_1000.txt")));
}

// Without its argument the program names itself by the path it was started by.
inline void expect_usage(const std::string& program, const std::string& params) {
    tb::RunResult r = tb::run(program, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Usage: " + tb::program(program) + " " + params + "\n");
}
