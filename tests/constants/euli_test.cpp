// euli: e in fixed point with 16-bit limbs of base 10000.
#include "edigits.h"
#include "run.h"

#include <gtest/gtest.h>
#include <cmath>

using edigits::terms_for;

TEST(Euli, ConsoleLayout) {
    auto r = tb::run("euli", {"100"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tb::mask_seconds(r.out, {11}),
              "\n"
              "e = exp(1)\n"
              "==========\n"
              "\n"
              "Integer method, numerically stable.\n"
              "\n"
              "Factorial=      92; Length=     140; Decimals=     100\n"
              "\n"
              "Calculating ...\n"
              "\n"
              "CPU time= #.## s\n"
              "\n"
              "Calculation finished, output to euli.dat.\n"
              "\n");
}

TEST(Euli, HeaderSizes) {
    // n, q, L as worked out by hand (1.005 * q + 0.5 with the double nearest
    // 1.005, which lies below it: q = 100 gives 100, q = 2100 gives 2110).
    struct Case {
        int n, q, l;
    } cases[] = {{100, 25, 25}, {400, 100, 100}, {1000, 250, 251}, {8400, 2100, 2110}};
    for (const auto& c : cases) {
        auto r = tb::run("euli", {std::to_string(c.n)});
        ASSERT_EQ(r.status, 0);
        auto [t, length] = terms_for(4 * (c.l + 10));
        char line[100];
        std::snprintf(line, sizeof line, "Factorial=%8d; Length=%8d; Decimals=%8d", t, length, 4 * c.q);
        EXPECT_EQ(tb::lines_of(r.out).at(6), line) << "n = " << c.n;
    }
    // The values listed by hand for n = 400 and n = 1000.
    EXPECT_EQ(terms_for(440), std::make_pair(229, 440));
    EXPECT_EQ(terms_for(1044), std::make_pair(468, 1045));
}

TEST(Euli, DigitsAgreeWithBc) {
    for (int n : {72, 100, 1000, 10000}) {
        auto r = tb::run("euli", {std::to_string(n)});
        ASSERT_EQ(r.status, 0);
        std::string digits = edigits::decimals_of(r.file("euli.dat"), n / 4, 18);
        EXPECT_EQ(digits, edigits::reference().substr(0, n)) << "n = " << n;
    }
}

TEST(Euli, NoDecimalsGivesTheIntegerLineAlone) {
    for (int n : {0, 1, 2, 3, -1, -40}) {
        auto r = tb::run("euli", {std::to_string(n)});
        EXPECT_EQ(r.status, 0) << n;
        EXPECT_EQ(r.file("euli.dat"), "2.\n") << n;
    }
    // q = -10, L = -9, M = 1: one integer limb and a capacity of 4 digits.
    auto r = tb::run("euli", {"-40"});
    EXPECT_EQ(tb::lines_of(r.out).at(6), "Factorial=       9; Length=       4; Decimals=     -40");
}

TEST(Euli, Failures) {
    auto usage = tb::run("euli", {});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "Usage: " + tb::program("euli") + " ni\n");

    auto big = tb::run("euli", {"1000001"});
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.out, "\nThis program probably gives wrong result if n > 10^6 !!!\n\n");
    EXPECT_FALSE(big.has("euli.dat"));

    // So few decimals that the arrays would have no integer limb.
    for (const char* n : {"-44", "-48", "-100000"}) {
        auto small = tb::run("euli", {n});
        EXPECT_EQ(small.status, 1) << n;
        EXPECT_EQ(tb::lines_of(small.out).size(), 1u) << n;
        EXPECT_FALSE(small.has("euli.dat")) << n;
    }
}

// Decimals 90413 to 90416 of e are 9999, a group of four nines on a group
// boundary: at n = 90416 it is the last group of the file. A limb whose sum
// ends at 9999 must stay 9999, not become a carry and a limb of -1. The
// whole file is compared with GMP's decimals, which agree with bc's where
// those reach.
TEST(Euli, LimbOfNinesKept) {
    const int n = 90416;
    const std::string want = edigits::gmp_decimals(n);
    ASSERT_EQ(want.substr(n - 4), "9999");
    ASSERT_EQ(want.substr(0, 10001), edigits::reference().substr(0, 10001));
    auto r = tb::run("euli", {std::to_string(n)});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(edigits::decimals_of(r.file("euli.dat"), n / 4, 18), want);
}

TEST(Euli, DigitFileThatCannotBeCreated) { edigits::expect_uncreatable_file_reported("euli"); }

TEST(Euli, DigitFileCutOffByAFailedWriteIsRemoved) { edigits::expect_cut_off_file_removed("euli"); }

TEST(Euli, FullStandardOutputFails) { edigits::expect_full_stdout_fails("euli"); }

TEST(Euli, DigitFileThroughASymbolicLink) { edigits::expect_links_followed("euli"); }

TEST(Euli, StandardOutputBeyondAFileSizeLimit) { edigits::expect_stdout_limit_reported("euli"); }

TEST(Euli, ArgumentMustReadWhollyAsAnInteger) { edigits::expect_argument_words("euli", 4); }

// Every failure, its text on standard output or, when standard output cannot
// take it, on standard error.
TEST(Euli, FailureTexts) {
    const std::vector<edigits::FailCase> cases = {
        {"usage", {}, "Usage: " + tb::program("euli") + " ni\n", false, {}, -1, 0},
        {"not a number", {"ten"}, "Parameter ni is not a 32-bit integer: ten\n", false, {}, -1, 0},
        {"above a million",
         {"1000001"},
         "\nThis program probably gives wrong result if n > 10^6 !!!\n\n",
         false,
         {},
         -1,
         0},
        {"too small", {"-48"}, "Number of decimals too small: -48\n", false, {}, -1, 0},
        {"cannot create", {"100"}, "Cannot create euli.dat.\n", true, {"euli.dat"}, -1, 0},
        {"cannot write", {"10000"}, "Cannot write euli.dat.\n", true, {}, 4096, 0},
    };
    for (const auto& c : cases) edigits::expect_failure_text("euli", c);
}
