// bigcalc run as a user runs it: answers on standard input, the console layout
// with the seconds masked, the exit status and the digit file "bigcalc.dat".
// Reference digits come from bc (data/bigcalc/*.txt, each with the command
// that made it in a .cmd file beside it) or, for the largest run, from GMP.
#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "run.h"

namespace {

std::string data(const std::string& name) { return tb::read_file(tb::data_path("bigcalc/" + name)); }

tb::RunResult bigcalc(const std::string& answers, tb::RunOptions opts = {}) {
    opts.stdin_text = answers;
    return tb::run("bigcalc", {}, opts);
}

// The sizes that a power of two sets: N = 2^(p-2) limbs, nprint printed.
int32_t topof(int p) { return 1 << (p - 2); }
int32_t nprintof(int p) { return (int32_t)(0.995 * (topof(p) - 2)) - 2; }

// ---------------------------------------------------------------------------
// Console layouts

struct LayoutCase {
    const char* name;
    const char* answers;
    const char* golden;  // lines 28 on; "" for the head alone
    int status;
};

// Shown by name in test listings.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, MatchesGolden) {
    const LayoutCase& c = GetParam();
    tb::RunResult r = bigcalc(c.answers);
    EXPECT_EQ(r.status, c.status);
    std::string expected = data("head.txt");
    if (*c.golden != '\0') expected += data(c.golden);
    EXPECT_EQ(tb::mask_seconds(r.out), expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.has("bigcalc.dat"), *c.golden != '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Bigcalc, Layout,
    testing::Values(
        LayoutCase{"Quit", "0\n", "", 0}, LayoutCase{"NotOnMenu", "6\n", "", 1},
        LayoutCase{"NotOnMenuSeven", "7\n", "", 1}, LayoutCase{"NotOnMenuNegative", "-1\n", "", 1},
        LayoutCase{"Borwein5", "1\n5\n", "option1_p5.txt", 0}, LayoutCase{"Borwein10", "1\n10\n", "option1_p10.txt", 0},
        LayoutCase{"GaussLegendre5", "2\n5\n", "option2_p5.txt", 0},
        LayoutCase{"GaussLegendre10", "2\n10\n", "option2_p10.txt", 0},
        LayoutCase{"Golden5", "3\n5\n", "option3_p5.txt", 0}, LayoutCase{"Golden10", "3\n10\n", "option3_p10.txt", 0},
        LayoutCase{"Golden10OneLine", "3 10\n", "option3_p10.txt", 0},
        LayoutCase{"Golden10Scattered", "\n  3\t\n\n 10", "option3_p10.txt", 0},
        LayoutCase{"Sqrt5", "4\n2\n5\n", "option4_p5.txt", 0}, LayoutCase{"Sqrt10", "4\n2\n10\n", "option4_p10.txt", 0},
        LayoutCase{"Sqrt10OneLine", "4 2 10", "option4_p10.txt", 0}, LayoutCase{"E5", "5\n5\n", "option5_p5.txt", 0},
        LayoutCase{"E10", "5\n10\n", "option5_p10.txt", 0}, LayoutCase{"E10OneLine", "5 10\n", "option5_p10.txt", 0}),
    [](const testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// The masked layouts hide how the seconds are spaced; here every line that
// holds seconds must be its exact text followed by a field of ten characters,
// and an iteration row "%6d  %12d " followed by that field.
struct TimeLinesCase {
    const char* name;
    const char* answers;
    std::vector<std::string> heads;  // the text before each seconds field, in order
};

void PrintTo(const TimeLinesCase& c, std::ostream* os) { *os << c.name; }

class TimeLines : public testing::TestWithParam<TimeLinesCase> {};

TEST_P(TimeLines, TextAndTenCharacterField) {
    const TimeLinesCase& c = GetParam();
    tb::RunResult r = bigcalc(c.answers);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines = tb::lines_of(r.out);
    std::vector<std::string> masked = tb::lines_of(tb::mask_seconds(r.out));
    ASSERT_EQ(lines.size(), masked.size());
    std::vector<std::string> heads;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i] == masked[i]) continue;
        const std::string& line = lines[i];
        ASSERT_GT(line.size(), 10u) << line;
        std::string head = line.substr(0, line.size() - 10);
        std::string field = line.substr(line.size() - 10);
        double s = 0;
        char rest = 0;
        EXPECT_EQ(sscanf(field.c_str(), "%lf%c", &s, &rest), 1) << line;
        EXPECT_EQ(field[0], ' ') << line;
        int k = 0, d = 0;
        char row[40];
        if (sscanf(head.c_str(), "%d %d", &k, &d) == 2) {
            snprintf(row, sizeof row, "%6d  %12d ", k, d);
            EXPECT_EQ(head, row) << line;
            head = "%6d  %12d ";
        }
        heads.push_back(head);
    }
    EXPECT_EQ(heads, c.heads);
}

const std::string rowhead = "%6d  %12d ";

INSTANTIATE_TEST_SUITE_P(
    Bigcalc, TimeLines,
    testing::Values(TimeLinesCase{"Borwein5",
                                  "1 5",
                                  {"Time sqrt:      ", rowhead, rowhead, rowhead,
                                   "Time main loop: ", "Time div:       ", "Time total:     "}},
                    TimeLinesCase{"GaussLegendre5",
                                  "2 5",
                                  {"Time sqrt:      ", rowhead, rowhead, rowhead, rowhead,
                                   "Time main loop: ", "Time div:       ", "Time total:     "}},
                    TimeLinesCase{"Golden5", "3 5", {"Time GS:      "}},
                    TimeLinesCase{"Sqrt5", "4 2 5", {"Time Sqrt:      "}},
                    TimeLinesCase{"E5", "5 5", {"Time main loop: ", "Time div:       ", "Time total e = exp(1): "}}),
    [](const testing::TestParamInfo<TimeLinesCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Iteration tables

// The decimals column of the iteration rows: the lines between the table
// header (and its blank line) and the blank line before "Time main loop".
std::vector<int> decimalscolumn(const std::string& out) {
    std::vector<std::string> lines = tb::lines_of(out);
    std::vector<int> column;
    size_t i = 0;
    while (i < lines.size() && lines[i] != "    it      decimals       scpu") i++;
    for (i += 2; i < lines.size() && !lines[i].empty(); i++) {
        int k = 0, d = 0;
        double s = 0;
        if (sscanf(lines[i].c_str(), "%d %d %lf", &k, &d, &s) != 3) break;
        EXPECT_EQ(k, (int)column.size() + 1) << lines[i];
        column.push_back(d);
    }
    return column;
}

struct TableCase {
    const char* name;
    const char* answers;
    int power;
    std::vector<int> leading;  // the decimals of every row but the last
};

// Shown by name in test listings.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class Table : public testing::TestWithParam<TableCase> {};

TEST_P(Table, RowsAndDecimals) {
    const TableCase& c = GetParam();
    tb::RunResult r = bigcalc(c.answers);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int> column = decimalscolumn(r.out);
    ASSERT_EQ(column.size(), c.leading.size() + 1);
    for (size_t i = 0; i < c.leading.size(); i++) EXPECT_EQ(column[i], c.leading[i]) << "row " << i + 1;
    EXPECT_GE(column.back(), 4 * (nprintof(c.power) + 1));
}

// Option 1 has p/2 + 1 rows (the correction falls to its fourth power each
// time), option 2 p rows (it squares). Row 8 at p = 16 holds the leading zero
// decimals of the eighth correction, 44700, as the same iteration gives them
// in 70000-digit arithmetic (mpmath).
INSTANTIATE_TEST_SUITE_P(
    Bigcalc, Table,
    testing::Values(TableCase{"Borwein14", "1 14", 14, {0, 8, 40, 168, 692, 2788, 11172}},
                    TableCase{"Borwein16", "1 16", 16, {0, 8, 40, 168, 692, 2788, 11172, 44700}},
                    TableCase{"GaussLegendre10", "2 10", 10, {0, 4, 8, 20, 40, 84, 172, 348, 696}},
                    TableCase{"GaussLegendre12", "2 12", 12, {0, 4, 8, 20, 40, 84, 172, 348, 696, 1396, 2792}}),
    [](const testing::TestParamInfo<TableCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Digits

// The digit file as it must read: the integer part right-aligned in four
// columns and a point, 68 decimals on line 1, 72 on every further line, and
// one line end after the last decimal (an empty last line when it ends a
// full line).
std::string digitfile(int integer, const std::string& decimals) {
    char head[16];
    snprintf(head, sizeof head, "%4d.", integer);
    std::string text = head + decimals.substr(0, 68);
    bool full = decimals.size() >= 68;
    for (size_t at = 68; at < decimals.size(); at += 72) {
        text += "\n" + decimals.substr(at, 72);
        full = decimals.size() - at >= 72;
    }
    if (full) text += "\n";
    return text + "\n";
}

// A bc fixture "I.DDDD..." split into its integer part and decimals.
void splitfixture(const std::string& name, int& integer, std::string& decimals) {
    std::string text = data(name);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    size_t point = text.find('.');
    ASSERT_NE(point, std::string::npos) << name;
    integer = std::stoi(text.substr(0, point));
    decimals = text.substr(point + 1);
}

struct DigitsCase {
    const char* name;
    const char* answers;
    int power;
    const char* fixture;
};

// Shown by name in test listings.
void PrintTo(const DigitsCase& c, std::ostream* os) { *os << c.name; }

class Digits : public testing::TestWithParam<DigitsCase> {};

TEST_P(Digits, EqualReference) {
    const DigitsCase& c = GetParam();
    int integer = 0;
    std::string decimals;
    splitfixture(c.fixture, integer, decimals);
    size_t count = (size_t)(4 * nprintof(c.power));
    ASSERT_GE(decimals.size(), count);

    tb::RunResult r = bigcalc(c.answers);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(r.has("bigcalc.dat"));
    EXPECT_EQ(r.file("bigcalc.dat"), digitfile(integer, decimals.substr(0, count)));
}

INSTANTIATE_TEST_SUITE_P(
    Bigcalc, Digits,
    testing::Values(
        DigitsCase{"PiBorwein5", "1 5", 5, "pi.txt"}, DigitsCase{"PiBorwein10", "1 10", 10, "pi.txt"},
        DigitsCase{"PiBorwein14", "1 14", 14, "pi.txt"}, DigitsCase{"PiGaussLegendre5", "2 5", 5, "pi.txt"},
        DigitsCase{"PiGaussLegendre10", "2 10", 10, "pi.txt"}, DigitsCase{"PiGaussLegendre14", "2 14", 14, "pi.txt"},
        DigitsCase{"Golden10", "3 10", 10, "goldensection.txt"},
        // nprint + 1 = 2034 is a multiple of 18: the last line of
        // decimals is full and the file ends with an empty line.
        DigitsCase{"Golden13", "3 13", 13, "goldensection.txt"},
        DigitsCase{"Golden14", "3 14", 14, "goldensection.txt"}, DigitsCase{"Sqrt2_10", "4 2 10", 10, "sqrt2.txt"},
        DigitsCase{"Sqrt2_14", "4 2 14", 14, "sqrt2.txt"}, DigitsCase{"Sqrt9999_10", "4 9999 10", 10, "sqrt9999.txt"},
        DigitsCase{"Sqrt9999_14", "4 9999 14", 14, "sqrt9999.txt"}, DigitsCase{"E5", "5 5", 5, "e.txt"},
        DigitsCase{"E10", "5 10", 10, "e.txt"}, DigitsCase{"E14", "5 14", 14, "e.txt"}),
    [](const testing::TestParamInfo<DigitsCase>& i) { return std::string(i.param.name); });

TEST(Bigcalc, DigitFileHasFourteenLinesForAThousandDecimals) {
    tb::RunResult r = bigcalc("1 10");
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> lines = tb::lines_of(r.file("bigcalc.dat"));
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0].substr(0, 5), "   3.");
    EXPECT_EQ(lines[0].size(), 5u + 68u);
    for (size_t i = 1; i < 13; i++) EXPECT_EQ(lines[i].size(), 72u) << "line " << i + 1;
    EXPECT_EQ(lines[13].size(), 68u);
}

// The root of a square ends in zeros: it must not come out as 1.9999...
struct SquareCase {
    int n, power;
};

void PrintTo(const SquareCase& c, std::ostream* os) { *os << "n = " << c.n << ", p = " << c.power; }

class Square : public testing::TestWithParam<SquareCase> {};

TEST_P(Square, RootIsExact) {
    const SquareCase& c = GetParam();
    tb::RunResult r = bigcalc("4 " + std::to_string(c.n) + " " + std::to_string(c.power));
    ASSERT_EQ(r.status, 0);
    int root = 1;
    while (root * root < c.n) root++;
    ASSERT_EQ(root * root, c.n);
    EXPECT_EQ(r.file("bigcalc.dat"), digitfile(root, std::string((size_t)(4 * nprintof(c.power)), '0')));
}

INSTANTIATE_TEST_SUITE_P(Bigcalc, Square,
                         testing::Values(SquareCase{1, 5}, SquareCase{4, 5}, SquareCase{9801, 5}, SquareCase{1, 10},
                                         SquareCase{9, 10}, SquareCase{100, 10}, SquareCase{9801, 12}),
                         [](const testing::TestParamInfo<SquareCase>& i) {
                             return "N" + std::to_string(i.param.n) + "P" + std::to_string(i.param.power);
                         });

// floor(pi * 10^count) by Machin's formula, pi = 16 atan(1/5) - 4 atan(1/239),
// in integers scaled by 10^(count + 20); the 20 guard digits absorb the
// truncation of every term. Returns the decimals.
std::string pidecimals(size_t count) {
    mpz_t scale, sum, term, part;
    mpz_inits(scale, sum, term, part, nullptr);
    mpz_ui_pow_ui(scale, 10, count + 20);
    mpz_set_ui(sum, 0);
    const unsigned long xs[2] = {5, 239};
    const long weights[2] = {16, -4};
    for (int w = 0; w < 2; w++) {
        unsigned long x = xs[w];
        mpz_tdiv_q_ui(term, scale, x);  // scale / x^(2k+1)
        for (unsigned long k = 0; mpz_sgn(term) != 0; k++) {
            mpz_tdiv_q_ui(part, term, 2 * k + 1);
            mpz_mul_si(part, part, (k % 2 == 0 ? 1 : -1) * weights[w]);
            mpz_add(sum, sum, part);
            mpz_tdiv_q_ui(term, term, x * x);
        }
    }
    mpz_ui_pow_ui(scale, 10, 20);
    mpz_tdiv_q(sum, sum, scale);
    std::vector<char> text(count + 8);
    mpz_get_str(text.data(), 10, sum);
    mpz_clears(scale, sum, term, part, nullptr);
    return std::string(text.data()).substr(1);  // drop the 3
}

TEST(Bigcalc, PiAtTheLargestPowerOfTheBenchmarkRun) {
#if defined(TAMBRIX_SANITIZE)
    GTEST_SKIP() << "slow under the sanitizers";
#endif
    tb::RunResult r = bigcalc("1 17");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int> column = decimalscolumn(r.out);
    EXPECT_EQ(column.size(), 9u);
    EXPECT_EQ(r.file("bigcalc.dat"), digitfile(3, pidecimals((size_t)(4 * nprintof(17)))));
}

// ---------------------------------------------------------------------------
// Answers that cannot be used and files that cannot be written

struct FailureCase {
    const char* name;
    std::string answers;
    std::string lastline;  // the last line of the output
    bool linefeed;         // the output ends with a line end
};

// Shown by name in test listings.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failure : public testing::TestWithParam<FailureCase> {};

TEST_P(Failure, EndsWithStatusOneAndKeepsTheOldFile) {
    const FailureCase& c = GetParam();
    tb::RunOptions opts;
    opts.files["bigcalc.dat"] = "earlier digits\n";
    tb::RunResult r = bigcalc(c.answers, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back() == '\n', c.linefeed);
    std::vector<std::string> lines = tb::lines_of(r.out);
    EXPECT_EQ(lines.back(), c.lastline);
    EXPECT_EQ(r.file("bigcalc.dat"), "earlier digits\n");
    // Nothing was computed: no "Decimals" line.
    EXPECT_EQ(r.out.find("Decimals:"), std::string::npos);
}

// 24 is the largest power: its products (N = 2^22 limbs) are still exact.
const std::string refusal = "The power of 2 must be from 5 to 24.";

const std::string noanswer = "No answer: standard input has ended.";
const std::string notanumber = "The answer is not a whole number.";

INSTANTIATE_TEST_SUITE_P(
    Bigcalc, Failure,
    testing::Values(
        FailureCase{"EmptyInput", "", noanswer, true}, FailureCase{"MenuNotANumber", "pi\n", notanumber, true},
        FailureCase{"MenuWithTrailingText", "1x 10\n", notanumber, true},
        FailureCase{"MenuTooLarge", "99999999999 10\n", notanumber, true},
        FailureCase{"PowerMissing", "1\n", noanswer, true}, FailureCase{"PowerNotANumber", "2 ten\n", notanumber, true},
        FailureCase{"PowerFour", "1 4\n", refusal, true}, FailureCase{"PowerZero", "3 0\n", refusal, true},
        FailureCase{"PowerNegative", "5 -10\n", refusal, true}, FailureCase{"PowerAboveExact", "1 25\n", refusal, true},
        FailureCase{"PowerAboveExactGolden", "3 25\n", refusal, true},
        FailureCase{"PowerHuge", "2 40\n", refusal, true}, FailureCase{"SqrtMissingN", "4\n", noanswer, true},
        FailureCase{"SqrtMissingPower", "4 2\n", noanswer, true},
        // A NUL byte in a word makes it no number, wherever it stands.
        FailureCase{"MenuWithNulByte", std::string("3\0junk 10\n", 10), notanumber, true},
        FailureCase{"MenuNulByteAlone", std::string("\0 10\n", 5), notanumber, true},
        FailureCase{"PowerWithNulByte", std::string("3 10\0\n", 6), notanumber, true},
        FailureCase{"PowerSignThenNulByte", std::string("3 -\0\n", 5), notanumber, true},
        FailureCase{"SqrtNWithNulByte", std::string("4 2\0 10\n", 8), notanumber, true},
        FailureCase{"SqrtZero", "4 0 10\n", "Input n (1 <= n <= 9999): ", false},
        FailureCase{"SqrtTooLarge", "4 10000 10\n", "Input n (1 <= n <= 9999): ", false},
        FailureCase{"SqrtNegative", "4 -4 10\n", "Input n (1 <= n <= 9999): ", false}),
    [](const testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

TEST(Bigcalc, DigitFileThatCannotBeCreated) {
    tb::RunOptions opts;
    opts.dirs = {"bigcalc.dat"};
    tb::RunResult r = bigcalc("3 5", opts);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = tb::lines_of(r.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Calculation finished, output to bigcalc.dat.");
    EXPECT_EQ(lines.back(), "Cannot create bigcalc.dat.");
}

// A digit file cut off by a failed write is reported and removed, so that no
// shorter file that reads like a result is left behind. An earlier file of
// that name is gone as well: opening for writing has already emptied it.
// p = 12 writes 4072 decimals, about 4.1 KB; the limit allows 2 KiB, well
// above the console output.
// The same with SIGXFSZ left to its default, as in a plain shell under
// `ulimit -f`: bigcalc ignores it itself.
TEST(Bigcalc, DigitFileCutOffByAFailedWriteIsRemoved) {
    for (bool ignore : {true, false}) {
        for (bool earlier : {false, true}) {
            tb::RunOptions opts;
            opts.file_size_limit = 2048;
            opts.ignore_sigxfsz = ignore;
            if (earlier) opts.files["bigcalc.dat"] = "earlier digits\n";
            tb::RunResult r = bigcalc("3 12", opts);
            EXPECT_EQ(r.status, 1) << earlier << " " << ignore;
            std::vector<std::string> lines = tb::lines_of(r.out);
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(lines[lines.size() - 3], "Calculation finished, output to bigcalc.dat.");
            EXPECT_EQ(lines.back(), "Cannot write bigcalc.dat.");
            EXPECT_FALSE(r.has("bigcalc.dat")) << earlier << " " << ignore;
        }
    }
}

// "bigcalc.dat" is a symbolic link. A complete file is written through it
// and the link stays; a file cut off by a failed write is removed where the
// link points, and the link is left as it was (dangling).
TEST(Bigcalc, DigitFileThroughASymbolicLink) {
    struct Target {
        std::string path;  // the link's target, relative to the run folder
        std::vector<std::string> dirs;
    };
    int integer = 0;
    std::string decimals;
    splitfixture("goldensection.txt", integer, decimals);
    for (const Target& t : {Target{"target.dat", {}}, Target{"sub/target.dat", {"sub"}}}) {
        tb::RunOptions whole;
        whole.links["bigcalc.dat"] = t.path;
        whole.dirs = t.dirs;
        tb::RunResult r = bigcalc("3 5", whole);
        EXPECT_EQ(r.status, 0) << t.path;
        EXPECT_EQ(r.links.count("bigcalc.dat"), 1u) << t.path;
        EXPECT_EQ(tb::read_file(r.dir + "/" + t.path), digitfile(integer, decimals.substr(0, 12))) << t.path;

        tb::RunOptions cut = whole;
        cut.file_size_limit = 2048;
        cut.files[t.path] = "earlier digits\n";
        r = bigcalc("3 12", cut);
        EXPECT_EQ(r.status, 1) << t.path;
        ASSERT_FALSE(r.out.empty()) << t.path;
        EXPECT_EQ(tb::lines_of(r.out).back(), "Cannot write bigcalc.dat.") << t.path;
        EXPECT_EQ(r.links.count("bigcalc.dat"), 1u) << t.path;
        struct stat st;
        EXPECT_NE(lstat((r.dir + "/" + t.path).c_str(), &st), 0) << t.path << ": the cut target is still there";
    }
}

// Standard output to a file under a file size limit, SIGXFSZ left to its
// default: the head does not fit 128 bytes, so the run fails with one line on
// standard error instead of being killed; the complete digit file of a run
// whose only failure is standard output stays.
TEST(Bigcalc, StandardOutputBeyondAFileSizeLimit) {
    for (bool ignore : {true, false}) {
        for (const char* answers : {"0\n", "3 5\n"}) {
            tb::RunOptions opts;
            opts.file_size_limit = 128;
            opts.ignore_sigxfsz = ignore;
            tb::RunResult r = bigcalc(answers, opts);
            EXPECT_EQ(r.status, 1) << answers << ignore;
            EXPECT_EQ(r.err, "Cannot write standard output.\n") << answers << ignore;
            EXPECT_EQ(r.out.size(), 128u) << answers << ignore;
            EXPECT_EQ(r.has("bigcalc.dat"), answers[0] == '3') << answers << ignore;
        }
    }
}

// Memory that cannot be had is said in one line before anything is timed.
// Option 3 at p = 24 needs seven long numbers of 8 MiB and a work buffer of
// 128 MiB; memory is limited to 96 MiB.
TEST(Bigcalc, NotEnoughMemory) {
    tb::RunOptions opts;
    opts.memory_limit = (uint64_t)96 << 20;
    opts.files["bigcalc.dat"] = "earlier digits\n";
    tb::RunResult r = bigcalc("3 24", opts);
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(tb::lines_of(r.out).back(), "Not enough memory.");
    EXPECT_EQ(r.out.find("Decimals:"), std::string::npos);
    EXPECT_EQ(r.file("bigcalc.dat"), "earlier digits\n");
}

// p = 24, the largest power, gets past the power check: the run prints its
// sizes (N = 2^22 limbs, nprint = trunc(0.995 * 4194302) - 2 = 4173328
// groups, 2N = 8388608 points) and starts to calculate. The whole run takes
// minutes, so it is stopped after a few seconds.
TEST(Bigcalc, LargestPowerIsAccepted) {
    for (const char* answers : {"1 24\n", "3 24\n"}) {
        tb::RunOptions opts;
        opts.timeout_seconds = 3;
        tb::RunResult r = bigcalc(answers, opts);
        EXPECT_NE(r.status, 0) << answers;  // stopped, not finished
        EXPECT_NE(r.status, 1) << answers;  // and not refused
        EXPECT_NE(r.out.find("Decimals:   16693312     FFT:    8388608\n\n\nCalculating ...\n"), std::string::npos)
            << answers << r.out;
        EXPECT_EQ(r.out.find("The power of 2"), std::string::npos) << answers;
    }
}

// The console output is the result: a run whose output cannot be written
// fails with one line on standard error, 0 (quit) included. The answers that
// end without a word still end with status 1 and nothing on standard error.
struct FullCase {
    const char* name;
    const char* answers;
    const char* err;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullStdout : public testing::TestWithParam<FullCase> {};

TEST_P(FullStdout, EndsWithStatusOne) {
    const FullCase& c = GetParam();
    tb::RunOptions opts;
    opts.stdout_path = "/dev/full";
    tb::RunResult r = bigcalc(c.answers, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
}

const char* cannotwrite = "Cannot write standard output.\n";

INSTANTIATE_TEST_SUITE_P(
    Bigcalc, FullStdout,
    testing::Values(FullCase{"Quit", "0\n", cannotwrite}, FullCase{"Borwein5", "1 5\n", cannotwrite},
                    FullCase{"GaussLegendre5", "2 5\n", cannotwrite}, FullCase{"Golden5", "3 5\n", cannotwrite},
                    FullCase{"Sqrt5", "4 2 5\n", cannotwrite}, FullCase{"E5", "5 5\n", cannotwrite},
                    FullCase{"NotOnMenu", "6\n", ""}, FullCase{"SqrtTooLarge", "4 10000 5\n", ""},
                    // A failure text that standard output cannot take goes to
                    // standard error, the text alone.
                    FullCase{"EmptyInput", "", "No answer: standard input has ended.\n"},
                    FullCase{"PowerMissing", "3\n", "No answer: standard input has ended.\n"},
                    FullCase{"MenuNotANumber", "pi\n", "The answer is not a whole number.\n"},
                    FullCase{"PowerNotANumber", "4 2 ten\n", "The answer is not a whole number.\n"},
                    FullCase{"PowerFour", "1 4\n", "The power of 2 must be from 5 to 24.\n"},
                    FullCase{"PowerAboveExact", "5 25\n", "The power of 2 must be from 5 to 24.\n"}),
    [](const testing::TestParamInfo<FullCase>& i) { return std::string(i.param.name); });

// The digit file's failures and memory that cannot be had, with standard
// output on /dev/full: the text goes to standard error.
TEST(Bigcalc, FileAndMemoryFailuresOnFullStandardOutput) {
    struct Case {
        const char* name;
        const char* answers;
        std::vector<std::string> dirs;
        int64_t file_size_limit;
        uint64_t memory_limit;
        const char* err;
    };
    const std::vector<Case> cases = {
        {"cannot create", "3 5", {"bigcalc.dat"}, -1, 0, "Cannot create bigcalc.dat.\n"},
        {"cannot write", "3 12", {}, 2048, 0, "Cannot write bigcalc.dat.\n"},
        {"memory", "3 24", {}, -1, (uint64_t)96 << 20, "Not enough memory.\n"},
    };
    for (const Case& c : cases) {
        tb::RunOptions opts;
        opts.stdout_path = "/dev/full";
        opts.dirs = c.dirs;
        opts.file_size_limit = c.file_size_limit;
        opts.memory_limit = c.memory_limit;
        opts.timeout_seconds = 20;
        tb::RunResult r = bigcalc(c.answers, opts);
        EXPECT_EQ(r.status, 1) << c.name;
        // Under the sanitizers their allocator may warn before the text.
        ASSERT_GE(r.err.size(), std::string(c.err).size()) << c.name;
        EXPECT_EQ(r.err.substr(r.err.size() - std::string(c.err).size()), c.err) << c.name;
#if !defined(TAMBRIX_SANITIZE)
        EXPECT_EQ(r.err, c.err) << c.name;
#endif
        EXPECT_FALSE(r.has("bigcalc.dat")) << c.name;
    }
}

}  // namespace
