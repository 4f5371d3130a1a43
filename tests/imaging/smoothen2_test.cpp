// smoothen2: the cut windows and their medians, the threshold, the sort on
// windows built to exhaust its stacks, the header and the refusals, against
// a median filter written here with std::sort.
#include "imaging/smoothen2.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

struct Image {
    int32_t xsize, ysize;
    std::vector<int16_t> p;
};

// The reference: window cut at the borders, sorted with std::sort, the
// (n + 1) / 2-th smallest value, replacing the pixel when it differs by more
// than limi.
Image reference(const Image& in, int32_t order, int32_t limi) {
    Image out = in;
    int32_t h = (order - 1) / 2;
    for (int32_t y = 0; y < in.ysize; y++)
        for (int32_t x = 0; x < in.xsize; x++) {
            std::vector<int32_t> w;
            for (int32_t yy = std::max(0, y - h); yy <= std::min(in.ysize - 1, y + h); yy++)
                for (int32_t xx = std::max(0, x - h); xx <= std::min(in.xsize - 1, x + h); xx++)
                    w.push_back(in.p[yy * in.xsize + xx]);
            std::sort(w.begin(), w.end());
            int32_t median = w[(w.size() + 1) / 2 - 1];
            int32_t v = in.p[y * in.xsize + x];
            out.p[y * in.xsize + x] = (int16_t)(std::abs(v - median) > limi ? median : v);
        }
    return out;
}

// Pixels over the whole 16-bit range from a fixed linear congruential sequence.
Image noise(int32_t xsize, int32_t ysize) {
    Image im{xsize, ysize, {}};
    uint32_t s = 12345;
    for (int32_t k = 0; k < xsize * ysize; k++) {
        s = s * 1103515245u + 12345u;
        im.p.push_back((int16_t)(s >> 16));
    }
    return im;
}

// Values that make the sort keep as many parts pending as it can: at every
// split of the part it goes on with, that part's last value is its largest
// and its middle value (the pivot) the second largest, so the split pushes
// exactly those two and goes on with all the others. Made by running the
// sort's steps on positions whose values are fixed only when a split needs
// them, each below every value fixed before, which is what the unfixed values
// were taken to be. Returns a[1..n]; depth is the most parts pending at once.
std::vector<int32_t> stackkiller(int32_t n, int& depth) {
    const int32_t unset = INT32_MIN;
    std::vector<int32_t> lab(n + 1), val(n + 1, unset);
    for (int32_t k = 0; k <= n; k++) lab[k] = k;
    int32_t next = 30000;
    auto v = [&](int32_t pos) { return val[lab[pos]]; };
    std::vector<int32_t> lo(n + 2), hi(n + 2);
    int top = 1;
    lo[1] = 1;
    hi[1] = n;
    depth = 1;
    while (top > 0) {
        int32_t l = lo[top], r = hi[top];
        top--;
        for (;;) {
            int32_t mid = (l + r) / 2;
            bool fresh = true;
            for (int32_t k = l; k <= r; k++) fresh = fresh && v(k) == unset;
            if (fresh && r - l >= 2) val[lab[r]] = next--;
            if (v(mid) == unset) val[lab[mid]] = next--;
            int32_t pivot = v(mid), i = l, j = r;
            do {
                while (v(i) < pivot) i++;
                while (pivot < v(j)) j--;
                if (i <= j) std::swap(lab[i++], lab[j--]);
            } while (i <= j);
            if (i < r) {
                top++;
                lo[top] = i;
                hi[top] = r;
                depth = std::max(depth, top);
            }
            if (l >= j) break;
            r = j;
        }
    }
    for (int32_t k = 1; k <= n; k++)
        if (val[k] == unset) val[k] = next--;
    val[0] = 0;
    return val;
}

// Stack room trunc(log(orderi^2) / log 2) + 11, worked out with bc from the
// logarithms rounded to doubles: for orders 8, 64 and 4096 their quotient lies
// just below 6, 12 and 24 (5.99999999999999968 for order 8) and keeps that
// fraction in the 64-bit mantissa; for 32 it lies just above 10.
TEST(Qqsort, StackRoom) {
    struct {
        int32_t orderi, room;
    } cases[] = {{1, 11}, {2, 13},  {3, 14},  {4, 15},  {6, 16},  {7, 16},   {8, 16},
                 {9, 17}, {15, 18}, {16, 19}, {32, 21}, {64, 22}, {4096, 34}};
    for (const auto& c : cases) EXPECT_EQ(stackroom(c.orderi), c.room) << "order " << c.orderi;
}

TEST(Qqsort, SortsWhenItsStacksRunOut) {
    // Window sizes of orders 7, 9 and 15 with the stack room each order gets.
    struct {
        int32_t n, room;
    } cases[] = {{49, 16}, {81, 17}, {225, 18}, {49, 1}};
    const int32_t guard = 777777, nguard = 8;
    for (const auto& c : cases) {
        int depth = 0;
        std::vector<int32_t> a = stackkiller(c.n, depth);
        ASSERT_GT(depth, c.room) << c.n;
        std::vector<int32_t> want(a.begin() + 1, a.end());
        std::sort(want.begin(), want.end());
        std::vector<int32_t> upper(c.room + 1 + nguard, guard), lower = upper;
        qqsort(a.data(), upper.data(), lower.data(), c.n, c.room);
        EXPECT_EQ(std::vector<int32_t>(a.begin() + 1, a.end()), want) << c.n;
        for (int32_t k = c.room + 1; k < c.room + 1 + nguard; k++) {
            EXPECT_EQ(upper[k], guard) << c.n;
            EXPECT_EQ(lower[k], guard) << c.n;
        }
    }
}

TEST(Qqsort, SortsWithRoomForOnePart) {
    uint32_t s = 99;
    for (int32_t n = 1; n <= 120; n++) {
        std::vector<int32_t> a(n + 1);
        for (int32_t k = 1; k <= n; k++) {
            s = s * 1103515245u + 12345u;
            a[k] = (int32_t)(s >> 20) % 50 - 25;  // many equal values
        }
        std::vector<int32_t> want(a.begin() + 1, a.end());
        std::sort(want.begin(), want.end());
        int32_t upper[2], lower[2];
        qqsort(a.data(), upper, lower, n, 1);
        EXPECT_EQ(std::vector<int32_t>(a.begin() + 1, a.end()), want) << n;
    }
}

tb::RunResult runsmooth(const std::string& in, int32_t order, int32_t limi) {
    tb::RunOptions o;
    o.files["in.sss"] = in;
    return tb::run("smoothen2", {"in.sss", "out.sss", std::to_string(order), std::to_string(limi)}, o);
}

// Runs smoothen2 on im and returns its image, checking the layout and that
// the header is the input's.
Image filtered(const Image& im, int32_t order, int32_t limi) {
    tb::RunResult r = runsmooth(tb::short_image(im.xsize, im.ysize, im.p), order, limi);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(tb::mask_seconds(r.out), " #.##\n");
    EXPECT_EQ(r.out.size(), 9u);
    Image out{im.xsize, im.ysize, {}};
    if (!r.has("out.sss")) return out;
    const std::string& f = r.file("out.sss");
    EXPECT_EQ(tb::get_i32(f, 0), im.xsize);
    EXPECT_EQ(tb::get_i32(f, 4), im.ysize);
    EXPECT_EQ(f.size(), 8 + 2 * im.p.size());
    for (size_t off = 8; off + 1 < f.size(); off += 2) out.p.push_back(tb::get_i16(f, off));
    return out;
}

TEST(Smoothen2, AgainstReferenceFilter) {
    const Image im = noise(23, 17);
    struct {
        int32_t order, limi;
    } cases[] = {{1, 0},    {2, 0},   {3, 0}, {3, -5},   {3, 20000}, {4, 0},  {5, 0},
                 {5, 9000}, {6, 100}, {7, 0}, {9, 3000}, {15, 0},    {40, 0}, {3, 65535}};
    for (const auto& c : cases)
        EXPECT_EQ(filtered(im, c.order, c.limi).p, reference(im, c.order, c.limi).p)
            << "order " << c.order << " limi " << c.limi;
}

TEST(Smoothen2, LeftUnchanged) {
    const Image im = noise(23, 17);
    EXPECT_EQ(filtered(im, 1, -1).p, im.p) << "order 1";
    EXPECT_EQ(filtered(im, 2, -1).p, im.p) << "order 2";
    EXPECT_EQ(filtered(im, 9, 65535).p, im.p) << "limi 65535";
}

// Order 3 with limi 0 on a 3 x 3 image, by hand: the corner windows hold 4
// values and take the 2nd smallest, the edge windows 6 and take the 3rd, the
// centre all 9 and takes the 5th.
TEST(Smoothen2, CutWindowsByHand) {
    const Image im{3, 3, {40, 10, 30, 20, 50, 60, 70, 80, 90}};
    EXPECT_EQ(filtered(im, 3, 0).p, (std::vector<int16_t>{20, 30, 30, 40, 50, 50, 50, 60, 60}));
}

TEST(Smoothen2, IsolatedBrightPixel) {
    Image im{5, 5, std::vector<int16_t>(25, 100)};
    im.p[12] = 130;
    struct {
        int32_t limi;
        int16_t centre;
    } cases[] = {{29, 100}, {30, 130}, {31, 130}, {0, 100}};
    for (const auto& c : cases) {
        Image want = im;
        want.p[12] = c.centre;
        EXPECT_EQ(filtered(im, 3, c.limi).p, want.p) << "limi " << c.limi;
    }
}

// Images whose centre window is built to exhaust the sort's stacks.
TEST(Smoothen2, WindowsThatExhaustTheStacks) {
    for (int32_t order : {7, 15}) {
        int depth = 0;
        std::vector<int32_t> a = stackkiller(order * order, depth);
        Image im{order, order, std::vector<int16_t>(a.begin() + 1, a.end())};
        EXPECT_EQ(filtered(im, order, 0).p, reference(im, order, 0).p) << "order " << order;
    }
}

// A file that holds at least half of its pixels repeats its last whole
// pixel, from a file or through a pipe. A byte after it is half a pixel and
// is not mixed into the value repeated: 34 12 ab is 0x1234 and then half a
// pixel, so all three pixels are 0x1234, never 0x12ab.
TEST(Smoothen2, ShortFileRepeatsItsLastPixel) {
    struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"half the pixels", tb::short_image(4, 1, {5, 9}), tb::short_image(4, 1, {5, 9, 9, 9})},
        {"one pixel and a byte", tb::short_image(3, 1, {0x1234}) + "\xab",
         tb::short_image(3, 1, {0x1234, 0x1234, 0x1234})},
        {"two rows, a pixel and a byte short", tb::short_image(3, 2, {-2, 7, 300, 0x0101}) + "\x7f",
         tb::short_image(3, 2, {-2, 7, 300, 0x0101, 0x0101, 0x0101})},
    };
    for (const auto& c : cases)
        for (bool pipe : {false, true}) {
            tb::RunOptions o;
            if (pipe) {
                o.stdin_text = c.in;
                o.stdin_as_pipe = true;
            } else {
                o.files["in.sss"] = c.in;
            }
            tb::RunResult r = tb::run("smoothen2", {pipe ? "/dev/stdin" : "in.sss", "out.sss", "1", "0"}, o);
            ASSERT_EQ(r.status, 0) << c.name << (pipe ? " through a pipe: " : ": ") << r.out;
            EXPECT_EQ(r.file("out.sss"), c.out) << c.name << (pipe ? " through a pipe" : "");
        }
}

TEST(Smoothen2, EmptyImageKeepsItsHeader) {
    tb::RunResult r = runsmooth(tb::short_image(0, 7, {}), 3, 0);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("out.sss"), tb::short_image(0, 7, {}));
}

TEST(Smoothen2, Usage) {
    tb::RunResult r = tb::run("smoothen2", {"in.sss", "out.sss", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Usage: " + tb::program("smoothen2") + " inimage.sss outimage.sss orderi limi\n");
    EXPECT_TRUE(r.files.empty());
}

TEST(Smoothen2, MissingInputCreatesNoOutput) {
    tb::RunResult r = tb::run("smoothen2", {"none.sss", "out.sss", "3", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "File not found.\n");
    EXPECT_TRUE(r.files.empty());
}

// The run options for broken and hostile inputs: whatever a fault would make
// smoothen2 do, it cannot fill the disk, the memory or the processor for long.
tb::RunOptions bounded() {
    tb::RunOptions o;
    o.file_size_limit = 1 << 20;
    o.memory_limit = uint64_t(512) << 20;
    o.cpu_seconds = 10;
    return o;
}

// Every refusal comes before the output is created.
TEST(Smoothen2, Refusals) {
    const std::string good = tb::short_image(3, 2, {1, 2, 3, 4, 5, 6});
    const std::string header = tb::short_image(4, 4, {});
    // Where the input comes from: the file in.sss, a pipe named /dev/stdin,
    // or a folder named in.sss.
    enum Source { file, pipe, folder };
    struct {
        const char* name;
        std::string in;
        Source from;
        int32_t order;
        const char* line;
    } cases[] = {
        {"order 0", good, file, 0, "orderi must be at least 1, not 0.\n"},
        {"negative order", good, file, -3, "orderi must be at least 1, not -3.\n"},
        {"header cut short", header.substr(0, 7), file, 3, "in.sss: the file ends inside its image header.\n"},
        {"negative size", tb::short_image(3, -2, {}), file, 3, "in.sss: negative image size 3 x -2.\n"},
        {"one byte short of half the pixels", tb::short_image(4, 1, {5}) + "x", file, 3,
         "in.sss: the file holds fewer than half of the pixels its header promises (4 x 1).\n"},
        {"absurd sizes", tb::short_image(2147483647, 65536, {1}), file, 3,
         "in.sss: the file holds fewer than half of the pixels its header promises (2147483647 x 65536).\n"},
        {"header without pixels", header, file, 3,
         "in.sss: the file holds fewer than half of the pixels its header promises (4 x 4).\n"},
        {"half a pixel", tb::short_image(1, 1, {}) + "x", file, 3, "in.sss: the file ends before its first pixel.\n"},
        {"a folder", "", folder, 3, "File not found.\n"},
        {"too large through a pipe", tb::short_image(2147483647, 65536, {1}), pipe, 3,
         "/dev/stdin: image size 2147483647 x 65536 is too large.\n"},
        // A pipe's length is known only at its end; the same half rule holds there.
        {"no pixels through a pipe", header, pipe, 3,
         "/dev/stdin: the file holds fewer than half of the pixels its header promises (4 x 4).\n"},
        {"one byte short of half through a pipe", tb::short_image(4, 1, {5}) + "x", pipe, 3,
         "/dev/stdin: the file holds fewer than half of the pixels its header promises (4 x 1).\n"},
        {"ten bytes of 1000 x 1000 through a pipe", tb::short_image(1000, 1000, {7}), pipe, 3,
         "/dev/stdin: the file holds fewer than half of the pixels its header promises (1000 x 1000).\n"},
        {"half a pixel through a pipe", tb::short_image(1, 1, {}) + "x", pipe, 3,
         "/dev/stdin: the file ends before its first pixel.\n"},
    };
    for (const auto& c : cases) {
        tb::RunOptions o = bounded();
        if (c.from == pipe) {
            o.stdin_text = c.in;
            o.stdin_as_pipe = true;
        } else if (c.from == folder) {
            o.dirs = {"in.sss"};
        } else {
            o.files["in.sss"] = c.in;
        }
        const char* inpath = c.from == pipe ? "/dev/stdin" : "in.sss";
        tb::RunResult r = tb::run("smoothen2", {inpath, "out.sss", std::to_string(c.order), "0"}, o);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, c.line) << c.name;
        EXPECT_FALSE(r.has("out.sss")) << c.name;
    }
}

// Both parameters must read wholly as 32-bit integers; the first that does
// not is refused, before the input is opened (none.sss does not exist).
TEST(Smoothen2, ParameterWordsThatAreNotIntegers) {
    struct {
        const char* orderi;
        const char* limi;
        const char* line;
    } cases[] = {
        {"3x", "0", "Parameter orderi is not a 32-bit integer: 3x\n"},
        {"", "0", "Parameter orderi is not a 32-bit integer: \n"},
        {"-", "0", "Parameter orderi is not a 32-bit integer: -\n"},
        {"3.0", "0", "Parameter orderi is not a 32-bit integer: 3.0\n"},
        {"2147483648", "0", "Parameter orderi is not a 32-bit integer: 2147483648\n"},
        {"3", "-2147483649", "Parameter limi is not a 32-bit integer: -2147483649\n"},
        {"3", "0x10", "Parameter limi is not a 32-bit integer: 0x10\n"},
        {"3", "100 ", "Parameter limi is not a 32-bit integer: 100 \n"},
        {"five", "ten", "Parameter orderi is not a 32-bit integer: five\n"},
    };
    for (const auto& c : cases) {
        tb::RunResult r = tb::run("smoothen2", {"none.sss", "out.sss", c.orderi, c.limi});
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_EQ(r.out, c.line);
        EXPECT_TRUE(r.files.empty()) << c.line;
    }
}

// Words that read wholly keep the values atoi gives them: a leading blank, a
// sign, the extremes of 32 bits.
TEST(Smoothen2, ParameterWordsThatAreIntegers) {
    const Image im = noise(23, 17);
    struct {
        const char* orderi;
        const char* limi;
        int32_t order, limit;
    } cases[] = {{" 3", "+0", 3, 0},
                 {"+5", " -2147483648", 5, INT32_MIN},
                 {"3", "2147483647", 3, INT32_MAX},
                 {"0003", "-00009000", 3, -9000}};
    for (const auto& c : cases) {
        tb::RunOptions o;
        o.files["in.sss"] = tb::short_image(im.xsize, im.ysize, im.p);
        tb::RunResult r = tb::run("smoothen2", {"in.sss", "out.sss", c.orderi, c.limi}, o);
        ASSERT_EQ(r.status, 0) << c.orderi << " " << c.limi << ": " << r.out;
        Image want = reference(im, c.order, c.limit);
        EXPECT_EQ(r.file("out.sss"), tb::short_image(want.xsize, want.ysize, want.p)) << c.orderi << " " << c.limi;
    }
}

// A failure text that standard output cannot take goes to standard error.
TEST(Smoothen2, FailureTextOnAFullStandardOutput) {
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"usage", {"in.sss"}, "Usage: " + tb::program("smoothen2") + " inimage.sss outimage.sss orderi limi\n"},
        {"missing input", {"none.sss", "out.sss", "3", "0"}, "File not found.\n"},
        {"a word for limi", {"in.sss", "out.sss", "3", "l"}, "Parameter limi is not a 32-bit integer: l\n"},
        {"order 0", {"in.sss", "out.sss", "0", "0"}, "orderi must be at least 1, not 0.\n"},
    };
    for (const auto& c : cases) {
        tb::RunOptions o;
        o.files["in.sss"] = tb::short_image(3, 2, {1, 2, 3, 4, 5, 6});
        o.stdout_path = "/dev/full";
        tb::RunResult r = tb::run("smoothen2", c.args, o);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_FALSE(r.has("out.sss")) << c.name;
    }
}

// A header of 0 x 2147483647 promises no pixel: the image gets no rows
// (their pointers alone would take 16 GiB, far beyond the cap), and the
// output is the header alone.
TEST(Smoothen2, NoColumnsAndMillionsOfRows) {
    tb::RunOptions o = bounded();
    o.files["in.sss"] = tb::short_image(0, 2147483647, {});
    o.memory_limit = uint64_t(256) << 20;
    tb::RunResult r = tb::run("smoothen2", {"in.sss", "out.sss", "3", "0"}, o);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(tb::mask_seconds(r.out), " #.##\n");
    EXPECT_EQ(r.file("out.sss"), tb::short_image(0, 2147483647, {}));
}

TEST(Smoothen2, NotEnoughMemory) {
    // 32768 x 32768 needs 2 GiB for each image.
    tb::RunOptions o = bounded();
    o.stdin_text = tb::short_image(32768, 32768, {});
    o.stdin_as_pipe = true;
    o.memory_limit = uint64_t(256) << 20;
    tb::RunResult r = tb::run("smoothen2", {"/dev/stdin", "out.sss", "3", "0"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not enough memory.\n");
    EXPECT_FALSE(r.has("out.sss"));
}

TEST(Smoothen2, OutputThatCannotBeCreated) {
    tb::RunOptions o;
    o.files["in.sss"] = tb::short_image(3, 2, {1, 2, 3, 4, 5, 6});
    o.dirs = {"out.sss"};
    tb::RunResult r = tb::run("smoothen2", {"in.sss", "out.sss", "3", "0"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot create out.sss.\n");
}

// The filtered image is 8 + 2 * 23 * 17 = 790 bytes; a write beyond 500
// fails, and the cut file is removed.
TEST(Smoothen2, FailedWriteRemovesTheOutput) {
    const Image im = noise(23, 17);
    tb::RunOptions o = bounded();
    o.file_size_limit = 500;
    o.files["in.sss"] = tb::short_image(im.xsize, im.ysize, im.p);
    tb::RunResult r = tb::run("smoothen2", {"in.sss", "out.sss", "3", "0"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tb::mask_seconds(r.out), " #.##\nCannot write out.sss.\n");
    EXPECT_FALSE(r.has("out.sss"));
    EXPECT_EQ(r.file("in.sss"), o.files["in.sss"]);
}

// The filtered image is 790 bytes and a write beyond 500 fails: through a
// symbolic link the cut file it names is removed and the link is left; with
// the file size signal at its default, as in a plain shell, the failed write
// is still reported rather than ending the run by the signal.
TEST(Smoothen2, FailedWriteCases) {
    const Image im = noise(23, 17);
    struct {
        const char* name;
        bool link, ignore;
    } cases[] = {
        {"through a link", true, true},
        {"signal at its default", false, false},
        {"through a link, signal at its default", true, false},
    };
    for (const auto& c : cases) {
        tb::RunOptions o = bounded();
        o.file_size_limit = 500;
        o.ignore_sigxfsz = c.ignore;
        o.files["in.sss"] = tb::short_image(im.xsize, im.ysize, im.p);
        if (c.link) o.links = {{"out.sss", "real.sss"}};
        tb::RunResult r = tb::run("smoothen2", {"in.sss", "out.sss", "3", "0"}, o);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(tb::mask_seconds(r.out), " #.##\nCannot write out.sss.\n") << c.name;
        EXPECT_FALSE(r.has("out.sss")) << c.name;
        EXPECT_FALSE(r.has("real.sss")) << c.name;
        EXPECT_EQ(r.links, c.link ? std::set<std::string>{"out.sss"} : std::set<std::string>{}) << c.name;
        EXPECT_EQ(r.file("in.sss"), o.files["in.sss"]) << c.name;
    }
}

// The time line is the run's result: a run that cannot print it fails.
TEST(Smoothen2, StandardOutputThatCannotBeWritten) {
    tb::RunOptions o;
    o.files["in.sss"] = tb::short_image(3, 2, {1, 2, 3, 4, 5, 6});
    o.stdout_path = "/dev/full";
    tb::RunResult r = tb::run("smoothen2", {"in.sss", "out.sss", "3", "0"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write standard output.\n");
}

// Creating the output before reading would empty an input of the same name.
TEST(Smoothen2, OutputNamingTheInputIsRefused) {
    tb::RunOptions o;
    o.files["in.sss"] = tb::short_image(3, 2, {1, 2, 3, 4, 5, 6});
    tb::RunResult r = tb::run("smoothen2", {"in.sss", "in.sss", "3", "0"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Output file in.sss is the input file.\n");
    EXPECT_EQ(r.file("in.sss"), o.files["in.sss"]);
}

}  // namespace
