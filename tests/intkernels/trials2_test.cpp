// trials2: prime counts against known values, its three-line layout, the
// usage line, unwritable standard output, the words it refuses, and the
// candidate loop at the top of the int range.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failures.h"
#include "intkernels/trials2.h"
#include "primecounts.h"
#include "run.h"

TEST(Trials2, CountsPrimesUpToN) {
    expect_counts("trials2", smallcounts, 1);
    expect_counts("trials2", {{"-1", 0}, {"-2147483648", 0}}, 1);
    expect_counts("trials2", spelledcounts, 1);
}

TEST(Trials2, CountsLargeLimit) {
    expect_counts("trials2", {{"1000000", 78498}}, 1);  // pi(10^6), the well-known value
}

TEST(Trials2, ConsoleLayout) { expect_layout_1000("trials2"); }

TEST(Trials2, WithoutArgumentPrintsUsage) { expect_usage("trials2", "ni"); }

TEST(Trials2, UnwritableStandardOutputFails) { expect_stdout_full("trials2", {"1000"}); }

// ni must be a whole number within 32 bits, so 2147483648 is refused too.
TEST(Trials2, RefusesWordsThatAreNotLimits) {
    std::vector<Refusal> cases{{{}, "Usage: @ ni\n"}};
    for (const std::string& word : notints) cases.push_back({{word}, notint("ni", word)});
    cases.push_back({{"2147483648"}, notint("ni", "2147483648")});
    expect_refusals("trials2", cases);
}

// The whole output is 27 bytes and the message 30, so the limit cuts both.
TEST(Trials2, FileSizeLimitOnStandardOutput) {
    expect_stdout_limited("trials2", {"1000"}, 20);
    const std::string word(60, '7');
    expect_stdout_limited("trials2", {word}, 40, notint("ni", word));
}

// 2147483647 is the last odd candidate when n is the largest int; the step
// after it must end the loop instead of overflowing.
TEST(Trials2, CandidatesEndAtTheLargestInt) {
    struct Case {
        int32_t first, n;
    };
    const Case cases[] = {{2147483601, 2147483647}, {2147483601, 2147483646}, {2147483647, 2147483647}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        int32_t want = 0;
        for (int64_t i = c.first; i <= c.n; i += 2) want += isprime_ref(i);
        EXPECT_EQ(trials(c.first, c.n), want);
    }
}
