// starphot: the solver against known inverses and an independent solution,
// the PSF shift against Neville interpolation and hand-worked values, the
// group mask against known disc shapes, the fit and the clipping on small
// fields whose answers are set up here; then the program run on fields made
// from starimgf stars, with broken and refused inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "run.h"
#include "stars/starphot.h"

namespace {

tb::RunOptions withfiles(const std::map<std::string, std::string>& files) {
    tb::RunOptions o;
    o.files = files;
    return o;
}

// A 1-based matrix of doubles held as row pointers, with index 0 spare, or a
// box [column][row] with both spare ends (rows = nx + 2, cols = ny + 2).
struct Mat {
    int ncols;
    std::vector<double> block;
    std::vector<double*> ptr;
    Mat(int nrows, int nc) : ncols(nc), block((size_t)nrows * nc), ptr(nrows) { point(); }
    Mat(const Mat& o) : ncols(o.ncols), block(o.block), ptr(o.ptr.size()) { point(); }
    Mat& operator=(const Mat&) = delete;
    void point() {
        for (size_t i = 0; i < ptr.size(); i++) ptr[i] = block.data() + i * ncols;
    }
    double** p() { return ptr.data(); }
    double* operator[](int i) { return ptr[i]; }
};

struct Box : Mat {
    int nx, ny;
    Box(int x, int y) : Mat(x + 2, y + 2), nx(x), ny(y) {}
};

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

using Offsets = std::vector<std::pair<int, int>>;

struct MaskRun {
    int32_t count = -1, x0 = -99, y0 = -99;
    Offsets list;
};

struct Mask {
    int xsize, ysize;
    std::vector<uint8_t> block;
    std::vector<uint8_t*> rowp;
    Mask(int xs, int ys) : xsize(xs), ysize(ys), block((size_t)xs * ys), rowp(ys) {
        for (int r = 0; r < ys; r++) rowp[r] = block.data() + (size_t)r * xs;
    }
    MaskRun run(const std::vector<std::pair<double, double>>& stars, double rfit) {
        std::vector<double> sx(stars.size() + 1), sy(stars.size() + 1);
        for (size_t k = 0; k < stars.size(); k++) std::tie(sx[k + 1], sy[k + 1]) = stars[k];
        const size_t room = (size_t)(pi * (rfit + 1) * (rfit + 1) + 0.5) * std::max<size_t>(stars.size(), 1) + 1;
        std::vector<int32_t> dx(room, 12345), dy(room, 12345);
        MaskRun m;
        setmask(rowp.data(), xsize, ysize, sx.data(), sy.data(), (int32_t)stars.size(), dx.data(), dy.data(), m.count,
                m.x0, m.y0, rfit);
        for (int32_t l = 1; l <= m.count; l++) m.list.push_back({dx[l], dy[l]});
        return m;
    }
};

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

// ---------------------------------------------------------------- program

std::string starimgf(int size, double fwhm, double beta) {
    auto r = tb::run("starimgf", {"s.fff", std::to_string(size), std::to_string(fwhm), std::to_string(beta)});
    EXPECT_EQ(r.status, 0);
    return r.file("s.fff");
}

std::vector<float> pixels_of(const std::string& img) {
    const int n = tb::get_i32(img, 0) * tb::get_i32(img, 4);
    std::vector<float> p(n);
    for (int i = 0; i < n; i++) p[i] = tb::get_f32(img, 8 + 4 * (size_t)i);
    return p;
}

double sum_of(const std::vector<float>& p) {
    long double s = 0;
    for (float v : p) s += v;
    return (double)s;
}

struct Line {
    long number;
    double x, y, flux, mag, bg, rms, secs;
};

// Star lines are parsed; every other line is kept as text.
std::vector<Line> star_lines(const std::string& out) {
    std::vector<Line> v;
    for (const auto& l : tb::lines_of(out)) {
        Line s;
        if (std::sscanf(l.c_str(), "%ld %lf %lf %lf %lf %lf %lf %lf", &s.number, &s.x, &s.y, &s.flux, &s.mag, &s.bg,
                        &s.rms, &s.secs) == 8)
            v.push_back(s);
    }
    return v;
}

// The shape of an output: the star number of each star line, "" for a blank
// line, the text of any other line.
std::vector<std::string> shape(const std::string& out) {
    std::vector<std::string> v;
    for (const auto& l : tb::lines_of(out)) {
        std::istringstream in(l);
        std::string first;
        in >> first;
        v.push_back(l.empty() ? "" : star_lines(l + "\n").size() == 1 ? first : l);
    }
    return v;
}

// Arguments: maxnstarsi polydegi xystepr xyfacr xyepsr gridsi rfitr sigmafacr coordepsr ampr.
struct Params {
    std::string maxn = "4", deg = "0", step = "0.1", fac = "0.5", eps = "0.2", grids = "5", rfit = "6", sigma = "3",
                coordeps = "1", amp = "1";
};

tb::RunResult starphot(const Params& p, const std::string& groups, std::map<std::string, std::string> files) {
    files["g.txt"] = groups;
    return tb::run(
        "starphot",
        {"f.fff", "p.fff", p.maxn, p.deg, p.step, p.fac, p.eps, p.grids, p.rfit, p.sigma, p.coordeps, p.amp, "g.txt"},
        withfiles(files));
}

const char* const ONE_STAR = "15 15 0 -1 0 0";

class StarphotRun : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        star31 = new std::string(starimgf(31, 4.0, 3.0));
        star41 = new std::string(starimgf(41, 4.0, 3.0));
    }
    static void TearDownTestSuite() {
        delete star31;
        delete star41;
    }
    static std::string* star31;  // one star at (15, 15)
    static std::string* star41;  // one star at (20, 20)
    // Field and PSF: the same 31 x 31 starimgf image.
    tb::RunResult single(const Params& p, const std::string& groups) {
        return starphot(p, groups, {{"f.fff", *star31}, {"p.fff", *star31}});
    }
};
std::string* StarphotRun::star31 = nullptr;
std::string* StarphotRun::star41 = nullptr;

// The field is its own PSF: the flux is the sum of the field's pixels.
TEST_F(StarphotRun, OneStarAtTheCentre) {
    const double total = sum_of(pixels_of(*star31));
    for (const char* deg : {"0", "1", "2"}) {
        Params p;
        p.deg = deg;
        auto r = single(p, "15 15 0\n-1 0 0\n-3 0 0\n");
        EXPECT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(shape(r.out), (std::vector<std::string>{"1", ""})) << r.out;
        Line s = star_lines(r.out)[0];
        EXPECT_EQ(s.x, 15.0);
        EXPECT_EQ(s.y, 15.0);
        EXPECT_NEAR(s.flux, total, 0.011) << deg;
        EXPECT_NEAR(s.mag, -2.5 * std::log10(total), 0.0011);
        EXPECT_NEAR(s.bg, 0.0, 0.0051);
        EXPECT_NEAR(s.rms, 0.0, 0.000011);
        // The layout: fields of 5, 8, 8, 13, 8, 8, 11 and 6 characters.
        const std::string line = tb::lines_of(r.out)[0];
        EXPECT_EQ(line.size(), 74u);
        char mag[16];
        std::snprintf(mag, sizeof mag, "%8.3f", -2.5 * std::log10(total));
        EXPECT_EQ(tb::mask_seconds(line),
                  std::string("    1   15.000   15.000 #.## ") + mag + " #.##     0.00000 #.##");
    }
}

// The search moves a star listed off the centre back onto it: to within the
// last step (0.2 halved four times) for a 5 x 5 grid, and exactly from a
// whole pixel away on a 3 x 3 grid one pixel apart.
TEST_F(StarphotRun, SearchMovesTheStarBack) {
    struct Case {
        const char* list;
        std::string step, fac, eps, grids;
        double tol;
    };
    for (const Case& c : {Case{"15.3 15 0 -1 0 0", "0.2", "0.5", "0.01", "5", 0.0125},
                          Case{"14.7 15.3 0 -1 0 0", "0.2", "0.5", "0.01", "4", 0.0125},
                          Case{"16 14 0 -1 0 0", "1", "0.5", "0.6", "3", 0.0}}) {
        Params p;
        p.step = c.step;
        p.fac = c.fac;
        p.eps = c.eps;
        p.grids = c.grids;
        auto r = single(p, c.list);
        EXPECT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(star_lines(r.out).size(), 1u) << r.out;
        Line s = star_lines(r.out)[0];
        EXPECT_NEAR(s.x, 15.0, c.tol + 0.0005) << c.list;
        EXPECT_NEAR(s.y, 15.0, c.tol + 0.0005) << c.list;
        EXPECT_LT(s.rms, 1.0) << c.list;
    }
    // Without a search (xystepr not above xyepsr) the position stays.
    Params p;
    p.step = "0.2";
    p.eps = "0.2";
    auto r = single(p, "15.3 15 0 -1 0 0");
    ASSERT_EQ(star_lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(star_lines(r.out)[0].x, 15.3);
}

// Two groups of 2 and 3 stars, made of 41 x 41 starimgf stars scaled and
// added on a background of 100; the PSF is the same starimgf image, so each
// flux is the star's scale times the PSF's pixel sum.
TEST_F(StarphotRun, TwoGroupsAreNumberedOnAndFitted) {
    const std::vector<float> star = pixels_of(*star41);
    const double total = sum_of(star);
    struct Star {
        int x, y;
        double scale;
    };
    const std::vector<Star> stars{{25, 24, 1.0}, {31, 27, 0.5}, {75, 28, 0.25}, {82, 31, 2.0}, {77, 35, 1.5}};
    const int xs = 110, ys = 60;
    std::vector<double> field((size_t)xs * ys, 100.0);
    for (const Star& s : stars)
        for (int y = 0; y < 41; y++)
            for (int x = 0; x < 41; x++) {
                int fx = s.x - 20 + x, fy = s.y - 20 + y;
                if (fx >= 0 && fx < xs && fy >= 0 && fy < ys) field[(size_t)fy * xs + fx] += s.scale * star[y * 41 + x];
            }
    std::vector<float> ff(field.begin(), field.end());
    const std::string list = "25 24 0\n31 27 0\n-1 0 0\n75 28 0 82 31 0 77 35 0 -1 0 0\n-3 0 0\n";
    Params p;
    p.rfit = "3";
    auto r = starphot(p, list, {{"f.fff", tb::float_image(xs, ys, ff)}, {"p.fff", *star41}});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(shape(r.out), (std::vector<std::string>{"1", "2", "", "3", "4", "5", ""})) << r.out;
    auto lines = star_lines(r.out);
    for (size_t k = 0; k < stars.size(); k++) {
        EXPECT_NEAR(lines[k].flux, stars[k].scale * total, 1e-5 * total) << k;
        EXPECT_NEAR(lines[k].mag, -2.5 * std::log10(stars[k].scale * total), 0.0011) << k;
        EXPECT_NEAR(lines[k].bg, 100.0, 0.011) << k;
        EXPECT_LT(lines[k].rms, 0.01) << k;
    }
    // Background, rms and seconds are the group's, on every line of it.
    EXPECT_EQ(r.out.substr(r.out.find('\n') - 28, 28), r.out.substr(r.out.find("\n\n") - 28, 28));
}

// The printed flux is ampr times the amplitude; 1 or less prints the
// magnitude 0.000, as does a star with no light (amplitude set to 0).
TEST_F(StarphotRun, MagnitudeOfFaintFluxes) {
    const double total = sum_of(pixels_of(*star31));
    struct Case {
        double amp;
        double mag;
    };
    for (Case c :
         {Case{0.9 / total, 0.0}, Case{1.0 / total, 0.0}, Case{1.1 / total, -2.5 * std::log10(1.1)}, Case{-1.0, 0.0}}) {
        Params p;
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", c.amp);
        p.amp = buf;
        auto r = single(p, "15 15 0 -1 0 0");
        ASSERT_EQ(star_lines(r.out).size(), 1u) << r.out;
        EXPECT_NEAR(star_lines(r.out)[0].mag, c.mag, 0.0005) << c.amp;
    }
    // A second star where there is no light: its amplitude comes out at or
    // near 0 and is printed with the magnitude 0.000.
    auto r = single(Params{}, "15 15 0 24 8 0 -1 0 0");
    ASSERT_EQ(star_lines(r.out).size(), 2u) << r.out;
    EXPECT_LE(star_lines(r.out)[1].flux, 1.0);
    EXPECT_EQ(star_lines(r.out)[1].mag, 0.0);
    EXPECT_NE(r.out.find("    0.000 "), std::string::npos);
}

struct ListCase {
    const char* name;
    const char* list;
    std::vector<std::string> shape;
    int status;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class StarphotList : public StarphotRun, public ::testing::WithParamInterface<ListCase> {};

TEST_P(StarphotList, RecordsEndGroupsAndRuns) {
    const ListCase& c = GetParam();
    auto r = single(Params{}, c.list);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(shape(r.out), c.shape) << r.out;
}

const std::string SM2 = "Singular matrix 2";

INSTANTIATE_TEST_SUITE_P(
    Cases, StarphotList,
    ::testing::Values(ListCase{"minus_half_ends_group", "15 15 0 -0.5 0 0", {"1", ""}, 0},
                      ListCase{"minus_two_ends_group", "15 15 0 -2.0 0 0 14 15 0 -1 0 0 -3 0 0", {"1", "", "2", ""}, 0},
                      ListCase{"below_minus_two_ends_run", "15 15 0 -2.0000001 0 0 15 15 0 -1 0 0", {}, 0},
                      ListCase{"stars_before_run_end_dropped", "15 15 0 -1 0 0 14 14 0 -3 0 0", {"1", ""}, 0},
                      ListCase{"only_run_end", "-3 0 0", {}, 0},
                      ListCase{"list_ends_without_run_end", "15 15 0 -1 0 0 14 14 0 -1 0", {"1", ""}, 0},
                      ListCase{"text_ends_run", "15 15 0 -1 0 0 15 abc 0 -1 0 0", {"1", ""}, 0},
                      ListCase{
                          "records_span_lines", "15\n15 12345.5\n\n-1\n7 7 -0.4 15\n0 -1 0 0\n", {"1", "", "2", ""}, 0},
                      ListCase{"empty_group_after_a_group", "15 15 0 -1 0 0 -1 0 0 15 15 0 -1 0 0", {"1", "", SM2}, 1},
                      ListCase{"empty_group_first", "-1 0 0", {SM2}, 1},
                      ListCase{"star_outside_field", "15 15 0 -1 0 0 200 15 0 -1 0 0", {"1", "", SM2}, 1}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A star at x = -0.4 has integer part 0 and fraction -0.4: it stands left of
// pixel 0 and is still a star.
TEST_F(StarphotRun, StarLeftOfPixelZero) {
    auto r = single(Params{}, "-0.4 15 0 -1 0 0");
    ASSERT_EQ(star_lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(star_lines(r.out)[0].x, -0.4);
}

// Trials closer than coordepsr to another star of the group are skipped;
// one exactly coordepsr away passes. Star 1, a pixel off the light, can
// reach its centre (15, 15) only by coming to 2 pixels from star 2.
TEST_F(StarphotRun, TrialsKeepTheirDistance) {
    struct Case {
        const char* coordeps;
        bool reaches;
    };
    for (Case c : {Case{"2", true}, Case{"0", true}, Case{"2.0000001", false}, Case{"-2.0000001", false}}) {
        Params p;
        p.step = "1";
        p.eps = "0.6";
        p.grids = "3";
        p.coordeps = c.coordeps;
        auto r = single(p, "16 15 0 13 15 0 -1 0 0");
        auto lines = star_lines(r.out);
        ASSERT_EQ(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines[0].x == 15.0 && lines[0].y == 15.0, c.reaches) << c.coordeps << "\n" << r.out;
    }
}

// The course of one group worked through step by step with the fitting
// functions: fit, clip, then passes in which each star in turn tries its
// grid against the lowest rms so far, settles on the best trial, and the pass
// ends with a new pixel list, a fit and a clipping.
struct SearchCase {
    const char* name;
    std::string grids;
    std::vector<std::pair<double, double>> listed;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class StarphotSearch : public StarphotRun, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(StarphotSearch, FollowsTheGroupsCourse) {
    const SearchCase& sc = GetParam();
    const int W = 40, H = 34, S = 31;
    // Two stars 4 pixels apart on a tilted background with a fixed ripple,
    // so that the clipping cuts and the stars' trials interact.
    const std::vector<float> star = pixels_of(*star31);
    std::vector<float> field((size_t)W * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double v = 50 + 0.5 * x - 0.25 * y + 3 * std::sin(1.7 * x + 0.9 * y);
            for (auto [cx, cy, sc2] : {std::tuple<int, int, double>{17, 16, 1.0}, {21, 17, 0.6}}) {
                int px = x - cx + S / 2, py = y - cy + S / 2;
                if (px >= 0 && px < S && py >= 0 && py < S) v += sc2 * star[(size_t)py * S + px];
            }
            field[(size_t)y * W + x] = (float)v;
        }
    const int deg = 1, half = std::stoi(sc.grids) / 2, n = (int)sc.listed.size();
    const double step0 = 0.5, fac = 0.5, eps = 0.1, rfit = 4, sigmafac = 2, coordeps = 1;

    // Working storage as the program sizes it.
    const int nc = 3, NP = 4 + nc, P = (int)(pi * (rfit + 1) * (rfit + 1) + 0.5) * 4;
    std::vector<float*> img(H);
    for (int y = 0; y < H; y++) img[y] = field.data() + (size_t)y * W;
    Mask mask(W, H);
    Box psf(S, S), work(S, S);
    std::vector<Box> sb(5, Box(S, S));
    std::vector<double**> stars(5);
    for (int k = 0; k <= 4; k++) stars[k] = sb[k].p();
    long double psum = 0;
    for (int x = 0; x < S; x++)
        for (int y = 0; y < S; y++) psum += star[(size_t)y * S + x];
    const long double pinv = 1 / psum;
    for (int x = 0; x < S; x++)
        for (int y = 0; y < S; y++) psf[x + 1][y + 1] = (double)(star[(size_t)y * S + x] * pinv);
    Mat design(P + 1, NP + 1), designt(NP + 1, P + 1), nmat(NP + 1, NP + 1), rhs(NP + 1, 2);
    std::vector<double> values(P + 1), coef(NP + 1), sx(5), sy(5);
    std::vector<int32_t> dx(P + 1), dy(P + 1), ic(NP + 1), ir(NP + 1), ip(NP + 1);
    int32_t count = 0, x0 = 0, y0 = 0;
    for (int k = 1; k <= n; k++) std::tie(sx[k], sy[k]) = sc.listed[k - 1];
    auto fit = [&] {
        makefit(img.data(), stars.data(), S, S, sx.data(), sy.data(), n, dx.data(), dy.data(), count, x0, y0, deg,
                nctable, design.p(), designt.p(), nmat.p(), rhs.p(), values.data(), coef.data(), ic.data(), ir.data(),
                ip.data());
    };
    auto rms = [&](int clip) {
        return getssum(img.data(), stars.data(), S, S, sx.data(), sy.data(), n, dx.data(), dy.data(), count, deg,
                       nctable, x0, y0, coef.data(), clip, sigmafac, values.data());
    };
    setmask(mask.rowp.data(), W, H, sx.data(), sy.data(), n, dx.data(), dy.data(), count, x0, y0, rfit);
    initpsf(stars.data(), psf.p(), work.p(), S, S, sx.data(), sy.data(), n);
    fit();
    double best = rms(1);
    int passes = 0, trials = 0;
    for (double step = step0; step > eps; step *= fac, ++passes) {
        const double d = step / half;
        for (int k = 1; k <= n; k++) {
            const double xk = sx[k], yk = sy[k];
            double bx = xk, by = yk;
            for (int i = -half; i <= half; i++)
                for (int j = -half; j <= half; j++) {
                    const double tx = (double)(xk + (long double)i * d), ty = (double)(yk + (long double)j * d);
                    if (chkcoord(sx.data(), sy.data(), n, tx, ty, k, coordeps)) continue;
                    ++trials;
                    sx[k] = tx;
                    sy[k] = ty;
                    interpsf(stars[k], psf.p(), work.p(), S, S, tx, ty);
                    fit();
                    const double r = rms(0);
                    if (r < best) {
                        best = r;
                        bx = tx;
                        by = ty;
                    }
                }
            sx[k] = bx;
            sy[k] = by;
            interpsf(stars[k], psf.p(), work.p(), S, S, bx, by);
        }
        setmask(mask.rowp.data(), W, H, sx.data(), sy.data(), n, dx.data(), dy.data(), count, x0, y0, rfit);
        fit();
        best = rms(1);
    }
    ASSERT_EQ(passes, 3);

    std::ostringstream list;
    for (auto [x, y] : sc.listed) list << x << " " << y << " 0\n";
    list << "-1 0 0\n";
    Params p;
    p.deg = "1";
    p.step = "0.5";
    p.fac = "0.5";
    p.eps = "0.1";
    p.grids = sc.grids;
    p.rfit = "4";
    p.sigma = "2";
    auto r = starphot(p, list.str(), {{"f.fff", tb::float_image(W, H, field)}, {"p.fff", *star31}});
    EXPECT_EQ(r.status, 0);
    auto lines = star_lines(r.out);
    ASSERT_EQ(lines.size(), (size_t)n) << r.out;
    for (int k = 1; k <= n; k++) {
        const Line& l = lines[k - 1];
        EXPECT_NEAR(l.x, sx[k], 0.0005) << "star " << k << "\n" << r.out;
        EXPECT_NEAR(l.y, sy[k], 0.0005) << "star " << k;
        EXPECT_NEAR(l.flux, coef[nc + n + 1 - k], 0.0051) << "star " << k;
        EXPECT_NEAR(l.bg, coef[1], 0.0051);
        EXPECT_NEAR(l.rms, best, 0.0000051);
    }
    if (half > 0) {
        EXPECT_GT(trials, 0);
    }
    // The search moved the stars: the test would show nothing otherwise.
    if (half > 0) {
        EXPECT_NE(std::make_pair(sx[1], sy[1]), sc.listed[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StarphotSearch,
                         ::testing::Values(SearchCase{"grid_5", "5", {{17.3, 15.7}, {20.6, 17.2}}},
                                           SearchCase{"grid_4", "4", {{16.8, 16.4}, {21.3, 16.6}}},
                                           SearchCase{"grid_3", "3", {{17.4, 16.3}, {20.7, 17.4}}},
                                           // No trial: each pass only shifts, fits and clips again.
                                           SearchCase{"grid_minus_3", "-3", {{17.3, 15.7}, {20.6, 17.2}}}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(StarphotFail, UsageWithFewerThan13Arguments) {
    auto r = tb::run("starphot", {"a", "b", "1", "0", "0", "0", "0", "5", "3", "3", "1", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Usage: " + tb::program("starphot") +
                         " image.fff psf.fff maxnstarsi polydegi xystepr xyfacr xyepsr\n"
                         "       gridsi rfitr sigmafacr coordepsr ampr group\n");
}

TEST_F(StarphotRun, FileNotFoundForEachFile) {
    const std::map<std::string, std::string> all{{"f.fff", *star31}, {"p.fff", *star31}, {"g.txt", "15 15 0 -1 0 0"}};
    for (const char* missing : {"g.txt", "f.fff", "p.fff"}) {
        auto files = all;
        files.erase(missing);
        Params p;
        auto r = tb::run("starphot",
                         {"f.fff", "p.fff", p.maxn, p.deg, p.step, p.fac, p.eps, p.grids, p.rfit, p.sigma, p.coordeps,
                          p.amp, "g.txt"},
                         withfiles(files));
        EXPECT_EQ(r.status, 1) << missing;
        EXPECT_EQ(r.out, "File not found.\n") << missing;
    }
}

// The group list is opened first and the field image read before the PSF
// image is opened: with the group list missing a broken field is never
// looked at, and with the PSF missing the broken field is met first.
TEST_F(StarphotRun, OpensTheGroupListThenReadsTheFieldThenThePsf) {
    const std::string bad = std::string("\x1f\0\0", 3);
    struct Case {
        std::map<std::string, std::string> files;
        std::string out;
    };
    for (const Case& c :
         {Case{{{"f.fff", bad}, {"p.fff", *star31}}, "File not found.\n"},
          Case{{{"f.fff", bad}, {"g.txt", ONE_STAR}}, "Bad image header in f.fff: the file ends inside it.\n"},
          Case{{{"p.fff", bad}, {"g.txt", ONE_STAR}}, "File not found.\n"}}) {
        Params p;
        auto r = tb::run("starphot",
                         {"f.fff", "p.fff", p.maxn, p.deg, p.step, p.fac, p.eps, p.grids, p.rfit, p.sigma, p.coordeps,
                          p.amp, "g.txt"},
                         withfiles(c.files));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

// Paths of any length.
TEST_F(StarphotRun, LongPaths) {
    const std::string name(200, 'q');
    Params p;
    auto r =
        tb::run("starphot",
                {name + ".fff", name + ".psf", p.maxn, p.deg, p.step, p.fac, p.eps, p.grids, p.rfit, p.sigma,
                 p.coordeps, p.amp, name + ".txt"},
                withfiles({{name + ".fff", *star31}, {name + ".psf", *star31}, {name + ".txt", "15 15 0 -1 0 0"}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(star_lines(r.out).size(), 1u) << r.out;
}

struct Refusal {
    const char* name;
    Params p;
    const char* list;
    std::string field, psf;  // "" takes the 31 x 31 star
    std::string out;         // the whole output
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

Params with(std::initializer_list<std::pair<std::string Params::*, const char*>> changes) {
    Params p;
    for (auto& [member, value] : changes) p.*member = value;
    return p;
}

std::string header(int32_t x, int32_t y) { return tb::float_image(x, y, {}); }

class StarphotRefusal : public StarphotRun, public ::testing::WithParamInterface<Refusal> {};

TEST_P(StarphotRefusal, OneLineAndStatus1) {
    const Refusal& c = GetParam();
    auto r = starphot(c.p, c.list,
                      {{"f.fff", c.field.empty() ? *star31 : c.field}, {"p.fff", c.psf.empty() ? *star31 : c.psf}});
    EXPECT_EQ(r.status, 1);
    std::string out = r.out;
    // Earlier groups' lines stay; only their text is compared here.
    if (!star_lines(out).empty()) out = "<group>\n" + out.substr(out.find("\n\n") + 2);
    EXPECT_EQ(out, c.out);
}

const char* ONE = "15 15 0 -1 0 0";
const std::string SEARCH_ENDLESS = "The position search would not end: xyfacr never brings the step down to xyepsr.\n";
const std::string GRIDS = "gridsi must not be -1, 0 or 1 when the position search runs.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, StarphotRefusal,
    ::testing::Values(
        Refusal{"group_too_large", with({{&Params::maxn, "2"}}), "15 15 0 -1 0 0 1 1 0 2 2 0 3 3 0 -1 0 0", "", "",
                "<group>\nA group holds more than maxnstarsi = 2 stars.\n"},
        Refusal{"maxn_negative", with({{&Params::maxn, "-1"}}), ONE, "", "", "maxnstarsi must not be negative.\n"},
        Refusal{"degree_6", with({{&Params::deg, "6"}}), ONE, "", "", "polydegi must lie between 0 and 5.\n"},
        Refusal{"degree_minus_1", with({{&Params::deg, "-1"}}), ONE, "", "", "polydegi must lie between 0 and 5.\n"},
        Refusal{"gridsi_1", with({{&Params::step, "0.3"}, {&Params::grids, "1"}}), ONE, "", "", GRIDS},
        Refusal{"gridsi_0", with({{&Params::step, "0.3"}, {&Params::grids, "0"}}), ONE, "", "", GRIDS},
        Refusal{"gridsi_minus_1", with({{&Params::step, "0.3"}, {&Params::grids, "-1"}}), ONE, "", "", GRIDS},
        Refusal{"xyfacr_1", with({{&Params::step, "0.3"}, {&Params::fac, "1"}}), ONE, "", "", SEARCH_ENDLESS},
        Refusal{"xyepsr_negative", with({{&Params::step, "0.3"}, {&Params::eps, "-0.01"}}), ONE, "", "",
                SEARCH_ENDLESS},
        // The step sinks to the smallest subnormal, where 0.9 times it
        // rounds back to itself and never reaches 0.
        Refusal{"step_stuck_above_0", with({{&Params::step, "0.3"}, {&Params::fac, "0.9"}, {&Params::eps, "0"}}), ONE,
                "", "", SEARCH_ENDLESS},
        Refusal{"psf_sums_to_0", Params{}, ONE, "", tb::float_image(5, 5, std::vector<float>(25, 0.0f)),
                "The pixels of the PSF image p.fff sum to 0.\n"},
        Refusal{"psf_too_narrow", Params{}, ONE, "", tb::float_image(2, 5, std::vector<float>(10, 1.0f)),
                "The PSF image p.fff has 2 x 5 pixels: it needs at least 3 x 3.\n"},
        Refusal{"field_short_header", Params{}, ONE, std::string("\x1f\0\0\0", 4), "",
                "Bad image header in f.fff: the file ends inside it.\n"},
        Refusal{"field_negative_size", Params{}, ONE, header(-31, 31), "", "Bad image size -31 x 31 in f.fff.\n"},
        Refusal{"field_absurd_size", Params{}, ONE, header(100000, 100000), "",
                "Bad image size 100000 x 100000 in f.fff.\n"},
        Refusal{"psf_negative_size", Params{}, ONE, "", header(5, -5), "Bad image size 5 x -5 in p.fff.\n"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A field image that ends early repeats its last pixel read; the fit near
// the star, on rows before the cut, is that of the whole image. A file that
// ends before its first pixel gives a field of zeros and a flux of 0.
TEST_F(StarphotRun, ShortFieldImages) {
    const std::string list = "15 15 0 -1 0 0";
    auto whole = single(Params{}, list);
    auto cut = starphot(Params{}, list, {{"f.fff", star31->substr(0, 8 + 4 * 31 * 24 + 4 * 5)}, {"p.fff", *star31}});
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(tb::mask_seconds(cut.out), tb::mask_seconds(whole.out));
    auto empty = starphot(Params{}, list, {{"f.fff", header(31, 31)}, {"p.fff", *star31}});
    EXPECT_EQ(empty.status, 0);
    ASSERT_EQ(star_lines(empty.out).size(), 1u) << empty.out;
    EXPECT_EQ(star_lines(empty.out)[0].flux, 0.0);
}

// A factor just below 1 with a positive xyepsr ends, however many passes it
// takes: it is not refused (the list ends the run before any search).
TEST_F(StarphotRun, SlowButFiniteSearchIsAccepted) {
    auto r = single(with({{&Params::step, "0.3"}, {&Params::fac, "0.999999"}, {&Params::eps, "0.01"}}), "-3 0 0");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// A field file cut inside a pixel repeats the whole pixel before the cut.
TEST_F(StarphotRun, FieldCutInsideAPixel) {
    const std::string list = "15 15 0 -1 0 0";
    const size_t kept = 8 + 4 * (31 * 15 + 14);  // cut beside the star
    auto ref = starphot(Params{}, list, {{"f.fff", star31->substr(0, kept)}, {"p.fff", *star31}});
    auto cut = starphot(Params{}, list, {{"f.fff", star31->substr(0, kept + 3)}, {"p.fff", *star31}});
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(tb::mask_seconds(cut.out), tb::mask_seconds(ref.out));
}

// gridsi 0 is harmless when no search runs.
TEST_F(StarphotRun, GridsiZeroWithoutSearch) {
    Params p;
    p.grids = "0";
    auto r = single(p, ONE);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(shape(r.out), (std::vector<std::string>{"1", ""}));
}

}  // namespace
