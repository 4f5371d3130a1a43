// starscan: the disc lists, the unit-sum Moffat box and the line fit checked
// against hand-made lists and values computed here with pow; the program run
// on starimgf stars and hand-made float images, including broken ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run.h"
#include "stars/starscan.h"

namespace {

using Offsets = std::vector<std::pair<int, int>>;  // (dx, dy) of a disc list

// The disc lists of every sub-position, made by setmask with the mask side
// and list room the program uses for rfit.
struct Discs {
    int32_t room = 0;
    std::vector<Offsets> lists;  // index 1 to nsteps^2

    Discs(double rfit, int32_t nsteps) {
        int32_t m = 2 * (int32_t)(rfit + 1.0) + 10;
        room = (int32_t)(((rfit + 1) * (long double)pi) * (rfit + 1) + 0.5L);
        int32_t cells = std::max(m, 1);
        std::vector<int16_t> block((size_t)cells * cells);
        std::vector<int16_t*> mask(cells);
        for (int32_t r = 0; r < cells; r++) mask[r] = block.data() + (size_t)r * cells;
        int32_t entries = nsteps * nsteps + 1;
        std::vector<int32_t> dxb((size_t)entries * (room + 1)), dyb(dxb.size()), counts(entries);
        std::vector<int32_t*> dxl(entries), dyl(entries);
        for (int32_t c = 0; c < entries; c++) {
            dxl[c] = dxb.data() + (size_t)c * (room + 1);
            dyl[c] = dyb.data() + (size_t)c * (room + 1);
        }
        listroom = room;
        setmask(mask.data(), m, m, dxl.data(), dyl.data(), counts.data(), rfit, nsteps);
        lists.resize(entries);
        for (int32_t c = 1; c < entries; c++)
            for (int32_t l = 1; l <= counts[c]; l++) lists[c].push_back({dxl[c][l], dyl[c][l]});
    }
};

// The Moffat profile at distance (dx, dy) from its centre, with pow.
double moffat(double dx, double dy, double fwhm, double beta) {
    double a = 4 * (std::pow(2.0, 1 / beta) - 1) / (fwhm * fwhm);
    return std::pow(1 + a * (dx * dx + dy * dy), -beta);
}

// The side S of the PSF box less one, from the 99.9 % flux radius.
int psfs(double fwhm, double beta) {
    double g = std::pow(2.0, 1 / beta), h = std::pow(0.001, 1 / (1 - beta));
    return 2 * (int)(fwhm * std::sqrt((h - 1) / (4 * (g - 1))) + 1.5);
}

// The sum of the profile over the PSF box for a star (fx, fy) past the box's
// base cell: the box reaches S/2 - 1 cells before the base cell and S/2 + 1
// after it.
double boxsum(double fwhm, double beta, double fx, double fy) {
    int h = psfs(fwhm, beta) / 2;
    double s = 0;
    for (int i = -h + 1; i <= h + 1; i++)
        for (int j = -h + 1; j <= h + 1; j++) s += moffat(i - fx, j - fy, fwhm, beta);
    return s;
}

struct Record {
    float x, y, intensity, background, rms;
};

// w x h pixels of a fixed pseudo-random noise between 0 and 100. Scanned with
// a negative ampr, minintr -1e30 and ssfacr 0, every position of it passes
// both tests and gives a record.
std::vector<float> noise(int w, int h) {
    std::vector<float> p;
    uint32_t seed = 12345;
    for (int i = 0; i < w * h; i++) {
        seed = seed * 1103515245u + 12345u;
        p.push_back((float)((seed >> 16) % 1000) / 10.0f);
    }
    return p;
}

std::vector<Record> records(const std::string& bytes) {
    EXPECT_EQ(bytes.size() % 20, 0u);
    std::vector<Record> v;
    for (size_t o = 0; o + 20 <= bytes.size(); o += 20)
        v.push_back({tb::get_f32(bytes, o), tb::get_f32(bytes, o + 4), tb::get_f32(bytes, o + 8),
                     tb::get_f32(bytes, o + 12), tb::get_f32(bytes, o + 16)});
    return v;
}

// A float image of w x h pixels holding amp times the profile centred at (cx, cy).
std::string star_image(int w, int h, double cx, double cy, double amp, double fwhm, double beta) {
    std::vector<float> p;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) p.push_back((float)(amp * moffat(x - cx, y - cy, fwhm, beta)));
    return tb::float_image(w, h, p);
}

// A Moffat star of fwhm 2 and beta 2.5 at the centre of 21 x 21 pixels.
const std::string kStar21 = star_image(21, 21, 10, 10, 32767, 2, 2.5);

std::string constant_image(int w, int h, float v) {
    return tb::float_image(w, h, std::vector<float>((size_t)w * h, v));
}

// starscan on image "img.fff" with the given parameters, records to "out.bin".
tb::RunResult scan(const std::string& image, const std::vector<std::string>& params) {
    std::vector<std::string> args{"img.fff"};
    args.insert(args.end(), params.begin(), params.end());
    args.push_back("out.bin");
    tb::RunOptions o;
    o.files["img.fff"] = image;
    return tb::run("starscan", args, o);
}

std::string side_line(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%6d\n", n);
    return buf;
}

// ---- disc lists -----------------------------------------------------------

struct DiscCase {
    const char* name;
    double rfit;
    int32_t nsteps;
    int32_t idx;
    Offsets expect;
};

void PrintTo(const DiscCase& c, std::ostream* os) { *os << c.name; }

Offsets block(int lo, int hi, bool corners) {
    Offsets v;
    for (int dx = lo; dx <= hi; dx++)
        for (int dy = lo; dy <= hi; dy++)
            if (corners || !((dx == lo || dx == hi) && (dy == lo || dy == hi))) v.push_back({dx, dy});
    return v;
}

Offsets with(Offsets v, std::pair<int, int> extra) {
    v.push_back(extra);
    std::sort(v.begin(), v.end());
    return v;
}

class StarscanDisc : public ::testing::TestWithParam<DiscCase> {};

TEST_P(StarscanDisc, ListsThePixelsByColumnThenRow) {
    const DiscCase& c = GetParam();
    Discs d(c.rfit, c.nsteps);
    EXPECT_EQ(d.lists[c.idx], c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, StarscanDisc,
    ::testing::Values(DiscCase{"r0", 0, 1, 1, {{0, 0}}}, DiscCase{"r049", 0.49, 1, 1, {{0, 0}}},
                      // A centre halfway between two pixels goes to the higher one.
                      DiscCase{"r0_sub00", 0, 2, 1, {{0, 0}}}, DiscCase{"r0_sub01", 0, 2, 2, {{0, 1}}},
                      DiscCase{"r0_sub10", 0, 2, 3, {{1, 0}}}, DiscCase{"r0_sub11", 0, 2, 4, {{1, 1}}},
                      DiscCase{"r03_sub10", 0.3, 2, 3, {{1, 0}}},
                      // The circle of radius 0.5 reaches the next column only at angle 0.
                      DiscCase{"r05", 0.5, 1, 1, {{0, 0}, {1, 0}}}, DiscCase{"r1", 1, 1, 1, block(-1, 1, true)},
                      DiscCase{"r15", 1.5, 1, 1, with(block(-1, 1, true), {2, 0})},
                      DiscCase{"r2", 2, 1, 1, block(-2, 2, false)},
                      DiscCase{"r1_sub11", 1, 2, 4, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 1}}}),
    [](const ::testing::TestParamInfo<DiscCase>& i) { return std::string(i.param.name); });

TEST(StarscanDisc, RadiusThreeHas45Pixels) {
    Discs d(3, 1);
    EXPECT_EQ(d.lists[1].size(), 45u);
}

TEST(StarscanDisc, NegativeRadiusGivesEmptyLists) {
    for (double r : {-0.1, -1.0, -7.0}) {
        Discs d(r, 2);
        for (int c = 1; c <= 4; c++) EXPECT_TRUE(d.lists[c].empty()) << "rfit " << r << " index " << c;
    }
}

// Every list is sorted by column, then row, stays within its room, and
// reaches (int)rfit cells left and up and one more right and down: the reach
// by which the program refuses an rfit whose disc leaves the PSF box.
TEST(StarscanDisc, OrderRoomAndReach) {
    for (int32_t nsteps = 1; nsteps <= 4; nsteps++)
        for (double rfit = 0; rfit <= 20; rfit += 0.25) {
            Discs d(rfit, nsteps);
            int lo = 0, hi = 0;
            for (int c = 1; c <= nsteps * nsteps; c++) {
                const Offsets& l = d.lists[c];
                EXPECT_TRUE(std::is_sorted(l.begin(), l.end())) << rfit << " " << nsteps << " " << c;
                EXPECT_LT((int)l.size(), d.room) << rfit << " " << nsteps << " " << c;
                for (auto [dx, dy] : l) lo = std::min({lo, dx, dy}), hi = std::max({hi, dx, dy});
            }
            EXPECT_EQ(lo, -(int)rfit) << rfit << " " << nsteps;
            EXPECT_LE(hi, (int)rfit + 1) << rfit << " " << nsteps;
        }
}

// ---- Moffat box, its sampled values and the line fit ------------------------

struct BoxCase {
    int32_t nx, ny;
    double x0, y0, fwhm, beta;
};

void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.nx << "x" << c.ny << " shift " << c.x0 << "," << c.y0 << " fwhm " << c.fwhm << " beta " << c.beta;
}

struct Box {
    std::vector<double> block;
    std::vector<double*> cols;
    Box(int32_t nx, int32_t ny) : block((size_t)(nx + 2) * (ny + 2)), cols(nx + 2) {
        for (int32_t i = 0; i < nx + 2; i++) cols[i] = block.data() + (size_t)i * (ny + 2);
    }
};

class StarscanMoffat : public ::testing::TestWithParam<BoxCase> {};

TEST_P(StarscanMoffat, UnitSumProfileAtItsCentre) {
    const BoxCase& c = GetParam();
    Box b(c.nx, c.ny);
    setmoff(b.cols.data(), c.nx, c.ny, c.x0, c.y0, c.fwhm, c.beta);
    double cx = (c.nx + 1) * 0.5 - c.x0, cy = (c.ny + 1) * 0.5 - c.y0, sum = 0, ref = 0;
    for (int i = 1; i <= c.nx; i++)
        for (int j = 1; j <= c.ny; j++) sum += b.cols[i][j], ref += moffat(i - cx, j - cy, c.fwhm, c.beta);
    EXPECT_NEAR(sum, 1.0, 1e-12);
    for (int i = 1; i <= c.nx; i++)
        for (int j = 1; j <= c.ny; j++) {
            double v = moffat(i - cx, j - cy, c.fwhm, c.beta) / ref;
            EXPECT_NEAR(b.cols[i][j], v, 1e-12 * v) << i << " " << j;
        }
    // The border cells stay untouched.
    for (int i = 0; i < c.nx + 2; i++) EXPECT_EQ(b.cols[i][0] + b.cols[i][c.ny + 1], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Boxes, StarscanMoffat,
                         ::testing::Values(BoxCase{39, 39, 0, 0, 2, 2.5}, BoxCase{39, 39, 1, 1, 2, 2.5},
                                           BoxCase{38, 25, 0.3, -0.7, 3, 3}, BoxCase{221, 221, 0.25, 0.75, 2, 1.8},
                                           BoxCase{1, 1, 0, 0, 2, 2.5}, BoxCase{5, 9, 1, 0.5, 1.5, 4}));

TEST(StarscanMoffat, OddBoxIsSymmetricAndPeaksInTheMiddle) {
    const int n = 25, mid = 13;
    Box b(n, n);
    setmoff(b.cols.data(), n, n, 0, 0, 3, 2.5);
    auto p = [&](int i, int j) { return b.cols[i][j]; };
    for (int i = 1; i <= n; i++)
        for (int j = 1; j <= n; j++) {
            if (i != mid || j != mid) {
                EXPECT_LT(p(i, j), p(mid, mid));
            }
            EXPECT_EQ(p(i, j), p(n + 1 - i, j));
            EXPECT_EQ(p(i, j), p(i, n + 1 - j));
            // About the diagonal the two squares are added in the other order;
            // exp of the rounded exponent spreads that last bit to ~1e-15.
            EXPECT_NEAR(p(i, j), p(j, i), 1e-14 * p(i, j));
        }
}

// The PSF value lists: entry l is the share of a unit-flux star at the
// sub-position that falls on the pixel (dx[l], dy[l]) of the disc.
TEST(StarscanPsf, ValueListsSampleTheShiftedStar) {
    const double fwhm = 2, beta = 2.5, rfit = 3;
    for (int32_t nsteps : {1, 2, 3}) {
        const int32_t s = psfs(fwhm, beta), n = s + 1;
        Box b(n + 1, n + 1);  // cells 0 to S + 2
        Discs d(rfit, nsteps);
        int32_t entries = nsteps * nsteps + 1;
        std::vector<int32_t> counts(entries);
        std::vector<std::vector<int32_t>> dx(entries), dy(entries);
        std::vector<std::vector<double>> v(entries);
        std::vector<int32_t*> dxl(entries), dyl(entries);
        std::vector<double*> vals(entries);
        for (int32_t c = 1; c < entries; c++) {
            dx[c].push_back(0), dy[c].push_back(0);
            for (auto [x, y] : d.lists[c]) dx[c].push_back(x), dy[c].push_back(y);
            counts[c] = (int32_t)d.lists[c].size();
            v[c].assign(counts[c] + 1, 0.0);
            dxl[c] = dx[c].data(), dyl[c] = dy[c].data(), vals[c] = v[c].data();
        }
        initpsf(vals.data(), b.cols.data(), n, n, nsteps, fwhm, beta, dxl.data(), dyl.data(), counts.data());
        for (int32_t i = 0; i < nsteps; i++)
            for (int32_t k = 0; k < nsteps; k++) {
                int32_t c = i * nsteps + k + 1;
                double fx = (double)i / nsteps, fy = (double)k / nsteps, sum = boxsum(fwhm, beta, fx, fy);
                int best = 1;
                for (int l = 1; l <= counts[c]; l++) {
                    double ref = moffat(dx[c][l] - fx, dy[c][l] - fy, fwhm, beta) / sum;
                    EXPECT_NEAR(v[c][l], ref, 1e-12 * ref) << nsteps << " " << c << " " << l;
                    if (v[c][l] > v[c][best]) best = l;
                }
                if (nsteps == 1) {
                    EXPECT_EQ(dx[c][best], 0);
                    EXPECT_EQ(dy[c][best], 0);
                }
            }
    }
}

struct FitCase {
    const char* name;
    std::vector<double> x, y;
    double a, b, rms;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class StarscanFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(StarscanFit, LineAndResidualRms) {
    const FitCase& c = GetParam();
    std::vector<double> x{0}, y{0};  // 1-based
    x.insert(x.end(), c.x.begin(), c.x.end());
    y.insert(y.end(), c.y.begin(), c.y.end());
    int32_t n = (int32_t)c.x.size();
    double fit[2];
    leastsquares(x.data(), y.data(), n, fit);
    EXPECT_NEAR(fit[0], c.a, 1e-12);
    EXPECT_NEAR(fit[1], c.b, 1e-12);
    EXPECT_NEAR(getssum(x.data(), y.data(), n, fit), c.rms, 1e-12);
}

// Worked out by hand: for x 1 2 3 and y 1 2 2 the slope is cov/var = 1/2, the
// mean 5/3 less 2 b gives a = 2/3, the residuals -1/6 1/3 -1/6 give rms
// sqrt((1/36 + 4/36 + 1/36)/3) = sqrt(1/18).
INSTANTIATE_TEST_SUITE_P(Fits, StarscanFit,
                         ::testing::Values(FitCase{"exact", {1, 2, 3, 4}, {5, 7, 9, 11}, 3, 2, 0},
                                           FitCase{"hand", {1, 2, 3}, {1, 2, 2}, 2.0 / 3, 0.5, std::sqrt(1.0 / 18)},
                                           FitCase{"flat", {0.1, 0.5, 0.2}, {4, 4, 4}, 4, 0, 0}),
                         [](const ::testing::TestParamInfo<FitCase>& i) { return std::string(i.param.name); });

TEST(StarscanFit, EmptyDiscGivesNoNumber) {
    double x[1] = {0}, y[1] = {0}, fit[2];
    leastsquares(x, y, 0, fit);
    EXPECT_TRUE(std::isnan(fit[1]));
    EXPECT_TRUE(std::isnan(getssum(x, y, 0, fit)));
}

// ---- the program --------------------------------------------------------

const std::string kUsage = "Usage: " + tb::program("starscan") +
                           " image.fff fwhmr betar rfitr minintr ssfacr\n"
                           "       ampr nstepsi outfile.bin\n";

struct SideCase {
    const char* fwhm;
    const char* beta;
    int side;
};

void PrintTo(const SideCase& c, std::ostream* os) { *os << c.fwhm << " " << c.beta; }

class StarscanSide : public ::testing::TestWithParam<SideCase> {};

// A 3 x 3 image has no position to scan: the layout alone and an empty file.
TEST_P(StarscanSide, PrintsThePsfBoxSide) {
    const SideCase& c = GetParam();
    auto r = scan(constant_image(3, 3, 1), {c.fwhm, c.beta, "1", "1", "1", "1", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tb::mask_seconds(r.out, {2}), side_line(c.side) + " #.##\n");
    EXPECT_EQ(psfs(atof(c.fwhm), atof(c.beta)) + 1, c.side);
    ASSERT_TRUE(r.has("out.bin"));
    EXPECT_EQ(r.file("out.bin"), "");
}

INSTANTIATE_TEST_SUITE_P(Sides, StarscanSide,
                         ::testing::Values(SideCase{"2", "2.5", 39}, SideCase{"2", "3", 25}, SideCase{"3", "2.5", 55},
                                           SideCase{"2", "1.8", 221}));

struct FailCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    std::string image;              // written as img.fff when not empty
    std::string out;                // the whole console output
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> argv_of(std::vector<std::string> params) {
    params.insert(params.begin(), "img.fff");
    params.push_back("out.bin");
    return params;
}

std::string header_only(int32_t w, int32_t h) { return tb::float_image(w, h, {}); }

class StarscanFails : public ::testing::TestWithParam<FailCase> {};

// Bounds for runs on hostile inputs: a fault must not fill the disk or the
// memory or run on.
tb::RunOptions bounded() {
    tb::RunOptions o;
    o.file_size_limit = 1 << 20;
    o.memory_limit = (uint64_t)1 << 30;
    o.cpu_seconds = 10;
    o.timeout_seconds = 20;
    return o;
}

// Every failure ends with status 1 and leaves no record file.
TEST_P(StarscanFails, PrintsOneLineAndEndsWithStatus1) {
    const FailCase& c = GetParam();
    tb::RunOptions o = bounded();
    if (!c.image.empty()) o.files["img.fff"] = c.image;
    auto r = tb::run("starscan", c.args, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(r.has("out.bin"));
}

const std::string kFlat = constant_image(20, 20, 5);

INSTANTIATE_TEST_SUITE_P(
    Failures, StarscanFails,
    ::testing::Values(
        FailCase{"no_arguments", {}, "", kUsage},
        FailCase{"eight_arguments", {"img.fff", "2", "2.5", "3", "1", "1", "1", "1"}, kFlat, kUsage},
        FailCase{"beta_179", argv_of({"2", "1.79", "3", "1", "1", "1", "1"}), kFlat,
                 "Warning: beta < 1.8, program terminated !\n"},
        FailCase{"missing_image", argv_of({"2", "2.5", "3", "1", "1", "1", "1"}), "", "File not found.\n"},
        // fwhm 2, beta 2.5: S = 38, so rfit must stay below 20.
        FailCase{"rfit_20", argv_of({"2", "2.5", "20", "1", "1", "1", "1"}), kFlat,
                 "rfit 20 is too large for the PSF box of side 39: it must stay below 20.\n"},
        FailCase{"rfit_nan", argv_of({"2", "2.5", "nan", "1", "1", "1", "1"}), kFlat, "rfit nan is out of range.\n"},
        FailCase{"fwhm_nan", argv_of({"nan", "2.5", "3", "1", "1", "1", "1"}), kFlat,
                 "fwhm nan and beta 2.5 give no PSF box that can be sized.\n"},
        FailCase{"fwhm_negative", argv_of({"-2", "2.5", "3", "1", "1", "1", "1"}), kFlat,
                 "fwhm -2 and beta 2.5 give no PSF box that can be sized.\n"},
        // A broken header is refused before the record file is created and
        // before the side of the PSF box is printed.
        FailCase{"header_4_bytes", argv_of({"2", "2.5", "3", "1", "1", "1", "1"}), std::string(4, '\1'),
                 "img.fff: the file ends inside its image header.\n"},
        FailCase{"header_7_bytes", argv_of({"2", "2.5", "3", "1", "1", "1", "1"}), header_only(3, 3).substr(0, 7),
                 "img.fff: the file ends inside its image header.\n"},
        FailCase{"negative_xsize", argv_of({"2", "2.5", "3", "1", "1", "1", "1"}), header_only(-3, 3),
                 "img.fff: negative image size -3 x 3.\n"},
        FailCase{"negative_ysize", argv_of({"2", "2.5", "3", "1", "1", "1", "1"}), header_only(3, -1),
                 "img.fff: negative image size 3 x -1.\n"},
        // Files of a few bytes whose header promises many pixels.
        FailCase{"no_pixels", argv_of({"2", "2.5", "3", "1", "1", "1", "1"}), header_only(3, 3),
                 "img.fff: the file holds fewer than half of the pixels its header promises (3 x 3).\n"},
        FailCase{"41_by_100000", argv_of({"2", "2.5", "3", "1", "1", "1", "1"}),
                 header_only(41, 100000) + std::string(12, '\x40'),
                 "img.fff: the file holds fewer than half of the pixels its header promises (41 x 100000).\n"},
        FailCase{"absurd_sizes", argv_of({"2", "2.5", "3", "1", "1", "1", "1"}), header_only(2000000000, 2000000000),
                 "img.fff: the file holds fewer than half of the pixels its header promises (2000000000 x "
                 "2000000000).\n"},
        // 21 x 21 pixels are 1764 bytes: 881 are one byte short of half.
        FailCase{"one_byte_below_half", argv_of({"2", "2.5", "3", "1", "1", "1", "1"}),
                 header_only(21, 21) + std::string(881, '\0'),
                 "img.fff: the file holds fewer than half of the pixels its header promises (21 x 21).\n"},
        // Half of a 1 x 1 image holds no whole pixel: found while reading,
        // after the record file is made, which is removed again.
        FailCase{"ends_before_its_first_pixel", argv_of({"2", "2.5", "3", "1", "1", "1", "1"}),
                 header_only(1, 1) + "ab", "    39\nimg.fff: the file ends before its first pixel.\n"},
        // nsteps^2 lists of 51 entries do not fit in memory.
        FailCase{"nsteps_huge", argv_of({"2", "2.5", "3", "1", "1", "1", "2147483647"}), kFlat,
                 "    39\nNot enough memory.\n"},
        // Numbers must read wholly, each named as in the usage text; the
        // first bad one is refused, before the beta test and before any file
        // is opened.
        FailCase{"fwhmr_letters", argv_of({"2x", "2.5", "3", "1", "1", "1", "1"}), kFlat,
                 "Parameter fwhmr is not a number: 2x\n"},
        FailCase{"betar_empty", argv_of({"2", "", "3", "1", "1", "1", "1"}), kFlat,
                 "Parameter betar is not a number: \n"},
        FailCase{"rfitr_sign_only", argv_of({"2", "2.5", "-", "1", "1", "1", "1"}), kFlat,
                 "Parameter rfitr is not a number: -\n"},
        FailCase{"minintr_trailing_blank", argv_of({"2", "2.5", "3", "1 ", "1", "1", "1"}), kFlat,
                 "Parameter minintr is not a number: 1 \n"},
        FailCase{"ssfacr_comma", argv_of({"2", "2.5", "3", "1", "1,5", "1", "1"}), kFlat,
                 "Parameter ssfacr is not a number: 1,5\n"},
        FailCase{"ampr_word", argv_of({"2", "2.5", "3", "1", "1", "one", "1"}), kFlat,
                 "Parameter ampr is not a number: one\n"},
        FailCase{"nstepsi_fraction", argv_of({"2", "2.5", "3", "1", "1", "1", "1.5"}), kFlat,
                 "Parameter nstepsi is not a 32-bit integer: 1.5\n"},
        FailCase{"nstepsi_2_to_31", argv_of({"2", "2.5", "3", "1", "1", "1", "2147483648"}), kFlat,
                 "Parameter nstepsi is not a 32-bit integer: 2147483648\n"},
        FailCase{"nstepsi_below_32_bits", argv_of({"2", "2.5", "3", "1", "1", "1", "-2147483649"}), kFlat,
                 "Parameter nstepsi is not a 32-bit integer: -2147483649\n"},
        FailCase{"nstepsi_exponent", argv_of({"2", "2.5", "3", "1", "1", "1", "1e1"}), kFlat,
                 "Parameter nstepsi is not a 32-bit integer: 1e1\n"},
        FailCase{"first_bad_word_named", argv_of({"2", "2.5", "x", "1", "1", "1", "y"}), kFlat,
                 "Parameter rfitr is not a number: x\n"},
        FailCase{"numbers_before_beta", argv_of({"2", "1", "3", "1", "1", "1", "y"}), kFlat,
                 "Parameter nstepsi is not a 32-bit integer: y\n"},
        FailCase{"numbers_before_the_image", argv_of({"2", "2.5", "3", "1", "1", "1", "y"}), "",
                 "Parameter nstepsi is not a 32-bit integer: y\n"},
        // A long word is shown by its first 40 characters.
        FailCase{"long_word_cut", argv_of({std::string(50, '7') + "z", "2.5", "3", "1", "1", "1", "1"}), kFlat,
                 "Parameter fwhmr is not a number: " + std::string(40, '7') + "\n"}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

// With standard output on a full device, the failure text goes to standard
// error instead: the text alone, without the box side printed before it.
TEST_P(StarscanFails, TextGoesToStandardErrorWhenStandardOutputFails) {
    const FailCase& c = GetParam();
    tb::RunOptions o = bounded();
    if (!c.image.empty()) o.files["img.fff"] = c.image;
    o.stdout_path = "/dev/full";
    auto r = tb::run("starscan", c.args, o);
    EXPECT_EQ(r.status, 1);
    const std::string side = "    39\n";
    const bool after_side = c.out.compare(0, side.size(), side) == 0;
    EXPECT_EQ(r.err, after_side ? c.out.substr(side.size()) : c.out);
    EXPECT_FALSE(r.has("out.bin"));
}

// A folder holds no image: it is a file that cannot be opened.
TEST(StarscanFailsOutput, ImageThatIsAFolder) {
    tb::RunOptions o;
    o.dirs = {"img.fff"};
    auto r = tb::run("starscan", argv_of({"2", "2.5", "3", "1", "1", "1", "1"}), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "File not found.\n");
    EXPECT_FALSE(r.has("out.bin"));
}

// Numbers that read wholly keep the value atof and atoi give them: leading
// blanks are skipped and exponents, signs and hexadecimal reals read.
TEST(StarscanRun, WholeNumbersInAnyWritingAreRead) {
    for (const std::vector<std::string>& params :
         {std::vector<std::string>{" 2", "2.5", "3", "1", "1", "1", "1"},
          std::vector<std::string>{"0x1p1", "25e-1", "+3", "1", "1", "1", " +1"},
          std::vector<std::string>{"2", "2.5", "3.0", "1", "1", "1", "0001"}}) {
        auto r = scan(constant_image(3, 3, 1), params);
        EXPECT_EQ(r.status, 0) << params[0] << " " << r.out;
        EXPECT_EQ(tb::mask_seconds(r.out, {2}), "    39\n #.##\n");
    }
}

TEST(StarscanFailsOutput, UncreatableRecordFile) {
    tb::RunOptions o;
    o.files["img.fff"] = kFlat;
    o.dirs = {"out.bin"};
    auto r = tb::run("starscan", argv_of({"2", "2.5", "3", "1", "1", "1", "1"}), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot create out.bin.\n");
}

// The record file is created before the image is read: naming the image
// itself as the record file is refused and the image is kept.
TEST(StarscanFailsOutput, RecordFileIsTheImage) {
    tb::RunOptions o;
    o.files["img.fff"] = kFlat;
    auto r = tb::run("starscan", {"img.fff", "2", "2.5", "3", "1", "1", "1", "1", "img.fff"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Output file img.fff is the input file.\n");
    EXPECT_EQ(r.file("img.fff"), kFlat);
}

// A starimgf star of side 21 scanned at whole pixels with the star's own
// profile: at the centre pixel the fit is exact, with the star's flux within
// the PSF box as intensity; the records cluster around the centre.
TEST(StarscanRun, FindsTheStarimgfStar) {
    auto img = tb::run("starimgf", {"star.fff", "21", "2", "2.5"});
    ASSERT_EQ(img.status, 0);
    const double flux = 32767 * boxsum(2, 2.5, 0, 0);
    for (const char* amp : {"1", "2"}) {
        auto r = scan(img.file("star.fff"), {"2", "2.5", "3", "1000", "1", amp, "1"});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(tb::mask_seconds(r.out, {2}), "    39\n #.##\n");
        auto v = records(r.file("out.bin"));
        const double k = atof(amp);
        EXPECT_GE(v.size(), 9u);
        const Record* centre = nullptr;
        for (size_t i = 0; i < v.size(); i++) {
            EXPECT_EQ(v[i].x, std::floor(v[i].x));
            EXPECT_EQ(v[i].y, std::floor(v[i].y));
            EXPECT_LE(std::hypot(v[i].x - 10, v[i].y - 10), 3.0) << v[i].x << " " << v[i].y;
            if (i > 0) {
                EXPECT_TRUE(v[i - 1].x < v[i].x || (v[i - 1].x == v[i].x && v[i - 1].y < v[i].y));
            }
            if (v[i].x == 10 && v[i].y == 10) centre = &v[i];
        }
        ASSERT_NE(centre, nullptr);
        EXPECT_NEAR(centre->intensity, k * flux, 1e-6 * k * flux);
        EXPECT_NEAR(centre->background, 0, 1e-3);
        EXPECT_NEAR(centre->rms, 0, 1e-3);
    }
}

// A star at (3.5, 6) found at nsteps 2: the position X = 7, Y = 12.
TEST(StarscanRun, SubPixelPosition) {
    const double fwhm = 2, beta = 2.5;
    auto r = scan(star_image(8, 13, 3.5, 6.0, 1000, fwhm, beta), {"2", "2.5", "1", "0", "1", "1", "2"});
    ASSERT_EQ(r.status, 0);
    auto v = records(r.file("out.bin"));
    const Record* hit = nullptr;
    for (const Record& e : v) {
        EXPECT_EQ(e.x * 2, std::floor(e.x * 2));
        EXPECT_EQ(e.y * 2, std::floor(e.y * 2));
        if (e.x == 3.5f && e.y == 6.0f) hit = &e;
    }
    ASSERT_NE(hit, nullptr);
    const double flux = 1000 * boxsum(fwhm, beta, 0.5, 0);
    EXPECT_NEAR(hit->intensity, flux, 1e-5 * flux);
    EXPECT_NEAR(hit->background, 0, 1e-3);
}

// Every position of a noisy image against a line fit worked out here. With
// rfit 1 and nsteps 1 the disc is the 3 x 3 block around the pixel and the
// star values are the profile over its box sum. A negative ampr lets every
// fit pass both tests (minintr far below, ssfacr 0 against a negative rms),
// so the file holds each scanned position: columns and rows B = 3 to side - 4,
// column by column, and a fit whose slope came out negative keeps the
// background of that fit while its slope and its rms use 0.
TEST(StarscanRun, EveryPositionMatchesAnIndependentFit) {
    const int w = 12, h = 10, border = 3;
    const double fwhm = 2, beta = 2.5, box = boxsum(fwhm, beta, 0, 0);
    const std::vector<float> p = noise(w, h);
    auto r = scan(tb::float_image(w, h, p), {"2", "2.5", "1", "-1e30", "0", "-1", "1"});
    ASSERT_EQ(r.status, 0);
    auto v = records(r.file("out.bin"));
    ASSERT_EQ(v.size(), (size_t)((w - 2 * border) * (h - 2 * border)));
    size_t e = 0, clamped = 0;
    for (int x = border; x < w - border; x++)
        for (int y = border; y < h - border; y++, e++) {
            double sx = 0, sy = 0, sxx = 0, sxy = 0, xs[9], ys[9];
            for (int l = 0; l < 9; l++) {
                int dx = l / 3 - 1, dy = l % 3 - 1;
                xs[l] = moffat(dx, dy, fwhm, beta) / box;
                ys[l] = p[(size_t)(y + dy) * w + x + dx];
                sx += xs[l], sy += ys[l], sxx += xs[l] * xs[l], sxy += xs[l] * ys[l];
            }
            double b = (sxy - sx * sy / 9) / (sxx - sx * sx / 9), a = sy / 9 - b * sx / 9, ss = 0;
            if (b < 0) b = 0, clamped++;
            for (int l = 0; l < 9; l++) ss += (a + b * xs[l] - ys[l]) * (a + b * xs[l] - ys[l]);
            const double rms = std::sqrt(ss / 9);
            EXPECT_EQ(v[e].x, (float)x) << e;
            EXPECT_EQ(v[e].y, (float)y) << e;
            EXPECT_NEAR(v[e].intensity, -b, 1e-5 * (1 + b)) << x << " " << y;
            EXPECT_NEAR(v[e].background, -a, 1e-5 * (1 + std::fabs(a))) << x << " " << y;
            EXPECT_NEAR(v[e].rms, -rms, 1e-5 * (1 + rms)) << x << " " << y;
        }
    EXPECT_GT(clamped, 0u);
    EXPECT_LT(clamped, v.size());
}

// The PSF value lists of every sub-position, made with the header's tables
// as the program makes them: entry [c][l] belongs to the pixel disc[c][l].
struct Values {
    Discs disc;
    std::vector<std::vector<double>> v;  // index 1 to nsteps^2, entries from 1
    Values(double fwhm, double beta, double rfit, int32_t nsteps) : disc(rfit, nsteps) {
        const int32_t s = psfs(fwhm, beta), n = s + 1;
        Box b(n + 1, n + 1);  // cells 0 to S + 2
        const int32_t entries = nsteps * nsteps + 1;
        std::vector<int32_t> counts(entries);
        std::vector<std::vector<int32_t>> dx(entries), dy(entries);
        std::vector<int32_t*> dxl(entries), dyl(entries);
        std::vector<double*> vals(entries);
        v.resize(entries);
        for (int32_t c = 1; c < entries; c++) {
            dx[c].push_back(0), dy[c].push_back(0);
            for (auto [x, y] : disc.lists[c]) dx[c].push_back(x), dy[c].push_back(y);
            counts[c] = (int32_t)disc.lists[c].size();
            v[c].assign(counts[c] + 1, 0.0);
            dxl[c] = dx[c].data(), dyl[c] = dy[c].data(), vals[c] = v[c].data();
        }
        initpsf(vals.data(), b.cols.data(), n, n, nsteps, fwhm, beta, dxl.data(), dyl.data(), counts.data());
    }
};

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// On a bright, noisy image the records depend on the last bits of the line
// fit, so they are compared bit for bit with a fit worked out here as the
// house rule has it: the four sums over the disc kept with the 64-bit
// mantissa, slope and background formed from them and each rounded once to a
// double, a negative slope set to 0, the squared residuals summed with the
// 64-bit mantissa, and every record value rounded once to single precision.
// Sums held in doubles change some of these records in their last bits.
TEST(StarscanRun, RecordsOfABrightNoisyImageBitForBit) {
    const int w = 9, h = 9, border = 3, nsteps = 4;
    const double fwhm = 2, beta = 2.5, rfit = 1, amp = -1;
    std::vector<float> p = noise(w, h);
    for (float& v : p) v = (float)(1e8 + (double)v);  // noise of a few units in the last place
    auto r = scan(tb::float_image(w, h, p), {"2", "2.5", "1", "-1e30", "0", "-1", "4"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<Record> got = records(r.file("out.bin"));
    const int per_side = (w - 2 * border) * nsteps;
    ASSERT_EQ(got.size(), (size_t)(per_side * per_side));
    const Values vals(fwhm, beta, rfit, nsteps);
    size_t e = 0;
    for (int X = border * nsteps; X < (w - border) * nsteps; X++)
        for (int Y = border * nsteps; Y < (h - border) * nsteps; Y++, e++) {
            const int c = (X % nsteps) * nsteps + Y % nsteps + 1;
            const Offsets& disc = vals.disc.lists[c];
            const int n = (int)disc.size();
            std::vector<double> xs(n), ys(n);
            long double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (int l = 0; l < n; l++) {
                xs[l] = vals.v[c][l + 1];
                ys[l] = p[(size_t)(Y / nsteps + disc[l].second) * w + X / nsteps + disc[l].first];
                sx += xs[l];
                sy += ys[l];
                sxx += (long double)xs[l] * xs[l];
                sxy += (long double)xs[l] * ys[l];
            }
            const long double wt = 1.0L / n;
            double b = (double)((sxy - (sx * sy) * wt) / (sxx - (sx * sx) * wt));
            const double a = (double)(sy * wt - (sx * wt) * b);
            if (b < 0) b = 0;
            long double ss = 0;
            for (int l = 0; l < n; l++) {
                const long double d = (long double)b * xs[l] + a - ys[l];
                ss += d * d;
            }
            const double rms = std::sqrt((double)(ss / n));
            const Record want{(float)(X / 4.0), (float)(Y / 4.0), (float)((long double)amp * b),
                              (float)((long double)amp * a), (float)((long double)amp * rms)};
            EXPECT_EQ(bits(got[e].x), bits(want.x)) << e;
            EXPECT_EQ(bits(got[e].y), bits(want.y)) << e;
            EXPECT_EQ(bits(got[e].intensity), bits(want.intensity))
                << X << " " << Y << ": " << got[e].intensity << " against " << want.intensity;
            EXPECT_EQ(bits(got[e].background), bits(want.background))
                << X << " " << Y << ": " << got[e].background << " against " << want.background;
            EXPECT_EQ(bits(got[e].rms), bits(want.rms))
                << X << " " << Y << ": " << got[e].rms << " against " << want.rms;
        }
}

// A file that ends inside its pixels scans as if every missing pixel held the
// last pixel that the file does hold.
TEST(StarscanRun, TruncatedFileRepeatsItsLastPixel) {
    const int w = 21, h = 21, kept = 15 * w + 4;  // cut inside row 15
    std::vector<float> full;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) full.push_back((float)(1000 * moffat(x - 10, y - 10, 2, 2.5)));
    std::vector<float> filled(full.begin(), full.begin() + kept);
    filled.resize(full.size(), full[kept - 1]);
    const std::string truncated = tb::float_image(w, h, full).substr(0, 8 + 4 * kept + 3);
    const std::vector<std::string> params{"2", "2.5", "3", "10", "1", "1", "1"};
    auto cut = scan(truncated, params);
    auto ref = scan(tb::float_image(w, h, filled), params);
    ASSERT_EQ(cut.status, 0);
    ASSERT_EQ(ref.status, 0);
    EXPECT_GT(ref.file("out.bin").size(), 0u);
    EXPECT_EQ(cut.file("out.bin"), ref.file("out.bin"));
}

// A file that holds exactly half of its pixel bytes is read: 882 of the 1764
// bytes of 21 x 21 pixels, 220 whole pixels and half of the next, so that
// the rest repeats pixel 219, in row 10 beside the star's centre.
TEST(StarscanRun, HalfFullFileIsFilled) {
    const int w = 21, h = 21;
    std::vector<float> full;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) full.push_back((float)(1000 * moffat(x - 10, y - 10, 2, 2.5)));
    std::vector<float> filled(full.begin(), full.begin() + 220);
    filled.resize(full.size(), full[219]);
    const std::vector<std::string> params{"2", "2.5", "3", "10", "1", "1", "1"};
    auto half = scan(tb::float_image(w, h, full).substr(0, 8 + 882), params);
    auto ref = scan(tb::float_image(w, h, filled), params);
    ASSERT_EQ(half.status, 0) << half.out;
    ASSERT_EQ(ref.status, 0);
    EXPECT_GT(ref.file("out.bin").size(), 0u);
    EXPECT_EQ(half.file("out.bin"), ref.file("out.bin"));
}

// The border B = (int)(rfit + 2.5) is truncated from the sum with the 64-bit
// mantissa: for rfit 1.4999999999999998, the double below 1.5, the sum lies
// exactly halfway between the two doubles next to 4, so rounded to a double
// it would be 4; unrounded it is below 4 and B is 3. The 12 x 10 noise then
// gives a record for each of the columns 3 to 8 and the rows 3 to 6.
TEST(StarscanRun, BorderFromTheUnroundedSum) {
    const int w = 12, h = 10;
    auto r = scan(tb::float_image(w, h, noise(w, h)), {"2", "2.5", "1.4999999999999998", "-1e30", "0", "-1", "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    auto v = records(r.file("out.bin"));
    ASSERT_EQ(v.size(), 24u);
    size_t e = 0;
    for (int x = 3; x <= 8; x++)
        for (int y = 3; y <= 6; y++, e++) {
            EXPECT_EQ(v[e].x, (float)x) << e;
            EXPECT_EQ(v[e].y, (float)y) << e;
        }
}

// The console output is the run's result: a run that cannot write it fails.
// The record file is complete all the same and stays: it holds the records
// of the same run with a console that takes its lines.
TEST(StarscanFailsOutput, StandardOutputThatCannotBeWritten) {
    tb::RunOptions o;
    o.files["img.fff"] = kStar21;
    const std::vector<std::string> args = argv_of({"2", "2.5", "3", "1000", "1", "1", "1"});
    auto ref = tb::run("starscan", args, o);
    ASSERT_EQ(ref.status, 0);
    ASSERT_GT(ref.file("out.bin").size(), 0u);
    o.stdout_path = "/dev/full";
    auto r = tb::run("starscan", args, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write standard output.\n");
    ASSERT_TRUE(r.has("out.bin"));
    EXPECT_EQ(r.file("out.bin"), ref.file("out.bin"));
}

// Standard output to a file that reaches the file size limit, with SIGXFSZ
// left as a plain shell leaves it: the program is not killed (status 153),
// the run fails with its message, and the complete (empty) record file stays.
// The limit bounds standard error too, so the message is cut at 10 bytes.
TEST(StarscanFailsOutput, StandardOutputBeyondTheFileSizeLimit) {
    tb::RunOptions o = bounded();
    o.files["img.fff"] = constant_image(20, 20, 100);
    o.file_size_limit = 10;  // the box side fits, the time line does not
    o.ignore_sigxfsz = false;
    auto r = tb::run("starscan", argv_of({"2", "2.5", "2", "1", "1", "1", "2"}), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Cannot write standard output.\n").substr(0, 10));
    ASSERT_TRUE(r.has("out.bin"));
    EXPECT_EQ(r.file("out.bin"), "");
}

struct WriteCase {
    const char* name;
    int side;         // of the noise image: (side - 6)^2 records of 20 bytes
    int64_t limit;    // file size limit in bytes
    std::string out;  // the console output, seconds masked
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class StarscanWrites : public ::testing::TestWithParam<WriteCase> {};

// A record file that cannot be written whole is removed: a write that fails
// during the scan ends the run there; one that fails when the file is closed
// ends it after the time line. SIGXFSZ ignored by the test runner or left as
// a plain shell leaves it: the program ignores it and sees the failed write.
TEST_P(StarscanWrites, FailedWriteRemovesTheRecordFile) {
    const WriteCase& c = GetParam();
    for (bool ignore : {true, false}) {
        tb::RunOptions o = bounded();
        o.files["img.fff"] = tb::float_image(c.side, c.side, noise(c.side, c.side));
        o.file_size_limit = c.limit;
        o.ignore_sigxfsz = ignore;
        auto r = tb::run("starscan", argv_of({"2", "2.5", "1", "-1e30", "0", "-1", "1"}), o);
        EXPECT_EQ(r.status, 1) << ignore;
        EXPECT_EQ(tb::mask_seconds(r.out, {2}), c.out) << ignore;
        EXPECT_FALSE(r.has("out.bin")) << ignore;
    }
}

// A record path that is a symbolic link: a cut record file is removed where
// the link leads, and the link stays; a whole one is written there.
TEST_P(StarscanWrites, ThroughASymbolicLink) {
    const WriteCase& c = GetParam();
    tb::RunOptions o = bounded();
    o.files["img.fff"] = tb::float_image(c.side, c.side, noise(c.side, c.side));
    o.links["out.bin"] = "real.bin";
    const std::vector<std::string> args = argv_of({"2", "2.5", "1", "-1e30", "0", "-1", "1"});
    auto whole = tb::run("starscan", args, o);
    EXPECT_EQ(whole.status, 0);
    ASSERT_TRUE(whole.has("real.bin"));
    EXPECT_EQ(whole.file("real.bin").size(), (size_t)(20 * (c.side - 6) * (c.side - 6)));
    o.file_size_limit = c.limit;
    auto cut = tb::run("starscan", args, o);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(tb::mask_seconds(cut.out, {2}), c.out);
    EXPECT_FALSE(cut.has("real.bin"));
    EXPECT_EQ(cut.links.count("out.bin"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Writes, StarscanWrites,
                         ::testing::Values(
                             // 576 records, 11520 bytes: the first buffer of records fails.
                             WriteCase{"during_the_scan", 30, 1000, "    39\nCannot write out.bin.\n"},
                             // 36 records, 720 bytes, all written when the file is closed.
                             WriteCase{"at_the_close", 12, 100, "    39\n #.##\nCannot write out.bin.\n"}),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

// A record file replaced by another file while the run goes on is no longer
// the file the run wrote: a refusal after that leaves the other file alone.
// The image comes through a named pipe, which the test fills only once the
// record file exists and has been replaced; the pipe then ends without a
// pixel, which starscan refuses.
TEST(StarscanFailsOutput, ReplacedRecordFileIsLeftAlone) {
    const std::string dir = std::filesystem::temp_directory_path() / ("starscan-fifo." + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const std::string fifo = dir + "/img.fff", rec = dir + "/out.bin", other = dir + "/other.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bool replaced = false;
    std::thread feeder([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto wait = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
        // A writer can open the pipe without blocking once starscan has it open.
        int fd = -1;
        while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline)
            wait();
        if (fd < 0) return;
        const std::string head = header_only(3, 3);
        if (write(fd, head.data(), head.size()) == (ssize_t)head.size()) {
            struct stat st;
            while (stat(rec.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline) wait();
            if (FILE* f = fopen(other.c_str(), "wb")) {
                replaced = fputs("kept", f) >= 0;
                replaced = fclose(f) == 0 && replaced && rename(other.c_str(), rec.c_str()) == 0;
            }
        }
        close(fd);
    });
    auto r = tb::run("starscan", {fifo, "2", "2.5", "3", "1", "1", "1", "1", rec}, bounded());
    feeder.join();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "    39\n" + fifo + ": the file holds fewer than half of the pixels its header promises (3 x 3).\n");
    EXPECT_EQ(tb::read_file(rec), "kept");
    std::filesystem::remove_all(dir);
}

struct PipeCase {
    const char* name;
    std::string bytes;      // what the pipe brings
    std::string out;        // the console output of a refusal ("" when it is read)
    std::string as_a_file;  // for a pipe that is read: a file that scans alike
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class StarscanPipe : public ::testing::TestWithParam<PipeCase> {};

// An image read through a pipe has no size to check beforehand: the half rule
// is applied when the pipe ends, before any missing pixel is filled, and the
// record file, made before the image is read, is removed again. A pipe that
// holds at least half of its pixels scans as a file that holds the same
// pixels. Bounded: a pipe that promises more must cost no more than it holds.
TEST_P(StarscanPipe, HalfRuleAtTheEndOfThePipe) {
    const PipeCase& c = GetParam();
    tb::RunOptions o = bounded();
    o.memory_limit = (uint64_t)256 << 20;
    o.cpu_seconds = 5;
    o.stdin_as_pipe = true;
    o.stdin_text = c.bytes;
    const std::vector<std::string> params{"2", "2.5", "3", "10", "1", "1", "1"};
    std::vector<std::string> args{"/dev/stdin"};
    args.insert(args.end(), params.begin(), params.end());
    args.push_back("out.bin");
    auto r = tb::run("starscan", args, o);
    if (!c.out.empty()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_FALSE(r.has("out.bin"));
        return;
    }
    auto ref = scan(c.as_a_file, params);
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(ref.status, 0);
    EXPECT_GT(ref.file("out.bin").size(), 0u);
    EXPECT_EQ(r.file("out.bin"), ref.file("out.bin"));
}

// The 21 x 21 star, whole, and its first 220 pixels with pixel 219 repeated.
std::vector<float> star21_pixels() {
    std::vector<float> p;
    for (int y = 0; y < 21; y++)
        for (int x = 0; x < 21; x++) p.push_back((float)(1000 * moffat(x - 10, y - 10, 2, 2.5)));
    return p;
}

std::vector<float> star21_filled_after(int kept) {
    std::vector<float> p = star21_pixels();
    std::vector<float> f(p.begin(), p.begin() + kept);
    f.resize(p.size(), p[kept - 1]);
    return f;
}

const std::string kHalfRefusal =
    "    39\n/dev/stdin: the file holds fewer than half of the pixels its header promises ";

INSTANTIATE_TEST_SUITE_P(
    Pipes, StarscanPipe,
    ::testing::Values(PipeCase{"header_only", header_only(3, 3), kHalfRefusal + "(3 x 3).\n", ""},
                      // 882 of the 1764 pixel bytes: 220 whole pixels and half of the next.
                      PipeCase{"exactly_half", tb::float_image(21, 21, star21_pixels()).substr(0, 8 + 882), "",
                               tb::float_image(21, 21, star21_filled_after(220))},
                      PipeCase{"one_byte_below_half", tb::float_image(21, 21, star21_pixels()).substr(0, 8 + 881),
                               kHalfRefusal + "(21 x 21).\n", ""},
                      // Ten bytes that promise 8 GiB of pixels.
                      PipeCase{"promises_far_more", header_only(1, 2147483647) + "ab",
                               kHalfRefusal + "(1 x 2147483647).\n", ""},
                      // Half of a 1 x 1 image holds no whole pixel.
                      PipeCase{"ends_before_its_first_pixel", header_only(1, 1) + "ab",
                               "    39\n/dev/stdin: the file ends before its first pixel.\n", ""},
                      PipeCase{"whole", kStar21, "", kStar21}),
    [](const ::testing::TestParamInfo<PipeCase>& i) { return std::string(i.param.name); });

// Images without pixels take no rows and scan nothing, however long their
// one side: the layout alone and an empty record file, within small bounds.
TEST(StarscanRun, ImagesWithoutPixels) {
    for (auto [w, h] : {std::pair<int32_t, int32_t>{0, 2147483647}, {2147483647, 0}}) {
        tb::RunOptions o = bounded();
        o.memory_limit = (uint64_t)256 << 20;
        o.cpu_seconds = 5;
        o.files["img.fff"] = header_only(w, h);
        auto r = tb::run("starscan", argv_of({"2", "2.5", "3", "1", "1", "1", "1"}), o);
        EXPECT_EQ(r.status, 0) << w << " x " << h << ": " << r.out;
        EXPECT_EQ(tb::mask_seconds(r.out, {2}), "    39\n #.##\n");
        ASSERT_TRUE(r.has("out.bin"));
        EXPECT_EQ(r.file("out.bin"), "");
    }
}

struct EmptyCase {
    const char* name;
    std::string image;
    std::vector<std::string> params;
};

void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

class StarscanEmpty : public ::testing::TestWithParam<EmptyCase> {};

// Runs that succeed with both console lines and write no record.
TEST_P(StarscanEmpty, PrintsTheLayoutAndWritesNoRecord) {
    const EmptyCase& c = GetParam();
    auto r = scan(c.image, c.params);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tb::mask_seconds(r.out, {2}), "    39\n #.##\n");
    ASSERT_TRUE(r.has("out.bin"));
    EXPECT_EQ(r.file("out.bin").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Empty, StarscanEmpty,
    ::testing::Values(
        EmptyCase{"constant_image", constant_image(20, 20, 100), {"2", "2.5", "2", "1", "1", "1", "2"}},
        // rfit 3 leaves a border of 5: 10 columns have no position to scan.
        EmptyCase{"narrow_image", star_image(10, 21, 5, 10, 32767, 2, 2.5), {"2", "2.5", "3", "1", "1", "1", "1"}},
        EmptyCase{"zero_size", header_only(0, 0), {"2", "2.5", "3", "1", "1", "1", "1"}},
        EmptyCase{"rfit_below_20", kStar21, {"2", "2.5", "19.99", "1", "1", "1", "1"}},
        EmptyCase{"nsteps_0", kStar21, {"2", "2.5", "3", "1", "1", "1", "0"}},
        EmptyCase{"nsteps_negative", kStar21, {"2", "2.5", "3", "1", "1", "1", "-3"}},
        EmptyCase{"rfit_negative", kStar21, {"2", "2.5", "-1", "-1", "1", "1", "2"}},
        EmptyCase{"rfit_very_negative", kStar21, {"2", "2.5", "-30", "-1", "1", "1", "1"}}),
    [](const ::testing::TestParamInfo<EmptyCase>& i) { return std::string(i.param.name); });

}  // namespace
