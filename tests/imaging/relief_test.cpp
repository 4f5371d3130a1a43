// relief: the shade table, bar heights and their point counts, the mapping of
// pixels to picture positions, the canvas, the header and the refusals,
// against values worked out by hand for a 64 x 64 image.
#include "imaging/relief.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int n = 64;  // side of the test images: full bar height 264 * 64 / 512 = 33

struct Pixel {
    int x, y;
    int16_t v;
};

std::string image(int16_t background, const std::vector<Pixel>& pixels) {
    std::vector<int16_t> p(n * n, background);
    for (const auto& q : pixels) p[q.y * n + q.x] = q.v;
    return tb::short_image(n, n, p);
}

tb::RunResult runrelief(const std::string& in, const std::vector<std::string>& params) {
    tb::RunOptions o;
    o.files["in.sss"] = in;
    std::vector<std::string> args{"in.sss", "out.sss"};
    args.insert(args.end(), params.begin(), params.end());
    return tb::run("relief", args, o);
}

// The canvas of a 64 x 64 result; its header must be the input's.
std::vector<int16_t> canvasof(const tb::RunResult& r) {
    const std::string& f = r.file("out.sss");
    EXPECT_EQ(f.substr(0, 8), std::string("\x40\0\0\0\x40\0\0\0", 8));
    EXPECT_EQ(f.size(), 8u + 2 * n * n);
    std::vector<int16_t> p;
    for (size_t off = 8; off + 1 < f.size(); off += 2) p.push_back(tb::get_i16(f, off));
    return p;
}

// The run options for broken and hostile inputs: whatever a fault would make
// relief do, it cannot fill the disk, the memory or the processor for long.
tb::RunOptions bounded() {
    tb::RunOptions o;
    o.file_size_limit = 1 << 20;
    o.memory_limit = uint64_t(512) << 20;
    o.cpu_seconds = 10;
    return o;
}

std::vector<int32_t> shadetable() {
    std::vector<int32_t> s(nshade, -1);
    fillshade(s.data());
    return s;
}

TEST(ReliefShade, Entries) {
    std::vector<int32_t> s = shadetable();
    EXPECT_EQ(s[0], 20000);
    // 20 pi rounded to a double has a slightly negative sine.
    EXPECT_EQ(s[10000], 19999);
    EXPECT_EQ(s[32768], 0);
    // 5000 sin(2 pi k / (k / 20 + 500)) + 20000, worked out in double precision.
    EXPECT_EQ(s[1], 20062);
    EXPECT_EQ(s[4], 20251);
    EXPECT_EQ(s[100], 24735);
    EXPECT_EQ(s[5000], 15669);
    EXPECT_EQ(s[20000], 24330);
    EXPECT_EQ(s[32767], 24476);
    for (int k = 0; k < 32768; k++) ASSERT_TRUE(s[k] >= 15000 && s[k] <= 25000) << k;
}

// trunc(32767 s / 33), the shade index of a point at height s above its
// bar's base in a 64-row picture, worked out exactly in integers from the
// bits of s: s = m 2^(e - 64) with a 64-bit m, so the index is
// floor(floor(32767 m / 2^(64 - e)) / 33), truncated toward zero for s < 0.
int exactshade(long double s) {
    __extension__ typedef unsigned __int128 u128;
    bool negative = s < 0;
    int e = 0;
    long double f = frexpl(negative ? -s : s, &e);
    uint64_t m = (uint64_t)ldexpl(f, 64);
    int shift = 64 - e;
    u128 num = (u128)m * 32767;
    int k = shift >= 128 ? 0 : (int)((num >> shift) / 33);
    return negative ? -k : k;
}

TEST(ReliefShade, ExactIndex) {
    EXPECT_EQ(exactshade(0), 0);
    EXPECT_EQ(exactshade(-0.000001L), 0);
    EXPECT_EQ(exactshade(33), 32767);
    EXPECT_EQ(exactshade(1), 992);  // 32767 / 33 = 992.94
    EXPECT_EQ(exactshade(0.5L), 496);
    EXPECT_EQ(exactshade(-1), -992);
    // The height of index 677 is 22341 / 32767; the long doubles one step
    // either side of the nearest one lie below and above it.
    const long double nearest = 22341.0L / 32767;
    EXPECT_EQ(exactshade(nextafterl(nearest, 0)), 676);
    EXPECT_EQ(exactshade(nextafterl(nearest, 1)), 677);
}

// The canvas with the one bar that the cell of pixel (31, 31) gives when seen
// from the side (rotation 0, vertical angle 0): that cell is the work grid's
// centre (45, 45), so the bar has no sideways offset and no depth; it stands
// in picture column 32, and a point at height s lands in row trunc(45.6 - s)
// (64 rows, less the offset 31.5 * 0.6, plus 0.5). The points are at s = the
// fraction of h less 0.000001, then one higher each time while s < h, and take
// shade entry trunc(32767 / 33 * s). h < 0 draws nothing.
std::vector<int16_t> barcanvas(long double h) {
    static const std::vector<int32_t> shade = shadetable();
    std::vector<int16_t> c(n * n, 32767);
    if (h < 0) return c;
    for (long double s = h - truncl(h) - 0.000001; s < h; s += 1) {
        int row = (int)(45.6L - s);
        c[row * n + 32] = (int16_t)shade[exactshade(s)];
    }
    return c;
}

int points(const std::vector<int16_t>& canvas) {
    int k = 0;
    for (int16_t v : canvas) k += v != 32767;
    return k;
}

struct BarCase {
    const char* name;
    int16_t background;
    std::vector<Pixel> pixels;
    std::vector<std::string> params;  // rotangelr vertangelr ampr powerr
    long double height;               // of the bar of pixel (31, 31); < 0: nothing drawn
    int npoints;
};

// With a background of -1 (never drawn, but the lowest value) and powerr 100,
// the lowest value's term exp(100 log(1 / range)) underflows to 0, so the
// bar of the highest value is exactly ampr * 33 high.
const std::vector<BarCase> barcases = {
    {"whole height 33 draws 34 points", -1, {{31, 31, 30000}}, {"0", "0", "1", "100"}, 33, 34},
    {"ampr 2 is taken as 1", -1, {{31, 31, 30000}}, {"0", "0", "2", "100"}, 33, 34},
    {"height 16.5 draws 17 points", -1, {{31, 31, 30000}}, {"0", "0", "0.5", "100"}, 16.5L, 17},
    // e0 = 30002 and K < 0: the highest value still gets ampr * 33.
    {"negative powerr: height 16.5 again", -1, {{31, 31, 30000}}, {"0", "0", "0.5", "-1"}, 16.5L, 17},
    {"ampr 0: height 0, one point of entry 0", -1, {{31, 31, 30000}}, {"0", "0", "0", "1"}, 0, 1},
    {"lowest value of an image that is not flat: one point", 32767, {{31, 31, 10}}, {"0", "0", "1", "1"}, 0, 1},
    {"a pixel of 32767 is not drawn but lowers the bar",
     -1,
     {{31, 31, 30000}, {0, 0, 32767}},
     {"0", "0", "1", "100"},
     powl(30002.0L / 32769, 100) * 33,
     1},
    {"a flat image draws nothing", 100, {}, {"0", "0", "1", "1"}, -1, 0},
    {"powerr 0 draws nothing", -1, {{31, 31, 30000}}, {"0", "0", "1", "0"}, -1, 0},
    {"values of -1 and below draw nothing", -1, {{31, 31, -1000}}, {"0", "0", "1", "1"}, -1, 0},
    {"a rotation that is not a number draws nothing", -1, {{31, 31, 30000}}, {"nan", "0", "1", "100"}, -1, 0},
    // Words that read wholly as numbers keep the values atof gives them.
    {"leading blanks, a sign, a hexadecimal zero and exponents",
     -1,
     {{31, 31, 30000}},
     {" 0", "0x0", "1e0", "+1E2"},
     33,
     34},
    {"an infinite ampr is taken as 1", -1, {{31, 31, 30000}}, {"-0", "0.0", "inf", "100"}, 33, 34},
};

TEST(Relief, Bars) {
    for (const auto& c : barcases) {
        tb::RunResult r = runrelief(image(c.background, c.pixels), c.params);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.out;
        EXPECT_EQ(tb::mask_seconds(r.out), " #.##\n") << c.name;
        EXPECT_EQ(r.out.size(), 13u) << c.name;
        std::vector<int16_t> canvas = canvasof(r);
        EXPECT_EQ(points(canvas), c.npoints) << c.name;
        EXPECT_EQ(canvas, barcanvas(c.height)) << c.name;
    }
}

// A bar whose point at height s = 0.681814... has the shade index
// 32767 s / 33 = 676.99999999999996852...: 3e-14 below 677. The factor
// 32767 / 33 rounded to a double is 5.5e-14 too large and would move that
// point to shade 677; kept with the 64-bit mantissa it stays at 676. The bar
// is ampr * 33 = 32.681815 high (powerr 100 makes the lowest value's term 0)
// and draws 33 points, each with its exact shade.
TEST(Relief, ShadeIndexJustBelowAWholeNumber) {
    const char* ampr = "0.9903580309152501";
    const long double h = atof(ampr) * 33.0L;
    const long double rounded = (double)(32767.0L / 33);
    int moved = 0;
    for (long double s = h - truncl(h) - 0.000001; s < h; s += 1) moved += (int)(rounded * s) != exactshade(s);
    ASSERT_EQ(moved, 1);
    EXPECT_EQ(exactshade(h - truncl(h) - 0.000001), 676);

    tb::RunResult r = runrelief(image(-1, {{31, 31, 30000}}), {"0", "0", ampr, "100"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int16_t> canvas = canvasof(r);
    EXPECT_EQ(points(canvas), 33);
    EXPECT_EQ(canvas, barcanvas(h));
    // The point lies in row trunc(45.6 - 0.68) = 44; its two candidate shades differ.
    const std::vector<int32_t> shade = shadetable();
    ASSERT_NE(shade[676], shade[677]);
    EXPECT_EQ(canvas[44 * n + 32], shade[676]);
}

// Seen from straight above (vertical angle 90) with ampr 0, every filled cell
// draws one point of shade 20000 at its base, so the picture shows where the
// rotation puts each pixel. The work grid is 91 x 91 with its centre at 45;
// a cell (U, V) lands in picture column trunc(0.8 (U - 45) + 32) and row
// trunc(0.8 (V - 45) + 33).
// Rotation 0: (x, y) goes to the cell (x + 14, y + 14).
// Rotation 90: (x, y) goes to the cell (77 - y, x + 14), the top right corner
// of the image to the bottom right of the grid; the pixels lie right of and
// below the centre, so the cosine of the rounded right angle (6e-17) only
// raises U and V a little above those whole numbers.
TEST(Relief, RotationFromAbove) {
    struct Case {
        Pixel in;
        int px, py;
    };
    struct {
        const char* rotangelr;
        std::vector<Case> cases;
    } rotations[] = {
        {"0",
         {{{0, 0, 100}, 7, 8},
          {{40, 10, 200}, 39, 16},
          {{31, 40, 300}, 32, 40},
          {{63, 63, 400}, 57, 58},
          {{10, 50, 500}, 15, 48}}},
        {"90",
         {{{40, 50, 100}, 17, 40},    // cell (27, 54)
          {{60, 35, 200}, 29, 56},    // cell (42, 74)
          {{33, 63, 300}, 7, 34},     // cell (14, 47)
          {{63, 32, 400}, 32, 58}}},  // cell (45, 77)
    };
    for (const auto& rot : rotations) {
        std::vector<Pixel> pixels;
        std::vector<int16_t> want(n * n, 32767);
        for (const auto& c : rot.cases) {
            pixels.push_back(c.in);
            want[c.py * n + c.px] = 20000;
        }
        tb::RunResult r = runrelief(image(-1, pixels), {rot.rotangelr, "90", "0", "1"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(canvasof(r), want) << "rotation " << rot.rotangelr;
    }
}

TEST(Relief, EmptyImageKeepsItsHeader) {
    tb::RunResult r = runrelief(tb::short_image(0, 0, {}), {"30", "30", "1", "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(tb::mask_seconds(r.out), " #.##\n");
    EXPECT_EQ(r.file("out.sss"), tb::short_image(0, 0, {}));
}

TEST(Relief, Usage) {
    tb::RunResult r = tb::run("relief", {"in.sss", "out.sss", "0", "0", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Usage: " + tb::program("relief") + " inimage.sss outimage.sss rotangelr vertangelr ampr powerr\n");
    EXPECT_TRUE(r.files.empty());
}

TEST(Relief, MissingInputCreatesNoOutput) {
    tb::RunResult r = tb::run("relief", {"none.sss", "out.sss", "0", "0", "1", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "File not found.\n");
    EXPECT_TRUE(r.files.empty());
}

// Where a refused run's input comes from: the file in.sss, a pipe named
// /dev/stdin, or a folder named in.sss.
enum Source { file, pipe, folder };

struct RefusalCase {
    const char* name;
    std::string in;
    Source from;
    const char* ampr;
    const char* line;
};

// Every refusal comes before the output is created.
TEST(Relief, Refusals) {
    const std::string header4 = tb::short_image(4, 4, {});
    const std::string half = image(-1, {}).substr(0, 8 + n * n);
    const RefusalCase cases[] = {
        {"not square", tb::short_image(3, 2, std::vector<int16_t>(6, 1)), file, "1",
         "relief draws square images only, not 3 x 2.\n"},
        {"negative ampr", image(-1, {{31, 31, 30000}}), file, "-0.5", "ampr must not be negative: -0.5\n"},
        {"header cut short", header4.substr(0, 5), file, "1", "in.sss: the file ends inside its image header.\n"},
        {"negative sizes", tb::short_image(-4, -4, {}), file, "1", "in.sss: negative image size -4 x -4.\n"},
        {"two pixels of 64 x 64", tb::short_image(64, 64, {1, 2}), file, "1",
         "in.sss: the file holds fewer than half of the pixels its header promises (64 x 64).\n"},
        {"one byte short of half the pixels", half.substr(0, half.size() - 1), file, "1",
         "in.sss: the file holds fewer than half of the pixels its header promises (64 x 64).\n"},
        {"absurd sizes", tb::short_image(2147483647, 2147483647, {1, 2}), file, "1",
         "in.sss: the file holds fewer than half of the pixels its header promises (2147483647 x 2147483647).\n"},
        {"header without pixels", header4, file, "1",
         "in.sss: the file holds fewer than half of the pixels its header promises (4 x 4).\n"},
        {"half a pixel", tb::short_image(1, 1, {}) + "x", file, "1", "in.sss: the file ends before its first pixel.\n"},
        {"a folder", "", folder, "1", "File not found.\n"},
        {"too large through a pipe", tb::short_image(65536, 65536, {}), pipe, "1",
         "/dev/stdin: image size 65536 x 65536 is too large.\n"},
        // A pipe's length is known only at its end; the same half rule holds there.
        {"no pixels through a pipe", header4, pipe, "1",
         "/dev/stdin: the file holds fewer than half of the pixels its header promises (4 x 4).\n"},
        {"one byte short of half through a pipe", half.substr(0, half.size() - 1), pipe, "1",
         "/dev/stdin: the file holds fewer than half of the pixels its header promises (64 x 64).\n"},
        {"ten bytes of 1000 x 1000 through a pipe", tb::short_image(1000, 1000, {7}), pipe, "1",
         "/dev/stdin: the file holds fewer than half of the pixels its header promises (1000 x 1000).\n"},
        {"half a pixel through a pipe", tb::short_image(1, 1, {}) + "x", pipe, "1",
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
        tb::RunResult r = tb::run("relief", {inpath, "out.sss", "0", "0", c.ampr, "1"}, o);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, c.line) << c.name;
        EXPECT_FALSE(r.has("out.sss")) << c.name;
    }
}

// Each real parameter must read wholly as a number; the first that does not
// is refused, before the input is opened (none.sss does not exist).
TEST(Relief, ParameterWordsThatAreNotNumbers) {
    struct {
        std::vector<std::string> params;  // rotangelr vertangelr ampr powerr
        const char* line;
    } cases[] = {
        {{"30deg", "30", "1", "0.5"}, "Parameter rotangelr is not a number: 30deg\n"},
        {{"30", "", "1", "0.5"}, "Parameter vertangelr is not a number: \n"},
        {{"30", "30", "-", "0.5"}, "Parameter ampr is not a number: -\n"},
        {{"30", "30", "1", "0.5 "}, "Parameter powerr is not a number: 0.5 \n"},
        {{"30", "30", "1", "1,5"}, "Parameter powerr is not a number: 1,5\n"},
        {{"x", "30", "1", "y"}, "Parameter rotangelr is not a number: x\n"},
        {{"30", "30", "one", "-0.5e"}, "Parameter ampr is not a number: one\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"none.sss", "out.sss"};
        args.insert(args.end(), c.params.begin(), c.params.end());
        tb::RunResult r = tb::run("relief", args);
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_EQ(r.out, c.line);
        EXPECT_TRUE(r.files.empty()) << c.line;
    }
}

// A failure text that standard output cannot take goes to standard error.
TEST(Relief, FailureTextOnAFullStandardOutput) {
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"usage",
         {"in.sss"},
         "Usage: " + tb::program("relief") + " inimage.sss outimage.sss rotangelr vertangelr ampr powerr\n"},
        {"missing input", {"none.sss", "out.sss", "0", "0", "1", "1"}, "File not found.\n"},
        {"a word for powerr", {"in.sss", "out.sss", "0", "0", "1", "p"}, "Parameter powerr is not a number: p\n"},
        {"not square", {"odd.sss", "out.sss", "0", "0", "1", "1"}, "relief draws square images only, not 3 x 2.\n"},
    };
    for (const auto& c : cases) {
        tb::RunOptions o;
        o.files["in.sss"] = image(-1, {{31, 31, 30000}});
        o.files["odd.sss"] = tb::short_image(3, 2, std::vector<int16_t>(6, 1));
        o.stdout_path = "/dev/full";
        tb::RunResult r = tb::run("relief", c.args, o);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_FALSE(r.has("out.sss")) << c.name;
    }
}

// A file that holds exactly half of its pixels is drawn as if the rest
// repeated its last pixel: rows 0 to 31 hold the bar of pixel (31, 31) in a
// background of -1, and rows 32 to 63 repeat the -1 of pixel (63, 31), which
// is never drawn (zeros there would be drawn as bars). The same holds when
// the file comes through a pipe.
//
// A byte after the last whole pixel is half a pixel: the pixel before it is
// the one repeated. Here that pixel (63, 31) is 32767 (ff 7f), never drawn
// but raising the highest value; the stray byte 00 would make ff 00, then
// 7f, a mixed 32512 (00 7f) that would be drawn as bars in rows 32 to 63.
TEST(Relief, HalfAFileRepeatsItsLastPixel) {
    const std::string half = image(-1, {{31, 31, 30000}}).substr(0, 8 + n * n);
    const std::string cut = image(-1, {{31, 31, 30000}, {63, 31, 32767}}).substr(0, 8 + n * n) + std::string(1, '\0');
    const long double lowered = powl(30002.0L / 32769, 100) * 33;
    struct {
        const char* name;
        std::string in;
        long double height;
    } cases[] = {{"half the pixels", half, 33}, {"half the pixels and one byte", cut, lowered}};
    for (const auto& c : cases)
        for (bool pipe : {false, true}) {
            tb::RunOptions o = bounded();
            if (pipe) {
                o.stdin_text = c.in;
                o.stdin_as_pipe = true;
            } else {
                o.files["in.sss"] = c.in;
            }
            tb::RunResult r = tb::run("relief", {pipe ? "/dev/stdin" : "in.sss", "out.sss", "0", "0", "1", "100"}, o);
            ASSERT_EQ(r.status, 0) << c.name << (pipe ? " through a pipe: " : ": ") << r.out;
            EXPECT_EQ(canvasof(r), barcanvas(c.height)) << c.name << (pipe ? " through a pipe" : "");
        }
}

TEST(Relief, NotEnoughMemory) {
    // 16384 x 16384 needs 512 MiB for the image and 1 GiB for the work grid.
    tb::RunOptions o = bounded();
    o.stdin_text = tb::short_image(16384, 16384, {});
    o.stdin_as_pipe = true;
    o.memory_limit = uint64_t(256) << 20;
    tb::RunResult r = tb::run("relief", {"/dev/stdin", "out.sss", "0", "0", "1", "1"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not enough memory.\n");
    EXPECT_FALSE(r.has("out.sss"));
}

TEST(Relief, OutputThatCannotBeCreated) {
    tb::RunOptions o;
    o.files["in.sss"] = image(-1, {{31, 31, 30000}});
    o.dirs = {"out.sss"};
    tb::RunResult r = tb::run("relief", {"in.sss", "out.sss", "0", "0", "1", "1"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot create out.sss.\n");
}

// The picture is 8200 bytes; a write beyond 4096 fails, and the cut file
// is removed.
TEST(Relief, FailedWriteRemovesTheOutput) {
    tb::RunOptions o = bounded();
    o.file_size_limit = 4096;
    o.files["in.sss"] = image(-1, {{31, 31, 30000}});
    tb::RunResult r = tb::run("relief", {"in.sss", "out.sss", "0", "0", "1", "1"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tb::mask_seconds(r.out), " #.##\nCannot write out.sss.\n");
    EXPECT_FALSE(r.has("out.sss"));
    EXPECT_EQ(r.file("in.sss"), o.files["in.sss"]);
}

// The picture is 8200 bytes and a write beyond 4096 fails: through a
// symbolic link the cut file it names is removed and the link is left; with
// the file size signal at its default, as in a plain shell, the failed write
// is still reported rather than ending the run by the signal.
TEST(Relief, FailedWriteCases) {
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
        o.file_size_limit = 4096;
        o.ignore_sigxfsz = c.ignore;
        o.files["in.sss"] = image(-1, {{31, 31, 30000}});
        if (c.link) o.links = {{"out.sss", "real.sss"}};
        tb::RunResult r = tb::run("relief", {"in.sss", "out.sss", "0", "0", "1", "1"}, o);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(tb::mask_seconds(r.out), " #.##\nCannot write out.sss.\n") << c.name;
        EXPECT_FALSE(r.has("out.sss")) << c.name;
        EXPECT_FALSE(r.has("real.sss")) << c.name;
        EXPECT_EQ(r.links, c.link ? std::set<std::string>{"out.sss"} : std::set<std::string>{}) << c.name;
        EXPECT_EQ(r.file("in.sss"), o.files["in.sss"]) << c.name;
    }
}

// The time line is the run's result: a run that cannot print it fails.
TEST(Relief, StandardOutputThatCannotBeWritten) {
    tb::RunOptions o;
    o.files["in.sss"] = image(-1, {{31, 31, 30000}});
    o.stdout_path = "/dev/full";
    tb::RunResult r = tb::run("relief", {"in.sss", "out.sss", "0", "0", "1", "1"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write standard output.\n");
}

// Creating the output before reading would empty an input of the same name.
TEST(Relief, OutputNamingTheInputIsRefused) {
    tb::RunOptions o;
    o.files["in.sss"] = image(-1, {{31, 31, 30000}});
    tb::RunResult r = tb::run("relief", {"in.sss", "./in.sss", "0", "0", "1", "1"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Output file ./in.sss is the input file.\n");
    EXPECT_EQ(r.file("in.sss"), o.files["in.sss"]);
}

}  // namespace
