// Checks of the failure paths shared by the tests of sieve2, trials2, tabdv2
// and boards2: standard output that cannot be written, and a limit whose
// buffer cannot be had.
#pragma once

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
