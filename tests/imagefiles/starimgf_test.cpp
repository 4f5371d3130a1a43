// starimgf: the float Moffat test image, checked against a profile computed
// here with pow, and for the exact values and symmetries the profile implies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "run.h"
#include "starimg_common.h"

namespace {

struct Star {
    int size;
    double fwhm, beta;
};

void PrintTo(const Star& s, std::ostream* os) { *os << s.size << " " << s.fwhm << " " << s.beta; }

std::vector<double> make(const Star& s) {
    auto r = tb::run("starimgf", {"star.fff", std::to_string(s.size), std::to_string(s.fwhm), std::to_string(s.beta)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::string& f = r.file("star.fff");
    EXPECT_EQ(f.size(), 8 + 4 * static_cast<size_t>(s.size) * s.size);
    EXPECT_EQ(tb::get_i32(f, 0), s.size);
    EXPECT_EQ(tb::get_i32(f, 4), s.size);
    return starimg::float_pixels(f, s.size);
}

class StarimgfProfile : public ::testing::TestWithParam<Star> {};

TEST_P(StarimgfProfile, MatchesMoffatAndIsSymmetric) {
    const Star s = GetParam();
    const int n = s.size;
    std::vector<double> p = make(s);
    auto at = [&](int x, int y) { return p[static_cast<size_t>(y) * n + x]; };
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            double ref = starimg::moffat(n, s.fwhm, s.beta, x, y);
            // The nearest float to the profile lies within half a float ulp,
            // at most ref * 2^-24; the extra part allows for the reference's
            // own double rounding.
            EXPECT_NEAR(at(x, y), ref, std::ldexp(ref, -24) * (1 + 1e-9)) << "x=" << x << " y=" << y;
            // Mirror images about the middle column and the middle row are
            // computed from the same rounded terms, so they agree exactly.
            EXPECT_EQ(at(x, y), at(n - 1 - x, y)) << "x=" << x << " y=" << y;
            EXPECT_EQ(at(x, y), at(x, n - 1 - y)) << "x=" << x << " y=" << y;
            // About the diagonals the two terms swap places in the sum, which
            // may change its last bit; the float pixel hides that here.
            EXPECT_EQ(at(x, y), at(y, x)) << "x=" << x << " y=" << y;
            EXPECT_EQ(at(x, y), at(n - 1 - y, n - 1 - x)) << "x=" << x << " y=" << y;
            EXPECT_LE(at(x, y), 32767.0);
        }
    if (n % 2 == 1) {
        EXPECT_EQ(at(n / 2, n / 2), 32767.0);
    } else if (n > 0) {
        double mid = at(n / 2, n / 2);
        EXPECT_LT(mid, 32767.0);
        EXPECT_EQ(at(n / 2 - 1, n / 2), mid);
        EXPECT_EQ(at(n / 2, n / 2 - 1), mid);
        EXPECT_EQ(at(n / 2 - 1, n / 2 - 1), mid);
    }
}

INSTANTIATE_TEST_SUITE_P(Stars, StarimgfProfile,
                         ::testing::Values(Star{1, 3.0, 2.5}, Star{2, 3.0, 2.5}, Star{3, 2.0, 2.5}, Star{4, 2.0, 2.5},
                                           Star{5, 3.0, 4.0}, Star{16, 4.5, 1.5}, Star{39, 5.0, 3.0},
                                           Star{40, 7.25, 2.0}),
                         [](const ::testing::TestParamInfo<Star>& i) {
                             return "side" + std::to_string(i.param.size) + "_case" + std::to_string(i.index);
                         });

// Every pixel is fixed exactly by its formula: the product 32767 m is rounded
// once, from the 64-bit mantissa, to the nearest float. Rounded first to a
// double it can land on the other side of a float midpoint: 9 6.739279 2.2
// gives 19674.822265625 at (2,2), (6,2), (2,6) and (6,6), and 19674.8203125
// through a double.
TEST(Starimgf, PixelsAreTheirFormulaBitForBit) {
    struct Case {
        int32_t size;
        std::string fwhm, beta;
    };
    const std::vector<Case> cases = {
        {9, "6.739279", "2.2"}, {5, "3", "4"}, {16, "4.5", "1.5"}, {39, "5", "3"}, {40, "7.25", "2"}, {64, "1.5", "6"},
    };
    for (const auto& k : cases) {
        auto r = tb::run("starimgf", {"star.fff", std::to_string(k.size), k.fwhm, k.beta});
        ASSERT_EQ(r.status, 0);
        const std::string& f = r.file("star.fff");
        ASSERT_EQ(f.size(), 8 + 4 * static_cast<size_t>(k.size) * k.size);
        for (int32_t y = 0; y < k.size; y++)
            for (int32_t x = 0; x < k.size; x++) {
                const float want = static_cast<float>(starimg::pixel_value(k.size, k.fwhm, k.beta, x, y));
                const float got = tb::get_f32(f, 8 + 4 * (static_cast<size_t>(y) * k.size + x));
                EXPECT_EQ(std::memcmp(&want, &got, 4), 0) << k.size << " " << k.fwhm << " " << k.beta << " x=" << x
                                                          << " y=" << y << ": " << got << " for " << want;
            }
    }
    auto r = tb::run("starimgf", {"img.fff", "9", "6.739279", "2.2"});
    ASSERT_EQ(r.status, 0);
    for (int xy : {2 * 9 + 2, 2 * 9 + 6, 6 * 9 + 2, 6 * 9 + 6})
        EXPECT_EQ(tb::get_f32(r.file("img.fff"), 8 + 4 * static_cast<size_t>(xy)), 19674.822265625f) << xy;
}

TEST(Starimgf, MiddleOfOddImageIsExactly32767) {
    auto r = tb::run("starimgf", {"star.fff", "3", "2", "2.5"});
    ASSERT_EQ(r.status, 0);
    // 32767.0 as a little-endian binary32 is 00 FE FF 46; the middle pixel is
    // the fifth of nine.
    EXPECT_EQ(r.file("star.fff").substr(8 + 4 * 4, 4), std::string("\x00\xfe\xff\x46", 4));
}

TEST(Starimgf, SideThreeAndFourPatterns) {
    std::vector<double> p3 = make({3, 2.0, 2.5});
    double corner = p3[0], edge = p3[1];
    EXPECT_LT(corner, edge);
    EXPECT_LT(edge, 32767.0);
    EXPECT_EQ((std::vector<double>{corner, edge, corner, edge, 32767.0, edge, corner, edge, corner}), p3);

    std::vector<double> p4 = make({4, 2.0, 2.5});
    double c4 = p4[0], b4 = p4[1], m4 = p4[5];
    EXPECT_LT(c4, b4);
    EXPECT_LT(b4, m4);
    EXPECT_LT(m4, 32767.0);
    EXPECT_EQ((std::vector<double>{c4, b4, b4, c4, b4, m4, m4, b4, b4, m4, m4, b4, c4, b4, b4, c4}), p4);
}

// The 39 x 39 image starts 27 00 00 00 27 00 00 00 and is 8 + 6084 bytes long;
// a side of 0 or below gives the header alone, with the side as given.
TEST(Starimgf, HeaderAndFileSize) {
    struct Case {
        std::string side, header;
        size_t length;
    };
    const std::vector<Case> cases = {
        {"39", std::string("\x27\0\0\0\x27\0\0\0", 8), 8 + 6084},
        {"5", std::string("\x05\0\0\0\x05\0\0\0", 8), 8 + 100},
        {"0", std::string(8, '\0'), 8},
        {"-3", std::string("\xfd\xff\xff\xff\xfd\xff\xff\xff", 8), 8},
    };
    for (const auto& c : cases) {
        auto r = tb::run("starimgf", {"star.fff", c.side, "3", "2.5"});
        EXPECT_EQ(r.status, 0) << c.side;
        EXPECT_EQ(r.out, "") << c.side;
        const std::string& f = r.file("star.fff");
        EXPECT_EQ(f.size(), c.length) << c.side;
        EXPECT_EQ(f.substr(0, 8), c.header) << c.side;
    }
}

TEST(Starimgf, ReplacesAnExistingFile) {
    tb::RunOptions o;
    o.files["star.fff"] = std::string(100, 'x');
    auto r = tb::run("starimgf", {"star.fff", "1", "3", "2.5", "ignored"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.file("star.fff"), tb::float_image(1, 1, {32767.0f}));
}

TEST(Starimgf, Failures) {
    const std::string usage = "Usage: starimgf image.fff sizei fwhmr betar\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"star.fff"}, {"star.fff", "5"}, {"star.fff", "5", "3"}}) {
        auto r = tb::run("starimgf", args);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.out, usage) << args.size();
        EXPECT_TRUE(r.files.empty()) << args.size();
    }
    tb::RunOptions blocked;
    blocked.dirs = {"star.fff"};
    auto r = tb::run("starimgf", {"star.fff", "5", "3", "2.5"}, blocked);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot create star.fff.\n");
    auto missing = tb::run("starimgf", {"nodir/star.fff", "5", "3", "2.5"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "Cannot create nodir/star.fff.\n");
}

}  // namespace

namespace starimg {

INSTANTIATE_TEST_SUITE_P(Starimgf, StarimgWriter, ::testing::Values(Writer{"starimgf", "star.fff", 4}));

}  // namespace starimg
