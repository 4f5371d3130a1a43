// Numeric command-line arguments, run as one table against every program that
// takes them: a word must read wholly as a number of its parameter's type (a
// whole number within 32 bits for the `i` parameters, a real number as strtod
// reads it for the `r` ones), or the run is refused before anything else with
// one line that names the parameter and the word. A word that reads wholly is
// taken, so the run goes on to the next parameter.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "inputs.h"
#include "run.h"

namespace {

struct Param {
    std::string program;
    int at;            // its place among the base arguments (0-based)
    std::string name;  // as the usage text names it
    char type;         // 'i' or 'r'
};

const std::vector<Param> params = {
    {"euli", 0, "ni", 'i'},
    {"eulf", 0, "ni", 'i'},
    {"starimgf", 1, "sizei", 'i'},
    {"starimgf", 2, "fwhmr", 'r'},
    {"starimgf", 3, "betar", 'r'},
    {"starimgs", 1, "sizei", 'i'},
    {"starimgs", 2, "fwhmr", 'r'},
    {"starimgs", 3, "betar", 'r'},
    {"s16tgale", 2, "ampr", 'r'},
    {"s16tgabe", 2, "ampr", 'r'},
    {"f32tgale", 2, "ampr", 'r'},
    {"f32tgabe", 2, "ampr", 'r'},
    {"starscan", 1, "fwhmr", 'r'},
    {"starscan", 2, "betar", 'r'},
    {"starscan", 3, "rfitr", 'r'},
    {"starscan", 4, "minintr", 'r'},
    {"starscan", 5, "ssfacr", 'r'},
    {"starscan", 6, "ampr", 'r'},
    {"starscan", 7, "nstepsi", 'i'},
    {"starphot", 2, "maxnstarsi", 'i'},
    {"starphot", 3, "polydegi", 'i'},
    {"starphot", 4, "xystepr", 'r'},
    {"starphot", 5, "xyfacr", 'r'},
    {"starphot", 6, "xyepsr", 'r'},
    {"starphot", 7, "gridsi", 'i'},
    {"starphot", 8, "rfitr", 'r'},
    {"starphot", 9, "sigmafacr", 'r'},
    {"starphot", 10, "coordepsr", 'r'},
    {"starphot", 11, "ampr", 'r'},
    {"relief", 2, "rotangelr", 'r'},
    {"relief", 3, "vertangelr", 'r'},
    {"relief", 4, "ampr", 'r'},
    {"relief", 5, "powerr", 'r'},
    {"smoothen2", 2, "orderi", 'i'},
    {"smoothen2", 3, "limi", 'i'},
    {"sieve2", 0, "ni", 'i'},
    {"trials2", 0, "ni", 'i'},
    {"tabdv2", 0, "ni", 'i'},
    {"boards2", 0, "n1i", 'i'},
    {"boards2", 1, "nmaxi", 'i'},
};

std::string refusal(const Param& p, const std::string& word) {
    return "Parameter " + p.name + (p.type == 'i' ? " is not a 32-bit integer: " : " is not a number: ") + word + "\n";
}

// The program's next numeric parameter, or nullptr for its last.
const Param* next_of(const Param& p) {
    for (size_t k = 0; k + 1 < params.size(); k++)
        if (params[k].program == p.program && params[k].at == p.at && params[k + 1].program == p.program)
            return &params[k + 1];
    return nullptr;
}

tb::RunOptions bounded() {
    tb::RunOptions o;
    o.file_size_limit = 1 << 22;
    o.memory_limit = 1u << 30;
    o.cpu_seconds = 10;
    return o;
}

void PrintTo(const Param& p, std::ostream* os) { *os << p.program << " " << p.name; }

class NumberArgs : public ::testing::TestWithParam<Param> {};

// Words that do not read wholly as a number of the parameter's type.
TEST_P(NumberArgs, WordsThatAreNotNumbersAreRefusedByName) {
    const Param& p = GetParam();
    std::vector<std::string> words = {"", "-", "+", "x1", "12abc", "12 ", "1e", "0x"};
    if (p.type == 'i') {
        words.insert(words.end(), {"1.5", "1e3", "0x10", "-2147483649", "99999999999999999999"});
        // sieve2's limit is an unsigned 32-bit number: it takes 2^31 to 2^32 - 1.
        words.push_back(p.program == "sieve2" ? "4294967296" : "2147483648");
    }
    for (const std::string& w : words) {
        SCOPED_TRACE("word '" + w + "'");
        tb::RunResult r = rules::run_with(p.program, p.at, w, bounded());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, refusal(p, w));
        EXPECT_EQ(r.files.size(), rules::inputs().size()) << "an output was made";
    }
}

// Words that read wholly: leading blanks and a sign are taken as atoi and atof
// take them, and so are a real's exponent, infinity and NaN.
TEST_P(NumberArgs, WordsThatReadWhollyAreTaken) {
    const Param& p = GetParam();
    std::vector<std::string> words = {" 12", "+12", "012"};
    if (p.type == 'r') words = {" 2.5", "+2.5", "25e-1", "2147483648", "0x1p1", "inf", "nan"};
    const Param* next = next_of(p);
    for (const std::string& w : words) {
        SCOPED_TRACE("word '" + w + "'");
        if (next != nullptr) {
            // The run goes on to the next parameter, which is refused.
            const rules::Base& b = rules::bases().at(p.program);
            std::vector<std::string> args = b.args;
            args.at(static_cast<size_t>(p.at)) = w;
            args.at(static_cast<size_t>(next->at)) = "x1";
            tb::RunOptions o = bounded();
            o.stdin_text = b.stdin_text;
            o.files = rules::inputs();
            tb::RunResult r = tb::run(p.program, args, o);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, refusal(*next, "x1"));
        } else {
            tb::RunResult r = rules::run_with(p.program, p.at, w, bounded());
            EXPECT_EQ(r.out.find("Parameter "), std::string::npos) << r.out;
            EXPECT_LT(r.status, 128) << "ended by a signal (a time or CPU limit)";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryNumericParameter, NumberArgs, ::testing::ValuesIn(params),
                         [](const auto& i) { return i.param.program + "_" + i.param.name; });

// The first word that is not a number is the one refused, and nothing is
// printed or made before it: not starscan's box side, not a record file.
TEST(NumberArgs, TheFirstBadWordIsRefusedBeforeAnythingElse) {
    tb::RunOptions o = bounded();
    o.files = rules::inputs();
    tb::RunResult r = tb::run("starscan", {"missing.fff", "3", "x", "3", "100", "y", "1", "2", "out.det"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Parameter betar is not a number: x\n");
    EXPECT_FALSE(r.has("out.det"));
}

}  // namespace
