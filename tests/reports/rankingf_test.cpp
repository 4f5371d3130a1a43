// rankingf: the floating-point result table, read from times files written
// here line by line after the console layouts of frac, Ortane, starscan,
// starphot, relief, bigcalc (menus 1 and 3) and eulf; the run conditions and
// what happens when a run breaks them; a mean just above a rounding edge; the
// failures, unwritable standard output among them; getrow itself; and whole
// floating-point runs made of real runs of the suite's programs.
#include "report_helpers.h"
#include "reports/getrow.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// ---- console layouts of the floating-point run, as the programs print them

// frac's four lines with its seconds written as `seconds`.
std::string frac_with(const std::string& seconds) {
    return "\nTime:  " + seconds + "\n" + fmt("Flops: %12.2f\n\n", 123456789.0);
}

std::string frac(double seconds) { return frac_with(fmt("%12.2f", seconds)); }

// Ortane stands outside the suite: one word and its seconds, then exactly two
// further lines.
std::string ortane(double seconds,
                   const std::string& word = "Ortane:", const std::string& line2 = "Scene rendered, 640 x 480 pixels.",
                   const std::string& line3 = "") {
    return "\n" + word + fmt(" %.2f seconds\n", seconds) + line2 + "\n" + line3 + "\n";
}

std::string starscan(double seconds) { return fmt("%6d\n", 39) + fmt("%8.2f\n", seconds); }

// One group; every star line carries the group's seconds.
std::string starphot(double seconds, int stars = 1) {
    std::string s;
    for (int k = 1; k <= stars; k++)
        s += fmt("%5d %8.3f %8.3f %13.2f %8.3f %8.2f %11.5f %6.2f\n", k, 15.25 + k, 16.5, 54321.75, -11.818, 100.25,
                 3.14159, seconds);
    return s + "\n";
}

std::string relief(double seconds) { return fmt("%12.2f\n", seconds); }

// bigcalc's banner, menu and prompt: lines 1 to 27 of every run.
std::string bigcalc_head() {
    return "\n\n"
           "                 O\n"
           "    OOOOOOOOOOOOO\n"
           "   OOOOOOOOOOOOO\n"
           "  O  OO     OO\n"
           "     OO     OO\n"
           "     OO     OO\n"
           "     OO     OO\n"
           "    OO       OO\n"
           "   OO         OO\n"
           "\n\n"
           "0: Quit\n\n"
           "1: Pi, Borweins 4-th order (fastest)\n\n"
           "2: Pi, Gauss-Legendre\n\n"
           "3: The Golden Section = (sqrt(5)+1)/2\n\n"
           "4: Sqrt(n) (n integer)\n\n"
           "5: e = exp(1)\n\n"
           "Input nr: \n\n";
}

// Menu 1 with `rows` iteration rows: 51 + rows lines.
std::string bigcalc_pi(int rows, double total, double div = 0.66) {
    std::string s = bigcalc_head();
    s += "Pi, Borweins 4-th order\n=======================\n\n";
    s += "Input power of 2:  \n\n";
    s += fmt("Decimals: %10d     FFT: %10d\n", 65336, 32768);
    s += "\n\nCalculating ...\n";
    s += fmt("\nTime sqrt:      %10.2f\n", 0.44);
    s += "\n    it      decimals       scpu\n\n";
    for (int k = 1; k <= rows; k++) s += fmt("%6d  %12d %10.2f\n", k, 8 * k * k, 0.11 * k);
    s += fmt("\nTime main loop: %10.2f\n", 5.55);
    s += fmt("\nTime div:       %10.2f\n", div);
    s += fmt("\nTime total:     %10.2f\n", total);
    s += "\n";
    s += "Calculation finished, output to bigcalc.dat.\n\n";
    s += "\n";
    return s;
}

// Menu 3: 42 lines, "Time GS" on line 38.
std::string bigcalc_gs(double seconds) {
    std::string s = bigcalc_head();
    s += "The Golden Section = (sqrt(5)+1)/2\n==================================\n\n";
    s += "Input power of 2:  \n\n";
    s += fmt("Decimals: %10d     FFT: %10d\n", 1000, 512);
    s += "\n\nCalculating ...\n";
    s += fmt("\nTime GS:      %10.2f\n", seconds);
    s += "\n";
    s += "Calculation finished, output to bigcalc.dat.\n\n";
    s += "\n";
    return s;
}

// eulf's 14 lines; the time line (line 11) is given whole.
std::string eulf_with(const std::string& timeline) {
    return "\ne = exp(1)\n==========\n\n"
           "Fast floating point method, might be numerically unstable.\n\n" +
           fmt("Factorial=%8d; Length=%8d; Decimals=%8d\n", 469, 1048, 1000) + "\nCalculating ...\n\n" + timeline +
           "\nCalculation finished, output to eulf.dat.\n\n";
}

std::string eulf(double seconds) { return eulf_with(fmt("CPU time=%10.2f s\n", seconds)); }

// A run that keeps the run conditions, with the times 1, 1000, 2, 500, 4,
// 250, 8 and 125 seconds in row order and `rows` iteration rows of bigcalc.
std::string standard_run(int rows = 8) {
    return frac(1.0) + ortane(1000.0) + starscan(2.0) + starphot(500.0) + relief(4.0) + bigcalc_pi(rows, 250.0) +
           bigcalc_gs(8.0) + eulf(125.0);
}

// The table of standard_run(), worked out by hand: the indices are 1000/t,
// the product 1000^4 = 10^12 gives the mean 10^1.5 = 31.6228 with the index
// 31.6228, and the total is 1890.
const char* const standard_table =
    "\n"
    "TAMBRIX: Floating Point CPU Benchmark Result\n"
    "============================================\n"
    "\n"
    "   Program        CPU-time       TXfp\n"
    "--------------------------------------\n"
    "1: Frac:             1.00 s   1000.00\n"
    "2: Ortane:        1000.00 s      1.00\n"
    "3: Starscan:         2.00 s    500.00\n"
    "4: Starphot:       500.00 s      2.00\n"
    "5: Relief:           4.00 s    250.00\n"
    "6: Bigcalc pi:     250.00 s      4.00\n"
    "7: Bigcalc gs:       8.00 s    125.00\n"
    "8: Eulf:           125.00 s      8.00\n"
    "--------------------------------------\n"
    "FP geom mean:       31.62 s     31.62\n"
    "--------------------------------------\n"
    "Time total:       1890.00 s\n"
    "--------------------------------------\n"
    "\n";

tb::RunResult report(const std::string& times, const std::vector<std::string>& extra = {}) {
    return run_report("rankingf", "timesffile", times, extra);
}

// A first time that puts the geometric mean of it and seven times 100.14 just
// above 100.145 (RankingfMean.EdgeProduct).
const std::string mean_edge_first = "100.18000699091182";

std::string crlf(const std::string& text) {
    std::string s;
    for (char c : text) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
}

// ---- runs that keep the conditions give the hand-worked table exactly

class RankingfSame : public ::testing::TestWithParam<SameCase> {};

TEST_P(RankingfSame, PrintsTheWorkedTable) {
    const auto r = report(GetParam().times, GetParam().extra);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, standard_table);
    EXPECT_EQ(r.err, "");
}

const std::string long_word(700, 'W');
const std::string long_line(5000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Runs, RankingfSame,
    ::testing::Values(SameCase{"eight_iteration_rows", standard_run(8), {}},
                      SameCase{"nine_iteration_rows", standard_run(9), {}},
                      SameCase{"second_argument_ignored", standard_run(8), {"timesffile.old"}},
                      // Ortane's two further lines are only line feeds: each counts as a line.
                      SameCase{"line_feed_only_lines",
                               frac(1.0) + ortane(1000.0, "Ortane:", "", "") + starscan(2.0) + starphot(500.0) +
                                   relief(4.0) + bigcalc_pi(8, 250.0) + bigcalc_gs(8.0) + eulf(125.0),
                               {}},
                      // A word of 700 characters and a line of 5000 are consumed whole.
                      SameCase{"long_word_and_long_line",
                               frac(1.0) + ortane(1000.0, long_word, long_line) + starscan(2.0) + starphot(500.0) +
                                   relief(4.0) + bigcalc_pi(9, 250.0) + bigcalc_gs(8.0) + eulf(125.0),
                               {}},
                      // Carriage returns before the line feeds (a file from a DOS run) are
                      // white space to the reads and part of the line to the skips.
                      SameCase{"carriage_returns", crlf(standard_run(8)), {}}),
    [](const ::testing::TestParamInfo<SameCase>& p) { return std::string(p.param.name); });

// ---- runs that break a condition, edge values: the lines that change

class RankingfLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(RankingfLines, PrintsTheseLines) { expect_table_lines(report(GetParam().times), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(
    Runs, RankingfLines,
    ::testing::Values(
        // Ten iteration rows: step 10 lands on "Time div:"; the golden-section
        // read then meets "Calculating ..." and converts nothing; eulf's read
        // is back on its line.
        LineCase{"ten_rows_show_the_division_time",
                 frac(1.0) + ortane(1000.0) + starscan(2.0) + starphot(500.0) + relief(4.0) +
                     bigcalc_pi(10, 250.0, 40.0) + bigcalc_gs(8.0) + eulf(125.0),
                 {{12, "6: Bigcalc pi:      40.00 s     25.00"},
                  {13, nan_row("7: Bigcalc gs:")},
                  {14, "8: Eulf:           125.00 s      8.00"}}},
        // Seven rows: step 10 meets "Calculation finished," and no number.
        LineCase{"seven_rows_leave_row_6_unset",
                 frac(1.0) + ortane(1000.0) + starscan(2.0) + starphot(500.0) + relief(4.0) + bigcalc_pi(7, 250.0) +
                     bigcalc_gs(8.0) + eulf(125.0),
                 {{11, "5: Relief:           4.00 s    250.00"}, {12, nan_row("6: Bigcalc pi:")}}},
        // A second star line: relief's row shows that line's first number, 2.
        LineCase{"second_star_line_shifts_relief",
                 frac(1.0) + ortane(1000.0) + starscan(2.0) + starphot(500.0, 2) + relief(4.0) + bigcalc_pi(8, 250.0) +
                     bigcalc_gs(8.0) + eulf(125.0),
                 {{10, "4: Starphot:       500.00 s      2.00"}, {11, "5: Relief:           2.00 s    500.00"}}},
        // The file ends inside starphot's line, without a line feed: the
        // first three times are read, the rest stay unset, and so are the
        // mean and the total; the table is whole.
        LineCase{"file_ends_early",
                 frac(1.0) + ortane(1000.0) + starscan(2.0) + "    1   16.250",
                 {{1, ""},
                  {2, "TAMBRIX: Floating Point CPU Benchmark Result"},
                  {9, "3: Starscan:         2.00 s    500.00"},
                  {10, nan_row("4: Starphot:")},
                  {11, nan_row("5: Relief:")},
                  {12, nan_row("6: Bigcalc pi:")},
                  {13, nan_row("7: Bigcalc gs:")},
                  {14, nan_row("8: Eulf:")},
                  {16, "FP geom mean:         nan s       nan"},
                  {18, "Time total:           nan s"},
                  {19, "--------------------------------------"},
                  {20, ""}}},
        LineCase{"empty_file",
                 "",
                 {{7, nan_row("1: Frac:")},
                  {14, nan_row("8: Eulf:")},
                  {16, "FP geom mean:         nan s       nan"},
                  {18, "Time total:           nan s"}}},
        // eulf's seconds of 1000000.00 leave no blank after "time=": the word
        // swallows the number and row 8 stays unset.
        LineCase{"eulf_seven_digit_seconds",
                 frac(1.0) + ortane(1000.0) + starscan(2.0) + starphot(500.0) + relief(4.0) + bigcalc_pi(8, 250.0) +
                     bigcalc_gs(8.0) + eulf_with("CPU time=1000000.00 s\n"),
                 {{13, "7: Bigcalc gs:       8.00 s    125.00"},
                  {14, nan_row("8: Eulf:")},
                  {16, "FP geom mean:         nan s       nan"},
                  {18, "Time total:           nan s"}}},
        // The widest seconds that still keep the blank are read.
        LineCase{"eulf_six_digit_seconds",
                 frac(1.0) + ortane(1000.0) + starscan(2.0) + starphot(500.0) + relief(4.0) + bigcalc_pi(8, 250.0) +
                     bigcalc_gs(8.0) + eulf_with("CPU time= 999999.99 s\n"),
                 {{14, "8: Eulf:        999999.99 s      0.00"}, {18, "Time total:     1001764.99 s"}}},
        // Eight equal times T: mean T, its index 1000/T, total 8T.
        LineCase{"eight_equal_times",
                 frac(3.25) + ortane(3.25) + starscan(3.25) + starphot(3.25) + relief(3.25) + bigcalc_pi(9, 3.25) +
                     bigcalc_gs(3.25) + eulf(3.25),
                 {{7, "1: Frac:             3.25 s    307.69"},
                  {14, "8: Eulf:             3.25 s    307.69"},
                  {16, "FP geom mean:        3.25 s    307.69"},
                  {18, "Time total:         26.00 s"}}},
        // A time of 0.00: an infinite index, a product of 0, a mean of 0.00
        // with an infinite index; the sum is unaffected (1889).
        LineCase{"zero_time",
                 frac(0.0) + ortane(1000.0) + starscan(2.0) + starphot(500.0) + relief(4.0) + bigcalc_pi(8, 250.0) +
                     bigcalc_gs(8.0) + eulf(125.0),
                 {{7, "1: Frac:             0.00 s       inf"},
                  {8, "2: Ortane:        1000.00 s      1.00"},
                  {16, "FP geom mean:        0.00 s       inf"},
                  {18, "Time total:       1889.00 s"}}},
        // The mean lies just above the edge between two printed values
        // (RankingfMean.EdgeProduct): it shows 100.15, not the 100.14 that a
        // logarithm rounded to a double gives.
        LineCase{"mean_just_above_a_rounding_edge",
                 frac_with(mean_edge_first) + ortane(100.14) + starscan(100.14) + starphot(100.14) + relief(100.14) +
                     bigcalc_pi(8, 100.14) + bigcalc_gs(100.14) + eulf(100.14),
                 {{7, "1: Frac:           100.18 s      9.98"},
                  {8, "2: Ortane:         100.14 s      9.99"},
                  {16, "FP geom mean:      100.15 s      9.99"},
                  {18, "Time total:        801.16 s"}}},
        // A value wider than nine characters widens its field.
        LineCase{"wide_value",
                 frac(1.0) + ortane(12345678.5) + starscan(2.0) + starphot(500.0) + relief(4.0) + bigcalc_pi(8, 250.0) +
                     bigcalc_gs(8.0) + eulf(125.0),
                 {{8, "2: Ortane:      12345678.50 s      0.00"}}}),
    [](const ::testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

// ---- failures

class RankingfFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(RankingfFails, PrintsTheMessageAndStatus1) { expect_failure("rankingf", GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Failures, RankingfFails,
    ::testing::Values(FailCase{"no_argument", {}, {}, "Usage: @ timesffile\n"},
                      FailCase{"missing_file", {"timesffile"}, {}, "File not found.\n"},
                      FailCase{"missing_directory", {"nodir/timesffile"}, {}, "File not found.\n"},
                      // A folder opens for reading on this platform but holds no lines.
                      FailCase{"folder", {"timesffile"}, {"timesffile"}, "File not found.\n"},
                      FailCase{"dot", {"."}, {}, "File not found.\n"},
                      // A link is followed: a link to a folder names a folder.
                      FailCase{"link_to_folder", {"timesffile"}, {"run"}, "File not found.\n", {{"timesffile", "run"}}},
                      FailCase{"dangling_link", {"timesffile"}, {}, "File not found.\n", {{"timesffile", "nowhere"}}}),
    [](const ::testing::TestParamInfo<FailCase>& p) { return std::string(p.param.name); });

TEST(RankingfOutput, UnwritableStandardOutputFails) { expect_stdout_full("rankingf", "timesffile", standard_run()); }

TEST(RankingfOutput, FileSizeLimitOnStandardOutput) { expect_stdout_limited("rankingf", "timesffile", standard_run()); }

// The product of the times of mean_just_above_a_rounding_edge, formed with the
// 64-bit mantissa and rounded to a double, is 10116590410327950. Its eighth
// root, from bc -l with scale=40, e(l(10116590410327950)/8), is
// 100.1450000000000044180792764311433054122147: 0.3 of a unit in the last
// place above 100.145, so the mean prints as 100.15, and its index
// 1000 / 100.145000... = 9.98552099455789... as 9.99.
TEST(RankingfMean, EdgeProduct) {
    long double product = std::strtod(mean_edge_first.c_str(), nullptr);
    for (int k = 2; k <= 8; k++) product *= 100.14;
    EXPECT_EQ((double)product, 10116590410327950.0);
}

// ---- getrow: stored text, results and where each call leaves the stream

struct RowCase {
    const char* name;
    friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }
    std::string text;
    int cap;
    std::vector<std::pair<int, std::string>> rows;  // result and stored text of each call
};

class Getrow : public ::testing::TestWithParam<RowCase> {};

TEST_P(Getrow, ReadsLineByLine) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(GetParam().text.data(), 1, GetParam().text.size(), f);
    std::rewind(f);
    std::vector<char> buf(GetParam().cap, '?');
    for (const auto& [result, stored] : GetParam().rows) {
        buf.assign(buf.size(), '?');
        const int got = getrow(f, buf.data(), GetParam().cap);
        EXPECT_EQ(got, result);
        if (result != EOF) {
            EXPECT_EQ(std::string(buf.data()), stored);
        }
    }
    // Past the end every call returns at once.
    EXPECT_EQ(getrow(f, buf.data(), GetParam().cap), EOF);
    EXPECT_EQ(getrow(f, buf.data(), GetParam().cap), EOF);
    std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Getrow,
    ::testing::Values(
        RowCase{"empty", "", 8, {}},
        RowCase{"lines_and_a_last_line_without_line_feed", "abc\n\nxyz", 8, {{3, "abc"}, {1, "\n"}, {3, "xyz"}}},
        RowCase{"only_a_line_feed", "\n", 8, {{1, "\n"}}},
        // 7 of 13 characters are stored; the rest of the line is dropped.
        RowCase{"line_longer_than_the_buffer", "0123456789ABC\nz\n", 8, {{7, "0123456"}, {1, "z"}}},
        RowCase{"blanks_are_characters", "  \n\t\n", 8, {{2, "  "}, {1, "\t"}}}),
    [](const ::testing::TestParamInfo<RowCase>& p) { return std::string(p.param.name); });

// ---- whole floating-point runs: an Ortane stand-in, then real runs

// The rows of bigcalc's iteration table: the lines between its header and
// the blank line before "Time main loop:".
int iteration_rows(const std::string& out) {
    const auto lines = tb::lines_of(out);
    size_t k = 0;
    while (k < lines.size() && lines[k] != "    it      decimals       scpu") k++;
    int rows = 0;
    for (k += 2; k < lines.size() && !lines[k].empty(); k++) rows++;
    return rows;
}

struct WholeRun {
    int power;  // bigcalc's power of 2 for menu 1
    int rows;   // the iteration rows that it gives
    friend void PrintTo(const WholeRun& w, std::ostream* os) { *os << "power " << w.power; }
};

class RankingfWholeRun : public ::testing::TestWithParam<WholeRun> {};

TEST_P(RankingfWholeRun, TableHoldsTheTimesOfTheRun) {
    // Test images, made before the run as its driver would.
    const auto field_image = tb::run("starimgf", {"field.fff", "33", "3", "2.5"});
    const auto psf_image = tb::run("starimgf", {"psf.fff", "15", "3", "2.5"});
    ASSERT_EQ(field_image.status, 0);
    ASSERT_EQ(psf_image.status, 0);

    tb::RunOptions frac_input;
    frac_input.stdin_text = "-2.0 2.5 -1.25 2.5 200 96 96\n";
    const auto frac_run = tb::run("frac", {"frac.sss"}, frac_input);
    const std::string frac_out = output_of(frac_run, "frac");
    const std::string ortane_out = tb::read_file(tb::data_path("rankingf/ortane.txt"));
    tb::RunOptions scan_input;
    scan_input.files["field.fff"] = field_image.file("field.fff");
    const std::string scan_out = output_of(
        tb::run("starscan", {"field.fff", "3", "2.5", "3", "100", "3", "1", "2", "field.det"}, scan_input), "starscan");
    tb::RunOptions phot_input;
    phot_input.files["field.fff"] = field_image.file("field.fff");
    phot_input.files["psf.fff"] = psf_image.file("psf.fff");
    phot_input.files["group.lst"] = "16 16 0\n-1 0 0\n-3 0 0\n";  // one group of one star
    const std::string phot_out =
        output_of(tb::run("starphot",
                          {"field.fff", "psf.fff", "1", "0", "0.5", "0.5", "0.1", "3", "4", "3", "1", "1", "group.lst"},
                          phot_input),
                  "starphot");
    tb::RunOptions relief_input;
    relief_input.files["frac.sss"] = frac_run.has("frac.sss") ? frac_run.file("frac.sss") : "";
    const std::string relief_out =
        output_of(tb::run("relief", {"frac.sss", "relief.sss", "30", "30", "1", "0.5"}, relief_input), "relief");
    tb::RunOptions pi_input, gs_input;
    pi_input.stdin_text = fmt("1\n%d\n", GetParam().power);
    gs_input.stdin_text = "3\n10\n";
    const std::string pi_out = output_of(tb::run("bigcalc", {}, pi_input), "bigcalc 1");
    const std::string gs_out = output_of(tb::run("bigcalc", {}, gs_input), "bigcalc 3");
    const std::string e_out = output_of(tb::run("eulf", {"2000"}), "eulf");

    // The run conditions that the plan counts on.
    ASSERT_EQ(tb::lines_of(phot_out).size(), 2u) << phot_out;
    ASSERT_EQ(iteration_rows(pi_out), GetParam().rows) << pi_out;

    // Each time read from its own program's output by its label or layout.
    const double t[9] = {0.0,
                         after_label(frac_out, "Time:"),
                         after_label(ortane_out, "Ortane:"),
                         std::strtod(tb::lines_of(scan_out).at(1).c_str(), nullptr),
                         field(tb::lines_of(phot_out).at(0), 8),
                         std::strtod(relief_out.c_str(), nullptr),
                         after_label(pi_out, "Time total:"),
                         after_label(gs_out, "Time GS:"),
                         after_label(e_out, "CPU time=")};
    EXPECT_EQ(fmt("%.2f", t[2]), "37.45");

    const auto r = report(frac_out + ortane_out + scan_out + phot_out + relief_out + pi_out + gs_out + e_out);
    ASSERT_EQ(r.status, 0);
    static const char* const labels[9] = {
        nullptr,      "1: Frac:",       "2: Ortane:",     "3: Starscan:", "4: Starphot:",
        "5: Relief:", "6: Bigcalc pi:", "7: Bigcalc gs:", "8: Eulf:"};
    expect_whole_table(r.out, "TAMBRIX: Floating Point CPU Benchmark Result", labels, t, "FP geom mean:   ");
}

// bigcalc's powers 14 and 16 give the 8 and the 9 iteration rows that the
// plan allows.
INSTANTIATE_TEST_SUITE_P(Powers, RankingfWholeRun, ::testing::Values(WholeRun{14, 8}, WholeRun{16, 9}),
                         [](const ::testing::TestParamInfo<WholeRun>& p) {
                             return fmt("power_%d_%d_rows", p.param.power, p.param.rows);
                         });

}  // namespace
