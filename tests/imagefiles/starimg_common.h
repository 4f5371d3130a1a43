// Shared by the starimgf and starimgs tests: an independent Moffat profile,
// readers of the images the two programs write, and the checks of how either
// ends when its output cannot be written (StarimgWriter, instantiated by each).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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
