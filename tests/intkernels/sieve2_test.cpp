// sieve2: prime counts against known values, its five-line layout, the usage
// line, unwritable standard output, the memory refusal, and the sieve's loops
// at the top of the unsigned 32-bit range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "failures.h"
#include "intkernels/sieve2.h"
#include "primecounts.h"
#include "run.h"

TEST(Sieve2, CountsPrimesUpToN) { expect_counts("sieve2", smallcounts, 3); }

TEST(Sieve2, CountsLargeLimits) {
    // pi(10^6) = 78498, pi(10^7) = 664579 (well-known values of pi(10^k)).
    expect_counts("sieve2", {{"1000000", 78498}, {"10000000", 664579}}, 3);
}

TEST(Sieve2, ConsoleLayout) { expect_layout_1000("sieve2"); }

TEST(Sieve2, WithoutArgumentPrintsUsage) { expect_usage("sieve2", "ni"); }

TEST(Sieve2, UnwritableStandardOutputFails) { expect_stdout_full("sieve2", {"1000"}); }

// A negative argument is a limit near 2^32: a bit array of 256 MB.
TEST(Sieve2, NotEnoughMemoryForTheBits) { expect_not_enough_memory("sieve2", {"-1"}); }

namespace {

constexpr uint32_t top = 4294967295u;  // the largest limit; 3 * 5 * 17 * 257 * 65537

bool marked(const uint32_t* oddbits, uint64_t m) { return (oddbits[(m >> 6) + 1] >> ((m >> 1) & 31)) & 1; }

// A zero-filled bit array for the limit `top`, as the program allocates it;
// only the pages a test touches are ever backed.
struct TopBits {
    std::unique_ptr<uint32_t, decltype(&std::free)> bits{
        static_cast<uint32_t*>(std::calloc((size_t)(top >> 6) + 3, sizeof(uint32_t))), &std::free};
};

}  // namespace

// The last trial factor for n = 4294967295 is 65535, and 65535 * 65537 = n:
// the step after that multiple passes 2^32. The pass must end there with n
// marked, rather than wrap to 65534 and sieve again for ever.
TEST(Sieve2, LastPassEndsAtTheTopOfTheRange) {
    TopBits t;
    ASSERT_NE(t.bits.get(), nullptr);
    EXPECT_EQ((uint32_t)std::sqrt((double)top) + 1, 65536u);
    crossoff(t.bits.get(), 65535, top);
    EXPECT_TRUE(marked(t.bits.get(), top));
    EXPECT_TRUE(marked(t.bits.get(), 3 * 65535));
    EXPECT_FALSE(marked(t.bits.get(), 65535));    // its own bit stays clear
    EXPECT_FALSE(marked(t.bits.get(), top - 2));  // not a multiple of 65535
}

// The counting must stop after m = 4294967295, whose next odd number wraps to 1.
TEST(Sieve2, CountingEndsAtTheTopOfTheRange) {
    TopBits t;
    ASSERT_NE(t.bits.get(), nullptr);
    EXPECT_EQ(countclear(t.bits.get(), top - 4, top), 3);
    t.bits.get()[(top >> 6) + 1] |= 1u << ((top >> 1) & 31);
    EXPECT_EQ(countclear(t.bits.get(), top - 4, top), 2);
}
