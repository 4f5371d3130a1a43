// Shared by the euli and eulf tests: the reference decimals of e and a reader
// of the digit files that both programs write.
#pragma once

#include "run.h"

#include <gtest/gtest.h>
#include <string>

namespace edigits {

// Decimals of e from bc (see tests/data/euli/e.cmd).
inline const std::string& reference() {
    static const std::string digits = [] {
        std::string s = tb::read_file(tb::data_path("euli/e.txt"));
        s = s.substr(s.find('.') + 1);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\\')) s.pop_back();
        return s;
    }();
    return digits;
}

// The decimals of a digit file of q groups, groups_per_line to a 72-digit
// line, after checking its integer line and its line ends.
inline std::string decimals_of(const std::string& file, int q, int groups_per_line) {
    EXPECT_EQ(file.substr(0, 3), "2.\n");
    std::string body = file.substr(3), digits;
    auto lines = tb::lines_of(body);
    for (size_t i = 0; i < lines.size(); i++) {
        if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i].size(), 72u) << "line " << i + 2;
        }
        digits += lines[i];
    }
    // The last line of digits ends with a line end only when it is full.
    EXPECT_EQ(!body.empty() && body.back() == '\n', q > 0 && q % groups_per_line == 0);
    return digits;
}

}  // namespace edigits
