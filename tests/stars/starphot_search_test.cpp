// starphot's position search run directly on fields made here: the PSF is a
// Moffat star like a starimgf image (the profile times 32767, centred on the
// middle pixel of 31 x 31), and the field holds copies of it at whole pixels
// on a tilted background, so that the true positions are known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "starphot_helpers.h"
#include "stars/starphot.h"

namespace {

using sp::Box;
using sp::Mask;
using sp::Mat;

constexpr int S = 31;  // side of the PSF image; its centre is pixel (15, 15)

double moffat(double dx, double dy) {
    const double fwhm = 4, beta = 3;
    const double a = 4 * (std::pow(2.0, 1 / beta) - 1) / (fwhm * fwhm);
    return std::pow(1 + a * (dx * dx + dy * dy), -beta);
}

struct Star {
    int x, y;      // true position, a whole pixel
    double scale;  // times the PSF image
};

// A field of w x h pixels with the given stars, and the working storage of
// one group sized as the program sizes it.
struct Field {
    int W, H;
    std::vector<float> psfpix = std::vector<float>((size_t)S * S);
    double psfsum = 0;  // the PSF image's pixel sum: the flux of a star of scale 1
    std::vector<float> pixels;
    std::vector<float*> img;
    Mask mask;
    Box psf{S, S}, work{S, S};
    std::vector<Box> sb;
    std::vector<double**> stars;
    Mat design, designt, nmat, rhs;
    std::vector<double> values, coef, sx, sy;
    std::vector<int32_t> dx, dy, ic, ir, ip;
    Photwork w{};
    Photparams p{};

    Field(int xs, int ys, const std::vector<Star>& truth, int maxn = 4, int deg = 1, double rfit = 4)
        : W(xs),
          H(ys),
          pixels((size_t)xs * ys),
          img(ys),
          mask(xs, ys),
          sb(maxn + 1, Box(S, S)),
          stars(maxn + 1),
          design(cap(rfit, maxn) + 1, maxn + nctable[deg] + 1),
          designt(maxn + nctable[deg] + 1, cap(rfit, maxn) + 1),
          nmat(maxn + nctable[deg] + 1, maxn + nctable[deg] + 1),
          rhs(maxn + nctable[deg] + 1, 2),
          values(cap(rfit, maxn) + 1),
          coef(maxn + nctable[deg] + 1),
          sx(maxn + 1),
          sy(maxn + 1),
          dx(cap(rfit, maxn) + 1),
          dy(cap(rfit, maxn) + 1),
          ic(maxn + nctable[deg] + 1),
          ir(maxn + nctable[deg] + 1),
          ip(maxn + nctable[deg] + 1) {
        for (int y = 0; y < S; y++)
            for (int x = 0; x < S; x++) psfpix[(size_t)y * S + x] = (float)(32767 * moffat(x - 15, y - 15));
        long double sum = 0;
        for (float v : psfpix) sum += v;
        psfsum = (double)sum;
        for (int x = 0; x < S; x++)
            for (int y = 0; y < S; y++) psf[x + 1][y + 1] = (double)(psfpix[(size_t)y * S + x] / sum);
        for (int y = 0; y < H; y++) {
            img[y] = pixels.data() + (size_t)y * W;
            for (int x = 0; x < W; x++) {
                double v = 50 + 0.5 * x - 0.25 * y;
                for (const Star& s : truth) {
                    const int px = x - s.x + 15, py = y - s.y + 15;
                    if (px >= 0 && px < S && py >= 0 && py < S) v += s.scale * psfpix[(size_t)py * S + px];
                }
                img[y][x] = (float)v;
            }
        }
        for (int k = 0; k <= maxn; k++) stars[k] = sb[k].p();
        w.img = img.data();
        w.xsize = W;
        w.ysize = H;
        w.mask = mask.rowp.data();
        w.psf = psf.p();
        w.work = work.p();
        w.stars = stars.data();
        w.pw = w.ph = S;
        w.dx = dx.data();
        w.dy = dy.data();
        w.indxc = ic.data();
        w.indxr = ir.data();
        w.ipiv = ip.data();
        w.nmat = nmat.p();
        w.rhs = rhs.p();
        w.design = design.p();
        w.designt = designt.p();
        w.coef = coef.data();
        w.values = values.data();
        w.sx = sx.data();
        w.sy = sy.data();
        p.polydeg = deg;
        p.rfit = rfit;
        p.sigmafac = 2;
        p.coordeps = 1;
    }
    static int cap(double rfit, int maxn) { return (int)(pi * (rfit + 1) * (rfit + 1) + 0.5) * maxn; }

    // Lists the stars at the given positions, starts the group's fit and
    // runs the search; returns the number of passes.
    long search(const std::vector<std::pair<double, double>>& listed, double step, double fac, double eps, int grids,
                double* before = nullptr, double* after = nullptr) {
        w.n = (int32_t)listed.size();
        for (int k = 1; k <= w.n; k++) std::tie(sx[k], sy[k]) = listed[k - 1];
        p.xystep = step;
        p.xyfac = fac;
        p.xyeps = eps;
        p.half = grids / 2;
        double best = startgroup(w, p);
        if (before) *before = best;
        const long passes = searchgroup(w, p, best);
        if (after) *after = best;
        return passes;
    }
};

// A star listed 0.3 pixel off in each direction comes back within the last
// trial spacing. Step 0.5, factor 0.5 and eps 0.1 give passes at 0.5, 0.25
// and 0.125 (the next step, 0.0625, is not above 0.1); a 5 x 5 grid spaces
// its trials step/2 apart, so the passes try 0.25, 0.125 and 0.0625 apart,
// and each settles on the trial nearest the true position (17, 16): from
// (17.3, 15.7) to (17.05, 15.95), which the second pass keeps, then to
// (16.9875, 16.0125).
TEST(StarphotSearch, MovesAStarBackWithinTheLastSpacing) {
    Field f(40, 34, {{17, 16, 1.0}});
    double before = 0, after = 0;
    EXPECT_EQ(f.search({{17.3, 15.7}}, 0.5, 0.5, 0.1, 5, &before, &after), 3);
    EXPECT_NEAR(f.sx[1], 16.9875, 1e-12);
    EXPECT_NEAR(f.sy[1], 16.0125, 1e-12);
    EXPECT_LE(std::fabs(f.sx[1] - 17), 0.0625);
    EXPECT_LE(std::fabs(f.sy[1] - 16), 0.0625);
    EXPECT_LT(after, before);
    // The star's amplitude is its flux: the PSF image's sum times its scale 1.
    EXPECT_NEAR(f.coef[nctable[1] + 1], f.psfsum, 1e-3 * f.psfsum);
}

// A 3 x 3 grid tries one step apart: from a whole pixel off, step 1 and
// factor 0.5 with eps 0.6 make one pass, which lands on the true position.
TEST(StarphotSearch, OneStepAwayOnAThreeByThreeGrid) {
    Field f(40, 34, {{17, 16, 1.0}});
    EXPECT_EQ(f.search({{18, 15}}, 1, 0.5, 0.6, 3), 1);
    EXPECT_EQ(f.sx[1], 17.0);
    EXPECT_EQ(f.sy[1], 16.0);
}

// Two stars 4 pixels apart, both listed off: each comes back within the last
// trial spacing, and the fit gives each its own scale. Star 1 takes the
// course of the single star above; star 2, true at (21, 17), goes from
// (20.6, 17.2) to the nearest trials (21.1, 16.95), (20.975, 16.95) and
// (20.975, 17.0125).
TEST(StarphotSearch, TwoStarsComeBack) {
    Field f(40, 34, {{17, 16, 1.0}, {21, 17, 0.6}});
    double before = 0, after = 0;
    EXPECT_EQ(f.search({{17.3, 15.7}, {20.6, 17.2}}, 0.5, 0.5, 0.1, 5, &before, &after), 3);
    EXPECT_LE(std::fabs(f.sx[1] - 17), 0.0625);
    EXPECT_LE(std::fabs(f.sy[1] - 16), 0.0625);
    EXPECT_LE(std::fabs(f.sx[2] - 21), 0.0625);
    EXPECT_LE(std::fabs(f.sy[2] - 17), 0.0625);
    EXPECT_NEAR(f.sx[1], 16.9875, 1e-12);
    EXPECT_NEAR(f.sy[1], 16.0125, 1e-12);
    EXPECT_NEAR(f.sx[2], 20.975, 1e-12);
    EXPECT_NEAR(f.sy[2], 17.0125, 1e-12);
    EXPECT_LT(after, before);
    // Star 1 is the last coefficient, star 2 the one before it.
    EXPECT_NEAR(f.coef[nctable[1] + 2], f.psfsum, 1e-2 * f.psfsum);
    EXPECT_NEAR(f.coef[nctable[1] + 1], 0.6 * f.psfsum, 1e-2 * f.psfsum);
}

// With gridsi -3 no trial runs: every pass only shifts, fits and clips, and
// the stars stay where they were listed.
TEST(StarphotSearch, NoTrialsWithANegativeGrid) {
    Field f(40, 34, {{17, 16, 1.0}});
    EXPECT_EQ(f.search({{17.3, 15.7}}, 0.5, 0.5, 0.1, -3), 3);
    EXPECT_EQ(f.sx[1], 17.3);
    EXPECT_EQ(f.sy[1], 15.7);
}

struct PassCase {
    double step, fac, eps;
    long passes;
};

// The passes made for a step, factor and eps, worked out by hand: the first
// pass always runs, and another follows while the step times the factor
// exceeds eps. The last two cases are the doubles of the rounding test of
// the program: 0.30000020846199998 x 0.70000018450899992 is
// 0x1.ae1495e513512p-3 when formed with the 64-bit mantissa and rounded
// once, 0x1.ae1495e513511p-3 when rounded directly.
TEST(StarphotSearch, PassesGivenStepFactorAndEps) {
    const double s = 0x1.333341308cc59p-2, fac = 0x1.66666c9751fb5p-1;
    ASSERT_EQ(s, 0.30000020846199998);
    ASSERT_EQ(fac, 0.70000018450899992);
    for (PassCase c : {PassCase{0.5, 0.5, 0.1, 3}, PassCase{0.5, 0.5, 0.125, 2}, PassCase{0.5, 0.5, 0.124, 3},
                       PassCase{1, 0.1, 0.5, 1}, PassCase{1, 0.9, 0.5, 7}, PassCase{s, fac, 0x1.ae1495e513511p-3, 2},
                       PassCase{s, fac, 0x1.ae1495e513512p-3, 1}}) {
        Field f(40, 34, {{17, 16, 1.0}});
        EXPECT_EQ(f.search({{17, 16}}, c.step, c.fac, c.eps, -3), c.passes) << c.step << " " << c.fac << " " << c.eps;
    }
}

TEST(StarphotSearch, NextStepIsTheProductRoundedOnce) {
    EXPECT_EQ(nextstep(0x1.333341308cc59p-2, 0x1.66666c9751fb5p-1), 0x1.ae1495e513512p-3);
    EXPECT_EQ(nextstep(0.5, 0.5), 0.25);
    EXPECT_EQ(nextstep(3, -0.5), -1.5);
}

// searchends tells in advance whether the passes end, with the rounding the
// search itself uses.
TEST(StarphotSearch, SearchEndsPredictsTheEnd) {
    EXPECT_TRUE(searchends(0.3, 0.999999, 0.01));
    EXPECT_TRUE(searchends(0.3, 0.5, 0.0));   // down to 0 through the subnormals
    EXPECT_FALSE(searchends(0.3, 0.9, 0.0));  // sticks at the smallest subnormal
    EXPECT_FALSE(searchends(0.3, 1.0, 0.1));
    EXPECT_FALSE(searchends(0.3, 0.5, -0.01));
    EXPECT_FALSE(searchends(INFINITY, 0.5, 0.01));
    EXPECT_TRUE(searchends(0.3, -2, 0.01));  // the step turns negative at once
    EXPECT_TRUE(searchends(0.3, NAN, 0.01));
}

}  // namespace
