// Shared by the starimgf and starimgs tests: an independent Moffat profile,
// readers of the images the two programs write, and the checks of how either
// ends when its output cannot be written (StarimgWriter, instantiated by each).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "run.h"

namespace starimg {

// 32767 * (1 + a r^2)^-beta with a = 4 (2^(1/beta) - 1) / fwhm^2, centred at
// ((size - 1) / 2, (size - 1) / 2); written with pow, not the programs' exp/log.
inline double moffat(int size, double fwhm, double beta, int x, int y) {
    double c = (size - 1) / 2.0;
    double a = 4.0 * (std::pow(2.0, 1.0 / beta) - 1.0) / (fwhm * fwhm);
    double r2 = (x - c) * (x - c) + (y - c) * (y - c);
    return 32767.0 * std::pow(1.0 + a * r2, -beta);
}

// The pixel value 32767 m of column x and row y, m = exp(log(u) * -beta),
// formed as the test images define it: each stored term (the centre, 2^(1/beta),
// the scale a, the row term t, the sum u, the exponent) rounded to a double
// once from the 64-bit mantissa, and the product 32767 m left unrounded, for
// the caller to round as its pixel type does. fwhm and beta are the words of
// the command line, read here as the programs read them.
inline long double pixel_value(int32_t size, const std::string& fwhmword, const std::string& betaword, int32_t x,
                               int32_t y) {
    const double fwhm = std::strtod(fwhmword.c_str(), nullptr), beta = std::strtod(betaword.c_str(), nullptr);
    const double c = (static_cast<double>(size) - 1) * 0.5;
    const double g = std::exp(static_cast<double>(static_cast<long double>(std::log(2.0)) / beta));
    const double a =
        static_cast<double>(((static_cast<long double>(g) - 1) * 4) / (static_cast<long double>(fwhm) * fwhm));
    const double dy = y - c, dx = x - c;
    const double t = static_cast<double>(1 + (static_cast<long double>(a) * dy) * dy);
    const double u = static_cast<double>((static_cast<long double>(a) * dx) * dx + t);
    const double m = std::exp(static_cast<double>(static_cast<long double>(std::log(u)) * -beta));
    return static_cast<long double>(m) * 32767;
}

// Pixels of a square image file in file order, widened to double.
inline std::vector<double> float_pixels(const std::string& bytes, int size) {
    std::vector<double> p;
    for (int i = 0; i < size * size; i++) p.push_back(tb::get_f32(bytes, 8 + 4 * static_cast<size_t>(i)));
    return p;
}

inline std::vector<double> short_pixels(const std::string& bytes, int size) {
    std::vector<double> p;
    for (int i = 0; i < size * size; i++) p.push_back(tb::get_i16(bytes, 8 + 2 * static_cast<size_t>(i)));
    return p;
}

struct Writer {
    std::string name, file;  // the program and its output's name
    size_t pixel;            // bytes a pixel
};

inline void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

class StarimgWriter : public ::testing::TestWithParam<Writer> {};

// Nothing is printed in a successful run, so standard output that cannot be
// written does not fail it.
TEST_P(StarimgWriter, SucceedsWithStandardOutputOnAFullDevice) {
    const Writer& w = GetParam();
    tb::RunOptions o;
    o.stdout_path = "/dev/full";
    auto r = tb::run(w.name, {w.file, "5", "3", "2.5"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.has(w.file));
    EXPECT_EQ(r.file(w.file).size(), 8 + 25 * w.pixel);
}

// A write that fails part of the way (here at a file size limit) ends the run
// with status 1 and removes the cut image, whose whole header would pass it
// off as a whole image to the programs that read it. A limit of exactly the
// file's size lets it through. The limit holds for the captured standard
// output too, so none is below the length of the message.
TEST_P(StarimgWriter, CutOutputIsRemoved) {
    const Writer& w = GetParam();
    struct Case {
        int side;
        int64_t limit;
    };
    const int64_t p = static_cast<int64_t>(w.pixel);
    const std::vector<Case> cases = {
        {39, 64}, {39, 1000}, {39, 8 + 39 * 39 * p - 1}, {200, 4096}, {200, 8 + 200 * 200 * p - 1},
    };
    for (const auto& k : cases) {
        tb::RunOptions o;
        o.file_size_limit = k.limit;
        auto r = tb::run(w.name, {w.file, std::to_string(k.side), "5", "2.5"}, o);
        EXPECT_EQ(r.status, 1) << k.side << " limit " << k.limit;
        EXPECT_EQ(r.out, "Cannot write " + w.file + ".\n") << k.side << " limit " << k.limit;
        EXPECT_TRUE(r.files.empty()) << k.side << " limit " << k.limit;
    }
    tb::RunOptions o;
    o.file_size_limit = 8 + 39 * 39 * p;
    auto r = tb::run(w.name, {w.file, "39", "5", "2.5"}, o);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(r.has(w.file));
    EXPECT_EQ(r.file(w.file).size(), static_cast<size_t>(8 + 39 * 39 * p));
}

// Every failure text goes to standard output; when that cannot be written
// (here /dev/full) the same text, and only it, goes to standard error.
TEST_P(StarimgWriter, FailureTextReachesStandardErrorWhenStandardOutputFails) {
    const Writer& w = GetParam();
    const std::string usage =
        "Usage: " + w.name + (w.pixel == 4 ? " image.fff" : " image.sss") + " sizei fwhmr betar\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> dirs;
        int64_t limit;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{w.file, "5", "3"}, {}, -1, usage},
        {{w.file, "5x", "3", "2.5"}, {}, -1, "Parameter sizei is not a 32-bit integer: 5x\n"},
        {{w.file, "5", "3,5", "2.5"}, {}, -1, "Parameter fwhmr is not a number: 3,5\n"},
        {{w.file, "5", "3", ""}, {}, -1, "Parameter betar is not a number: \n"},
        {{w.file, "5", "3", "2.5"}, {w.file}, -1, "Cannot create " + w.file + ".\n"},
        {{w.file, "39", "3", "2.5"}, {}, 1000, "Cannot write " + w.file + ".\n"},
    };
    for (const auto& k : cases) {
        tb::RunOptions o;
        o.dirs = k.dirs;
        o.stdout_path = "/dev/full";
        o.file_size_limit = k.limit;
        auto r = tb::run(w.name, k.args, o);
        EXPECT_EQ(r.status, 1) << k.err;
        EXPECT_EQ(r.err, k.err);
        EXPECT_TRUE(r.files.empty()) << k.err;
    }
}

// The numbers must read wholly as numbers, sizei as a whole number within 32
// bits, and are read in order before the image is made: the first bad one is
// refused with one line naming it, and an existing image stays as it was.
// Words that read wholly keep the value atoi / atof gives them.
TEST_P(StarimgWriter, ArgumentsMustReadAsNumbers) {
    const Writer& w = GetParam();
    struct Refused {
        std::vector<std::string> args;  // sizei fwhmr betar
        std::string message;
    };
    const std::string notint = "Parameter sizei is not a 32-bit integer: ";
    const std::string longword(45, '3');
    const std::vector<Refused> refused = {
        {{"", "3", "2.5"}, notint + "\n"},
        {{"+", "3", "2.5"}, notint + "+\n"},
        {{"-", "3", "2.5"}, notint + "-\n"},
        {{"5 ", "3", "2.5"}, notint + "5 \n"},
        {{"5.0", "3", "2.5"}, notint + "5.0\n"},
        {{"1O", "3", "2.5"}, notint + "1O\n"},
        {{"0x10", "3", "2.5"}, notint + "0x10\n"},
        {{"2147483648", "3", "2.5"}, notint + "2147483648\n"},
        {{"-2147483649", "3", "2.5"}, notint + "-2147483649\n"},
        {{"4294967301", "3", "2.5"}, notint + "4294967301\n"},
        {{longword, "3", "2.5"}, notint + longword.substr(0, 40) + "\n"},
        {{"x", "y", "z"}, notint + "x\n"},
        {{"5", "3a", "z"}, "Parameter fwhmr is not a number: 3a\n"},
        {{"5", ".", "2.5"}, "Parameter fwhmr is not a number: .\n"},
        {{"5", "3", "2.5e"}, "Parameter betar is not a number: 2.5e\n"},
        {{"5", "3", " "}, "Parameter betar is not a number:  \n"},
    };
    for (const auto& k : refused) {
        // A program that took a refused word for a number (2147483648 wraps
        // to -2147483648 and -2147483649 to 2147483647 with atoi) would write
        // an image of that side: the limit stops it at once.
        tb::RunOptions o;
        o.files[w.file] = "old";
        o.file_size_limit = 1 << 20;
        o.timeout_seconds = 10;
        std::vector<std::string> args = {w.file};
        args.insert(args.end(), k.args.begin(), k.args.end());
        auto r = tb::run(w.name, args, o);
        EXPECT_EQ(r.status, 1) << k.message;
        EXPECT_EQ(r.out, k.message);
        EXPECT_EQ(r.file(w.file), "old") << k.message;
    }
    // Leading blanks and a plus sign are read as atoi reads them; so are
    // exponents, hexadecimal and a blank before a real.
    struct Accepted {
        std::vector<std::string> args;
        int32_t side;
    };
    const std::vector<Accepted> accepted = {
        {{" 5", "3", "2.5"}, 5},   {{"+5", "0.3e1", "25e-1"}, 5},
        {{"5", "0x3", " 2.5"}, 5}, {{"-2147483648", "3", "2.5"}, -2147483647 - 1},
        {{"0", "nan", "inf"}, 0},
    };
    for (const auto& k : accepted) {
        std::vector<std::string> args = {w.file};
        args.insert(args.end(), k.args.begin(), k.args.end());
        tb::RunOptions o;
        o.file_size_limit = 1 << 20;
        o.timeout_seconds = 10;
        auto r = tb::run(w.name, args, o);
        EXPECT_EQ(r.status, 0) << k.args[0];
        const std::string& f = r.file(w.file);
        EXPECT_EQ(tb::get_i32(f, 0), k.side) << k.args[0];
        EXPECT_EQ(f.size(), 8 + (k.side > 0 ? static_cast<size_t>(k.side) * k.side * w.pixel : 0)) << k.args[0];
    }
    // The words of the second row give the same image as "5 3 2.5".
    auto plain = tb::run(w.name, {w.file, "5", "3", "2.5"});
    auto spelt = tb::run(w.name, {w.file, "+5", "0x3", " 25e-1"});
    EXPECT_EQ(plain.file(w.file), spelt.file(w.file));
}

// An output path that is a symbolic link: a cut image is removed where it
// lies, at the link's target, and the link is left as it was; a whole one is
// written through the link.
TEST_P(StarimgWriter, CutOutputBehindASymbolicLink) {
    const Writer& w = GetParam();
    tb::RunOptions o;
    o.files["real"] = "old";
    o.links[w.file] = "real";
    o.file_size_limit = 1000;
    auto r = tb::run(w.name, {w.file, "39", "5", "2.5"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot write " + w.file + ".\n");
    EXPECT_TRUE(r.files.empty());
    EXPECT_EQ(r.links.count(w.file), 1u);

    o.file_size_limit = -1;
    r = tb::run(w.name, {w.file, "39", "5", "2.5"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.links.count(w.file), 1u);
    ASSERT_TRUE(r.has("real"));
    EXPECT_EQ(r.file("real").size(), 8 + 39 * 39 * w.pixel);
}

// With SIGXFSZ left at its default, as in a plain shell under `ulimit -f`, a
// write beyond the limit is still reported and the cut image removed, instead
// of the program being killed with its file left behind.
TEST_P(StarimgWriter, FileSizeLimitInAPlainShell) {
    const Writer& w = GetParam();
    tb::RunOptions o;
    o.file_size_limit = 1000;
    o.ignore_sigxfsz = false;
    auto r = tb::run(w.name, {w.file, "39", "5", "2.5"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot write " + w.file + ".\n");
    EXPECT_TRUE(r.files.empty());
}

// The writer stops at its first failed write: a side of 200000 (some hundred
// gigabytes of pixels) ends at once at a small limit, instead of computing
// every pixel for nothing.
TEST_P(StarimgWriter, StopsAtTheFirstFailedWrite) {
    const Writer& w = GetParam();
    tb::RunOptions o;
    o.file_size_limit = 4096;
    o.timeout_seconds = 10;
    auto r = tb::run(w.name, {w.file, "200000", "5", "2.5"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot write " + w.file + ".\n");
    EXPECT_TRUE(r.files.empty());
}

}  // namespace starimg
