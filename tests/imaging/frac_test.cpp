// frac: escape counts, their 16-bit storage, the flop model, the console
// layout and the output image, checked against counts worked out here.
#include "imaging/frac.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

tb::RunResult runfrac(const std::string& params) {
    tb::RunOptions o;
    o.stdin_text = params + "\n";
    return tb::run("frac", {"out.sss"}, o);
}

// The pixels of a short image whose header must be xsize x ysize.
std::vector<int16_t> pixelsof(const std::string& file, int32_t xsize, int32_t ysize) {
    EXPECT_EQ(tb::get_i32(file, 0), xsize);
    EXPECT_EQ(tb::get_i32(file, 4), ysize);
    EXPECT_EQ(file.size(), 8 + 2 * (size_t)xsize * ysize);
    std::vector<int16_t> p;
    for (size_t off = 8; off + 1 < file.size(); off += 2) p.push_back(tb::get_i16(file, off));
    return p;
}

// Reference count: the magnitude of each new iterate is tested at the top of
// the loop, and the loop simply stops after the limit.
template <class T>
int32_t refcount(T a, T b, int32_t itmax) {
    T x = 0, y = 0;
    int32_t n = 0;
    while (n < itmax) {
        T x2 = x * x - y * y + a;
        y = 2 * x * y + b;
        x = x2;
        n++;
        if (n < itmax && x * x + y * y > 4) break;
        if (std::isnan(x * x + y * y)) break;
    }
    return n;
}

struct IterCase {
    const char* name;
    long double a, b;
    int32_t itmax, count;
};

const IterCase itercases[] = {
    {"limit 0 iterates nothing", 0, 0, 0, 0},
    {"negative limit iterates nothing", 3, 3, -7, 0},
    {"limit 1 counts 1 inside", 0, 0, 1, 1},
    {"limit 1 counts 1 far outside", 100, -50, 1, 1},
    {"origin never escapes", 0, 0, 1000, 1000},
    {"-2 stays on the circle", -2, 0, 500, 500},
    {"just above |c|^2 = 4 escapes at once", 2.0000001L, 0, 50, 1},
    {"just above on the imaginary axis", 0, -2.0000001L, 50, 1},
    {"2 + 0i: exactly 4, then 36", 2, 0, 50, 2},
    {"2 + 0i with limit 2", 2, 0, 2, 2},
    {"1 + 0i: 1, 2, 5", 1, 0, 50, 3},
    {"i: a cycle of period 2", 0, 1, 300, 300},
    {"not a number ends at once", NAN, 0, 50, 1},
};

TEST(FracIter, Counts) {
    for (const auto& c : itercases) EXPECT_EQ(iter(c.a, c.b, c.itmax), c.count) << c.name;
}

TEST(FracIter, StoredAsLow16Bits) {
    const int32_t counts[] = {0, 1, 32767, 32768, 40000, 65535, 65536, 65537};
    const int16_t stored[] = {0, 1, 32767, -32768, -25536, -1, 0, 1};
    for (int k = 0; k < 8; k++) EXPECT_EQ(low16(counts[k]), stored[k]) << counts[k];
}

// One pixel with count n: 10 n + 7; a grid with limit 0: 7 per pixel.
TEST(FracGrid, FlopModel) {
    struct {
        double ar, br;
        int32_t itmax, xsize, ysize;
        double flops;
    } cases[] = {
        {0, 0, 5, 1, 1, 57},  // count 5
        {3, 0, 5, 1, 1, 17},  // count 1
        {2, 0, 9, 1, 1, 27},  // count 2
        {0, 0, 123456, 1, 1, 1234567}, {0, 0, 0, 3, 2, 42}, {-1, -1, 100, 0, 5, 0},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> block(6 * 6);
        std::vector<int16_t*> rows;
        for (int j = 0; j < 6; j++) rows.push_back(block.data() + 6 * j);
        EXPECT_EQ(fracgrid(rows.data(), c.ar, 0.5, c.br, 0.5, c.itmax, c.xsize, c.ysize), c.flops)
            << c.ar << " " << c.itmax << " " << c.xsize << "x" << c.ysize;
    }
}

TEST(Frac, UsageHasTwoLines) {
    tb::RunResult r = tb::run("frac", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Usage: " + tb::program("frac") +
                         " image.sss <parameterlist\nParameters: ar war br wbr itmaxi xsizei ysizei\n");
    EXPECT_TRUE(r.files.empty());
}

TEST(Frac, LayoutAndFileSize) {
    tb::RunResult r = runfrac("-2 2.5 -1.25 2.5 5000 40 30");
    ASSERT_EQ(r.status, 0) << r.out;
    // A run shorter than the clock's step would divide by 0 seconds.
    std::string out = r.out;
    const std::string inf = "Flops:          inf";
    if (out.find(inf) != std::string::npos) out.replace(out.find(inf), inf.size(), "Flops: 1.00");
    EXPECT_EQ(tb::mask_seconds(out), tb::read_file(tb::data_path("frac/layout.txt")));
    // Masking shrinks the blanks; the time line is "Time:  " and a 12-wide field.
    std::vector<std::string> l = tb::lines_of(r.out);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[1].substr(0, 8), "Time:   ");
    EXPECT_EQ(l[1].size(), 19u);
    ASSERT_TRUE(r.has("out.sss"));
    const std::string& f = r.file("out.sss");
    EXPECT_EQ(f.substr(0, 8), std::string("\x28\0\0\0\x1e\0\0\0", 8));
    EXPECT_EQ(f.size(), 8u + 2 * 40 * 30);
}

// Whole runs whose every pixel is known.
struct GridCase {
    const char* name;
    const char* params;
    int32_t xsize, ysize;
    int16_t pixel;  // every pixel of the image
};

const GridCase gridcases[] = {
    {"itmaxi 0 gives 0 everywhere", "-2 2.5 -1.25 2.5 0 4 3", 4, 3, 0},
    {"itmaxi 1 gives 1 everywhere", "-2 2.5 -1.25 2.5 1 4 3", 4, 3, 1},
    {"40000 on the origin stored as -25536", "0 1 0 1 40000 1 1", 1, 1, -25536},
    {"65536 on the origin stored as 0", "0 1 0 1 65536 1 1", 1, 1, 0},
    {"the point 2 counts 2", "2 1 0 1 10 1 1", 1, 1, 2},
    {"no column: header alone", "0 1 0 1 10 0 5", 0, 5, 0},
    {"no row: header alone", "0 1 0 1 10 5 0", 5, 0, 0},
};

TEST(Frac, WholeGrids) {
    for (const auto& c : gridcases) {
        tb::RunResult r = runfrac(c.params);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.out;
        std::vector<int16_t> p = pixelsof(r.file("out.sss"), c.xsize, c.ysize);
        EXPECT_EQ(p, std::vector<int16_t>(p.size(), c.pixel)) << c.name;
    }
}

// A grid across the border of the set against counts computed here. The grid
// holds points whose counts change when the iterates, or the points
// themselves, are rounded to doubles, so it shows the precision as well.
TEST(Frac, GridMatchesIndependentCounts) {
    const double ar = -2, war = 2.5, br = -1.25, wbr = 2.5;
    const int32_t itmax = 1000, xs = 48, ys = 36;
    tb::RunResult r = runfrac("-2 2.5 -1.25 2.5 1000 48 36");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int16_t> p = pixelsof(r.file("out.sss"), xs, ys);
    ASSERT_EQ(p.size(), (size_t)xs * ys);

    const double dx = (double)((long double)war / xs), dy = (double)((long double)wbr / ys);
    int doublediffers = 0, pointdiffers = 0;
    for (int j = 0; j < ys; j++)
        for (int i = 0; i < xs; i++) {
            long double a = (long double)i * dx + ar, b = (long double)j * dy + br;
            int32_t want = refcount<long double>(a, b, itmax);
            EXPECT_EQ(p[j * xs + i], want) << "pixel " << i << "," << j;
            doublediffers += refcount<double>((double)a, (double)b, itmax) != want;
            pointdiffers += refcount<long double>((double)a, (double)b, itmax) != want;
        }
    EXPECT_GT(doublediffers, 0);
    EXPECT_GT(pointdiffers, 0);
}

struct FailCase {
    const char* name;
    std::string params;
    std::string line;  // the one line printed
};

// A word of standard input read with its NUL bytes.
std::string withnul(const char* before, const char* after) { return before + std::string(1, '\0') + after; }

const FailCase failcases[] = {
    {"empty input", "", "Standard input ends before ar; expected: ar war br wbr itmaxi xsizei ysizei\n"},
    {"three values", "1 2 3", "Standard input ends before wbr; expected: ar war br wbr itmaxi xsizei ysizei\n"},
    {"six values", "-2 2.5 -1.25 2.5 100 4",
     "Standard input ends before ysizei; expected: ar war br wbr itmaxi xsizei ysizei\n"},
    {"a word for ar", "abc 2.5 -1.25 2.5 100 4 3", "Parameter ar is not a number: abc\n"},
    {"a number glued to a word", "-2 2.5x -1.25 2.5 100 4 3", "Parameter war is not a number: 2.5x\n"},
    {"a real for itmaxi", "-2 2.5 -1.25 2.5 1.5 4 3", "Parameter itmaxi is not a 32-bit integer: 1.5\n"},
    {"a real for ysizei", "-2 2.5 -1.25 2.5 100 4 3.0", "Parameter ysizei is not a 32-bit integer: 3.0\n"},
    {"xsizei beyond 32 bits", "-2 2.5 -1.25 2.5 100 4294967296 3",
     "Parameter xsizei is not a 32-bit integer: 4294967296\n"},
    {"a grid too large", "-2 2.5 -1.25 2.5 100 100000 100000", "Image size 100000 x 100000 is too large.\n"},
    // strtod and strtol stop at a NUL byte as at the end of the word; the
    // word still holds more, so it is not a number. The NUL is shown as \0.
    {"a NUL inside ar", withnul("-2", "zz 2.5 -1.25 2.5 100 4 3"), "Parameter ar is not a number: -2\\0zz\n"},
    {"a NUL ending wbr", withnul("-2 2.5 -1.25 2.5", " 100 4 3"), "Parameter wbr is not a number: 2.5\\0\n"},
    {"a NUL inside itmaxi", withnul("-2 2.5 -1.25 2.5 10", "0 4 3"),
     "Parameter itmaxi is not a 32-bit integer: 10\\00\n"},
    {"a long word is shown by its first 40 bytes", std::string(50, 'x') + " 2.5 -1.25 2.5 100 4 3",
     "Parameter ar is not a number: " + std::string(40, 'x') + "\n"},
    {"a NUL alone for ysizei", withnul("-2 2.5 -1.25 2.5 100 4 ", ""),
     "Parameter ysizei is not a 32-bit integer: \\0\n"},
};

TEST(Frac, BadInputGivesOneLineAndStatus1) {
    for (const auto& c : failcases) {
        tb::RunResult r = runfrac(c.params);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, c.line) << c.name;
        EXPECT_TRUE(r.files.empty()) << c.name;
    }
}

TEST(Frac, OutputThatCannotBeCreated) {
    tb::RunOptions o;
    o.stdin_text = "-2 2.5 -1.25 2.5 10 4 3\n";
    o.dirs = {"out.sss"};
    tb::RunResult r = tb::run("frac", {"out.sss"}, o);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> l = tb::lines_of(r.out);
    ASSERT_EQ(l.size(), 5u) << r.out;
    EXPECT_EQ(l[4], "Cannot create out.sss.");
}

TEST(Frac, NotEnoughMemory) {
    // 100000 x 10000 pixels need 2 GB.
    tb::RunOptions o;
    o.stdin_text = "-2 2.5 -1.25 2.5 10 100000 10000\n";
    o.cpu_seconds = 10;
    o.memory_limit = uint64_t(256) << 20;
    tb::RunResult r = tb::run("frac", {"out.sss"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not enough memory.\n");
    EXPECT_TRUE(r.files.empty());
}

// The image is 8 + 2 * 40 * 30 = 2408 bytes; a write beyond 1000 fails, and
// the cut file is removed.
TEST(Frac, FailedWriteRemovesTheOutput) {
    tb::RunOptions o;
    o.stdin_text = "-2 2.5 -1.25 2.5 10 40 30\n";
    o.file_size_limit = 1000;
    tb::RunResult r = tb::run("frac", {"out.sss"}, o);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> l = tb::lines_of(r.out);
    ASSERT_EQ(l.size(), 5u) << r.out;
    EXPECT_EQ(l[4], "Cannot write out.sss.");
    EXPECT_TRUE(r.files.empty());
}

// The image is 8 + 2 * 40 * 30 = 2408 bytes and a write beyond 1000 fails:
// through a symbolic link the cut file it names is removed and the link is
// left; with the file size signal at its default, as in a plain shell, the
// failed write is still reported rather than ending the run by the signal.
TEST(Frac, FailedWriteCases) {
    struct {
        const char* name;
        bool link, ignore;
    } cases[] = {
        {"through a link", true, true},
        {"signal at its default", false, false},
        {"through a link, signal at its default", true, false},
    };
    for (const auto& c : cases) {
        tb::RunOptions o;
        o.stdin_text = "-2 2.5 -1.25 2.5 10 40 30\n";
        o.file_size_limit = 1000;
        o.ignore_sigxfsz = c.ignore;
        if (c.link) o.links = {{"out.sss", "real.sss"}};
        tb::RunResult r = tb::run("frac", {"out.sss"}, o);
        EXPECT_EQ(r.status, 1) << c.name;
        std::vector<std::string> l = tb::lines_of(r.out);
        ASSERT_EQ(l.size(), 5u) << c.name << ": " << r.out;
        EXPECT_EQ(l[4], "Cannot write out.sss.") << c.name;
        EXPECT_TRUE(r.files.empty()) << c.name;
        EXPECT_EQ(r.links, c.link ? std::set<std::string>{"out.sss"} : std::set<std::string>{}) << c.name;
    }
}

// A failure text that standard output cannot take goes to standard error.
TEST(Frac, FailureTextOnAFullStandardOutput) {
    struct {
        const char* name;
        std::vector<std::string> args;
        const char* params;
        std::string err;
    } cases[] = {
        {"usage",
         {},
         "",
         "Usage: " + tb::program("frac") +
             " image.sss <parameterlist\nParameters: ar war br wbr itmaxi xsizei ysizei\n"},
        {"a word for ar", {"out.sss"}, "abc 2.5 -1.25 2.5 100 4 3", "Parameter ar is not a number: abc\n"},
        {"input ends",
         {"out.sss"},
         "1 2",
         "Standard input ends before br; expected: ar war br wbr itmaxi xsizei ysizei\n"},
        {"a grid too large",
         {"out.sss"},
         "-2 2.5 -1.25 2.5 100 100000 100000",
         "Image size 100000 x 100000 is too large.\n"},
    };
    for (const auto& c : cases) {
        tb::RunOptions o;
        o.stdin_text = c.params;
        o.stdout_path = "/dev/full";
        tb::RunResult r = tb::run("frac", c.args, o);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_TRUE(r.files.empty()) << c.name;
    }
}

// The time and flop lines are the run's result: a run that cannot print them
// fails, although its image is written.
TEST(Frac, StandardOutputThatCannotBeWritten) {
    tb::RunOptions o;
    o.stdin_text = "-2 2.5 -1.25 2.5 10 4 3\n";
    o.stdout_path = "/dev/full";
    tb::RunResult r = tb::run("frac", {"out.sss"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write standard output.\n");
}

}  // namespace
