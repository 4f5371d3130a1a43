// Checks of the shared test helpers themselves.
#include "run.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(MaskSeconds, TwoDecimalNumbersBecomeOneMark) {
    EXPECT_EQ(tb::mask_seconds("CPU time= 12.34\n"), "CPU time= #.##\n");
    EXPECT_EQ(tb::mask_seconds("CPU time=0.00\n"), "CPU time=#.##\n");
    // Only the spaces directly before a masked number collapse, so the gaps around 8 and 92 stay.
    // 0.05 and 120.05 fill the same right-aligned field with different padding, yet both rows must
    // give identical text.
    EXPECT_EQ(tb::mask_seconds("     8        92       0.05\n"), "     8        92 #.##\n");
    EXPECT_EQ(tb::mask_seconds("     8        92     120.05\n"), "     8        92 #.##\n");
}

TEST(MaskSeconds, LeavesOtherNumbersAlone) {
    // Exactly two decimals count: 1.234 must not be masked through its prefix 1.23, and 2.5 has
    // too few.
    EXPECT_EQ(tb::mask_seconds("n= 1000 x=1.234 y=2.5\n"), "n= 1000 x=1.234 y=2.5\n");
    // Digits that directly follow a letter do not start a number.
    EXPECT_EQ(tb::mask_seconds("a1.25\n"), "a1.25\n");
}

TEST(MaskSeconds, OnlyTheChosenLines) {
    EXPECT_EQ(tb::mask_seconds("t 1.00\nt 2.00\nt 3.00", {2, 3}), "t 1.00\nt #.##\nt #.##");
}

TEST(LinesOf, FinalLineFeedGivesNoEmptyLine) {
    // An empty line in the middle is kept; only the final line feed adds nothing.
    EXPECT_EQ(tb::lines_of("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(tb::lines_of("a\nb"), (std::vector<std::string>{"a", "b"}));
}

TEST(Images, HeaderAndPixelsLittleEndian) {
    std::string f = tb::float_image(1, 1, {1.0f});
    // The explicit length 12 is needed because the literal holds zero bytes, at which a plain C
    // string would end. 1.0f is 0x3f800000, stored as 00 00 80 3f.
    EXPECT_EQ(f, std::string("\x01\0\0\0\x01\0\0\0\0\0\x80\x3f", 12));
    std::string s = tb::short_image(2, 1, {-2, 3});
    // -2 is 0xfffe in 16 bits, so its low byte fe comes first.
    EXPECT_EQ(s, std::string("\x02\0\0\0\x01\0\0\0\xfe\xff\x03\0", 12));
    // Offset 8 is the first pixel, just past the two 4-byte sizes.
    EXPECT_EQ(tb::get_i16(s, 8), -2);
    EXPECT_EQ(tb::get_f32(f, 8), 1.0f);
}

TEST(MaskSeconds, NumbersAtTheEdges) {
    EXPECT_EQ(tb::mask_seconds("1.25"), "#.##");
    // A minus sign is masked along with its number.
    EXPECT_EQ(tb::mask_seconds("x= -0.50 s"), "x= #.## s");
    EXPECT_EQ(tb::mask_seconds("1.2\n"), "1.2\n");
}

// The runner's own failures are exceptions with a reason, never a status that
// could pass for the program's.
TEST(Run, RunnerFailuresThrowWithTheReason) {
    struct Case {
        const char* what;
        std::string program;
        tb::RunOptions opts;
        const char* reason;
    };
    tb::RunOptions nested_dir, nested_file, bad_stdout;
    nested_dir.dirs = {"missing/sub"};
    nested_file.files = {{"missing/f", "x"}};
    bad_stdout.stdout_path = "/nonexistent-folder/out";
    const Case cases[] = {
        {"no such program", "no-such-program", {}, "exec"},
        {"a folder inside a missing one", "sieve2", nested_dir, "cannot make"},
        {"a file inside a missing folder", "sieve2", nested_file, "cannot create"},
        {"standard output that cannot be opened", "sieve2", bad_stdout, "open standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            tb::run(c.program, {"10"}, c.opts);
            // Reached only if run returns normally. The failure is non-fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(Run, MakesLinksAndReportsThem) {
    tb::RunOptions o;
    o.files = {{"target", "abc"}};
    o.links = {{"to-target", "target"}, {"dangling", "nowhere"}};
    tb::RunResult r = tb::run("sieve2", {"10"}, o);
    EXPECT_EQ(r.status, 0);
    // A dangling link is listed here although it has no entry in files.
    EXPECT_EQ(r.links, (std::set<std::string>{"dangling", "to-target"}));
    EXPECT_EQ(r.file("to-target"), "abc");  // a link to a regular file is read through
    EXPECT_FALSE(r.has("dangling"));
}
