// eulf: e in fixed point with 32-bit limbs of base 100000000.
#include "edigits.h"
#include "run.h"

#include <gtest/gtest.h>
#include <cmath>

TEST(Eulf, ConsoleLayout) {
    auto r = tb::run("eulf", {"100"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tb::mask_seconds(r.out, {11}),
              "\n"
              "e = exp(1)\n"
              "==========\n"
              "\n"
              "Fast floating point method, might be numerically unstable.\n"
              "\n"
              "Factorial=      90; Length=     136; Decimals=      96\n"
              "\n"
              "Calculating ...\n"
              "\n"
              "CPU time= #.## s\n"
              "\n"
              "Calculation finished, output to eulf.dat.\n"
              "\n");
}

// Line 7 for n, q = n / 8 and L = trunc(1.005 * q + 0.5) worked out by hand
// with the double nearest 1.005, which lies below it, and the product and
// the 0.5 in the 64-bit mantissa: q = 2100 gives 2110.4999... + 0.5, so
// L = 2110, where the product rounded to a double (2110.5) would give 2111.
// M = L + 5 and the capacity is 8 M digits; the line is checked as written
// out and against the term count worked out with lgamma.
TEST(Eulf, HeaderSizes) {
    struct Case {
        int n, q, l;
        const char* line;
    } cases[] = {
        {100, 12, 12, "Factorial=      90; Length=     136; Decimals=      96"},
        // q = 125, L = 126, M = 131: capacity 1048 digits, log10(468!) = 1048.4.
        {1000, 125, 126, "Factorial=     469; Length=    1048; Decimals=    1000"},
        // q = 2100, L = 2110, M = 2115: capacity 16920 digits.
        {16800, 2100, 2110, "Factorial=    5162; Length=   16922; Decimals=   16800"},
    };
    for (const auto& c : cases) {
        auto r = tb::run("eulf", {std::to_string(c.n)});
        ASSERT_EQ(r.status, 0) << "n = " << c.n;
        EXPECT_EQ(tb::lines_of(r.out).at(6), c.line) << "n = " << c.n;
        auto [t, length] = edigits::terms_for(8 * (c.l + 5));
        char line[100];
        std::snprintf(line, sizeof line, "Factorial=%8d; Length=%8d; Decimals=%8d", t, length, 8 * c.q);
        EXPECT_EQ(std::string(line), c.line) << "n = " << c.n;
    }
}

TEST(Eulf, DigitsAgreeWithBc) {
    for (int n : {72, 96, 1000, 10000, 10001}) {
        auto r = tb::run("eulf", {std::to_string(n)});
        ASSERT_EQ(r.status, 0);
        int q = n / 8;
        std::string digits = edigits::decimals_of(r.file("eulf.dat"), q, 9);
        EXPECT_EQ(digits, edigits::reference().substr(0, 8 * q)) << "n = " << n;
    }
}

TEST(Eulf, NoDecimalsGivesTheIntegerLineAlone) {
    for (int n : {0, 7, -1, -47}) {
        auto r = tb::run("eulf", {std::to_string(n)});
        EXPECT_EQ(r.status, 0) << n;
        EXPECT_EQ(r.file("eulf.dat"), "2.\n") << n;
    }
}

TEST(Eulf, Failures) {
    auto usage = tb::run("eulf", {});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "Usage: " + tb::program("eulf") + " ni\n");

    // So few decimals that the arrays would have no integer limb.
    for (const char* n : {"-48", "-56", "-100000"}) {
        auto small = tb::run("eulf", {n});
        EXPECT_EQ(small.status, 1) << n;
        EXPECT_EQ(tb::lines_of(small.out).size(), 1u) << n;
        EXPECT_FALSE(small.has("eulf.dat")) << n;
    }
}

// So many decimals that the digit capacity would not fit 32 bits: refused at
// once. The run is bounded, so that a missing bound shows as no refusal
// within seconds (or as a refusal of memory, or a cut file) rather than as
// gigabytes of arrays, a series over them and a digit file of 2 GB.
TEST(Eulf, TooManyDecimalsRefusedAtOnce) {
    // 2136799608 is the smallest refused: q = 267099951 gives L = 268435451
    // and M = 268435456, one above INT32_MAX / 8.
    for (const char* n : {"2147483647", "2136799608"}) {
        tb::RunOptions opts;
        opts.timeout_seconds = 5;
        opts.cpu_seconds = 5;
        opts.memory_limit = (uint64_t)256 << 20;
        opts.file_size_limit = 1 << 20;
        auto huge = tb::run("eulf", {n}, opts);
        EXPECT_EQ(huge.status, 1) << n;
        EXPECT_EQ(huge.out, std::string("Number of decimals too large: ") + n + "\n");
        EXPECT_FALSE(huge.has("eulf.dat")) << n;
    }
}

TEST(Eulf, DigitFileThatCannotBeCreated) { edigits::expect_uncreatable_file_reported("eulf"); }

TEST(Eulf, DigitFileCutOffByAFailedWriteIsRemoved) { edigits::expect_cut_off_file_removed("eulf"); }

TEST(Eulf, FullStandardOutputFails) { edigits::expect_full_stdout_fails("eulf"); }

// Memory that cannot be had is said in one line before anything is printed:
// a billion decimals need two arrays of about 500 MB; the address space is
// limited to 256 MiB.
TEST(Eulf, NotEnoughMemory) {
    tb::RunOptions opts;
    opts.memory_limit = (uint64_t)256 << 20;
    auto r = tb::run("eulf", {"1000000000"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not enough memory.\n");
    EXPECT_FALSE(r.has("eulf.dat"));
}

TEST(Eulf, DigitFileThroughASymbolicLink) { edigits::expect_links_followed("eulf"); }

TEST(Eulf, StandardOutputBeyondAFileSizeLimit) { edigits::expect_stdout_limit_reported("eulf"); }

TEST(Eulf, ArgumentMustReadWhollyAsAnInteger) { edigits::expect_argument_words("eulf", 8); }

// Every failure, its text on standard output or, when standard output cannot
// take it, on standard error.
TEST(Eulf, FailureTexts) {
    const std::vector<edigits::FailCase> cases = {
        {"usage", {}, "Usage: " + tb::program("eulf") + " ni\n", false, {}, -1, 0},
        {"not a number", {"ten"}, "Parameter ni is not a 32-bit integer: ten\n", false, {}, -1, 0},
        {"too small", {"-56"}, "Number of decimals too small: -56\n", false, {}, -1, 0},
        {"too large",
         {"2147483647"},
         "Number of decimals too large: 2147483647\n",
         false,
         {},
         1 << 20,
         (uint64_t)256 << 20},
        {"memory", {"1000000000"}, "Not enough memory.\n", false, {}, 1 << 20, (uint64_t)256 << 20},
        {"cannot create", {"100"}, "Cannot create eulf.dat.\n", true, {"eulf.dat"}, -1, 0},
        {"cannot write", {"10000"}, "Cannot write eulf.dat.\n", true, {}, 4096, 0},
    };
    for (const auto& c : cases) edigits::expect_failure_text("eulf", c);
}
