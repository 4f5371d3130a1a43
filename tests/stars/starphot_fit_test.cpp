// starphot's fitting functions: the solver against known inverses and an
// independent solution, the PSF shift against Neville interpolation and
// hand-worked values, the group mask against known disc shapes, the fit and
// the clipping on small fields whose answers are set up here, and the sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "run.h"
#include "starphot_helpers.h"
#include "stars/starphot.h"

namespace {

using sp::Box;
using sp::Mask;
using sp::MaskRun;
using sp::Mat;
using sp::Offsets;

std::string death_file(const char* name) { return ::testing::TempDir() + "starphot_" + name + ".txt"; }

// ---------------------------------------------------------------- gaussj

struct Solve {
    const char* name;
    int n, m;
    std::vector<double> a, b;     // row by row
    std::vector<double> ainv, x;  // expected results
    std::vector<int32_t> indxc;   // expected column record, when given
};

void PrintTo(const Solve& s, std::ostream* os) { *os << s.name; }

class StarphotGaussj : public ::testing::TestWithParam<Solve> {};

TEST_P(StarphotGaussj, InvertsAndSolves) {
    const Solve& s = GetParam();
    const int n = std::max(s.n, 1), m = s.m;
    Mat a(n + 1, n + 1), b(n + 1, m + 1);
    for (int i = 0; i < n * n && i < (int)s.a.size(); i++) a[1 + i / n][1 + i % n] = s.a[i];
    for (int i = 0; i < n * m && i < (int)s.b.size(); i++) b[1 + i / m][1 + i % m] = s.b[i];
    std::vector<int32_t> indxc(n + 1, -7), indxr(n + 1, -7), ipiv(n + 1, -7);
    gaussj(a.p(), s.n, b.p(), m, indxc.data(), indxr.data(), ipiv.data());
    for (int i = 0; i < n * n; i++) EXPECT_DOUBLE_EQ(a[1 + i / n][1 + i % n], s.ainv[i]) << "a element " << i;
    for (int i = 0; i < n * m; i++) EXPECT_DOUBLE_EQ(b[1 + i / m][1 + i % m], s.x[i]) << "b element " << i;
    for (size_t i = 0; i < s.indxc.size(); i++) EXPECT_EQ(indxc[i + 1], s.indxc[i]) << "stage " << i + 1;
    if (s.n == 0) {
        EXPECT_EQ(ipiv[1], -7);  // nothing touched
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StarphotGaussj,
    ::testing::Values(Solve{"n0_untouched", 0, 1, {5}, {6}, {5}, {6}, {}},
                      Solve{"one_by_one", 1, 1, {2}, {6}, {0.5}, {3}, {1}},
                      // Pivots 3, 2, 1: columns 2, 3, 1; no row moves.
                      Solve{"diagonal_1_3_2",
                            3,
                            1,
                            {1, 0, 0, 0, 3, 0, 0, 0, 2},
                            {1, 6, 4},
                            {1, 0, 0, 0, 1.0 / 3, 0, 0, 0, 0.5},
                            {1, 2, 2},
                            {2, 3, 1}},
                      // a[1][2] first, then the rows swap and the final
                      // column swap leaves the inverse.
                      Solve{"antidiagonal", 2, 1, {0, 2, 1, 0}, {4, 3}, {0, 1, 0.5, 0}, {3, 2}, {2, 1}},
                      // Four equal magnitudes in stage 1 (the zeros do not
                      // count): the last one met, a[2][2], is the pivot.
                      Solve{"identity_last_tie_wins", 2, 1, {1, 0, 0, 1}, {5, 7}, {1, 0, 0, 1}, {5, 7}, {2, 1}},
                      Solve{"two_rhs", 2, 2, {4, 1, 2, 3}, {6, 5, 8, 5}, {0.3, -0.1, -0.2, 0.4}, {1, 1, 2, 1}, {}}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(StarphotGaussjRandom, MatchesKnownSolutionAndInverse) {
    std::mt19937 gen(20270101);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int n = 7;
    Mat a(n + 1, n + 1), a0(n + 1, n + 1), b(n + 1, 2);
    std::vector<double> x(n + 1);
    for (int i = 1; i <= n; i++) {
        x[i] = u(gen) * 10;
        for (int j = 1; j <= n; j++) a0[i][j] = u(gen) + (i == j ? 4.0 : 0.0);  // well conditioned
    }
    // The right-hand side of a chosen solution, in extended precision.
    for (int i = 1; i <= n; i++) {
        long double s = 0;
        for (int j = 1; j <= n; j++) s += (long double)a0[i][j] * x[j];
        b[i][1] = (double)s;
        for (int j = 1; j <= n; j++) a[i][j] = a0[i][j];
    }
    std::vector<int32_t> c(n + 1), r(n + 1), p(n + 1);
    gaussj(a.p(), n, b.p(), 1, c.data(), r.data(), p.data());
    for (int i = 1; i <= n; i++) EXPECT_NEAR(b[i][1], x[i], 1e-12 * 10) << i;
    for (int i = 1; i <= n; i++)
        for (int j = 1; j <= n; j++) {
            long double s = 0;
            for (int k = 1; k <= n; k++) s += (long double)a0[i][k] * a[k][j];
            EXPECT_NEAR((double)s, i == j ? 1.0 : 0.0, 1e-13) << i << "," << j;
        }
}

struct Singular {
    const char* name;
    int n;
    std::vector<double> a;
    const char* message;
};

void PrintTo(const Singular& s, std::ostream* os) { *os << s.name; }

class StarphotGaussjSingular : public ::testing::TestWithParam<Singular> {};

TEST_P(StarphotGaussjSingular, EndsWithMessageAndStatus1) {
    const Singular& s = GetParam();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Mat a(s.n + 1, s.n + 1), b(s.n + 1, 2);
    for (int i = 0; i < s.n * s.n; i++) a[1 + i / s.n][1 + i % s.n] = std::isnan(s.a[i]) ? nan : s.a[i];
    std::vector<int32_t> c(s.n + 1), r(s.n + 1), p(s.n + 1);
    const std::string out = death_file(s.name);
    EXPECT_EXIT(
        {
            if (!freopen(out.c_str(), "w", stdout)) _exit(2);
            gaussj(a.p(), s.n, b.p(), 1, c.data(), r.data(), p.data());
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(tb::read_file(out), std::string(s.message) + "\n");
}

const double N_ = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(Cases, StarphotGaussjSingular,
                         ::testing::Values(
                             // The first stage takes a[2][2]; the second meets a[1][1] = 0.
                             Singular{"ones", 2, {1, 1, 1, 1}, "Singular matrix 2"},
                             Singular{"zero", 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, "Singular matrix 2"},
                             // Stage 2 finds only NaNs and keeps column 1, which stage 3 meets
                             // with a pivot count of 2.
                             Singular{
                                 "nan_after_first_stage", 3, {1, N_, N_, N_, N_, N_, N_, N_, N_}, "Singular matrix 1"},
                             // Not a single element qualifies, and there is no earlier pivot.
                             Singular{"all_nan", 2, {N_, N_, N_, N_}, "Singular matrix 1"}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// ---------------------------------------------------------------- mshift

// Lagrange interpolation through (j-1 .. j+2) at j + s by Neville's scheme,
// each sample index held inside 1..m.
double neville(const std::vector<double>& p, int m, int j, double s) {
    double t = j + s, xs[4], v[4];
    for (int o = 0; o < 4; o++) {
        int k = std::min(std::max(j - 1 + o, 1), m);
        xs[o] = j - 1 + o;
        v[o] = p[k];
    }
    for (int lev = 1; lev < 4; lev++)
        for (int o = 0; o + lev < 4; o++)
            v[o] = ((t - xs[o + lev]) * v[o] + (xs[o] - t) * v[o + 1]) / (xs[o] - xs[o + lev]);
    return v[0];
}

double sample(int c, int r) { return std::sin(0.7 * c + 0.3) * 50 + std::cos(1.3 * r) * 20 + c * r; }

struct Shift {
    double sx, sy;
};

void PrintTo(const Shift& s, std::ostream* os) { *os << s.sx << "," << s.sy; }

class StarphotMshift : public ::testing::TestWithParam<Shift> {};

// The separable shift equals interpolation along x, then along y.
TEST_P(StarphotMshift, MatchesNevilleAlongEachIndex) {
    const Shift s = GetParam();
    for (int size : {3, 4, 9}) {
        const int nx = size, ny = size + 2;
        Box src(nx, ny), dst(nx, ny);
        for (int c = 1; c <= nx; c++)
            for (int r = 1; r <= ny; r++) src[c][r] = sample(c, r);
        mshift(src.p(), dst.p(), nx, ny, s.sx, s.sy);
        std::vector<std::vector<double>> mid(nx + 1, std::vector<double>(ny + 1));
        for (int r = 1; r <= ny; r++) {
            std::vector<double> p(nx + 1);
            for (int c = 1; c <= nx; c++) p[c] = sample(c, r);
            for (int c = 1; c <= nx; c++) mid[c][r] = neville(p, nx, c, s.sx);
        }
        for (int c = 1; c <= nx; c++) {
            std::vector<double> p(ny + 1);
            for (int r = 1; r <= ny; r++) {
                p[r] = mid[c][r];
                EXPECT_NEAR(src[c][r], mid[c][r], 1e-11) << "first pass " << c << "," << r;
            }
            for (int r = 1; r <= ny; r++) EXPECT_NEAR(dst[c][r], neville(p, ny, r, s.sy), 1e-11) << c << "," << r;
        }
        // The spare elements are never written.
        for (int c = 0; c <= nx + 1; c++) EXPECT_EQ(dst[c][0] + dst[c][ny + 1], 0.0);
        for (int r = 0; r <= ny + 1; r++) EXPECT_EQ(dst[0][r] + dst[nx + 1][r], 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, StarphotMshift,
                         ::testing::Values(Shift{0.3, 0.7}, Shift{0.75, 1.0}, Shift{1.25, 1.5}, Shift{-0.4, 2.6},
                                           Shift{0.5, 0.5}));

TEST(StarphotMshiftExact, ZeroAndOneAndConstant) {
    const int nx = 6, ny = 5;
    Box src(nx, ny), dst(nx, ny);
    auto fill = [&](auto f) {
        for (int c = 1; c <= nx; c++)
            for (int r = 1; r <= ny; r++) src[c][r] = f(c, r);
    };
    fill(sample);
    mshift(src.p(), dst.p(), nx, ny, 0.0, 1.0);  // x unchanged, y by one element
    for (int c = 1; c <= nx; c++)
        for (int r = 1; r <= ny; r++) EXPECT_EQ(dst[c][r], sample(c, std::min(r + 1, ny))) << c << "," << r;
    fill(sample);
    mshift(src.p(), dst.p(), nx, ny, 1.0, 0.0);
    for (int c = 1; c <= nx; c++)
        for (int r = 1; r <= ny; r++) EXPECT_EQ(dst[c][r], sample(std::min(c + 1, nx), r)) << c << "," << r;
    fill([](int, int) { return 7.25; });
    mshift(src.p(), dst.p(), nx, ny, 0.37, 1.61);
    for (int c = 1; c <= nx; c++)
        for (int r = 1; r <= ny; r++) EXPECT_NEAR(dst[c][r], 7.25, 1e-14) << c << "," << r;
}

// A cubic along x comes out as the cubic at j + s inside the edges.
TEST(StarphotMshiftExact, CubicAlongAnIndex) {
    auto f = [](double t) { return 0.5 * t * t * t - 2 * t * t + t + 3; };
    const int nx = 9, ny = 3;
    for (double s : {0.25, 0.9, 1.5}) {
        Box src(nx, ny), dst(nx, ny);
        for (int c = 1; c <= nx; c++)
            for (int r = 1; r <= ny; r++) src[c][r] = f(c);
        mshift(src.p(), dst.p(), nx, ny, s, 0.0);
        for (int c = 2; c <= nx - 2; c++)
            for (int r = 1; r <= ny; r++) EXPECT_NEAR(dst[c][r], f(c + s), 1e-12) << s << " " << c;
    }
}

// 3 x 3: only the edge formulas apply. Along x, (1, 2, 4) shifted by 0.5
// with the weights (-1/16, 9/16, 9/16, -1/16): 0.5 + 1.125 - 0.25,
// -0.0625 + 1.125 + 2, -0.125 + 4.25.
TEST(StarphotMshiftExact, ThreeByThreeByHand) {
    Box src(3, 3), dst(3, 3);
    for (int r = 1; r <= 3; r++) {
        src[1][r] = 1;
        src[2][r] = 2;
        src[3][r] = 4;
    }
    mshift(src.p(), dst.p(), 3, 3, 0.5, 0.0);
    for (int r = 1; r <= 3; r++) {
        EXPECT_DOUBLE_EQ(dst[1][r], 1.375);
        EXPECT_DOUBLE_EQ(dst[2][r], 3.0625);
        EXPECT_DOUBLE_EQ(dst[3][r], 4.125);
    }
}

// A star's shift is 1 - frac(x): 12.25 -> 0.75, 12.0 -> 1, -0.25 -> 1.25,
// -1.5 -> 1.5. interpsf leaves the PSF alone and the x pass in the work box.
TEST(StarphotInterpsf, ShiftsByOneMinusFraction) {
    const int nx = 7, ny = 6;
    const std::pair<double, double> cases[] = {{12.25, 0.75}, {12.0, 1.0}, {-0.25, 1.25}, {-1.5, 1.5}};
    for (auto [x, sx] : cases) {
        Box psf(nx, ny), work(nx, ny), out(nx, ny), ref(nx, ny), refdst(nx, ny);
        for (int c = 1; c <= nx; c++)
            for (int r = 1; r <= ny; r++) psf[c][r] = ref[c][r] = sample(c, r);
        interpsf(out.p(), psf.p(), work.p(), nx, ny, x, 3.75);  // y shift 0.25
        mshift(ref.p(), refdst.p(), nx, ny, sx, 0.25);
        for (int c = 1; c <= nx; c++)
            for (int r = 1; r <= ny; r++) {
                EXPECT_EQ(out[c][r], refdst[c][r]) << x << " " << c << "," << r;
                EXPECT_EQ(work[c][r], ref[c][r]) << x << " " << c << "," << r;
                EXPECT_EQ(psf[c][r], sample(c, r));
            }
    }
}

// ---------------------------------------------------------------- setmask

// The 5 x 5 block without its corners, column by column.
Offsets disc2() {
    Offsets o;
    for (int c = -2; c <= 2; c++)
        for (int r = -2; r <= 2; r++)
            if (std::abs(c) + std::abs(r) < 4) o.push_back({c, r});
    return o;
}

TEST(StarphotSetmask, OneStarRadius0And2) {
    Mask mask(100, 80);
    MaskRun m = mask.run({{50.0, 40.0}}, 0.0);
    EXPECT_EQ(m.x0, 50);
    EXPECT_EQ(m.y0, 40);
    EXPECT_EQ(m.list, (Offsets{{0, 0}}));
    EXPECT_EQ(mask.rowp[40][50], 1);
    m = mask.run({{50.0, 40.0}}, 2.0);
    EXPECT_EQ(m.list, disc2());
}

TEST(StarphotSetmask, ReferencePixelOfTwoStars) {
    Mask mask(100, 80);
    MaskRun m = mask.run({{10.3, 20.0}, {14.9, 20.0}}, 0.0);
    EXPECT_EQ(m.x0, 12);  // trunc(12.6)
    EXPECT_EQ(m.y0, 20);
    EXPECT_EQ(m.list, (Offsets{{-2, 0}, {3, 0}}));
}

// Near an image edge the disc is the one inside the image, cut: the same
// disc drawn away from the edge, moved, less the pixels beyond the edge.
TEST(StarphotSetmask, DiscsAreCutAtTheImageEdges) {
    struct Case {
        double x, y, inner_x;  // the star near the edge, and where it is drawn whole
    };
    const int xsize = 60, ysize = 50;
    for (Case cs : {Case{0.2, 30.0, 20.2}, Case{59.0, 30.0, 39.0}, Case{58.6, 12.5, 38.6}}) {
        Mask mask(xsize, ysize);
        MaskRun inner = mask.run({{cs.inner_x, cs.y}}, 2.0);
        MaskRun edge = mask.run({{cs.x, cs.y}}, 2.0);
        Offsets want;
        const int shift = (int)cs.x - (int)cs.inner_x;
        for (auto [c, r] : inner.list) {
            int col = inner.x0 + c + shift;
            if (col >= 0 && col < xsize) want.push_back({col - edge.x0, r});
        }
        EXPECT_EQ(edge.list, want) << cs.x;
        EXPECT_LT(edge.list.size(), inner.list.size()) << cs.x;
        for (auto [c, r] : edge.list) {
            EXPECT_GE(edge.x0 + c, 0);
            EXPECT_LT(edge.x0 + c, xsize);
        }
    }
    // The radius-1 and 1.5 circles reach column 0 from 0.2 (at about -0.3
    // and -0.8 before truncation); the radius-2 circle's -1.3 is dropped.
    Mask mask(xsize, ysize);
    MaskRun m = mask.run({{0.2, 30.0}}, 2.0);
    EXPECT_EQ(m.x0, 0);
    EXPECT_NE(std::find(m.list.begin(), m.list.end(), std::make_pair(0, 0)), m.list.end());
}

TEST(StarphotSetmask, EmptyGroupsAndBoxesOutside) {
    Mask mask(40, 30);
    MaskRun m = mask.run({}, 3.0);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.x0, 0);
    EXPECT_EQ(m.y0, 0);
    m = mask.run({{-20.0, 10.0}}, 3.0);
    EXPECT_EQ(m.count, 0);
    m = mask.run({{10.0, 1e9}}, 3.0);
    EXPECT_EQ(m.count, 0);
}

// Marks left anywhere else (by earlier groups) are never listed: only the
// box is cleared and scanned.
TEST(StarphotSetmask, EarlierMarksAreNotListed) {
    Mask mask(100, 80);
    std::fill(mask.block.begin(), mask.block.end(), 1);
    MaskRun m = mask.run({{50.0, 40.0}}, 0.0);
    EXPECT_EQ(m.list, (Offsets{{0, 0}}));
    EXPECT_EQ(mask.rowp[10][10], 1);
}

TEST(StarphotSetmask, TwoDiscsAreListedColumnByColumn) {
    Mask mask(100, 80);
    MaskRun m = mask.run({{20.0, 21.0}, {25.0, 20.0}}, 1.0);  // two 3 x 3 blocks
    EXPECT_EQ(m.x0, 22);
    EXPECT_EQ(m.y0, 20);
    Offsets want;
    for (int c = 19; c <= 26; c++)
        for (int r = 19; r <= 22; r++)
            if ((c <= 21 && r >= 20) || (c >= 24 && r <= 21)) want.push_back({c - 22, r - 20});
    EXPECT_EQ(m.list, want);
}

// ---------------------------------------------------------------- makefit

// A small field, a PSF box, and every array a group fit needs. Stars sit on
// whole pixels: their shifted PSF is then the normalised PSF moved by one
// element exactly, and a field built from it is fitted without error.
struct Group {
    static constexpr int PW = 9, PH = 9, XS = 40, YS = 36, MAXN = 3, NP = MAXN + 21, P = 400;
    std::vector<float> pixels = std::vector<float>((size_t)XS * YS);
    std::vector<float*> img = std::vector<float*>(YS);
    Box psf{PW, PH}, work{PW, PH};
    std::vector<Box> sb = std::vector<Box>(MAXN + 1, Box(PW, PH));
    std::vector<double**> stars = std::vector<double**>(MAXN + 1);
    Mat design{P + 1, NP + 1}, designt{NP + 1, P + 1}, nmat{NP + 1, NP + 1}, rhs{NP + 1, 2};
    std::vector<double> values = std::vector<double>(P + 1), coef = std::vector<double>(NP + 1);
    std::vector<int32_t> c = std::vector<int32_t>(NP + 1), r = std::vector<int32_t>(NP + 1),
                         p = std::vector<int32_t>(NP + 1);
    Mask mask{XS, YS};
    std::vector<double> sx = std::vector<double>(MAXN + 1), sy = std::vector<double>(MAXN + 1);
    std::vector<int32_t> dx = std::vector<int32_t>(P + 1), dy = std::vector<int32_t>(P + 1);
    int32_t n = 0, count = 0, x0 = 0, y0 = 0;

    // A Gaussian PSF box; with a zero border, the shift's repeated edge
    // value and the box's end agree (both 0), so `at` below is the model
    // everywhere.
    explicit Group(bool zero_border = true) {
        for (int y = 0; y < YS; y++) img[y] = pixels.data() + (size_t)y * XS;
        for (int k = 0; k <= MAXN; k++) stars[k] = sb[k].p();
        for (int u = 1; u <= PW; u++)
            for (int v = 1; v <= PH; v++) {
                bool border = u == 1 || u == PW || v == 1 || v == PH;
                psf[u][v] = zero_border && border ? 0.0 : std::exp(-((u - 5) * (u - 5) + (v - 5) * (v - 5)) / 5.0) / 10;
            }
    }
    // The PSF's value at offset (ox, oy) from a star on a pixel.
    double at(int ox, int oy) {
        int u = PW / 2 + ox + 1, v = PH / 2 + oy + 1;
        return u >= 1 && u <= PW && v >= 1 && v <= PH ? psf[u][v] : 0.0;
    }
    void place(const std::vector<std::pair<int, int>>& pos, double rfit) {
        n = (int32_t)pos.size();
        for (int k = 1; k <= n; k++) std::tie(sx[k], sy[k]) = pos[k - 1];
        setmask(mask.rowp.data(), XS, YS, sx.data(), sy.data(), n, dx.data(), dy.data(), count, x0, y0, rfit);
        initpsf(stars.data(), psf.p(), work.p(), PW, PH, sx.data(), sy.data(), n);
    }
    void fit(int deg) {
        makefit(img.data(), stars.data(), PW, PH, sx.data(), sy.data(), n, dx.data(), dy.data(), count, x0, y0, deg,
                nctable, design.p(), designt.p(), nmat.p(), rhs.p(), values.data(), coef.data(), c.data(), r.data(),
                p.data());
    }
    double ssum(int deg, int clip, double sigmafac) {
        return getssum(img.data(), stars.data(), PW, PH, sx.data(), sy.data(), n, dx.data(), dy.data(), count, deg,
                       nctable, x0, y0, coef.data(), clip, sigmafac, values.data());
    }
};

struct FitCase {
    const char* name;
    int deg;
    std::vector<std::pair<int, int>> pos;
    std::vector<double> amp;   // star amplitudes, star 1 first
    std::vector<double> bg;    // background coefficients 1..nc
    std::vector<double> want;  // expected coefficients 1..m
};

void PrintTo(const FitCase& f, std::ostream* os) { *os << f.name; }

class StarphotMakefit : public ::testing::TestWithParam<FitCase> {};

TEST_P(StarphotMakefit, RecoversTheFieldsParameters) {
    const FitCase& f = GetParam();
    Group g;
    g.place(f.pos, 2.0);
    // The field: the stars' PSFs times their amplitudes plus the background
    // polynomial in offsets from the group's reference pixel (degree 1:
    // b1 + b2 y + b3 x), written out here term by term.
    for (int y = 0; y < Group::YS; y++)
        for (int x = 0; x < Group::XS; x++) {
            double v = 0, ox = x - g.x0, oy = y - g.y0;
            for (size_t k = 0; k < f.pos.size(); k++) v += f.amp[k] * g.at(x - f.pos[k].first, y - f.pos[k].second);
            v += f.bg[0];
            if (f.deg >= 1) v += f.bg[1] * oy + f.bg[2] * ox;
            g.img[y][x] = (float)v;
        }
    g.fit(f.deg);
    for (size_t j = 0; j < f.want.size(); j++) EXPECT_NEAR(g.coef[j + 1], f.want[j], 1e-3) << "coefficient " << j + 1;
    if (*std::min_element(f.amp.begin(), f.amp.end()) >= 0) {
        EXPECT_NEAR(g.ssum(f.deg, 0, 0), 0.0, 1e-4);
    }
    // getint: amplitude times the shifted box's sum, which for a star on a
    // pixel and a PSF with a zero border is the PSF's own sum.
    long double box = 0;
    for (int u = 1; u <= Group::PW; u++)
        for (int v = 1; v <= Group::PH; v++) box += g.psf[u][v];
    std::vector<double> flux(f.pos.size() + 1);
    getint(g.stars.data(), Group::PW, Group::PH, flux.data(), g.n, f.deg, nctable, g.coef.data());
    for (size_t k = 1; k <= f.pos.size(); k++)
        EXPECT_NEAR(flux[k], std::max(f.amp[k - 1], 0.0) * (double)box, 1e-3) << "star " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StarphotMakefit,
    ::testing::Values(FitCase{"degree0", 0, {{15, 20}}, {500}, {10}, {10, 500}},
                      FitCase{"degree1", 1, {{15, 20}}, {500}, {10, 0.5, -0.25}, {10, 0.5, -0.25, 500}},
                      // Star 1 is the last coefficient.
                      FitCase{"two_stars_reverse_order",
                              1,
                              {{15, 20}, {19, 20}},
                              {100, 300},
                              {10, 0.5, -0.25},
                              {10, 0.5, -0.25, 300, 100}},
                      // The joint fit is exact; the negative amplitude alone becomes 0.
                      FitCase{"negative_amplitude_clamped", 0, {{15, 20}, {18, 21}}, {100, -50}, {10}, {10, 0, 100}}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Pixels farther from a star than its PSF box reaches get 0 in its column.
// A star on a pixel reads its box at u = 4 + offset, 1..9, so offsets -3 to
// +5 (+5 holding the edge value that the shift by one repeats); a disc of
// radius 8 reaches past the box's storage into the next column's.
TEST(StarphotMakefitBox, PixelsBeyondThePsfBoxGetZero) {
    Group g(false);
    g.place({{15, 20}}, 8.0);
    for (int y = 0; y < Group::YS; y++)
        for (int x = 0; x < Group::XS; x++) g.img[y][x] = (float)(3 + x % 3 + (x == 15 && y == 20 ? 50 : 0));
    g.fit(0);
    auto idx = [](int o) { return o < -3 || o > 5 ? 0 : std::min(5 + o, 9); };  // 0: beyond the box
    int outside = 0;
    for (int i = 1; i <= g.count; i++) {
        const int iu = idx(g.dx[i]), iv = idx(g.dy[i]);
        double want = iu == 0 || iv == 0 ? 0.0 : g.psf[iu][iv];
        if (want == 0.0) ++outside;
        EXPECT_EQ(g.designt[2][i], want) << g.dx[i] << "," << g.dy[i];
        EXPECT_EQ(g.design[i][2], want);
        EXPECT_EQ(g.design[i][1], 1.0);
    }
    EXPECT_GT(outside, 20);
}

TEST(StarphotCcfunc, KnownValues) {
    std::vector<double> coef(22);
    for (int t = 1; t <= 21; t++) coef[t] = 0.5 * t + 1;
    for (int deg : {0, 1, 2, 3, 4, 5, 7}) EXPECT_EQ((double)ccfunc(0, 0, coef.data(), deg), coef[1]) << deg;
    EXPECT_EQ((double)ccfunc(2, 1, coef.data(), 1), coef[1] + coef[2] + 2 * coef[3]);
    // Degree 2 adds x y, y^2 and x^2.
    EXPECT_EQ((double)ccfunc(2, 1, coef.data(), 2),
              coef[1] + coef[2] + 2 * coef[3] + 2 * coef[4] + coef[5] + 4 * coef[6]);
    EXPECT_EQ((double)ccfunc(2, 1, coef.data(), -1), 0.0);
    // Degree 5 at (1, 1): every term is 1.
    double all = 0;
    for (int t = 1; t <= 21; t++) all += coef[t];
    EXPECT_EQ((double)ccfunc(1, 1, coef.data(), 5), all);
    EXPECT_EQ((double)ccfunc(1, 1, coef.data(), 9), all);
}

// The background terms in coefficient order, as powers (of x, of y).
const int monomial[22][2] = {{0, 0}, {0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 2}, {2, 0}, {1, 2}, {2, 1}, {0, 3}, {3, 0},
                             {2, 2}, {1, 3}, {3, 1}, {0, 4}, {4, 0}, {2, 3}, {3, 2}, {1, 4}, {4, 1}, {0, 5}, {5, 0}};

double monomial_at(int t, double x, double y) { return std::pow(x, monomial[t][0]) * std::pow(y, monomial[t][1]); }

// Each coefficient alone, at (2, 3), gives its own monomial: 2 and 3 tell
// every pair of powers apart, so a term out of place shows.
TEST(StarphotCcfunc, EveryTermInItsPlace) {
    for (int t = 1; t <= 21; t++) {
        std::vector<double> coef(22, 0.0);
        coef[t] = 1.0;
        EXPECT_EQ((double)ccfunc(2, 3, coef.data(), 5), monomial_at(t, 2, 3)) << "term " << t;
        // A lower degree leaves the term out once it lies beyond the degree's count.
        const int deg = monomial[t][0] + monomial[t][1];
        if (deg > 0) {
            EXPECT_EQ((double)ccfunc(2, 3, coef.data(), deg - 1), 0.0) << "term " << t;
        }
    }
}

// makefit's background columns hold the same terms at each pixel's offsets.
TEST(StarphotMakefitBox, BackgroundColumnsInTermOrder) {
    Group g;
    g.place({{15, 20}}, 6.0);
    for (int y = 0; y < Group::YS; y++)
        for (int x = 0; x < Group::XS; x++) g.img[y][x] = (float)(5 + 0.01 * x * y + 40 * g.at(x - 15, y - 20));
    g.fit(5);
    ASSERT_GT(g.count, 100);
    for (int i = 1; i <= g.count; i++)
        for (int t = 1; t <= 21; t++) {
            EXPECT_EQ(g.design[i][t], monomial_at(t, g.dx[i], g.dy[i])) << "term " << t << " pixel " << i;
            EXPECT_EQ(g.designt[t][i], g.design[i][t]);
        }
    EXPECT_NEAR(g.coef[22], 40.0, 1e-3);  // the star's amplitude follows the 21 terms
}

// ---------------------------------------------------------------- getssum

// No stars and a constant background c: the residual of a pixel is c minus
// its value, so the field sets each residual directly.
struct ClipCase {
    const char* name;
    std::vector<double> res;
    double sigmafac;
    int clip;
    int want_count;
    double want_rms;
    std::vector<double> want_first;  // residuals of the first list entries after the call
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class StarphotGetssum : public ::testing::TestWithParam<ClipCase> {};

TEST_P(StarphotGetssum, ClipsAndMeasures) {
    const ClipCase& cc = GetParam();
    Group g;
    const int c = (int)cc.res.size();
    g.n = 0;
    g.x0 = 0;
    g.y0 = 0;
    g.count = c;
    g.coef[1] = 2.0;
    for (int i = 1; i <= c; i++) {
        g.dx[i] = i;
        g.dy[i] = 3;
        g.img[3][i] = (float)(2.0 - cc.res[i - 1]);
    }
    auto resid = [&](int i) { return 2.0 - (double)g.img[3][g.dx[i]]; };
    const double rms = g.ssum(0, cc.clip, cc.sigmafac);
    EXPECT_EQ(g.count, cc.want_count);
    EXPECT_NEAR(rms, cc.want_rms, 1e-6);
    for (size_t i = 0; i < cc.want_first.size(); i++) EXPECT_NEAR(resid((int)i + 1), cc.want_first[i], 1e-6) << i;
    // The carried rows stay with their columns.
    for (int i = 1; i <= c; i++) EXPECT_EQ(g.dy[i], 3);
}

const double sigma5 = std::sqrt((9 + 0.25 + 0.04 + 0.01 + 4.84) / 4);  // of the five deviations below

INSTANTIATE_TEST_SUITE_P(
    Cases, StarphotGetssum,
    ::testing::Values(ClipCase{"clip_flag_0_measures_only", {1, -2, 3}, 0.5, 0, 3, std::sqrt(14.0 / 3), {1, -2, 3}},
                      ClipCase{"all_below_threshold", {0.1, -0.1, 0.2, -0.2}, 100, 1, 4, std::sqrt(0.1 / 4), {}},
                      // One pixel remains, the smallest deviation; its residual 1.1
                      // (mean 1) is the rms.
                      ClipCase{"sigmafac_0", {1.1, 0.8, 1.5, 0.6}, 0, 1, 1, 1.1, {1.1}},
                      // Deviations 0.1, 0.2, 0.5, 2.2, 3.0 with a threshold of 0.3: two
                      // below it, and the next one stays too.
                      ClipCase{"threshold_0_3",
                               {3.0, -0.5, -0.2, -0.1, -2.2},
                               0.3 / sigma5,
                               1,
                               3,
                               std::sqrt((0.01 + 0.04 + 0.25) / 3),
                               {-0.1, -0.2, -0.5}},
                      // sigma is exactly 2 and so is the threshold: a deviation of 2 is
                      // not below it, so only the 0 and one 2 remain.
                      ClipCase{"equal_to_threshold", {2, -2, 0, 2, -2}, 1.0, 1, 2, std::sqrt(2.0), {0}}),
    [](const auto& tp) { return std::string(tp.param.name); });

// ---------------------------------------------------------------- qqsort

void check_sorted(std::vector<double> keys) {
    const int n = (int)keys.size() - 1;
    const std::vector<double> orig = keys;
    std::vector<int32_t> a(n + 1), b(n + 1);
    for (int i = 1; i <= n; i++) {
        a[i] = i;
        b[i] = -i;
    }
    qqsort(a.data(), b.data(), keys.data(), 1, n);
    std::vector<double> want(orig.begin() + 1, orig.end());
    std::sort(want.begin(), want.end());
    for (int i = 1; i <= n; i++) {
        ASSERT_EQ(keys[i], want[i - 1]) << i;
        ASSERT_EQ(orig[a[i]], keys[i]) << i;
        ASSERT_EQ(b[i], -a[i]) << i;
    }
}

TEST(StarphotQqsort, CarriesBothArrays) {
    std::vector<double> keys{0, 3, 1, 2};
    std::vector<int32_t> a{0, 30, 10, 20}, b{0, 300, 100, 200};
    qqsort(a.data(), b.data(), keys.data(), 1, 3);
    EXPECT_EQ(keys, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(a, (std::vector<int32_t>{0, 10, 20, 30}));
    EXPECT_EQ(b, (std::vector<int32_t>{0, 100, 200, 300}));
}

// Keys on which a middle pivot always splits off a pair on the right: a sort
// that always leaves the right part pending would need one pending range per
// pair, far more than 40.
std::vector<double> adversary(int n) {
    std::vector<int> ids(n + 1);
    for (int i = 1; i <= n; i++) ids[i] = i;
    std::vector<double> val(n + 1, 0.0);
    int L = 1, R = n;
    double top = 2.0 * n;
    while (R - L >= 3) {
        int p = (L + R) / 2;
        val[ids[p]] = top - 1;
        val[ids[R]] = top;
        top -= 2;
        std::swap(ids[p], ids[R - 1]);
        R -= 2;
    }
    for (int i = L; i <= R; i++) val[ids[i]] = i;
    return val;
}

TEST(StarphotQqsort, SortsEveryShape) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int n : {1, 2, 5, 100, 5000}) {
        std::vector<double> k(n + 1), asc(n + 1), desc(n + 1), same(n + 1, 4.5), few(n + 1);
        for (int i = 1; i <= n; i++) {
            k[i] = u(gen);
            asc[i] = i;
            desc[i] = n - i;
            few[i] = (double)(gen() % 3);
        }
        check_sorted(k);
        check_sorted(asc);
        check_sorted(desc);
        check_sorted(same);
        check_sorted(few);
    }
    check_sorted(adversary(2000));
    check_sorted(adversary(20001));
}

}  // namespace
