// tabdv2: prime counts against known values, its three-line layout, the usage
// line, unwritable standard output, the memory refusal, the words it refuses,
// the table size, and the candidate loop at the top of the int range.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failures.h"
#include "intkernels/tabdv2.h"
#include "primecounts.h"
#include "run.h"

// Below 7 no candidate is tested; the count must still be pi(n), and n = 1 or
// a negative n must neither break the table size nor the run.
TEST(Tabdv2, CountsPrimesUpToN) {
    expect_counts("tabdv2", smallcounts, 1);
    expect_counts("tabdv2", {{"-1", 0}, {"-6", 0}, {"-2147483648", 0}}, 1);
    expect_counts("tabdv2", spelledcounts, 1);
}

TEST(Tabdv2, CountsLargeLimit) {
    expect_counts("tabdv2", {{"1000000", 78498}}, 1);  // pi(10^6), the well-known value
}

TEST(Tabdv2, ConsoleLayout) { expect_layout_1000("tabdv2"); }

TEST(Tabdv2, WithoutArgumentPrintsUsage) { expect_usage("tabdv2", "ni"); }

TEST(Tabdv2, UnwritableStandardOutputFails) { expect_stdout_full("tabdv2", {"1000"}); }

// The table for the largest int: about 125 million elements, 500 MB.
TEST(Tabdv2, NotEnoughMemoryForTheTable) { expect_not_enough_memory("tabdv2", {"2147483647"}); }

// ni must be a whole number within 32 bits, so 2147483648 is refused too.
TEST(Tabdv2, RefusesWordsThatAreNotLimits) {
    std::vector<Refusal> cases{{{}, "Usage: @ ni\n"}, {{"2147483647"}, "Not enough memory.\n", true}};
    for (const std::string& word : notints) cases.push_back({{word}, notint("ni", word)});
    cases.push_back({{"2147483648"}, notint("ni", "2147483648")});
    expect_refusals("tabdv2", cases);
}

// The whole output is 27 bytes and the message 30, so the limit cuts both.
TEST(Tabdv2, FileSizeLimitOnStandardOutput) {
    expect_stdout_limited("tabdv2", {"1000"}, 20);
    const std::string word(60, '7');
    expect_stdout_limited("tabdv2", {word}, 40, notint("ni", word));
}

// 1000 elements where ln(n) gives no finite size; otherwise at least 999
// elements beyond the primes up to n (pi(n) from the published table).
TEST(Tabdv2, TableSize) {
    for (int32_t n : {1, 0, -1, -2147483647 - 1}) EXPECT_EQ(tablesize(n), 1000) << n;
    EXPECT_EQ(tablesize(2), 1004);  // 1.25 * 2 / ln 2 = 3.61
    struct Case {
        int32_t n, primes;
    };
    for (Case c : {Case{113, 30}, Case{1000, 168}, Case{1000000, 78498}, Case{100000000, 5761455}})
        EXPECT_GE(tablesize(c.n), c.primes + 1000) << c.n;
}

// The candidates up to the largest int, tested against a table of the primes
// up to 46349 (the first prime above sqrt(2147483647) + 1): the loop must end
// after 2147483647 and store exactly the primes of the range.
TEST(Tabdv2, CandidatesEndAtTheLargestInt) {
    std::vector<int32_t> tab{0};
    for (int32_t p = 2; p <= 46349; p++)
        if (isprime_ref(p)) tab.push_back(p);
    const int32_t seeded = (int32_t)tab.size() - 1;
    const int32_t first = 2147483500, n = 2147483647;
    std::vector<int32_t> want;
    for (int64_t j = first; j <= n; j++)
        if (isprime_ref(j)) want.push_back((int32_t)j);
    tab.resize(tab.size() + want.size() + 1);

    int32_t count = tabdv(tab.data(), seeded, first, n);
    ASSERT_EQ(count, seeded + (int32_t)want.size());
    EXPECT_EQ(std::vector<int32_t>(tab.begin() + seeded + 1, tab.begin() + count + 1), want);
}
