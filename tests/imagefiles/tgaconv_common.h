// Tests shared by the four grey TGA converters. Each <program>_test.cpp
// instantiates the suites that fit its program: TgaConverter for all four,
// ShortConverter or FloatConverter for the input type, TgaDecoding for the two
// that write the standard (little-endian) TGA header, read back here by an
// independent decoder (Python's PIL).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"

namespace tgaconv {

struct Conv {
    std::string name;
    bool isfloat;  // reads a float image, else a short image
    bool swapped;  // writes every TGA header word with its bytes exchanged
};

inline void PrintTo(const Conv& c, std::ostream* os) { *os << c.name; }

inline std::string input_name(const Conv& c) { return c.isfloat ? "in.fff" : "in.sss"; }

// Gives the run its input, as the regular file `name` in the run folder or
// through a pipe (a non-regular file, read as it comes); returns the path to
// pass to the converter.
inline std::string feed(tb::RunOptions& o, const std::string& bytes, bool pipe, const std::string& name) {
    if (!pipe) {
        o.files[name] = bytes;
        return name;
    }
    o.stdin_text = bytes;
    o.stdin_as_pipe = true;
    return "/dev/stdin";
}

// An input image of the converter's type; short pixels are the values cast.
inline std::string image(const Conv& c, int32_t w, int32_t h, const std::vector<double>& v) {
    if (c.isfloat) {
        std::vector<float> f(v.begin(), v.end());
        return tb::float_image(w, h, f);
    }
    std::vector<int16_t> s;
    for (double d : v) s.push_back(static_cast<int16_t>(d));
    return tb::short_image(w, h, s);
}

// The 18 header bytes the TGA format defines, or with each byte pair exchanged.
inline std::string tga_header(int w, int h, bool swapped) {
    unsigned char b[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x18, 0x20};
    b[12] = static_cast<unsigned char>(w & 0xff);
    b[13] = static_cast<unsigned char>(w >> 8);
    b[14] = static_cast<unsigned char>(h & 0xff);
    b[15] = static_cast<unsigned char>(h >> 8);
    if (swapped)
        for (int i = 0; i < 18; i += 2) std::swap(b[i], b[i + 1]);
    return std::string(reinterpret_cast<const char*>(b), 18);
}

// The grey values of a TGA file's pixels; each pixel's three bytes must agree.
inline std::vector<int> greys(const std::string& tga) {
    std::vector<int> g;
    EXPECT_EQ((tga.size() - 18) % 3, 0u);
    for (size_t i = 18; i + 2 < tga.size(); i += 3) {
        EXPECT_EQ(tga[i], tga[i + 1]) << "pixel " << (i - 18) / 3;
        EXPECT_EQ(tga[i], tga[i + 2]) << "pixel " << (i - 18) / 3;
        g.push_back(static_cast<unsigned char>(tga[i]));
    }
    return g;
}

// Grey value worked out here: v * scale clamped to 0..255 and rounded half up,
// NaN giving 0.
inline int expected_grey(double v, double scale) {
    double g = v * scale;
    if (std::isnan(g) || g < 0) return 0;
    if (g > 255) return 255;
    return static_cast<int>(std::floor(g + 0.5));
}

struct Converted {
    tb::RunResult run;
    std::vector<int> grey;
};

// Converts a w x h image of the given values; checks the parts every
// successful run shares: status 0, the size line, the header, the file length.
inline Converted convert(const Conv& c, int32_t w, int32_t h, const std::vector<double>& v, const std::string& ampr) {
    tb::RunOptions o;
    o.files[input_name(c)] = image(c, w, h, v);
    Converted r{tb::run(c.name, {input_name(c), "out.tga", ampr}, o), {}};
    EXPECT_EQ(r.run.status, 0) << r.run.out;
    char line[32];
    std::snprintf(line, sizeof line, "%6d %6d\n", w, h);
    EXPECT_EQ(r.run.out, line);
    if (!r.run.has("out.tga")) {
        ADD_FAILURE() << "no out.tga";
        return r;
    }
    const std::string& tga = r.run.file("out.tga");
    EXPECT_EQ(tga.size(), 18 + 3 * static_cast<size_t>(w) * h);
    EXPECT_EQ(tga.substr(0, 18), tga_header(w, h, c.swapped));
    r.grey = greys(tga);
    return r;
}

class TgaConverter : public ::testing::TestWithParam<Conv> {};
class ShortConverter : public ::testing::TestWithParam<Conv> {};
class FloatConverter : public ::testing::TestWithParam<Conv> {};
class TgaDecoding : public ::testing::TestWithParam<Conv> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ShortConverter);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FloatConverter);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TgaDecoding);

// 300 x 2: width 2C 01 and height 02 00 (or exchanged), 1800 pixel bytes,
// the size line "   300      2".
TEST_P(TgaConverter, WideImageHeader) {
    std::vector<double> v(600, 7.0);
    Converted r = convert(GetParam(), 300, 2, v, "128");
    EXPECT_EQ(r.run.file("out.tga").size(), 18u + 1800u);
    EXPECT_EQ(r.grey, std::vector<int>(600, 7));
}

// Pixels keep the input's order, row 0 first, each row from column 0.
TEST_P(TgaConverter, PixelOrder) {
    Converted r = convert(GetParam(), 3, 2, {10, 20, 30, 40, 50, 60}, "128");
    EXPECT_EQ(r.grey, (std::vector<int>{10, 20, 30, 40, 50, 60}));
}

// A fixed scale ampr / 128 for several ampr, on values around the clamps and
// the rounding half.
TEST_P(TgaConverter, FixedScale) {
    const std::vector<double> v = {200, 255, 256, -1, 0, 1, 201, 32767, -32768, 100, 3, 127};
    for (double ampr : {128.0, 64.0, 256.0, 1.0, 0.001}) {
        std::ostringstream a;
        a << ampr;
        Converted r = convert(GetParam(), 4, 3, v, a.str());
        std::vector<int> want;
        for (double p : v) want.push_back(expected_grey(p, ampr / 128));
        EXPECT_EQ(r.grey, want) << "ampr " << ampr;
    }
    // ampr 128 leaves 0 to 255 as they are: 200 -> 200, 255 -> 255, 256 -> 255, -1 -> 0.
    Converted r = convert(GetParam(), 4, 1, {200, 255, 256, -1}, "128");
    EXPECT_EQ(r.grey, (std::vector<int>{200, 255, 255, 0}));
}

// ampr 0, negative or not a number: 255 / max over the image.
TEST_P(TgaConverter, AutomaticScale) {
    struct Case {
        std::vector<double> v;
        std::string ampr;
    };
    const std::vector<Case> cases = {
        {{0, 17, 255, -5, 128, 254}, "0"},  // max 255: the values themselves, negatives 0
        {{510, 255, 1, 0, -510, 300}, "-3"},
        {{1000, 2, 3, 999, 499, 7}, "nan"},
        {{-7, 12, 9, 11, 3, 4}, "0"},
    };
    for (const auto& c : cases) {
        Converted r = convert(GetParam(), 2, 3, c.v, c.ampr);
        double max = -1e30;
        for (double p : c.v) max = std::max(max, p);
        std::vector<int> want;
        for (double p : c.v) want.push_back(expected_grey(p, 255 / max));
        EXPECT_EQ(r.grey, want) << "ampr " << c.ampr;
    }
}

// max = 0 makes the scale infinite: 0 * inf and -inf both give 0. max < 0
// makes it negative, and every pixel, being at most max, gives 255.
TEST_P(TgaConverter, AutomaticScaleWithMaxZeroOrBelow) {
    EXPECT_EQ(convert(GetParam(), 3, 1, {0, -4, 0}, "0").grey, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(convert(GetParam(), 3, 1, {-2, -4, -30000}, "0").grey, (std::vector<int>{255, 255, 255}));
}

// No pixels: the header alone, whichever scale.
TEST_P(TgaConverter, EmptyImage) {
    for (const char* ampr : {"0", "128"}) {
        EXPECT_TRUE(convert(GetParam(), 0, 5, {}, ampr).grey.empty());
        EXPECT_TRUE(convert(GetParam(), 4, 0, {}, ampr).grey.empty());
    }
}

TEST_P(TgaConverter, ReplacesAnExistingOutput) {
    const Conv& c = GetParam();
    tb::RunOptions o;
    o.files[input_name(c)] = image(c, 1, 1, {5});
    o.files["out.tga"] = std::string(1000, 'x');
    auto r = tb::run(c.name, {input_name(c), "out.tga", "128"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.file("out.tga"), tga_header(1, 1, c.swapped) + "\x05\x05\x05");
}

TEST_P(TgaConverter, UsageAndMissingInput) {
    const Conv& c = GetParam();
    const std::string usage =
        "Usage: " + tb::program(c.name) + (c.isfloat ? " image.fff" : " image.sss") + " image.tga ampr\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"in"}, {"in", "out.tga"}}) {
        auto r = tb::run(c.name, args);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.out, usage) << args.size();
        EXPECT_TRUE(r.files.empty());
    }
    auto r = tb::run(c.name, {"missing", "out.tga", "128"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "File not found.\n");
    EXPECT_TRUE(r.files.empty());
}

// Headers no converter can use give one line and status 1, and no TGA file.
// A file holding fewer than half of the pixel bytes its header promises is
// refused the same way: the missing pixels would be made up, and a few bytes
// could claim a picture of gigabytes (the limit keeps a converter that
// accepts one from filling the disk).
TEST_P(TgaConverter, BadHeaders) {
    const Conv& c = GetParam();
    struct Case {
        std::string what, bytes, message;
    };
    const std::string in = input_name(c);
    const std::string few = ": the file holds fewer than half of the pixels its header promises ";
    const size_t bytes = c.isfloat ? 4 : 2;  // of a pixel
    // 3 x 2 pixels: a file holding one byte less than half of them.
    const std::string under_half = image(c, 3, 2, {1, 2, 3}).substr(0, 8 + 3 * bytes - 1);
    const std::vector<Case> cases = {
        {"empty file", "", in + ": the file ends inside its image header.\n"},
        {"five bytes", std::string("\x02\0\0\0\x02", 5), in + ": the file ends inside its image header.\n"},
        {"negative width", image(c, -1, 2, {}), in + ": negative image size -1 x 2.\n"},
        {"negative height", image(c, 2, -2147483647 - 1, {}), in + ": negative image size 2 x -2147483648.\n"},
        {"negative before short", image(c, -5, 7, {}), in + ": negative image size -5 x 7.\n"},
        {"header alone", image(c, 1, 2147483647, {}), in + few + "(1 x 2147483647).\n"},
        {"one pixel", image(c, 2147483647, 2147483647, {1}), in + few + "(2147483647 x 2147483647).\n"},
        {"two pixels", image(c, 70000, 3, {1, 2}), in + few + "(70000 x 3).\n"},
        {"under half", under_half, in + few + "(3 x 2).\n"},
    };
    for (const auto& k : cases) {
        for (const char* ampr : {"0", "128"}) {
            tb::RunOptions o;
            o.files[in] = k.bytes;
            o.file_size_limit = 1 << 20;
            o.timeout_seconds = 10;
            auto r = tb::run(c.name, {in, "out.tga", ampr}, o);
            EXPECT_EQ(r.status, 1) << k.what;
            EXPECT_EQ(r.out, k.message) << k.what;
            EXPECT_FALSE(r.has("out.tga")) << k.what;
        }
    }
}

// A TGA header holds its width and height in 16-bit fields, so sizes above
// 65535 are refused before the output is made: an existing file of that name
// stays as it was. The image holds all its pixels (a file with fewer than half
// is refused for that first), or comes through a pipe, which is not measured
// before it is read. Header bytes worked out by hand: 65535 = FF FF, 65534 =
// FE FF little-endian, FF FE exchanged.
TEST_P(TgaConverter, SizesBeyondSixteenBitsAreRefused) {
    const Conv& c = GetParam();
    struct Case {
        int32_t w, h;
        bool pipe;
        size_t pixels;  // the input holds these
    };
    const std::vector<Case> cases = {
        {70000, 1, false, 70000}, {1, 65537, false, 65537}, {65536, 1, false, 65536},
        {65536, 65536, true, 3},  {2147483647, 1, true, 2}, {1, 65536, true, 0},
    };
    for (const auto& k : cases) {
        for (const char* ampr : {"0", "128"}) {
            if (k.pipe && std::string(ampr) == "0") continue;  // a pipe takes a fixed scale only
            tb::RunOptions o;
            const std::string in = feed(o, image(c, k.w, k.h, std::vector<double>(k.pixels, 9)), k.pipe, input_name(c));
            o.files["out.tga"] = "old";
            o.file_size_limit = 1 << 20;
            o.memory_limit = uint64_t(1) << 30;
            o.timeout_seconds = 10;
            auto r = tb::run(c.name, {in, "out.tga", ampr}, o);
            const std::string what = std::to_string(k.w) + " x " + std::to_string(k.h) + (k.pipe ? " pipe" : "");
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.out,
                      in + ": image size " + std::to_string(k.w) + " x " + std::to_string(k.h) + " is too large.\n")
                << what;
            EXPECT_EQ(r.file("out.tga"), "old") << what;
        }
    }
}

TEST_P(TgaConverter, SizesUpToSixteenBits) {
    const Conv& c = GetParam();
    struct Case {
        int32_t w, h;
        std::string le, be;  // header bytes 12 to 15
        std::string line;
    };
    const std::vector<Case> cases = {
        {65535, 1, std::string("\xff\xff\x01\x00", 4), std::string("\xff\xff\x00\x01", 4), " 65535      1\n"},
        {1, 65534, std::string("\x01\x00\xfe\xff", 4), std::string("\x00\x01\xff\xfe", 4), "     1  65534\n"},
    };
    for (const auto& k : cases) {
        const size_t n = static_cast<size_t>(k.w) * k.h;
        std::vector<double> v(n);
        std::vector<int> want(n);
        for (size_t i = 0; i < n; i++) v[i] = want[i] = static_cast<int>(i % 251);
        tb::RunOptions o;
        o.files[input_name(c)] = image(c, k.w, k.h, v);
        auto r = tb::run(c.name, {input_name(c), "out.tga", "128"}, o);
        EXPECT_EQ(r.status, 0) << k.w << " x " << k.h;
        EXPECT_EQ(r.out, k.line) << k.w << " x " << k.h;
        ASSERT_TRUE(r.has("out.tga"));
        const std::string& tga = r.file("out.tga");
        ASSERT_EQ(tga.size(), 18 + 3 * n) << k.w << " x " << k.h;
        std::string head = tga_header(0, 0, c.swapped);
        head.replace(12, 4, c.swapped ? k.be : k.le);
        EXPECT_EQ(tga.substr(0, 18), head) << k.w << " x " << k.h;
        EXPECT_EQ(greys(tga), want) << k.w << " x " << k.h;
    }
}

TEST_P(TgaConverter, UncreatableOutput) {
    const Conv& c = GetParam();
    tb::RunOptions o;
    o.files[input_name(c)] = image(c, 2, 1, {1, 2});
    o.dirs = {"out.tga"};
    auto r = tb::run(c.name, {input_name(c), "out.tga", "128"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot create out.tga.\n");
    auto m = tb::run(c.name, {input_name(c), "nodir/out.tga", "0"}, o);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out, "Cannot create nodir/out.tga.\n");
}

// The size line is the run's result: standard output that cannot be written
// fails the run, with one line on standard error. The complete TGA file is
// kept: only a file cut short by a failed write is removed.
TEST_P(TgaConverter, StandardOutputThatCannotBeWritten) {
    const Conv& c = GetParam();
    for (const char* ampr : {"0", "128"}) {
        tb::RunOptions o;
        o.files[input_name(c)] = image(c, 3, 2, {1, 2, 3, 4, 5, 6});
        o.stdout_path = "/dev/full";
        auto r = tb::run(c.name, {input_name(c), "out.tga", ampr}, o);
        EXPECT_EQ(r.status, 1) << ampr;
        EXPECT_EQ(r.err, "Cannot write standard output.\n") << ampr;
        // The TGA file itself is whole, and stays.
        EXPECT_EQ(r.file("out.tga").size(), 18u + 18u) << ampr;
    }
}

// An output path that names the input, however it is spelt, is refused before
// anything is written: the TGA file would replace the image. The image is
// left as it was, and no other file is made.
TEST_P(TgaConverter, RefusesAnOutputThatNamesItsInput) {
    const Conv& c = GetParam();
    const std::string in = input_name(c);
    const std::string img = image(c, 2, 1, {1, 2});
    for (const std::string& path : {in, "./" + in, "sub/../" + in}) {
        for (const char* ampr : {"0", "128"}) {
            tb::RunOptions o;
            o.files[in] = img;
            o.dirs = {"sub"};
            auto r = tb::run(c.name, {in, path, ampr}, o);
            EXPECT_EQ(r.status, 1) << path << " ampr " << ampr;
            EXPECT_EQ(r.out, "Output file " + path + " is the input file.\n") << path << " ampr " << ampr;
            EXPECT_EQ(r.files.size(), 1u) << path << " ampr " << ampr;
            EXPECT_EQ(r.file(in), img) << path << " ampr " << ampr;
        }
    }
}

// A write that fails part of the way (here at a file size limit) ends the run
// with status 1 and removes the cut TGA file, which would otherwise open as a
// picture; the size line is already out. A limit of exactly the file's size
// lets it through whole. The limit holds for the captured standard output
// too, so none is below the length of the two lines.
TEST_P(TgaConverter, CutOutputIsRemoved) {
    const Conv& c = GetParam();
    struct Case {
        int32_t w, h;
        int64_t limit;
    };
    const std::vector<Case> cases = {
        {40, 30, 64}, {40, 30, 1000}, {40, 30, 3617}, {100, 100, 4096}, {100, 100, 30017},
    };
    for (const auto& k : cases) {
        std::vector<double> v(static_cast<size_t>(k.w) * k.h);
        for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<double>(i % 200);
        for (const char* ampr : {"0", "128"}) {
            tb::RunOptions o;
            o.files[input_name(c)] = image(c, k.w, k.h, v);
            o.file_size_limit = k.limit;
            auto r = tb::run(c.name, {input_name(c), "out.tga", ampr}, o);
            char line[32];
            std::snprintf(line, sizeof line, "%6d %6d\n", k.w, k.h);
            EXPECT_EQ(r.status, 1) << k.w << " x " << k.h << " limit " << k.limit;
            EXPECT_EQ(r.out, std::string(line) + "Cannot write out.tga.\n")
                << k.w << " x " << k.h << " limit " << k.limit;
            EXPECT_FALSE(r.has("out.tga")) << k.w << " x " << k.h << " limit " << k.limit;
        }
    }
    tb::RunOptions o;
    o.files[input_name(c)] = image(c, 40, 30, std::vector<double>(1200, 9));
    o.file_size_limit = 18 + 3 * 1200;
    auto r = tb::run(c.name, {input_name(c), "out.tga", "128"}, o);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(r.has("out.tga"));
    EXPECT_EQ(r.file("out.tga").size(), 18u + 3 * 1200u);
}

// A converter stops at its first failed write. A pipe has no size to compare,
// so a float image through a pipe that promises billions of pixels is
// converted until the limit stops it; the run then ends at once with the
// write failure, long before the pipe ends. Short images are held whole and
// read before the output is made, so a regular file stands in for them.
TEST_P(TgaConverter, StopsAtTheFirstFailedWrite) {
    const Conv& c = GetParam();
    tb::RunOptions o;
    std::string in;
    if (c.isfloat) {
        in = feed(o, image(c, 65535, 65535, std::vector<double>(4096, 5)), true, "");
    } else {
        in = feed(o, image(c, 2048, 512, std::vector<double>(2048 * 512, 5)), false, "in.sss");
    }
    o.file_size_limit = 4096;
    o.timeout_seconds = 10;
    auto r = tb::run(c.name, {in, "out.tga", "128"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.isfloat ? " 65535  65535\nCannot write out.tga.\n" : "  2048    512\nCannot write out.tga.\n");
    EXPECT_FALSE(r.has("out.tga"));
}

// A folder holds no image: it is refused like a path that names nothing,
// before any output is made.
TEST_P(TgaConverter, FolderAsInputIsNotFound) {
    const Conv& c = GetParam();
    for (const char* ampr : {"0", "128"}) {
        tb::RunOptions o;
        o.dirs = {"images"};
        auto r = tb::run(c.name, {"images", "out.tga", ampr}, o);
        EXPECT_EQ(r.status, 1) << ampr;
        EXPECT_EQ(r.out, "File not found.\n") << ampr;
        EXPECT_TRUE(r.files.empty()) << ampr;
    }
}

// Standard error without the lines the sanitizers add there ("==<pid>==..."),
// as AddressSanitizer does when it refuses an allocation.
inline std::string without_sanitizer_lines(const std::string& err) {
    std::string kept;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 2, "==") != 0) kept += line + "\n";
    return kept;
}

// Every failure text goes to standard output; when that cannot be written
// (here /dev/full) the same text, and only it, goes to standard error, so the
// user still learns what failed. The size line that some refusals follow is
// not a failure text and is lost with standard output.
TEST_P(TgaConverter, FailureTextReachesStandardErrorWhenStandardOutputFails) {
    const Conv& c = GetParam();
    const std::string in = input_name(c);
    const std::string few = ": the file holds fewer than half of the pixels its header promises ";
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string input;  // the input file's bytes, or those of the pipe
        bool pipe;
        std::vector<std::string> dirs;
        int64_t limit;
        std::string err;
    };
    const std::string img = image(c, 40, 30, std::vector<double>(1200, 9));
    std::vector<Case> cases = {
        {"usage",
         {in, "out.tga"},
         img,
         false,
         {},
         -1,
         "Usage: " + tb::program(c.name) + (c.isfloat ? " image.fff" : " image.sss") + " image.tga ampr\n"},
        {"ampr", {in, "out.tga", "12x"}, img, false, {}, -1, "Parameter ampr is not a number: 12x\n"},
        {"missing", {"missing", "out.tga", "128"}, img, false, {}, -1, "File not found.\n"},
        {"folder", {"sub", "out.tga", "128"}, img, false, {"sub"}, -1, "File not found.\n"},
        {"header", {in, "out.tga", "128"}, "abc", false, {}, -1, in + ": the file ends inside its image header.\n"},
        {"negative",
         {in, "out.tga", "128"},
         image(c, 3, -2, {}),
         false,
         {},
         -1,
         in + ": negative image size 3 x -2.\n"},
        {"few", {in, "out.tga", "128"}, image(c, 3, 2, {1}), false, {}, -1, in + few + "(3 x 2).\n"},
        {"pipe few",
         {"/dev/stdin", "out.tga", "128"},
         image(c, 3, 2, {1}),
         true,
         {},
         -1,
         "/dev/stdin" + few + "(3 x 2).\n"},
        {"large",
         {"/dev/stdin", "out.tga", "128"},
         image(c, 70000, 2, {1}),
         true,
         {},
         -1,
         "/dev/stdin: image size 70000 x 2 is too large.\n"},
        {"create", {in, "out.tga", "128"}, img, false, {"out.tga"}, -1, "Cannot create out.tga.\n"},
        {"same", {in, in, "128"}, img, false, {}, -1, "Output file " + in + " is the input file.\n"},
        {"write", {in, "out.tga", "128"}, img, false, {}, 1000, "Cannot write out.tga.\n"},
    };
    if (c.isfloat) {
        cases.push_back({"first pixel",
                         {in, "out.tga", "128"},
                         image(c, 1, 1, {5}).substr(0, 10),
                         false,
                         {},
                         -1,
                         in + ": the file ends before its first pixel.\n"});
        cases.push_back({"once",
                         {"/dev/stdin", "out.tga", "0"},
                         img,
                         true,
                         {},
                         -1,
                         "/dev/stdin: the file can be read only once; the automatic scale reads it twice.\n"});
    } else {
        cases.push_back({"memory",
                         {"/dev/stdin", "out.tga", "128"},
                         image(c, 65535, 65535, {1}),
                         true,
                         {},
                         -1,
                         "Not enough memory.\n"});
    }
    for (const auto& k : cases) {
        tb::RunOptions o;
        feed(o, k.input, k.pipe, in);
        o.dirs = k.dirs;
        o.stdout_path = "/dev/full";
        o.file_size_limit = k.limit;
        o.memory_limit = uint64_t(1) << 30;
        o.timeout_seconds = 10;
        auto r = tb::run(c.name, k.args, o);
        EXPECT_EQ(r.status, 1) << k.what;
        EXPECT_EQ(without_sanitizer_lines(r.err), k.err) << k.what;
        EXPECT_FALSE(r.has("out.tga")) << k.what;
    }
}

// ampr must read wholly as a number, and is read before anything is opened:
// a word that does not is refused with one line, even with an input that does
// not exist. Words that read wholly keep the value atof gives them: leading
// blanks, a sign, an exponent, hexadecimal, infinities (every positive pixel
// 255, the rest 0) and NaN or negatives (the automatic scale, 255 / 200 here).
TEST_P(TgaConverter, AmprMustReadAsANumber) {
    const Conv& c = GetParam();
    const std::string longword(50, '7');
    for (const std::string& word :
         {std::string(""), std::string(" "), std::string("+"), std::string("-"), std::string("."), std::string("12x"),
          std::string("128 "), std::string("1e"), std::string("e5"), std::string("0x"), longword + "z"}) {
        tb::RunOptions o;
        o.files["out.tga"] = "old";
        auto r = tb::run(c.name, {"missing", "out.tga", word}, o);
        const std::string shown = word.size() > 40 ? word.substr(0, 40) : word;
        EXPECT_EQ(r.status, 1) << "'" << word << "'";
        EXPECT_EQ(r.out, "Parameter ampr is not a number: " + shown + "\n") << "'" << word << "'";
        EXPECT_EQ(r.file("out.tga"), "old") << "'" << word << "'";
    }
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> v = {200, 0, -3, 100, 1, 37};
    struct Case {
        std::string word;
        double scale;
    };
    const std::vector<Case> accepted = {
        {" 128", 1},  {"+128", 1},    {"1.28e2", 1},         {"0x80", 1},          {"64", 0.5},
        {"inf", inf}, {"1e999", inf}, {"-inf", 255 / 200.0}, {"nan", 255 / 200.0}, {"-1e-300", 255 / 200.0},
    };
    for (const auto& k : accepted) {
        Converted r = convert(c, 3, 2, v, k.word);
        std::vector<int> want;
        for (double p : v) want.push_back(expected_grey(p, k.scale));
        EXPECT_EQ(r.grey, want) << "'" << k.word << "'";
    }
}

// A pipe has no size to compare before it is read, so it is held to the half
// rule when it ends: holding fewer than half of the pixel bytes its header
// promises (a pixel cut in half counted), it is refused. The short converters
// read it whole before they make the output, so an existing file of that name
// stays; the float converters stream, so the part of the TGA they already
// wrote is removed. A promise of 65535 x 4096 pixels then costs nothing. At
// half or above the pipe is read as before: missing short pixels 0, missing
// float pixels the last one read (3 x 1 and 3 x 2 pixels of 100, 110, 120,
// ...).
TEST_P(TgaConverter, PipeHoldingFewerThanHalf) {
    const Conv& c = GetParam();
    const size_t b = c.isfloat ? 4 : 2;  // bytes of a pixel
    const std::string six = image(c, 3, 2, {100, 110, 120, 130, 140, 150});
    const std::string three = image(c, 3, 1, {100, 110, 120});
    const std::string few = "/dev/stdin: the file holds fewer than half of the pixels its header promises ";
    struct Case {
        std::string what, bytes;
        bool refused;
        std::string size;       // the sizes as the message names them
        std::vector<int> grey;  // when read
    };
    const std::vector<Case> cases = {
        {"none of 3 x 2", six.substr(0, 8 + b), true, "(3 x 2)", {}},
        {"one byte short of half", six.substr(0, 8 + 3 * b - 1), true, "(3 x 2)", {}},
        {"half",
         six.substr(0, 8 + 3 * b),
         false,
         "",
         {100, 110, 120, c.isfloat ? 120 : 0, c.isfloat ? 120 : 0, c.isfloat ? 120 : 0}},
        // 3 x 1: one pixel and a part of the next make half only with the part counted.
        {"half with a cut pixel",
         three.substr(0, 8 + b + b / 2),
         false,
         "",
         {100, c.isfloat ? 100 : 0, c.isfloat ? 100 : 0}},
        {"just under half", three.substr(0, 8 + b + b / 2 - 1), true, "(3 x 1)", {}},
        {"huge promise", image(c, 65535, 4096, {1, 2, 3}), true, "(65535 x 4096)", {}},
    };
    for (const auto& k : cases) {
        tb::RunOptions o;
        feed(o, k.bytes, true, "");
        o.files["out.tga"] = "old";
        o.file_size_limit = 1 << 20;
        o.memory_limit = uint64_t(2) << 30;
        o.timeout_seconds = 10;
        auto r = tb::run(c.name, {"/dev/stdin", "out.tga", "128"}, o);
        if (!k.refused) {
            EXPECT_EQ(r.status, 0) << k.what;
            EXPECT_EQ(greys(r.file("out.tga")), k.grey) << k.what;
            continue;
        }
        EXPECT_EQ(r.status, 1) << k.what;
        if (c.isfloat) {
            // The size line is out before the pipe ends.
            const std::string line = k.size == "(3 x 2)"   ? "     3      2\n"
                                     : k.size == "(3 x 1)" ? "     3      1\n"
                                                           : " 65535   4096\n";
            EXPECT_EQ(r.out, line + few + k.size + ".\n") << k.what;
            EXPECT_FALSE(r.has("out.tga")) << k.what;
        } else {
            EXPECT_EQ(r.out, few + k.size + ".\n") << k.what;
            EXPECT_EQ(r.file("out.tga"), "old") << k.what;
        }
    }
}

// An output path that is a symbolic link: a cut TGA file is removed where it
// lies, at the link's target, and the link is left as it was (dangling now);
// a whole one is written through the link.
TEST_P(TgaConverter, CutOutputBehindASymbolicLink) {
    const Conv& c = GetParam();
    const std::vector<double> v(1200, 9);
    for (const char* ampr : {"0", "128"}) {
        tb::RunOptions o;
        o.files[input_name(c)] = image(c, 40, 30, v);
        o.files["real.tga"] = "old";
        o.links["out.tga"] = "real.tga";
        o.file_size_limit = 1000;
        auto r = tb::run(c.name, {input_name(c), "out.tga", ampr}, o);
        EXPECT_EQ(r.status, 1) << ampr;
        EXPECT_EQ(r.out, "    40     30\nCannot write out.tga.\n") << ampr;
        EXPECT_FALSE(r.has("real.tga")) << ampr;
        EXPECT_FALSE(r.has("out.tga")) << ampr;
        EXPECT_EQ(r.links.count("out.tga"), 1u) << ampr;

        o.file_size_limit = -1;
        r = tb::run(c.name, {input_name(c), "out.tga", ampr}, o);
        EXPECT_EQ(r.status, 0) << ampr;
        EXPECT_EQ(r.links.count("out.tga"), 1u) << ampr;
        ASSERT_TRUE(r.has("real.tga")) << ampr;
        EXPECT_EQ(r.file("real.tga").size(), 18u + 3 * 1200u) << ampr;
    }
}

// With SIGXFSZ left at its default, as in a plain shell under `ulimit -f`, a
// write beyond the limit is still reported and the cut file removed, instead
// of the program being killed with its file left behind.
TEST_P(TgaConverter, FileSizeLimitInAPlainShell) {
    const Conv& c = GetParam();
    tb::RunOptions o;
    o.files[input_name(c)] = image(c, 40, 30, std::vector<double>(1200, 9));
    o.file_size_limit = 1000;
    o.ignore_sigxfsz = false;
    auto r = tb::run(c.name, {input_name(c), "out.tga", "128"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "    40     30\nCannot write out.tga.\n");
    EXPECT_FALSE(r.has("out.tga"));
}

// The automatic scale of an image whose largest value is 0 is infinite: every
// grey is 0 (0 times infinity is NaN, a negative times infinity is minus
// infinity). A larger blank image shows the same, byte for byte.
TEST_P(TgaConverter, AutomaticScaleOnABlankImage) {
    const Conv& c = GetParam();
    Converted blank = convert(c, 256, 64, std::vector<double>(256 * 64, 0), "0");
    EXPECT_EQ(blank.run.file("out.tga").substr(18), std::string(3 * 256 * 64, '\0'));
    Converted mixed = convert(c, 4, 2, {0, -1, -32768, 0, -200, 0, -7, -1}, "0");
    EXPECT_EQ(mixed.grey, std::vector<int>(8, 0));
}

// The short converters read the whole pixel block at once: pixels missing at
// the end of the file stay 0, also a pixel cut in half; surplus bytes are
// ignored. Each file holds at least half of its pixel bytes. A pipe holding
// at least half is read the same way.
TEST_P(ShortConverter, ShortFileLeavesMissingPixelsZero) {
    const Conv& c = GetParam();
    std::string full = tb::short_image(3, 2, {100, 110, 120, 130, 140, 150});
    struct Case {
        std::string bytes;
        bool pipe;
        std::vector<int> grey;
    };
    const std::vector<Case> cases = {
        {full.substr(0, 8 + 2 * 4), false, {100, 110, 120, 130, 0, 0}},
        {full.substr(0, 8 + 2 * 4 + 1), false, {100, 110, 120, 130, 0, 0}},
        {full.substr(0, 8 + 2 * 3), false, {100, 110, 120, 0, 0, 0}},
        {full + "\x7f\x7f\x7f", false, {100, 110, 120, 130, 140, 150}},
        {full, true, {100, 110, 120, 130, 140, 150}},
        {full.substr(0, 8 + 2 * 3), true, {100, 110, 120, 0, 0, 0}},
        {full.substr(0, 8 + 2 * 3 + 1), true, {100, 110, 120, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        tb::RunOptions o;
        const std::string in = feed(o, k.bytes, k.pipe, "in.sss");
        o.file_size_limit = 1 << 20;
        auto r = tb::run(c.name, {in, "out.tga", "128"}, o);
        EXPECT_EQ(r.status, 0) << k.bytes.size() << (k.pipe ? " pipe" : "");
        EXPECT_EQ(r.out, "     3      2\n");
        EXPECT_EQ(greys(r.file("out.tga")), k.grey) << k.bytes.size() << (k.pipe ? " pipe" : "");
    }
    // One pixel of 1 x 1 cut in half is exactly half the promise: 0.
    tb::RunOptions o;
    o.files["in.sss"] = tb::short_image(1, 1, {0x7f7f}).substr(0, 9);
    auto r = tb::run(c.name, {"in.sss", "out.tga", "128"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(greys(r.file("out.tga")), std::vector<int>{0});
}

// A pixel block too large for memory gives one line and status 1, no TGA file.
// A regular file that short is refused for its size first, so the image comes
// through a pipe, which has no size to compare: 65535 x 65535 pixels are a
// block of 8 GiB, beyond the memory limit.
TEST_P(ShortConverter, BlockThatCannotBeAllocated) {
    const Conv& c = GetParam();
    tb::RunOptions o;
    o.stdin_text = tb::short_image(65535, 65535, {1, 2, 3});
    o.stdin_as_pipe = true;
    o.file_size_limit = 1 << 20;
    o.memory_limit = uint64_t(1) << 30;
    auto r = tb::run(c.name, {"/dev/stdin", "out.tga", "128"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not enough memory.\n");
    EXPECT_FALSE(r.has("out.tga"));
}

// -2 is stored as FE FF; the converter reads it as -2 (grey 0), and 0x00C8 as
// 200.
TEST_P(ShortConverter, ReadsLittleEndianPixels) {
    const Conv& c = GetParam();
    tb::RunOptions o;
    o.files["in.sss"] = std::string("\x02\0\0\0\x01\0\0\0\xfe\xff\xc8\x00", 12);
    auto r = tb::run(c.name, {"in.sss", "out.tga", "-1"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(greys(r.file("out.tga")), (std::vector<int>{0, 255}));
    r = tb::run(c.name, {"in.sss", "out.tga", "128"}, o);
    EXPECT_EQ(greys(r.file("out.tga")), (std::vector<int>{0, 200}));
}

// The float converters read one pixel at a time: past the end of the file the
// last full pixel read stands for the rest, in both passes. Each file holds
// at least half of its pixel bytes. A pipe holding at least half is read the
// same way, once: with a fixed scale the header is not read again from the
// pixels that follow it.
TEST_P(FloatConverter, ShortFileRepeatsLastPixel) {
    const Conv& c = GetParam();
    std::string full = tb::float_image(3, 2, {100, 110, 120, 130, 140, 150});
    struct Case {
        std::string bytes, ampr;
        bool pipe;
        std::vector<int> grey;
    };
    // Automatic scale over 100, 110, 120, 120, 120, 120: 255 / 120 = 2.125.
    const std::vector<Case> cases = {
        {full.substr(0, 8 + 4 * 3), "128", false, {100, 110, 120, 120, 120, 120}},
        {full.substr(0, 8 + 4 * 3 + 3), "128", false, {100, 110, 120, 120, 120, 120}},
        {full.substr(0, 8 + 4 * 3), "0", false, {213, 234, 255, 255, 255, 255}},
        {full.substr(0, 8 + 4 * 3 + 1), "0", false, {213, 234, 255, 255, 255, 255}},
        {full + "\x7f\x7f\x7f", "128", false, {100, 110, 120, 130, 140, 150}},
        {full, "128", true, {100, 110, 120, 130, 140, 150}},
        {full.substr(0, 8 + 4 * 3), "128", true, {100, 110, 120, 120, 120, 120}},
        {full.substr(0, 8 + 4 * 3 + 2), "128", true, {100, 110, 120, 120, 120, 120}},
    };
    for (const auto& k : cases) {
        tb::RunOptions o;
        const std::string in = feed(o, k.bytes, k.pipe, "in.fff");
        o.file_size_limit = 1 << 20;
        o.timeout_seconds = 10;
        auto r = tb::run(c.name, {in, "out.tga", k.ampr}, o);
        EXPECT_EQ(r.status, 0) << k.bytes.size() << (k.pipe ? " pipe" : "");
        EXPECT_EQ(r.out, "     3      2\n") << k.bytes.size() << (k.pipe ? " pipe" : "");
        ASSERT_TRUE(r.has("out.tga")) << k.bytes.size() << (k.pipe ? " pipe" : "");
        EXPECT_EQ(greys(r.file("out.tga")), k.grey) << k.bytes.size() << (k.pipe ? " pipe" : "") << " ampr " << k.ampr;
    }
}

// A file that ends before its first pixel has no pixel to repeat: one line,
// status 1, no TGA file. In a regular file the size rule refuses most such
// files first; a 1 x 1 image with two or three bytes of its pixel holds half
// of it. A pipe with a fixed scale is read through once; the automatic scale
// needs a second pass from the start, which a pipe cannot give, so it is
// refused before any pixel is read.
TEST_P(FloatConverter, FileThatEndsBeforeItsFirstPixel) {
    const Conv& c = GetParam();
    const std::string one = tb::float_image(1, 1, {100});
    const std::string twice = "/dev/stdin: the file can be read only once; the automatic scale reads it twice.\n";
    struct Case {
        std::string bytes, ampr;
        bool pipe;
        std::string in, message;
    };
    const std::vector<Case> cases = {
        {one.substr(0, 10), "128", false, "in.fff", "in.fff: the file ends before its first pixel.\n"},
        {one.substr(0, 11), "0", false, "in.fff", "in.fff: the file ends before its first pixel.\n"},
        {tb::float_image(2, 1, {}), "128", true, "/dev/stdin", "/dev/stdin: the file ends before its first pixel.\n"},
        {one.substr(0, 11), "128", true, "/dev/stdin", "/dev/stdin: the file ends before its first pixel.\n"},
        {tb::float_image(2, 1, {}), "0", true, "/dev/stdin", twice},
        {tb::float_image(2, 1, {7, 8}), "0", true, "/dev/stdin", twice},
        {tb::float_image(2, 1, {7, 8}), "-1", true, "/dev/stdin", twice},
    };
    for (const auto& k : cases) {
        tb::RunOptions o;
        feed(o, k.bytes, k.pipe, k.in);
        o.file_size_limit = 1 << 20;
        o.timeout_seconds = 10;
        auto r = tb::run(c.name, {k.in, "out.tga", k.ampr}, o);
        EXPECT_EQ(r.status, 1) << k.bytes.size() << " ampr " << k.ampr;
        EXPECT_EQ(r.out, k.message) << k.bytes.size() << " ampr " << k.ampr;
        EXPECT_FALSE(r.has("out.tga")) << k.bytes.size() << " ampr " << k.ampr;
    }
}

// Fractions round half up (0.49 -> 0, 0.5 -> 1); 1.0, stored as 00 00 80 3F,
// gives 1; infinities clamp; NaN gives 0.
TEST_P(FloatConverter, FractionsInfinitiesAndNan) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    Converted r = convert(GetParam(), 4, 2, {0.49, 0.5, 1.0, 254.49, 254.5, inf, -inf, nan}, "128");
    EXPECT_EQ(r.grey, (std::vector<int>{0, 1, 1, 254, 255, 255, 0, 0}));
    tb::RunOptions o;
    o.files["in.fff"] = std::string("\x01\0\0\0\x01\0\0\0\x00\x00\x80\x3f", 12);
    auto one = tb::run(GetParam().name, {"in.fff", "out.tga", "128"}, o);
    EXPECT_EQ(greys(one.file("out.tga")), std::vector<int>{1});
}

// The automatic maximum passes NaN pixels over; an infinite maximum makes the
// scale 0, so finite pixels give 0 and the infinite one NaN, 0 too.
TEST_P(FloatConverter, AutomaticScaleWithNanAndInfinity) {
    // A first pixel of -0 is the maximum of pixels at most 0 (a later +0 is
    // not greater), so the scale is minus infinity: negative pixels give plus
    // infinity, 255; zeros of either sign and NaN give NaN, 0.
    EXPECT_EQ(convert(GetParam(), 5, 1, {-0.0, -1, 0, -2e-40, std::nan("")}, "0").grey,
              (std::vector<int>{0, 255, 0, 255, 0}));
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    EXPECT_EQ(convert(GetParam(), 3, 1, {nan, 51, 102}, "0").grey, (std::vector<int>{0, 128, 255}));
    EXPECT_EQ(convert(GetParam(), 3, 1, {nan, 51, inf}, "0").grey, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(convert(GetParam(), 2, 1, {0.25, 0.125}, "0").grey, (std::vector<int>{255, 128}));
}

// The automatic scale 255 / max is formed with the 64-bit mantissa and then
// rounded to a double. With max = 510 v the pixel v lies exactly on a rounding
// half, v * 255 / max = 1/2, so the last bit of the scale decides its grey.
// 1/5462 and 1/9246 round onto a double midpoint in the 64-bit mantissa, and
// the tie goes the other way than the nearest double (worked out with exact
// fractions): 1/5462 becomes 0x1.7ff4005ffd002p-13, above it, so 2731 gives
// 1; 1/9246 becomes 0x1.c5a26a6e6b188p-14, below it, so 4623 gives 0. The
// nearest doubles would give 0 and 1.
TEST_P(FloatConverter, AutomaticScaleRoundedOnce) {
    EXPECT_EQ(convert(GetParam(), 2, 1, {1392810, 2731}, "0").grey, (std::vector<int>{255, 1}));
    EXPECT_EQ(convert(GetParam(), 2, 1, {2357730, 4623}, "0").grey, (std::vector<int>{255, 0}));
}

// The TGA file read by PIL: a w x h RGB picture, top row first. Prints
// "width height mode" and then the red value of every pixel, after checking
// that green and blue equal it.
inline std::string decode_with_pil(const std::string& path) {
    static const char script[] =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "im.load()\n"
        "print(im.size[0], im.size[1], im.mode)\n"
        "px = list(im.getdata())\n"
        "assert all(p[0] == p[1] == p[2] for p in px), 'colour bytes differ'\n"
        "print(' '.join(str(p[0]) for p in px))\n";
    std::string cmd = "/usr/bin/python3 -c \"" + std::string(script) + "\" '" + path + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        int st = pclose(p);
        if (st != 0) out = "decoder failed: " + out;
    }
    return out;
}

TEST_P(TgaDecoding, PilReadsGreyPictureTopRowFirst) {
    const Conv& c = GetParam();
    struct Case {
        int w, h;
        std::vector<double> v;
        std::string ampr;
        std::string pixels;
    };
    std::vector<double> wide(300 * 2);
    std::string wide_pixels;
    for (int i = 0; i < 600; i++) {
        wide[i] = i % 256;
        wide_pixels += (i ? " " : "") + std::to_string(i % 256);
    }
    const std::vector<Case> cases = {
        {3, 2, {0, 50, 100, 150, 200, 250}, "128", "0 50 100 150 200 250"},
        {2, 3, {10, -3, 300, 7, 128, 64}, "128", "10 0 255 7 128 64"},
        {1, 4, {0, 1, 2, 4}, "0", "0 64 128 255"},
        {300, 2, wide, "128", wide_pixels},
    };
    for (const auto& k : cases) {
        tb::RunOptions o;
        o.files[input_name(c)] = image(c, k.w, k.h, k.v);
        auto r = tb::run(c.name, {input_name(c), "out.tga", k.ampr}, o);
        ASSERT_EQ(r.status, 0);
        ASSERT_TRUE(r.has("out.tga"));
        std::string expect = std::to_string(k.w) + " " + std::to_string(k.h) + " RGB\n" + k.pixels + "\n";
        EXPECT_EQ(decode_with_pil(r.dir + "/out.tga"), expect) << k.w << " x " << k.h;
    }
}

}  // namespace tgaconv
