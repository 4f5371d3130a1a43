// boards2: N-queens solution counts against the known sequence, the raising of
// small sizes, the empty output for a first size above the last, the line
// layout, the usage line, unwritable standard output, the memory refusal and
// the words it refuses.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failures.h"
#include "run.h"

namespace {

// Solutions of the n-queens problem indexed by n, up to 12 (OEIS A000170).
const int queens[13] = {1, 1, 0, 0, 2, 10, 4, 40, 92, 352, 724, 2680, 14200};

// The line "%6d %10d %10.2f" for size n, with any seconds.
void expect_line(const std::string& line, int n) {
    char head[32];
    std::snprintf(head, sizeof head, "%6d %10d ", n, queens[n]);
    ASSERT_EQ(line.size(), 28u) << line;
    EXPECT_EQ(line.substr(0, 18), head);
    // Ten columns of seconds: spaces, then digits, a point and two decimals.
    std::string secs = line.substr(18);
    size_t digits = secs.find_first_not_of(' ');
    EXPECT_TRUE(digits < 7 && secs.find_first_not_of("0123456789", digits) == 7 && secs[7] == '.' &&
                secs.find_first_not_of("0123456789", 8) == std::string::npos)
        << line;
}

struct Case {
    std::vector<std::string> args;
    int first, last;  // sizes printed; none when first > last
};

}  // namespace

TEST(Boards2, CountsEverySizeFromFirstToLast) {
    const Case cases[] = {
        {{"4", "12"}, 4, 12},
        {{"8", "8"}, 8, 8},
        {{"0", "0"}, 4, 4},  // both raised to 4
        {{"-7", "3"}, 4, 4},
        {{"3", "6"}, 4, 6},
        {{"5", "3"}, 5, 4},  // the last size becomes 4, below the first: nothing
        {{"9", "8"}, 9, 8},
        {{"6", "6", "extra"}, 6, 6},
        // Sizes that read wholly keep the value atoi gives them.
        {{" 5", "+7"}, 5, 7},
        {{"\t08", "8"}, 8, 8},
        {{"-0", "-2147483648"}, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        tb::RunResult r = tb::run("boards2", c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> lines = tb::lines_of(r.out);
        ASSERT_EQ(lines.size(), (size_t)(c.first <= c.last ? c.last - c.first + 1 : 0));
        for (int n = c.first; n <= c.last; n++) expect_line(lines[n - c.first], n);
    }
}

TEST(Boards2, ConsoleLayout) {
    tb::RunResult r = tb::run("boards2", {"4", "8"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tb::mask_seconds(r.out), tb::read_file(tb::data_path("boards2/layout_4_8.txt")));
}

TEST(Boards2, TooFewArgumentsPrintUsage) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"8"}}) {
        tb::RunResult r = tb::run("boards2", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Usage: " + tb::program("boards2") + " n1i nmaxi\n");
    }
}

// Every run that prints fails; a first size above the last prints nothing,
// so that run still succeeds.
TEST(Boards2, UnwritableStandardOutputFails) {
    expect_stdout_full("boards2", {"4", "8"});
    expect_stdout_full("boards2", {"8", "8"});
    expect_stdout_full("boards2", {"5", "3"}, false);
}

// The column array for the largest size needs 8 GB.
TEST(Boards2, NotEnoughMemoryForTheColumns) { expect_not_enough_memory("boards2", {"2147483647", "2147483647"}); }

// Both sizes must be whole numbers within 32 bits; the first bad one, in
// argument order, is refused before anything is allocated or printed.
TEST(Boards2, RefusesWordsThatAreNotSizes) {
    std::vector<Refusal> cases{
        {{}, "Usage: @ n1i nmaxi\n"},
        {{"8"}, "Usage: @ n1i nmaxi\n"},
        {{"2147483647", "2147483647"}, "Not enough memory.\n", true},
        {{"x", "y"}, notint("n1i", "x")},
        {{"8", "2147483648"}, notint("nmaxi", "2147483648")},
        {{"2147483648", "8"}, notint("n1i", "2147483648")},
        // nmax is never used when the first size is above the last, but it
        // must still be a number.
        {{"9", "8x"}, notint("nmaxi", "8x")},
    };
    for (const std::string& word : notints) {
        cases.push_back({{word, "8"}, notint("n1i", word)});
        cases.push_back({{"8", word}, notint("nmaxi", word)});
    }
    expect_refusals("boards2", cases);
}

// Standard output to a file under a file size limit, in a plain shell: the
// first lines fit, the later ones do not.
TEST(Boards2, FileSizeLimitOnStandardOutput) {
    expect_stdout_limited("boards2", {"4", "10"}, 100);
    const std::string word(60, '7');
    expect_stdout_limited("boards2", {"8", word}, 40, notint("nmaxi", word));
}
