// Small input files for the tests that run one rule against every program: a
// square short image, a small float image, a star field with a PSF image and a
// group list for the star programs, and a base command line for each program
// that ends in a successful run within a fraction of a second.
#pragma once

#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "run.h"

namespace rules {

// 16 x 16 short image (relief draws square images only), large enough that
// its outputs outgrow the few lines the programs print.
inline std::string short_square() {
    std::vector<int16_t> px;
    for (int k = 0; k < 16 * 16; k++) px.push_back(static_cast<int16_t>(k * 37 % 301));
    return tb::short_image(16, 16, px);
}

// 3 x 2 float image.
inline std::string float_small() { return tb::float_image(3, 2, {0, 1000, 2000, 3000, 4000, 5000}); }

// A side x side float image of one round star at its centre, 32767 at the peak.
inline std::string star_image(int side) {
    std::vector<float> px;
    const double c = (side - 1) / 2.0;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            double r2 = (x - c) * (x - c) + (y - c) * (y - c);
            px.push_back(static_cast<float>(32767 * std::pow(1 + 0.3 * r2, -2.5)));
        }
    return tb::float_image(side, side, px);
}

// The inputs every base command line below may name.
inline std::map<std::string, std::string> inputs() {
    return {
        {"in.sss", short_square()},
        {"in.fff", float_small()},
        {"field.fff", star_image(15)},
        {"star.fff", star_image(9)},
        {"psf.fff", star_image(5)},
        {"group.lst", "4 4 0\n-1 0 0\n-3 0 0\n"},
        {"times.txt", "no times here\n"},
        {"negative.sss", tb::short_image(-1, 2, {})},
        {"short.fff", tb::float_image(3, 3, {1})},
    };
}

// A successful run of each program: its arguments and its standard input.
struct Base {
    std::vector<std::string> args;
    std::string stdin_text;
};

inline const std::map<std::string, Base>& bases() {
    static const std::map<std::string, Base> b = {
        {"bigcalc", {{}, "1\n12\n"}},
        {"euli", {{"1000"}, ""}},
        {"eulf", {{"1000"}, ""}},
        {"starimgf", {{"out.fff", "9", "3", "2.5"}, ""}},
        {"starimgs", {{"out.sss", "9", "3", "2.5"}, ""}},
        {"s16tgale", {{"in.sss", "out.tga", "1"}, ""}},
        {"s16tgabe", {{"in.sss", "out.tga", "1"}, ""}},
        {"f32tgale", {{"in.fff", "out.tga", "1"}, ""}},
        {"f32tgabe", {{"in.fff", "out.tga", "1"}, ""}},
        {"starscan", {{"field.fff", "3", "2.5", "3", "100", "3", "1", "2", "out.det"}, ""}},
        {"starphot",
         {{"star.fff", "psf.fff", "1", "0", "0.5", "0.5", "0.4", "3", "1", "3", "0", "1", "group.lst"}, ""}},
        {"frac", {{"out.sss"}, "-2 2.5 -1.25 2.5 10 5 409\n"}},
        {"relief", {{"in.sss", "out.sss", "30", "30", "1", "0.5"}, ""}},
        {"smoothen2", {{"in.sss", "out.sss", "3", "10"}, ""}},
        {"sieve2", {{"1000"}, ""}},
        {"trials2", {{"1000"}, ""}},
        {"tabdv2", {{"1000"}, ""}},
        {"boards2", {{"4", "5"}, ""}},
        {"rankingf", {{"times.txt"}, ""}},
        {"rankingi", {{"times.txt"}, ""}},
    };
    return b;
}

// The base run of `program` with argument `at` (0-based) replaced by `word`.
inline tb::RunResult run_with(const std::string& program, int at, const std::string& word, tb::RunOptions o = {}) {
    const Base& b = bases().at(program);
    std::vector<std::string> args = b.args;
    if (at >= 0) args.at(static_cast<size_t>(at)) = word;
    o.stdin_text = b.stdin_text;
    for (const auto& [name, bytes] : inputs()) o.files.emplace(name, bytes);
    return tb::run(program, args, o);
}

// gtest parameter names: letters, digits and underscores only.
inline std::string param_name(std::string s) {
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

}  // namespace rules
