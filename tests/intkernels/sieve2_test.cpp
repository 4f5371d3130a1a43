// sieve2: prime counts against known values, its five-line layout, the usage
// line, unwritable standard output, the memory refusal, the limits it takes
// and the words it refuses, and the sieve's loops at the top of the unsigned
// 32-bit range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failures.h"
#include "intkernels/sieve2.h"
#include "primecounts.h"
#include "run.h"

TEST(Sieve2, CountsPrimesUpToN) {
    expect_counts("sieve2", smallcounts, 3);
    expect_counts("sieve2", spelledcounts, 3);
}

TEST(Sieve2, CountsLargeLimits) {
    // pi(10^6) = 78498, pi(10^7) = 664579 (well-known values of pi(10^k)).
    expect_counts("sieve2", {{"1000000", 78498}, {"10000000", 664579}}, 3);
}

TEST(Sieve2, ConsoleLayout) { expect_layout_1000("sieve2"); }

TEST(Sieve2, WithoutArgumentPrintsUsage) { expect_usage("sieve2", "ni"); }

TEST(Sieve2, UnwritableStandardOutputFails) { expect_stdout_full("sieve2", {"1000"}); }

// A negative argument is a limit near 2^32: a bit array of 256 MB.
TEST(Sieve2, NotEnoughMemoryForTheBits) { expect_not_enough_memory("sieve2", {"-1"}); }

// Every whole number from -2147483648 to 4294967295 is a limit: the negative
// ones taken as unsigned, the ones beyond the int range as written. All of
// these need a bit array of 128 MB or more, so the 64 MB limit shows that
// each was taken as a limit of 2^31 or more, not refused and not cut short.
TEST(Sieve2, TakesTheWholeUnsignedRange) {
    for (const char* word : {"4294967295", "2147483648", "3000000000", "-2147483648", " -1", "+4294967295"}) {
        SCOPED_TRACE(word);
        expect_not_enough_memory("sieve2", {word});
    }
}

// A word that is not a whole number from -2147483648 to 4294967295 is
// refused before anything is allocated or counted.
TEST(Sieve2, RefusesWordsThatAreNotLimits) {
    std::vector<Refusal> cases{{{}, "Usage: @ ni\n"}, {{"-1"}, "Not enough memory.\n", true}};
    for (const std::string& word : notints) cases.push_back({{word}, notint("ni", word)});
    cases.push_back({{"4294967296"}, notint("ni", "4294967296")});
    expect_refusals("sieve2", cases);
}

// Standard output to a file under a file size limit, in a plain shell: the
// count fits, the seconds do not.
TEST(Sieve2, FileSizeLimitOnStandardOutput) {
    expect_stdout_limited("sieve2", {"1000"}, 40);
    const std::string word(60, '7');
    expect_stdout_limited("sieve2", {word}, 40, notint("ni", word));
}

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
