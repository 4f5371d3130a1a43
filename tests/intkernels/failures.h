// Checks of the failure paths shared by the tests of sieve2, trials2, tabdv2
// and boards2: standard output that cannot be written, and a limit whose
// buffer cannot be had.
#pragma once

#include <cstdlib>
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
// limit ends a run that would go on counting). A plain build gets 64 MB of
// address space; the sanitizers take no address-space limit, so there their
// allocator's own cap of 64 MB stands in for it (and it warns on standard
// error).
inline void expect_not_enough_memory(const std::string& program, const std::vector<std::string>& args) {
    tb::RunOptions opts;
    opts.memory_limit = 64u << 20;
    opts.cpu_seconds = 5;
#ifdef TAMBRIX_SANITIZE
    const char* given = std::getenv("ASAN_OPTIONS");
    const std::string saved = given ? given : "";
    const std::string capped = saved.empty() ? "max_allocation_size_mb=64" : saved + ":max_allocation_size_mb=64";
    setenv("ASAN_OPTIONS", capped.c_str(), 1);
    const tb::RunResult r = tb::run(program, args, opts);
    if (given)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
#else
    const tb::RunResult r = tb::run(program, args, opts);
    EXPECT_EQ(r.err, "");
#endif
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not enough memory.\n");
}
