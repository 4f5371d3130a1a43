// The failure and file rules that every program keeps in its own code, run as
// one table against all of the programs that they concern, so that the copies
// cannot drift apart: a failure text that standard output cannot take reaches
// standard error; a folder given as an input file is a file that cannot be
// opened; an output cut short by a failed write (the last write included) is
// removed, through a symbolic link to its target, also when a file size limit
// raises SIGXFSZ as in a plain shell; a complete output stays when only
// standard output fails; a pipe that holds fewer than half of the pixels its
// header promises is refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "inputs.h"
#include "run.h"

namespace {

using rules::param_name;
using rules::run_with;

// The names of the files a run left beyond the inputs it was given.
std::set<std::string> outputs_of(const tb::RunResult& r) {
    std::set<std::string> out;
    const auto in = rules::inputs();
    for (const auto& [name, bytes] : r.files)
        if (!in.count(name) || in.at(name) != bytes) out.insert(name);
    return out;
}

std::string last_line(const std::string& text) {
    std::vector<std::string> lines = tb::lines_of(text);
    return lines.empty() ? "" : lines.back();
}

// ---------------------------------------------------------------------------
// A failure text that standard output cannot take.

struct Refusal {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::string stdin_text;
    bool pipe;         // standard input through a pipe
    std::string text;  // the failure text, exactly, on standard error
};

std::string usage(const std::string& program, const std::string& rest) {
    return "Usage: " + tb::program(program) + " " + rest;
}

std::vector<Refusal> refusals() {
    const std::string half = "the file holds fewer than half of the pixels its header promises (3 x 3).\n";
    return {
        {"bigcalc", "bigcalc", {}, "1\n30\n", false, "The power of 2 must be from 5 to 24.\n"},
        {"euli", "euli", {"2000000"}, "", false, "\nThis program probably gives wrong result if n > 10^6 !!!\n\n"},
        {"eulf", "eulf", {"-100"}, "", false, "Number of decimals too small: -100\n"},
        {"starimgf", "starimgf", {"out.fff", "9", "x", "2.5"}, "", false, "Parameter fwhmr is not a number: x\n"},
        {"starimgs",
         "starimgs",
         {"out.sss", "x", "3", "2.5"},
         "",
         false,
         "Parameter sizei is not a 32-bit integer: x\n"},
        {"s16tgale", "s16tgale", {"missing.sss", "out.tga", "1"}, "", false, "File not found.\n"},
        {"s16tgabe",
         "s16tgabe",
         {"negative.sss", "out.tga", "1"},
         "",
         false,
         "negative.sss: negative image size -1 x 2.\n"},
        {"f32tgale",
         "f32tgale",
         {"/dev/stdin", "out.tga", "0"},
         rules::float_small(),
         true,
         "/dev/stdin: the file can be read only once; the automatic scale reads it twice.\n"},
        {"f32tgabe", "f32tgabe", {"short.fff", "out.tga", "1"}, "", false, "short.fff: " + half},
        {"starscan",
         "starscan",
         {"field.fff", "3", "1.5", "3", "100", "3", "1", "2", "out.det"},
         "",
         false,
         "Warning: beta < 1.8, program terminated !\n"},
        {"starphot",
         "starphot",
         {"star.fff", "psf.fff", "-1", "0", "0.5", "0.5", "0.4", "3", "1", "3", "0", "1", "group.lst"},
         "",
         false,
         "maxnstarsi must not be negative.\n"},
        {"frac",
         "frac",
         {"out.sss"},
         "-2 2.5",
         false,
         "Standard input ends before br; expected: ar war br wbr itmaxi xsizei ysizei\n"},
        {"relief",
         "relief",
         {"in.fff", "out.sss", "30", "30", "1", "0.5"},
         "",
         false,
         "relief draws square images only, not 3 x 2.\n"},
        {"smoothen2", "smoothen2", {"in.sss", "out.sss", "0", "10"}, "", false, "orderi must be at least 1, not 0.\n"},
        {"sieve2", "sieve2", {}, "", false, usage("sieve2", "ni\n")},
        {"trials2", "trials2", {"abc"}, "", false, "Parameter ni is not a 32-bit integer: abc\n"},
        {"tabdv2", "tabdv2", {}, "", false, usage("tabdv2", "ni\n")},
        {"boards2", "boards2", {"4", "x"}, "", false, "Parameter nmaxi is not a 32-bit integer: x\n"},
        {"rankingf", "rankingf", {"missing.txt"}, "", false, "File not found.\n"},
        {"rankingi", "rankingi", {}, "", false, usage("rankingi", "timesifile\n")},
        {"frac_usage",
         "frac",
         {},
         "",
         false,
         usage("frac", "image.sss <parameterlist\nParameters: ar war br wbr itmaxi xsizei ysizei\n")},
        {"starscan_usage",
         "starscan",
         {},
         "",
         false,
         usage("starscan", "image.fff fwhmr betar rfitr minintr ssfacr\n       ampr nstepsi outfile.bin\n")},
        {"starphot_usage",
         "starphot",
         {},
         "",
         false,
         usage("starphot",
               "image.fff psf.fff maxnstarsi polydegi xystepr xyfacr xyepsr\n       gridsi rfitr sigmafacr coordepsr "
               "ampr group\n")},
    };
}

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class FailureText : public ::testing::TestWithParam<Refusal> {};

TEST_P(FailureText, ReachesStandardErrorWhenStandardOutputFails) {
    const Refusal& c = GetParam();
    tb::RunOptions o;
    o.stdout_path = "/dev/full";
    o.file_size_limit = 1 << 20;
    o.stdin_text = c.stdin_text;
    o.stdin_as_pipe = c.pipe;
    o.files = rules::inputs();
    tb::RunResult r = tb::run(c.program, c.args, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.text);
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, FailureText, ::testing::ValuesIn(refusals()),
                         [](const auto& i) { return i.param.name; });

// ---------------------------------------------------------------------------
// A folder given as an input file.

struct Input {
    std::string program;
    int at;  // the base argument that names the input
};

std::string input_name(const ::testing::TestParamInfo<Input>& i) {
    return i.param.program + "_arg" + std::to_string(i.param.at + 1);
}

const std::vector<Input> folder_inputs = {
    {"s16tgale", 0}, {"s16tgabe", 0},  {"f32tgale", 0}, {"f32tgabe", 0},  {"starscan", 0}, {"starphot", 0},
    {"starphot", 1}, {"starphot", 12}, {"relief", 0},   {"smoothen2", 0}, {"rankingf", 0}, {"rankingi", 0},
};

void PrintTo(const Input& c, std::ostream* os) { *os << c.program << " argument " << c.at + 1; }

class FolderInput : public ::testing::TestWithParam<Input> {};

TEST_P(FolderInput, IsAFileThatCannotBeOpened) {
    const Input& c = GetParam();
    tb::RunOptions o;
    o.dirs = {"folder"};
    tb::RunResult r = run_with(c.program, c.at, "folder", o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(last_line(r.out), "File not found.") << r.out;
    EXPECT_EQ(outputs_of(r), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EveryReader, FolderInput, ::testing::ValuesIn(folder_inputs), input_name);

// ---------------------------------------------------------------------------
// Writers: an output cut short by a failed write.

struct Writer {
    std::string program;
    std::string output;  // the file the base run writes
    bool prints;         // whether the run prints anything on standard output
};

const std::vector<Writer> writers = {
    {"bigcalc", "bigcalc.dat", true}, {"euli", "euli.dat", true},     {"eulf", "eulf.dat", true},
    {"starimgf", "out.fff", false},   {"starimgs", "out.sss", false}, {"s16tgale", "out.tga", true},
    {"s16tgabe", "out.tga", true},    {"f32tgale", "out.tga", true},  {"f32tgabe", "out.tga", true},
    {"starscan", "out.det", true},    {"frac", "out.sss", true},      {"relief", "out.sss", true},
    {"smoothen2", "out.sss", true},
};

// The output of the unbounded base run, which every other case is held to.
std::string whole_output(const Writer& w) {
    tb::RunResult r = run_with(w.program, -1, "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has(w.output));
    return r.has(w.output) ? r.file(w.output) : "";
}

void expect_cut_and_removed(const tb::RunResult& r, const std::string& output) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(last_line(r.out), "Cannot write " + output + ".") << r.out;
    EXPECT_EQ(outputs_of(r), std::set<std::string>{});
}

void PrintTo(const Writer& c, std::ostream* os) { *os << c.program; }

class WriterRules : public ::testing::TestWithParam<Writer> {};

// A limit one byte short of the whole file: every write but the last goes
// through, and the failure can only be seen at the final flush and close.
TEST_P(WriterRules, LastWriteFailingRemovesTheFile) {
    const Writer& w = GetParam();
    const std::string whole = whole_output(w);
    ASSERT_GT(whole.size(), 1u);
    tb::RunOptions o;
    o.file_size_limit = static_cast<int64_t>(whole.size()) - 1;
    expect_cut_and_removed(run_with(w.program, -1, "", o), w.output);
}

// As in a plain shell under `ulimit -f`: SIGXFSZ is not ignored by the
// caller, so the program must ignore it itself to see the failed write.
TEST_P(WriterRules, FileSizeLimitInAPlainShellIsAFailedWrite) {
    const Writer& w = GetParam();
    const std::string whole = whole_output(w);
    tb::RunOptions o;
    o.file_size_limit = static_cast<int64_t>(whole.size()) - 1;
    o.ignore_sigxfsz = false;
    tb::RunResult r = run_with(w.program, -1, "", o);
    ASSERT_NE(r.status, 128 + SIGXFSZ) << "killed by SIGXFSZ";
    expect_cut_and_removed(r, w.output);
}

// An output path that is a symbolic link: the file is written through it, and
// when the write fails the cut target is removed while the link stays.
TEST_P(WriterRules, LinkedOutputIsWrittenThroughAndItsCutTargetRemoved) {
    const Writer& w = GetParam();
    const std::string whole = whole_output(w);
    tb::RunOptions o;
    o.files = {{"target", "older contents"}};
    o.links = {{w.output, "target"}};

    tb::RunResult ok = run_with(w.program, -1, "", o);
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_EQ(ok.links, std::set<std::string>{w.output});
    ASSERT_TRUE(ok.has("target"));
    EXPECT_EQ(ok.file("target"), whole);

    o.file_size_limit = static_cast<int64_t>(whole.size()) - 1;
    tb::RunResult cut = run_with(w.program, -1, "", o);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(last_line(cut.out), "Cannot write " + w.output + ".") << cut.out;
    EXPECT_EQ(cut.links, std::set<std::string>{w.output});
    EXPECT_FALSE(cut.has("target"));
}

// Only standard output fails: the run fails, and the complete, correct file
// that it wrote stays.
TEST_P(WriterRules, CompleteOutputStaysWhenOnlyStandardOutputFails) {
    const Writer& w = GetParam();
    const std::string whole = whole_output(w);
    tb::RunOptions o;
    o.stdout_path = "/dev/full";
    tb::RunResult r = run_with(w.program, -1, "", o);
    if (w.prints) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot write standard output.\n");
    } else {
        EXPECT_EQ(r.status, 0);
    }
    ASSERT_TRUE(r.has(w.output));
    EXPECT_EQ(r.file(w.output), whole);
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, WriterRules, ::testing::ValuesIn(writers),
                         [](const auto& i) { return i.param.program; });

// Writes whose failure lands on the last write of the file's last stretch, at
// sizes where no later write would show it.
TEST(WriterRules, FailureInTheLastBufferedStretch) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string stdin_text, output;
        int64_t limit;
    };
    const Case cases[] = {
        {"eulf", {"8080"}, "", "eulf.dat", 4096},
        {"frac", {"out.sss"}, "-2 2.5 -1.25 2.5 10 5 409\n", "out.sss", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        tb::RunOptions o;
        o.stdin_text = c.stdin_text;
        o.file_size_limit = c.limit;
        tb::RunResult r = tb::run(c.program, c.args, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(last_line(r.out), "Cannot write " + c.output + ".") << r.out;
        EXPECT_FALSE(r.has(c.output));
    }
}

// Programs that write no file: standard output to a file under `ulimit -f`
// is a failed write too, reported rather than a kill. The limit, below what
// the run prints, also bounds standard error, which then holds as much of the
// message as fits.
TEST(ConsoleRules, FileSizeLimitOnStandardOutputInAPlainShell) {
    const char* programs[] = {"starphot", "sieve2", "trials2", "tabdv2", "boards2", "rankingf", "rankingi"};
    const std::string message = "Cannot write standard output.\n";
    for (const char* p : programs) {
        SCOPED_TRACE(p);
        tb::RunResult plain = run_with(p, -1, "");
        ASSERT_GT(plain.out.size(), 10u);
        const size_t limit = std::min(message.size(), plain.out.size() - 1);
        tb::RunOptions o;
        o.file_size_limit = static_cast<int64_t>(limit);
        o.ignore_sigxfsz = false;
        tb::RunResult r = run_with(p, -1, "", o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message.substr(0, limit));
    }
}

// ---------------------------------------------------------------------------
// Pipes that promise more than they bring.

struct PipeInput {
    std::string program;
    int at;             // the base argument that names the image
    std::string image;  // the whole image, whose header the pipe keeps
    int32_t xsize, ysize;
    int pixel_bytes;
};

std::vector<PipeInput> pipe_inputs() {
    const std::string sq = rules::short_square(), fl = rules::float_small();
    const std::string field = rules::star_image(15), star = rules::star_image(9), psf = rules::star_image(5);
    return {
        {"s16tgale", 0, sq, 16, 16, 2}, {"s16tgabe", 0, sq, 16, 16, 2},    {"f32tgale", 0, fl, 3, 2, 4},
        {"f32tgabe", 0, fl, 3, 2, 4},   {"starscan", 0, field, 15, 15, 4}, {"starphot", 0, star, 9, 9, 4},
        {"starphot", 1, psf, 5, 5, 4},  {"relief", 0, sq, 16, 16, 2},      {"smoothen2", 0, sq, 16, 16, 2},
    };
}

void PrintTo(const PipeInput& c, std::ostream* os) { *os << c.program << " argument " << c.at + 1; }

class PipeRules : public ::testing::TestWithParam<PipeInput> {};

// The header and `held` bytes of pixels, through a pipe.
tb::RunResult run_pipe(const PipeInput& c, size_t held) {
    tb::RunOptions o;
    o.stdin_as_pipe = true;
    o.file_size_limit = 1 << 20;
    o.memory_limit = 512u << 20;
    const rules::Base& b = rules::bases().at(c.program);
    std::vector<std::string> args = b.args;
    args.at(static_cast<size_t>(c.at)) = "/dev/stdin";
    for (const auto& [name, bytes] : rules::inputs()) o.files.emplace(name, bytes);
    o.stdin_text = c.image.substr(0, 8 + held);
    return tb::run(c.program, args, o);
}

// Half of the promised bytes is read as the file rules say; one byte less is
// refused before anything is filled, and leaves no output behind.
TEST_P(PipeRules, FewerThanHalfOfThePixelsIsRefused) {
    const PipeInput& c = GetParam();
    const size_t promised = static_cast<size_t>(c.xsize) * static_cast<size_t>(c.ysize) * c.pixel_bytes;
    ASSERT_EQ(c.image.size(), 8 + promised);

    tb::RunResult half = run_pipe(c, promised / 2);
    EXPECT_EQ(half.status, 0) << half.out;

    tb::RunResult less = run_pipe(c, promised / 2 - 1);
    EXPECT_EQ(less.status, 1);
    EXPECT_EQ(last_line(less.out), "/dev/stdin: the file holds fewer than half of the pixels its header promises (" +
                                       std::to_string(c.xsize) + " x " + std::to_string(c.ysize) + ").")
        << less.out;
    EXPECT_EQ(outputs_of(less), std::set<std::string>{});
}

// A pipe whose header claims a picture of gigabytes and holds ten bytes costs
// nothing: the s16tgale case wrote a 6 GiB file before.
TEST_P(PipeRules, TenBytesClaimingAHugeImageAreRefusedAtOnce) {
    const PipeInput& c = GetParam();
    tb::RunOptions o;
    o.stdin_as_pipe = true;
    o.file_size_limit = 1 << 20;
    o.memory_limit = 512u << 20;
    o.cpu_seconds = 10;
    const rules::Base& b = rules::bases().at(c.program);
    std::vector<std::string> args = b.args;
    args.at(static_cast<size_t>(c.at)) = "/dev/stdin";
    for (const auto& [name, bytes] : rules::inputs()) o.files.emplace(name, bytes);
    // 1 x 2147483647 where a square image is needed would be refused for its
    // shape; 46340 x 46340 is square and claims 4 to 8 GiB.
    const int32_t side = c.program == "relief" ? 46340 : 1;
    const int32_t other = c.program == "relief" ? 46340 : 2147483647;
    o.stdin_text = tb::short_image(side, other, {}) + std::string(10, '\x01');
    tb::RunResult r = tb::run(c.program, args, o);
    EXPECT_EQ(r.status, 1);
    const std::string line = last_line(r.out);
    const std::string half = "/dev/stdin: the file holds fewer than half of the pixels its header promises (" +
                             std::to_string(side) + " x " + std::to_string(other) + ").";
    // A reader that holds the whole image in memory may meet the allocation
    // first; either way nothing is written.
    EXPECT_TRUE(line == half || line == "Not enough memory." || line.find("is too large.") != std::string::npos)
        << r.out;
    EXPECT_EQ(outputs_of(r), std::set<std::string>{});
}

std::string pipe_name(const ::testing::TestParamInfo<PipeInput>& i) {
    return i.param.program + "_arg" + std::to_string(i.param.at + 1);
}

INSTANTIATE_TEST_SUITE_P(EveryReader, PipeRules, ::testing::ValuesIn(pipe_inputs()), pipe_name);

}  // namespace
