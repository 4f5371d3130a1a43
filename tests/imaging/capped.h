// Runs of frac, relief and smoothen2 with their memory capped, so that a run
// that asks for gigabytes is refused (or, for a fault, fails by name) on any
// build without taking the machine's memory.
#pragma once

#include "run.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// A plain build gets mb megabytes of address space (RLIMIT_AS). The
// sanitizers take no address-space limit, so there their allocator's own cap
// on a single allocation stands in for it (and it warns on standard error).
inline tb::RunResult run_capped(const std::string& name, const std::vector<std::string>& args, tb::RunOptions opts,
                                unsigned mb) {
    opts.memory_limit = uint64_t(mb) << 20;
#ifdef TAMBRIX_SANITIZE
    const char* given = std::getenv("ASAN_OPTIONS");
    const std::string saved = given ? given : "";
    const std::string cap = "max_allocation_size_mb=" + std::to_string(mb);
    setenv("ASAN_OPTIONS", (saved.empty() ? cap : saved + ":" + cap).c_str(), 1);
    tb::RunResult r = tb::run(name, args, opts);
    if (given)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    return r;
#else
    return tb::run(name, args, opts);
#endif
}
