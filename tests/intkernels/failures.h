// Checks of the failure paths shared by the tests of sieve2, trials2, tabdv2
// and boards2: standard output that cannot be written or that reaches a file
// size limit, a limit whose buffer cannot be had, refusals that must reach the
// user when standard output takes nothing, and arguments that are not whole
// numbers.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

// With standard output on a device that takes no bytes, a run that prints has
// failed: one line on standard error and status 1. A run that prints nothing
// (`prints` false) still succeeds.
inline void expect_stdout_full(const std::string& program, const std::vector<std::string>& args, bool prints = true) {
    tb::RunOptions opts;
    opts.stdout_path = "/dev/full";
    const tb::RunResult r = tb::run(program, args, opts);
    EXPECT_EQ(r.status, prints ? 1 : 0);
    EXPECT_EQ(r.err, prints ? "Cannot write standard output.\n" : "");
}

// The buffer for these arguments is far beyond 64 MB: the program says so on
// standard output and exits with status 1 before its count starts (the CPU
// limit ends a run that would go on counting). Under the sanitizers the
// allocator also warns on standard error, so only a plain build checks that
// standard error stays empty.
inline void expect_not_enough_memory(const std::string& program, const std::vector<std::string>& args) {
    tb::RunOptions opts;
    opts.memory_limit = 64u << 20;
    opts.cpu_seconds = 5;
    const tb::RunResult r = tb::run(program, args, opts);
#ifndef TAMBRIX_SANITIZE
    EXPECT_EQ(r.err, "");
#endif
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not enough memory.\n");
}

// A refused call prints `text` on standard output and exits with status 1.
// With standard output on a device that takes no bytes, the same text goes to
// standard error, so the user still learns what failed. Every case runs under
// a 64 MB memory limit and a CPU limit, so that a word taken by mistake as a
// huge limit ends soon; the memory refusal relies on that limit. Under the
// sanitizers the allocator warns on standard error first, so there only the
// end of standard error is checked for a memory refusal.
struct Refusal {
    std::vector<std::string> args;
    std::string text;  // "@" stands for the program's path
    bool memory = false;
};

inline void expect_refusals(const std::string& program, const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        std::string want = c.text;
        if (want.find('@') != std::string::npos) want.replace(want.find('@'), 1, tb::program(program));
        SCOPED_TRACE(want);
        tb::RunOptions opts;
        opts.memory_limit = 64u << 20;
        opts.cpu_seconds = 5;
        const tb::RunResult r = tb::run(program, c.args, opts);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, want);
        opts.stdout_path = "/dev/full";
        const tb::RunResult full = tb::run(program, c.args, opts);
        EXPECT_EQ(full.status, 1);
#ifdef TAMBRIX_SANITIZE
        if (c.memory) {
            ASSERT_GE(full.err.size(), want.size()) << full.err;
            EXPECT_EQ(full.err.substr(full.err.size() - want.size()), want);
            continue;
        }
#endif
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(full.err, want);
    }
}

// The refusal of a word that is not a whole number within the parameter's
// range: one line naming the parameter, the word cut to 40 characters.
inline std::string notint(const std::string& name, const std::string& word) {
    return "Parameter " + name + " is not a 32-bit integer: " + word.substr(0, 40) + "\n";
}

// Words that no integer parameter takes: nothing, a sign alone, letters (the
// letter O for a zero among them), trailing letters or blanks, other bases,
// fractions and exponents, and values beyond the range of every parameter,
// also beyond 64 bits and longer than the 40 characters a refusal shows.
inline const std::vector<std::string> notints = {
    "",
    "+",
    "-",
    " ",
    "abc",
    "1OOOO",
    "12abc",
    "12 ",
    "0x10",
    "1e3",
    "12.5",
    "4294967296",
    "-2147483649",
    "99999999999999999999",
    "-99999999999999999999",
    "123456789012345678901234567890123456789012345678901234567890",
};

// A program whose standard output is a file that reaches the file size limit
// `limit`, with SIGXFSZ left as in a plain shell: the write fails instead of
// killing the program, which says so on standard error and exits with status
// 1. Standard error is bounded by the same limit, so it holds the first
// `limit` bytes of the message.
inline void expect_stdout_limited(const std::string& program, const std::vector<std::string>& args, int64_t limit,
                                  const std::string& message = "Cannot write standard output.\n") {
    tb::RunOptions opts;
    opts.file_size_limit = limit;
    opts.ignore_sigxfsz = false;
    opts.cpu_seconds = 5;
    const tb::RunResult r = tb::run(program, args, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.size(), (size_t)limit);
    EXPECT_EQ(r.err, message.substr(0, std::min<size_t>(message.size(), (size_t)limit)));
}
