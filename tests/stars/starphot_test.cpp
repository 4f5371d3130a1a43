// starphot run as a user runs it, on fields made from starimgf stars: the
// console layout, the group list's records, the position search, and broken,
// hostile and refused inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run.h"

namespace {

tb::RunOptions withfiles(const std::map<std::string, std::string>& files) {
    tb::RunOptions o;
    o.files = files;
    return o;
}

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

// Params with the given members changed.
Params with(std::initializer_list<std::pair<std::string Params::*, const char*>> changes) {
    Params p;
    for (auto& [member, value] : changes) p.*member = value;
    return p;
}

// starphot on field "f.fff", PSF "p.fff" and the group list "g.txt"; o gives
// the run's other options.
tb::RunResult starphot(const Params& p, const std::string& groups, std::map<std::string, std::string> files,
                       tb::RunOptions o = {}) {
    files["g.txt"] = groups;
    o.files = files;
    return tb::run(
        "starphot",
        {"f.fff", "p.fff", p.maxn, p.deg, p.step, p.fac, p.eps, p.grids, p.rfit, p.sigma, p.coordeps, p.amp, "g.txt"},
        o);
}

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
    ::testing::Values(
        ListCase{"minus_half_ends_group", "15 15 0 -0.5 0 0", {"1", ""}, 0},
        ListCase{"minus_two_ends_group", "15 15 0 -2.0 0 0 14 15 0 -1 0 0 -3 0 0", {"1", "", "2", ""}, 0},
        ListCase{"below_minus_two_ends_run", "15 15 0 -2.0000001 0 0 15 15 0 -1 0 0", {}, 0},
        ListCase{"stars_before_run_end_dropped", "15 15 0 -1 0 0 14 14 0 -3 0 0", {"1", ""}, 0},
        ListCase{"only_run_end", "-3 0 0", {}, 0},
        ListCase{"list_ends_without_run_end", "15 15 0 -1 0 0 14 14 0 -1 0", {"1", ""}, 0},
        // A record that does not read as three numbers is refused after the
        // lines of the groups before it; records are counted from 1 in the
        // order read, group ends and records over several lines included.
        ListCase{"text_is_refused",
                 "15 15 0 -1 0 0 15 abc 0 -1 0 0",
                 {"1", "", "Record 3 of the group list is not three numbers."},
                 1},
        ListCase{"word_for_the_third_number",
                 "15 15 0 -1 0 0 40 36 zero",
                 {"1", "", "Record 3 of the group list is not three numbers."},
                 1},
        ListCase{"stray_word_first", "zz 15 15 0 -1 0 0", {"Record 1 of the group list is not three numbers."}, 1},
        // The open group is not fitted: it has no group end.
        ListCase{"stray_word_in_an_open_group",
                 "15 15 0 -1 0 0 14 14 0\n15 15 0 x\n-1 0 0",
                 {"1", "", "Record 5 of the group list is not three numbers."},
                 1},
        ListCase{"records_over_lines_counted_once",
                 "15\n15\n0\n-1\n0 0\n15 15 0 -1 0 0\n1 2 three\n",
                 {"1", "", "2", "", "Record 5 of the group list is not three numbers."},
                 1},
        // A word after the run end is never read.
        ListCase{"text_after_the_run_end", "15 15 0 -1 0 0 -3 0 0 zz", {"1", ""}, 0},
        // A list that ends inside a record simply ends, like one without a
        // run end.
        ListCase{"list_ends_inside_a_record", "15 15 0 -1 0 0 14 14", {"1", ""}, 0},
        ListCase{"records_span_lines", "15\n15 12345.5\n\n-1\n7 7 -0.4 15\n0 -1 0 0\n", {"1", "", "2", ""}, 0},
        ListCase{"empty_group_after_a_group", "15 15 0 -1 0 0 -1 0 0 15 15 0 -1 0 0", {"1", "", SM2}, 1},
        ListCase{"empty_group_first", "-1 0 0", {SM2}, 1},
        ListCase{"star_outside_field", "15 15 0 -1 0 0 200 15 0 -1 0 0", {"1", "", SM2}, 1},
        // A star record must give a finite position; the star is
        // named by its number in the list, after the lines of the
        // groups before it. A NaN x is no group or run end.
        ListCase{
            "nan_star", "nan nan 0 -1 0 0", {"Star 1 of the group list is not at a finite position: x nan, y nan."}, 1},
        ListCase{"nan_x",
                 "15 15 0 -1 0 0 14 14 0 nan 15.5 0 -1 0 0",
                 {"1", "", "Star 3 of the group list is not at a finite position: x nan, y 15.5."},
                 1},
        ListCase{"infinite_x",
                 "15 15 0 inf 15 0 -1 0 0",
                 {"Star 2 of the group list is not at a finite position: x inf, y 15."},
                 1},
        ListCase{"infinite_y",
                 "15 -inf 0 -1 0 0",
                 {"Star 1 of the group list is not at a finite position: x 15, y -inf."},
                 1},
        // x = -inf lies below -2: a run end like any other.
        ListCase{"minus_infinity_ends_run", "15 15 0 -1 0 0 -inf 0 0 15 15 0 -1 0 0", {"1", ""}, 0}),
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

// The console output is the run's result: a run that cannot write it fails,
// while one that has nothing to write succeeds.
TEST_F(StarphotRun, StandardOutputThatCannotBeWritten) {
    tb::RunOptions o;
    o.stdout_path = "/dev/full";
    auto r = starphot(Params{}, ONE_STAR, {{"f.fff", *star31}, {"p.fff", *star31}}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write standard output.\n");
    auto quiet = starphot(Params{}, "-3 0 0", {{"f.fff", *star31}, {"p.fff", *star31}}, o);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// The step of the next pass is step times factor formed with the 64-bit
// mantissa and rounded once to a double. For these two doubles the exact
// product lies below the midpoint between two doubles by less than half a
// unit of the 64-bit mantissa: rounded directly it gives the lower double,
// 0.21000020127613842, but its 64-bit rounding is the midpoint itself, which
// rounds to the even upper double, 0.21000020127613844 (the product's bits:
// echo 'obase=2; ibase=16; 1333341308CC59 * 166666C9751FB5' | bc). With the
// lower one as xyepsr the search makes a second pass. On a 3 x 3 grid (one
// step apart) the star listed at 15.6 moves by the first step to 15.300 and
// by the second to 15.090.
TEST_F(StarphotRun, StepOfTheNextPassIsRoundedOnce) {
    Params p = with({{&Params::step, "0.30000020846199998"},
                     {&Params::fac, "0.70000018450899992"},
                     {&Params::eps, "0.21000020127613842"},
                     {&Params::grids, "3"}});
    auto r = single(p, "15.6 15 0 -1 0 0");
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(star_lines(r.out).size(), 1u) << r.out;
    const std::string line = tb::lines_of(r.out)[0];
    EXPECT_EQ(line.substr(0, 23), "    1   15.090   15.000") << r.out;
}

TEST(StarphotFail, UsageWithFewerThan13Arguments) {
    auto r = tb::run("starphot", {"a", "b", "1", "0", "0", "0", "0", "5", "3", "3", "1", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Usage: " + tb::program("starphot") +
                         " image.fff psf.fff maxnstarsi polydegi xystepr xyfacr xyepsr\n"
                         "       gridsi rfitr sigmafacr coordepsr ampr group\n");
}

// Each input missing, or a folder in its place (a folder holds no data to
// read), is a file that cannot be opened.
TEST_F(StarphotRun, FileNotFoundForEachFile) {
    const std::map<std::string, std::string> all{{"f.fff", *star31}, {"p.fff", *star31}, {"g.txt", "15 15 0 -1 0 0"}};
    for (bool folder : {false, true})
        for (const char* missing : {"g.txt", "f.fff", "p.fff"}) {
            tb::RunOptions o = withfiles(all);
            o.files.erase(missing);
            if (folder) o.dirs = {missing};
            Params p;
            auto r = tb::run("starphot",
                             {"f.fff", "p.fff", p.maxn, p.deg, p.step, p.fac, p.eps, p.grids, p.rfit, p.sigma,
                              p.coordeps, p.amp, "g.txt"},
                             o);
            EXPECT_EQ(r.status, 1) << missing << " folder " << folder;
            EXPECT_EQ(r.out, "File not found.\n") << missing << " folder " << folder;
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
          Case{{{"f.fff", bad}, {"g.txt", ONE_STAR}}, "f.fff: the file ends inside its image header.\n"},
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

std::string header(int32_t x, int32_t y) { return tb::float_image(x, y, {}); }

class StarphotRefusal : public StarphotRun, public ::testing::WithParamInterface<Refusal> {};

TEST_P(StarphotRefusal, OneLineAndStatus1) {
    const Refusal& c = GetParam();
    auto r = starphot(c.p, c.list,
                      {{"f.fff", c.field.empty() ? *star31 : c.field}, {"p.fff", c.psf.empty() ? *star31 : c.psf}},
                      bounded());
    EXPECT_EQ(r.status, 1);
    std::string out = r.out;
    // Earlier groups' lines stay; only their text is compared here.
    if (!star_lines(out).empty()) out = "<group>\n" + out.substr(out.find("\n\n") + 2);
    EXPECT_EQ(out, c.out);
}

// With standard output on a full device, the failure text goes to standard
// error instead: the text alone, without the lines of earlier groups.
TEST_P(StarphotRefusal, TextGoesToStandardErrorWhenStandardOutputFails) {
    const Refusal& c = GetParam();
    tb::RunOptions o = bounded();
    o.stdout_path = "/dev/full";
    auto r = starphot(c.p, c.list,
                      {{"f.fff", c.field.empty() ? *star31 : c.field}, {"p.fff", c.psf.empty() ? *star31 : c.psf}}, o);
    EXPECT_EQ(r.status, 1);
    const std::string group = "<group>\n";
    EXPECT_EQ(r.err, c.out.compare(0, group.size(), group) == 0 ? c.out.substr(group.size()) : c.out);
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
        // An infinite step stays infinite whatever the factor below 1.
        Refusal{"step_infinite", with({{&Params::step, "inf"}, {&Params::fac, "0.5"}, {&Params::eps, "0.01"}}), ONE, "",
                "", SEARCH_ENDLESS},
        Refusal{"psf_sums_to_0", Params{}, ONE, "", tb::float_image(5, 5, std::vector<float>(25, 0.0f)),
                "The pixels of the PSF image p.fff sum to 0.\n"},
        Refusal{"psf_too_narrow", Params{}, ONE, "", tb::float_image(2, 5, std::vector<float>(10, 1.0f)),
                "The PSF image p.fff has 2 x 5 pixels: it needs at least 3 x 3.\n"},
        Refusal{"field_short_header", Params{}, ONE, std::string("\x1f\0\0\0", 4), "",
                "f.fff: the file ends inside its image header.\n"},
        Refusal{"psf_short_header", Params{}, ONE, "", std::string("\x1f\0\0\0\x1f\0\0", 7),
                "p.fff: the file ends inside its image header.\n"},
        Refusal{"field_negative_size", Params{}, ONE, header(-31, 31), "", "f.fff: negative image size -31 x 31.\n"},
        Refusal{"psf_negative_size", Params{}, ONE, "", header(5, -5), "p.fff: negative image size 5 x -5.\n"},
        // Negative sizes are named before the missing pixels.
        Refusal{"field_negative_and_empty", Params{}, ONE, header(-1, -100000), "",
                "f.fff: negative image size -1 x -100000.\n"},
        // A few bytes that promise a large image: refused before anything is
        // taken or read.
        Refusal{"field_few_pixels", Params{}, ONE, header(100000, 100000) + "abcd", "",
                "f.fff: the file holds fewer than half of the pixels its header promises (100000 x 100000).\n"},
        Refusal{"psf_few_pixels", Params{}, ONE, "", header(1000, 32768) + std::string(900, '\x3f'),
                "p.fff: the file holds fewer than half of the pixels its header promises (1000 x 32768).\n"},
        // One byte short of half of the 31 x 31 pixels.
        Refusal{"field_one_byte_below_half", Params{}, ONE, header(31, 31) + std::string(31 * 31 * 2 - 1, '\0'), "",
                "f.fff: the file holds fewer than half of the pixels its header promises (31 x 31).\n"},
        // Sides beyond 2^30 do not fit the pixel offsets; no pixel is promised,
        // so the file holds enough.
        Refusal{"field_side_too_large", Params{}, ONE, header(1073741825, 0), "",
                "f.fff: image size 1073741825 x 0 is too large.\n"},
        Refusal{"field_0_by_2147483647", Params{}, ONE, header(0, 2147483647), "",
                "f.fff: image size 0 x 2147483647 is too large.\n"},
        Refusal{"psf_few_pixels_before_too_large", Params{}, ONE, "", header(3, 1073741825),
                "p.fff: the file holds fewer than half of the pixels its header promises (3 x 1073741825).\n"},
        Refusal{"singular_matrix", Params{}, "15 15 0 -1 0 0 -1 0 0", "", "", "<group>\nSingular matrix 2\n"},
        Refusal{"bad_record", Params{}, "15 15 0 -1 0 0 15 15 x", "", "",
                "<group>\nRecord 3 of the group list is not three numbers.\n"},
        // Numbers must read wholly, each named as in the usage text.
        Refusal{"maxnstarsi_letters", with({{&Params::maxn, "4x"}}), ONE, "", "",
                "Parameter maxnstarsi is not a 32-bit integer: 4x\n"},
        Refusal{"polydegi_fraction", with({{&Params::deg, "0.5"}}), ONE, "", "",
                "Parameter polydegi is not a 32-bit integer: 0.5\n"},
        Refusal{"xystepr_empty", with({{&Params::step, ""}}), ONE, "", "", "Parameter xystepr is not a number: \n"},
        Refusal{"xyfacr_sign_only", with({{&Params::fac, "+"}}), ONE, "", "", "Parameter xyfacr is not a number: +\n"},
        Refusal{"xyepsr_trailing_blank", with({{&Params::eps, "0.2 "}}), ONE, "", "",
                "Parameter xyepsr is not a number: 0.2 \n"},
        Refusal{"gridsi_2_to_31", with({{&Params::grids, "2147483648"}}), ONE, "", "",
                "Parameter gridsi is not a 32-bit integer: 2147483648\n"},
        Refusal{"rfitr_comma", with({{&Params::rfit, "6,5"}}), ONE, "", "", "Parameter rfitr is not a number: 6,5\n"},
        Refusal{"sigmafacr_word", with({{&Params::sigma, "three"}}), ONE, "", "",
                "Parameter sigmafacr is not a number: three\n"},
        Refusal{"coordepsr_letters", with({{&Params::coordeps, "1px"}}), ONE, "", "",
                "Parameter coordepsr is not a number: 1px\n"},
        Refusal{"ampr_letters", with({{&Params::amp, "1O"}}), ONE, "", "", "Parameter ampr is not a number: 1O\n"},
        // The first bad word is refused, before the checks of the values.
        Refusal{"first_bad_word_named", with({{&Params::deg, "9"}, {&Params::fac, "x"}, {&Params::amp, "y"}}), ONE, "",
                "", "Parameter xyfacr is not a number: x\n"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A field image that ends early repeats its last pixel read; the fit near
// the star, on rows before the cut, is that of the whole image.
TEST_F(StarphotRun, ShortFieldImages) {
    const std::string list = "15 15 0 -1 0 0";
    auto whole = single(Params{}, list);
    auto cut = starphot(Params{}, list, {{"f.fff", star31->substr(0, 8 + 4 * 31 * 24 + 4 * 5)}, {"p.fff", *star31}});
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(tb::mask_seconds(cut.out), tb::mask_seconds(whole.out));
}

// A file that holds exactly half of its pixel bytes is read, the other half
// repeating the last whole pixel: pixel 480 of the 31 x 31 star, which lies
// in row 15 (the 481st pixel is cut in two).
TEST_F(StarphotRun, FieldHalfFullIsFilled) {
    const std::string list = "15 15 0 -1 0 0";
    const size_t half = 31 * 31 * 2;
    std::string filled = star31->substr(0, 8 + 4 * 480);
    const std::string last = filled.substr(filled.size() - 4);
    while (filled.size() < star31->size()) filled += last;
    auto ref = starphot(Params{}, list, {{"f.fff", filled}, {"p.fff", *star31}});
    auto cut = starphot(Params{}, list, {{"f.fff", star31->substr(0, 8 + half)}, {"p.fff", *star31}}, bounded());
    EXPECT_EQ(ref.status, 0);
    EXPECT_EQ(cut.status, 0) << cut.out;
    ASSERT_EQ(star_lines(cut.out).size(), 1u) << cut.out;
    EXPECT_EQ(tb::mask_seconds(cut.out), tb::mask_seconds(ref.out));
}

// What a pipe brings in place of the 31 x 31 star.
enum class Brings { header_only, far_more, half, below_half, whole };

struct PipeCase {
    const char* name;
    bool psf;  // the PSF comes through the pipe, else the field
    Brings brings;
    std::string out;  // the output of a refusal ("" when it is read)
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class StarphotPipe : public StarphotRun, public ::testing::WithParamInterface<PipeCase> {};

// The star's first `kept` pixels, the last of them repeated after them.
std::string filled_after(const std::string& star, size_t kept) {
    std::string filled = star.substr(0, 8 + 4 * kept);
    const std::string last = filled.substr(filled.size() - 4);
    while (filled.size() < star.size()) filled += last;
    return filled;
}

// An image read through a pipe has no size to check beforehand: the half rule
// is applied when the pipe ends, before any missing pixel is filled. A pipe
// that holds at least half of its pixels is read as a file that holds the
// same pixels. Bounded: a pipe that promises more must cost no more than it
// holds.
TEST_P(StarphotPipe, HalfRuleAtTheEndOfThePipe) {
    const PipeCase& c = GetParam();
    const std::string& star = *star31;
    const size_t half = 31 * 31 * 2;  // 480 whole pixels and half of the next
    std::string bytes, as_a_file;
    switch (c.brings) {
        case Brings::header_only:
            bytes = header(31, 31);
            break;
        // Ten bytes that promise 8 GiB of pixels.
        case Brings::far_more:
            bytes = (c.psf ? header(1073741823, 2) : header(2, 1073741823)) + "ab";
            break;
        case Brings::half:
            bytes = star.substr(0, 8 + half), as_a_file = filled_after(star, 480);
            break;
        case Brings::below_half:
            bytes = star.substr(0, 8 + half - 1);
            break;
        case Brings::whole:
            bytes = as_a_file = star;
            break;
    }
    tb::RunOptions o = bounded();
    o.memory_limit = (uint64_t)256 << 20;
    o.cpu_seconds = 5;
    o.stdin_as_pipe = true;
    o.stdin_text = bytes;
    o.files = {{c.psf ? "f.fff" : "p.fff", star}, {"g.txt", ONE}};
    Params p;
    const std::vector<std::string> args{c.psf ? "f.fff" : "/dev/stdin",
                                        c.psf ? "/dev/stdin" : "p.fff",
                                        p.maxn,
                                        p.deg,
                                        p.step,
                                        p.fac,
                                        p.eps,
                                        p.grids,
                                        p.rfit,
                                        p.sigma,
                                        p.coordeps,
                                        p.amp,
                                        "g.txt"};
    auto r = tb::run("starphot", args, o);
    if (!c.out.empty()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        return;
    }
    auto ref = starphot(p, ONE, {{"f.fff", c.psf ? star : as_a_file}, {"p.fff", c.psf ? as_a_file : star}});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(ref.status, 0);
    ASSERT_EQ(star_lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(tb::mask_seconds(r.out), tb::mask_seconds(ref.out));
}

const std::string kPipeHalf = "/dev/stdin: the file holds fewer than half of the pixels its header promises ";

INSTANTIATE_TEST_SUITE_P(
    Pipes, StarphotPipe,
    ::testing::Values(PipeCase{"field_header_only", false, Brings::header_only, kPipeHalf + "(31 x 31).\n"},
                      PipeCase{"psf_header_only", true, Brings::header_only, kPipeHalf + "(31 x 31).\n"},
                      PipeCase{"field_promises_far_more", false, Brings::far_more, kPipeHalf + "(2 x 1073741823).\n"},
                      PipeCase{"psf_promises_far_more", true, Brings::far_more, kPipeHalf + "(1073741823 x 2).\n"},
                      PipeCase{"field_exactly_half", false, Brings::half, ""},
                      PipeCase{"psf_exactly_half", true, Brings::half, ""},
                      PipeCase{"field_one_byte_below_half", false, Brings::below_half, kPipeHalf + "(31 x 31).\n"},
                      PipeCase{"psf_one_byte_below_half", true, Brings::below_half, kPipeHalf + "(31 x 31).\n"},
                      PipeCase{"field_whole", false, Brings::whole, ""},
                      PipeCase{"psf_whole", true, Brings::whole, ""}),
    [](const auto& tp) { return std::string(tp.param.name); });

// More pixels than a 32-bit count holds are too large, whatever the pipe
// would bring.
TEST_F(StarphotRun, PipedFieldTooLarge) {
    tb::RunOptions o = bounded();
    o.stdin_as_pipe = true;
    o.stdin_text = header(65536, 32768);
    o.files = {{"p.fff", *star31}, {"g.txt", ONE}};
    Params p;
    const std::vector<std::string> args{"/dev/stdin", "p.fff", p.maxn,  p.deg,      p.step, p.fac,  p.eps,
                                        p.grids,      p.rfit,  p.sigma, p.coordeps, p.amp,  "g.txt"};
    auto large = tb::run("starphot", args, o);
    EXPECT_EQ(large.status, 1);
    EXPECT_EQ(large.out, "/dev/stdin: image size 65536 x 32768 is too large.\n");
}

// A field without pixels takes no rows: 0 x 2^30 reads in a run whose list
// ends at once, within a memory bound far below 2^30 row pointers.
TEST_F(StarphotRun, FieldWithoutPixelsTakesNoRows) {
    auto r = starphot(Params{}, "-3 0 0", {{"f.fff", header(0, 1073741824)}, {"p.fff", *star31}}, [] {
        tb::RunOptions o = bounded();
        o.memory_limit = (uint64_t)256 << 20;
        return o;
    }());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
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
    const size_t kept = 8 + 4 * (31 * 16 + 14);  // cut beside the star
    auto ref = starphot(Params{}, list, {{"f.fff", star31->substr(0, kept)}, {"p.fff", *star31}});
    auto cut = starphot(Params{}, list, {{"f.fff", star31->substr(0, kept + 3)}, {"p.fff", *star31}});
    EXPECT_EQ(ref.status, 0);
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(tb::mask_seconds(cut.out), tb::mask_seconds(ref.out));
}

// On an all-zero field every trial of the search fits equally well (rms 0):
// only a strictly better fit moves a star, so the star stays where it was
// listed. A 3 x 3 grid one step (0.5) apart, one pass.
TEST(StarphotSearchRun, TiesKeepTheStarInPlace) {
    auto psf = tb::run("starimgf", {"psf.fff", "5", "3", "2.5"});
    ASSERT_EQ(psf.status, 0);
    tb::RunOptions o;
    o.files = {{"f.fff", tb::float_image(5, 5, std::vector<float>(25, 0.0f))},
               {"p.fff", psf.file("psf.fff")},
               {"g.txt", "2 2 0\n-1 0 0\n"}};
    auto r =
        tb::run("starphot", {"f.fff", "p.fff", "1", "0", "0.5", "0.5", "0.4", "3", "1", "3", "0", "1", "g.txt"}, o);
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(star_lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(tb::lines_of(r.out)[0].substr(0, 23), "    1    2.000    2.000") << r.out;
}

// Numbers are read before any file is opened: with every file missing, the
// bad word is what the run reports.
TEST(StarphotFail, NumbersBeforeFiles) {
    auto r = tb::run("starphot", {"f.fff", "p.fff", "4", "0", "0.1", "0.5", "0.2", "5", "6", "3", "1", "1e", "g.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Parameter ampr is not a number: 1e\n");
}

// Numbers that read wholly keep the value atoi and atof give them: leading
// blanks, signs, exponents and hexadecimal reals.
TEST_F(StarphotRun, WholeNumbersInAnyWritingAreRead) {
    auto ref = single(Params{}, ONE);
    auto r = single(with({{&Params::maxn, " +4"},
                          {&Params::deg, "00"},
                          {&Params::step, "1e-1"},
                          {&Params::fac, "0x1p-1"},
                          {&Params::eps, " .2"},
                          {&Params::grids, "+5"},
                          {&Params::rfit, "6.0"},
                          {&Params::sigma, "3e0"},
                          {&Params::coordeps, "1."},
                          {&Params::amp, "+1"}}),
                    ONE);
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(star_lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(tb::mask_seconds(r.out), tb::mask_seconds(ref.out));
}

// The usage text on a full standard output goes to standard error, both lines.
TEST(StarphotFail, UsageOnAFullStandardOutput) {
    tb::RunOptions o;
    o.stdout_path = "/dev/full";
    auto r = tb::run("starphot", {"a"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage: " + tb::program("starphot") +
                         " image.fff psf.fff maxnstarsi polydegi xystepr xyfacr xyepsr\n"
                         "       gridsi rfitr sigmafacr coordepsr ampr group\n");
}

// Standard output to a file that reaches the file size limit, with SIGXFSZ
// left as a plain shell leaves it: the program is not killed (status 153) but
// fails with its message on standard error (the limit is above its length).
TEST_F(StarphotRun, StandardOutputBeyondTheFileSizeLimit) {
    tb::RunOptions o = bounded();
    o.file_size_limit = 40;  // below one star line of 75 bytes
    o.ignore_sigxfsz = false;
    auto r = starphot(Params{}, ONE, {{"f.fff", *star31}, {"p.fff", *star31}}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write standard output.\n");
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
