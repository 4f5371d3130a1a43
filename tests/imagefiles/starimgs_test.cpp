// starimgs: the short Moffat test image, checked against a profile computed
// here with pow and against the float image of starimgf rounded to integers.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "run.h"
#include "starimg_common.h"

namespace {

struct Star {
    int size;
    std::string fwhm, beta;
};

void PrintTo(const Star& s, std::ostream* os) { *os << s.size << " " << s.fwhm << " " << s.beta; }

std::vector<double> image_of(const std::string& program, const std::string& file, const Star& s) {
    auto r = tb::run(program, {file, std::to_string(s.size), s.fwhm, s.beta});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::string& f = r.file(file);
    const size_t pixel = program == "starimgs" ? 2 : 4;
    EXPECT_EQ(f.size(), 8 + pixel * s.size * s.size);
    EXPECT_EQ(tb::get_i32(f, 0), s.size);
    EXPECT_EQ(tb::get_i32(f, 4), s.size);
    return pixel == 2 ? starimg::short_pixels(f, s.size) : starimg::float_pixels(f, s.size);
}

class StarimgsProfile : public ::testing::TestWithParam<Star> {};

// Each pixel is the starimgf pixel plus 0.5 with the fraction dropped, lies
// within a half of the profile, and is never negative far from the star.
TEST_P(StarimgsProfile, IsTheFloatImageRounded) {
    const Star s = GetParam();
    const int n = s.size;
    std::vector<double> sp = image_of("starimgs", "star.sss", s);
    std::vector<double> fp = image_of("starimgf", "star.fff", s);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            size_t i = static_cast<size_t>(y) * n + x;
            EXPECT_EQ(sp[i], std::trunc(fp[i] + 0.5)) << "x=" << x << " y=" << y;
            double ref = starimg::moffat(n, std::stod(s.fwhm), std::stod(s.beta), x, y);
            EXPECT_NEAR(sp[i], ref, 0.5 + 1e-6 * ref) << "x=" << x << " y=" << y;
            EXPECT_GE(sp[i], 0.0);
            EXPECT_EQ(sp[i], sp[static_cast<size_t>(n - 1 - y) * n + (n - 1 - x)]);
            EXPECT_EQ(sp[i], sp[static_cast<size_t>(x) * n + y]);
        }
    if (n % 2 == 1) {
        EXPECT_EQ(sp[static_cast<size_t>(n / 2) * n + n / 2], 32767.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Stars, StarimgsProfile,
                         ::testing::Values(Star{1, "3", "2.5"}, Star{3, "2", "2.5"}, Star{4, "2", "2.5"},
                                           Star{5, "3", "4"}, Star{39, "5", "3"}, Star{64, "1.5", "6"}),
                         [](const ::testing::TestParamInfo<Star>& i) {
                             return "side" + std::to_string(i.param.size) + "_case" + std::to_string(i.index);
                         });

// Every pixel is fixed exactly by its formula: 32767 m + 0.5 with the
// fraction dropped, formed with the 64-bit mantissa.
TEST(Starimgs, PixelsAreTheirFormula) {
    struct Case {
        int32_t size;
        std::string fwhm, beta;
    };
    const std::vector<Case> cases = {
        {9, "6.739279", "2.2"}, {5, "3", "4"}, {39, "5", "3"}, {40, "7.25", "2"}, {64, "1.5", "6"},
    };
    for (const auto& k : cases) {
        auto r = tb::run("starimgs", {"star.sss", std::to_string(k.size), k.fwhm, k.beta});
        ASSERT_EQ(r.status, 0);
        const std::string& f = r.file("star.sss");
        ASSERT_EQ(f.size(), 8 + 2 * static_cast<size_t>(k.size) * k.size);
        for (int32_t y = 0; y < k.size; y++)
            for (int32_t x = 0; x < k.size; x++) {
                const long double v = starimg::pixel_value(k.size, k.fwhm, k.beta, x, y);
                EXPECT_EQ(tb::get_i16(f, 8 + 2 * (static_cast<size_t>(y) * k.size + x)),
                          static_cast<int>(std::trunc(v + 0.5L)))
                    << k.size << " " << k.fwhm << " " << k.beta << " x=" << x << " y=" << y;
            }
    }
}

TEST(Starimgs, SideThreeAndFourPatterns) {
    std::vector<double> p3 = image_of("starimgs", "s.sss", {3, "2", "2.5"});
    double corner = p3[0], edge = p3[1];
    EXPECT_LT(corner, edge);
    EXPECT_LT(edge, 32767.0);
    EXPECT_EQ((std::vector<double>{corner, edge, corner, edge, 32767.0, edge, corner, edge, corner}), p3);

    std::vector<double> p4 = image_of("starimgs", "s.sss", {4, "2", "2.5"});
    double c4 = p4[0], b4 = p4[1], m4 = p4[5];
    EXPECT_LT(c4, b4);
    EXPECT_LT(b4, m4);
    EXPECT_LT(m4, 32767.0);
    EXPECT_EQ((std::vector<double>{c4, b4, b4, c4, b4, m4, m4, b4, b4, m4, m4, b4, c4, b4, b4, c4}), p4);
}

// The 39 x 39 image is 8 + 3042 bytes, the 5 x 5 one 8 + 50; a side of 0 or
// below gives the header alone.
TEST(Starimgs, HeaderAndFileSize) {
    struct Case {
        std::string side, header;
        size_t length;
    };
    const std::vector<Case> cases = {
        {"39", std::string("\x27\0\0\0\x27\0\0\0", 8), 8 + 3042},
        {"5", std::string("\x05\0\0\0\x05\0\0\0", 8), 8 + 50},
        {"0", std::string(8, '\0'), 8},
        {"-1", std::string(8, '\xff'), 8},
    };
    for (const auto& c : cases) {
        auto r = tb::run("starimgs", {"star.sss", c.side, "3", "2.5"});
        EXPECT_EQ(r.status, 0) << c.side;
        EXPECT_EQ(r.out, "") << c.side;
        const std::string& f = r.file("star.sss");
        EXPECT_EQ(f.size(), c.length) << c.side;
        EXPECT_EQ(f.substr(0, 8), c.header) << c.side;
    }
}

// Parameters outside the profile's sense make NaN pixels: with a negative beta
// the base 1 + a r^2 turns negative in the corners, and a zero fwhm gives
// infinity times 0 at the centre. starimgf keeps the NaN; starimgs writes 0
// there instead of an arbitrary 16-bit value.
TEST(Starimgs, NanPixelsGiveZero) {
    std::vector<double> f = image_of("starimgf", "s.fff", {9, "2", "-20"});
    std::vector<double> s = image_of("starimgs", "s.sss", {9, "2", "-20"});
    for (size_t corner : {0, 8, 72, 80}) {
        EXPECT_TRUE(std::isnan(f[corner])) << corner;
        EXPECT_EQ(s[corner], 0.0) << corner;
    }
    EXPECT_EQ(s[40], 32767.0);
    std::vector<double> flat = image_of("starimgs", "s.sss", {3, "0", "2"});
    for (double v : flat) EXPECT_EQ(v, 0.0);
}

TEST(Starimgs, Failures) {
    const std::string usage = "Usage: starimgs image.sss sizei fwhmr betar\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"star.sss"}, {"star.sss", "5"}, {"star.sss", "5", "3"}}) {
        auto r = tb::run("starimgs", args);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.out, usage) << args.size();
        EXPECT_TRUE(r.files.empty()) << args.size();
    }
    tb::RunOptions blocked;
    blocked.dirs = {"star.sss"};
    auto r = tb::run("starimgs", {"star.sss", "5", "3", "2.5"}, blocked);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot create star.sss.\n");
}

}  // namespace

namespace starimg {

INSTANTIATE_TEST_SUITE_P(Starimgs, StarimgWriter, ::testing::Values(Writer{"starimgs", "star.sss", 2}));

}  // namespace starimg
