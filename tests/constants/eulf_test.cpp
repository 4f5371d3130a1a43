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

TEST(Eulf, HeaderForAThousand) {
    // q = 125, L = 126, M = 131: capacity 1048 digits, log10(468!) = 1048.4.
    auto r = tb::run("eulf", {"1000"});
    EXPECT_EQ(tb::lines_of(r.out).at(6), "Factorial=     469; Length=    1048; Decimals=    1000");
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

    // So many decimals that the digit capacity would not fit 32 bits.
    auto huge = tb::run("eulf", {"2147483647"});
    EXPECT_EQ(huge.status, 1);
    EXPECT_EQ(huge.out, "Number of decimals too large: 2147483647\n");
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
