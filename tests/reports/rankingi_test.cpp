// rankingi: the integer result table, read from times files written here
// line by line after the console layouts of Dicegam and Flip (stand-ins),
// sieve2, trials2, tabdv2, boards2, smoothen2 and euli; the run conditions and
// what happens when a run breaks them; a mean just above a rounding edge; the
// failures, unwritable standard output among them; and a whole integer run
// made of real runs of the suite's programs.
#include "report_helpers.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ---- console layouts of the integer run

// Dicegam and Flip stand outside the suite: three lines of any content, four
// words, Dicegam's seconds and a word; from the end of that line 122 further
// lines, then Flip's seconds on Flip's last line. Dicegam's seconds are
// written as the text `dicegam`.
std::string dicegam_flip_with(const std::string& dicegam, double flip,
                              const std::string& first_lines = "Dicegam\n\nRolling ...\n",
                              const std::string& first_word = "Dice") {
    std::string s = first_lines;
    s += first_word + " games took CPU " + dicegam + " seconds\n";
    for (int k = 1; k <= 40; k++) s += fmt("%6d %6d\n", k, 7 * k % 13);  // the rest of Dicegam's output
    s += "Flip\n\n";
    for (int k = 1; k <= 80; k++) s += fmt("flip %d\n", k);
    return s + fmt("  %.2f\n", flip);
}

std::string dicegam_flip(double dicegam, double flip, const std::string& first_lines = "Dicegam\n\nRolling ...\n",
                         const std::string& first_word = "Dice") {
    return dicegam_flip_with(fmt("%.2f", dicegam), flip, first_lines, first_word);
}

std::string sieve2(double whole) { return fmt("%12d\n\n", 664579) + fmt("%12.2f\n%12.2f\n%12.2f\n", 0.5, 0.25, whole); }

std::string trials2(double seconds) { return fmt("%12d\n\n", 9592) + fmt("%12.2f\n", seconds); }

std::string tabdv2(double seconds) { return fmt("%12d\n\n", 78498) + fmt("%12.2f\n", seconds); }

std::string boards2(double seconds, int sizes = 1) {
    static const int counts[] = {92, 352, 724};
    std::string s;
    for (int k = 0; k < sizes; k++) s += fmt("%6d %10d %10.2f\n", 8 + k, counts[k], seconds);
    return s;
}

std::string smoothen2(double seconds) { return fmt("%8.2f\n", seconds); }

// euli's 14 lines; the time line (line 11) is given whole.
std::string euli_with(const std::string& timeline) {
    return "\ne = exp(1)\n==========\n\nInteger method, numerically stable.\n\n" +
           fmt("Factorial=%8d; Length=%8d; Decimals=%8d\n", 468, 1045, 1000) + "\nCalculating ...\n\n" + timeline +
           "\nCalculation finished, output to euli.dat.\n\n";
}

std::string euli(double seconds) { return euli_with(fmt("CPU time=%10.2f s\n", seconds)); }

// A run that keeps the run conditions, with the times 2, 8, 4, 4, 1, 16, 0.5
// and 32 seconds in row order.
std::string standard_run() {
    return dicegam_flip(2.0, 8.0) + sieve2(4.0) + trials2(4.0) + tabdv2(1.0) + boards2(16.0) + smoothen2(0.5) +
           euli(32.0);
}

// The table of standard_run(), worked out by hand: the product is 2^16, so
// the mean is 2^2 = 4 with the index 250; the total is 67.5.
const char* const standard_table =
    "\n"
    "TAMBRIX: Integer CPU Benchmark Result\n"
    "=====================================\n"
    "\n"
    "   Program        CPU-time       TXint\n"
    "--------------------------------------\n"
    "1: Dicegam:          2.00 s    500.00\n"
    "2: Flip:             8.00 s    125.00\n"
    "3: Sieve2:           4.00 s    250.00\n"
    "4: Trials2:          4.00 s    250.00\n"
    "5: Tabdv2:           1.00 s   1000.00\n"
    "6: Boards2:         16.00 s     62.50\n"
    "7: Smoothen2:        0.50 s   2000.00\n"
    "8: Euli:            32.00 s     31.25\n"
    "--------------------------------------\n"
    "I geom mean:         4.00 s    250.00\n"
    "--------------------------------------\n"
    "Time total:         67.50 s\n"
    "--------------------------------------\n"
    "\n";

tb::RunResult report(const std::string& times, const std::vector<std::string>& extra = {}) {
    return run_report("rankingi", "timesifile", times, extra);
}

// ---- runs that keep the conditions give the hand-worked table exactly

class RankingiSame : public ::testing::TestWithParam<SameCase> {};

TEST_P(RankingiSame, PrintsTheWorkedTable) {
    const auto r = report(GetParam().times, GetParam().extra);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, standard_table);
    EXPECT_EQ(r.err, "");
}

std::string rest_of_run() {
    return sieve2(4.0) + trials2(4.0) + tabdv2(1.0) + boards2(16.0) + smoothen2(0.5) + euli(32.0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RankingiSame,
    ::testing::Values(SameCase{"standard_run", standard_run(), {}},
                      SameCase{"second_argument_ignored", standard_run(), {"timesifile.old"}},
                      // Dicegam's first three lines are only line feeds: three lines.
                      SameCase{"line_feed_only_lines", dicegam_flip(2.0, 8.0, "\n\n\n") + rest_of_run(), {}},
                      // A word of 600 characters among the four and a first line of 5000
                      // characters are consumed whole and shift nothing.
                      SameCase{
                          "long_word_and_long_line",
                          dicegam_flip(2.0, 8.0, std::string(5000, '#') + "\n\nRolling ...\n", std::string(600, 'D')) +
                              rest_of_run(),
                          {}}),
    [](const ::testing::TestParamInfo<SameCase>& p) { return std::string(p.param.name); });

// ---- runs that break a condition, edge values: the lines that change

class RankingiLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(RankingiLines, PrintsTheseLines) { expect_table_lines(report(GetParam().times), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(
    Runs, RankingiLines,
    ::testing::Values(
        // boards2 with two board sizes: smoothen2's row shows the second
        // line's board size, 9.
        LineCase{"two_board_sizes_shift_smoothen2",
                 dicegam_flip(2.0, 8.0) + sieve2(4.0) + trials2(4.0) + tabdv2(1.0) + boards2(16.0, 2) + smoothen2(0.5) +
                     euli(32.0),
                 {{12, "6: Boards2:         16.00 s     62.50"}, {13, "7: Smoothen2:        9.00 s    111.11"}}},
        // euli's seconds of 1000000.00 leave no blank after "time=".
        LineCase{"euli_seven_digit_seconds",
                 dicegam_flip(2.0, 8.0) + sieve2(4.0) + trials2(4.0) + tabdv2(1.0) + boards2(16.0) + smoothen2(0.5) +
                     euli_with("CPU time=1000000.00 s\n"),
                 {{13, "7: Smoothen2:        0.50 s   2000.00"},
                  {14, nan_row("8: Euli:")},
                  {16, "I geom mean:          nan s       nan"},
                  {18, "Time total:           nan s"}}},
        // The file ends after Dicegam's seconds line: only row 1 is read.
        LineCase{"file_ends_early",
                 "Dicegam\n\nRolling ...\nDice games took CPU 2.00 seconds\n",
                 {{1, ""},
                  {2, "TAMBRIX: Integer CPU Benchmark Result"},
                  {7, "1: Dicegam:          2.00 s    500.00"},
                  {8, nan_row("2: Flip:")},
                  {14, nan_row("8: Euli:")},
                  {16, "I geom mean:          nan s       nan"},
                  {18, "Time total:           nan s"},
                  {20, ""}}},
        // The mean lies just above the edge between two printed values, as in
        // rankingf's RankingfMean.EdgeProduct (the same eight times): it shows
        // 100.15, not the 100.14 that a logarithm rounded to a double gives.
        LineCase{"mean_just_above_a_rounding_edge",
                 dicegam_flip_with("100.18000699091182", 100.14) + sieve2(100.14) + trials2(100.14) + tabdv2(100.14) +
                     boards2(100.14) + smoothen2(100.14) + euli(100.14),
                 {{7, "1: Dicegam:        100.18 s      9.98"},
                  {8, "2: Flip:           100.14 s      9.99"},
                  {16, "I geom mean:       100.15 s      9.99"},
                  {18, "Time total:        801.16 s"}}},
        // A time of 0.00 and a value too wide for nine characters.
        LineCase{"zero_time_and_wide_value",
                 dicegam_flip(123456789.0, 8.0) + sieve2(4.0) + trials2(4.0) + tabdv2(1.0) + boards2(16.0) +
                     smoothen2(0.0) + euli(32.0),
                 {{7, "1: Dicegam:     123456789.00 s      0.00"},
                  {13, "7: Smoothen2:        0.00 s       inf"},
                  {16, "I geom mean:         0.00 s       inf"},
                  {18, "Time total:     123456854.00 s"}}}),
    [](const ::testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

// ---- failures

class RankingiFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(RankingiFails, PrintsTheMessageAndStatus1) { expect_failure("rankingi", GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Failures, RankingiFails,
    ::testing::Values(FailCase{"no_argument", {}, {}, "Usage: @ timesifile\n"},
                      FailCase{"missing_file", {"timesifile"}, {}, "File not found.\n"},
                      FailCase{"missing_directory", {"nodir/timesifile"}, {}, "File not found.\n"},
                      FailCase{"folder", {"timesifile"}, {"timesifile"}, "File not found.\n"},
                      FailCase{"dot", {"."}, {}, "File not found.\n"},
                      // A link is followed: a link to a folder names a folder.
                      FailCase{"link_to_folder", {"timesifile"}, {"run"}, "File not found.\n", {{"timesifile", "run"}}},
                      FailCase{"dangling_link", {"timesifile"}, {}, "File not found.\n", {{"timesifile", "nowhere"}}}),
    [](const ::testing::TestParamInfo<FailCase>& p) { return std::string(p.param.name); });

TEST(RankingiOutput, UnwritableStandardOutputFails) { expect_stdout_full("rankingi", "timesifile", standard_run()); }

TEST(RankingiOutput, FileSizeLimitOnStandardOutput) { expect_stdout_limited("rankingi", "timesifile", standard_run()); }

// ---- a whole integer run: Dicegam and Flip stand-ins, then real runs

TEST(RankingiWholeRun, TableHoldsTheTimesOfTheRun) {
    const std::string dicegam = tb::read_file(tb::data_path("rankingi/dicegam.txt"));
    const std::string flip = tb::read_file(tb::data_path("rankingi/flip.txt"));
    const std::string sieve = output_of(tb::run("sieve2", {"2000000"}), "sieve2");
    const std::string trials = output_of(tb::run("trials2", {"20000"}), "trials2");
    const std::string tabdv = output_of(tb::run("tabdv2", {"200000"}), "tabdv2");
    const std::string boards = output_of(tb::run("boards2", {"8", "8"}), "boards2");
    const auto image = tb::run("starimgs", {"smooth.sss", "65", "3", "2.5"});
    ASSERT_EQ(image.status, 0);
    tb::RunOptions smooth_input;
    smooth_input.files["smooth.sss"] = image.file("smooth.sss");
    const std::string smooth =
        output_of(tb::run("smoothen2", {"smooth.sss", "smoothed.sss", "3", "100"}, smooth_input), "smoothen2");
    const std::string e = output_of(tb::run("euli", {"2000"}), "euli");

    // The run condition that the plan counts on: boards2 prints one line.
    ASSERT_EQ(tb::lines_of(boards).size(), 1u) << boards;

    // Each time read from its own program's output by its label or layout.
    const double t[9] = {0.0,
                         after_label(dicegam, "Dicegam CPU time used:"),
                         std::strtod(tb::lines_of(flip).back().c_str(), nullptr),
                         std::strtod(tb::lines_of(sieve).at(4).c_str(), nullptr),
                         std::strtod(tb::lines_of(trials).at(2).c_str(), nullptr),
                         std::strtod(tb::lines_of(tabdv).at(2).c_str(), nullptr),
                         field(boards, 3),
                         std::strtod(smooth.c_str(), nullptr),
                         after_label(e, "CPU time=")};
    EXPECT_EQ(fmt("%.2f %.2f", t[1], t[2]), "21.37 17.92");

    const auto r = report(dicegam + flip + sieve + trials + tabdv + boards + smooth + e);
    ASSERT_EQ(r.status, 0);
    static const char* const labels[9] = {nullptr,      "1: Dicegam:", "2: Flip:",      "3: Sieve2:", "4: Trials2:",
                                          "5: Tabdv2:", "6: Boards2:", "7: Smoothen2:", "8: Euli:"};
    expect_whole_table(r.out, "TAMBRIX: Integer CPU Benchmark Result", labels, t, "I geom mean:    ");
}

}  // namespace
