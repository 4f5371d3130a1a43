// The sieve of sieve2: one bit per odd number, 32 to an unsigned 32-bit word.
// The odd number m is bit (m >> 1) & 31 of word (m >> 6) + 1, so word w + 1
// holds the odd numbers 64w + 1 to 64w + 63; a set bit marks a composite.
// Word 0 and the last word of the (n >> 6) + 3 words are not used.
//
// Included by intkernels/sieve2.cpp and by its unit tests only.
#pragma once

#include <cstdint>

// Marks the odd multiples of the trial factor i up to n. Every multiple from
// 2i is visited in steps of i and the even ones are rejected by their parity:
// that stepping is the work the benchmark times. m is 64 bits wide because for
// n near 4294967295 the step past the last multiple would wrap around 2^32 and
// start the pass again from the bottom, for ever.
inline void crossoff(uint32_t* oddbits, uint32_t i, uint32_t n) {
    for (uint64_t m = 2 * (uint64_t)i; m <= n; m += i)
        if (m & 1) oddbits[(m >> 6) + 1] |= (uint32_t)1 << ((m >> 1) & 31);
}

// Every odd i from 3 to lim is a trial factor, prime or not; i's own bit is
// never set by its own pass, which starts at 2i.
inline void sieve(uint32_t* oddbits, uint32_t n, uint32_t lim) {
    for (uint32_t i = 3; i <= lim; i += 2) crossoff(oddbits, i, n);
}

// The number of odd m from first (odd) to n whose bit is clear. m is 64 bits
// wide for the same reason as in crossoff: n = 4294967295 is odd, and m + 2
// would wrap to 1.
inline int32_t countclear(const uint32_t* oddbits, uint32_t first, uint32_t n) {
    int32_t found = 0;
    for (uint64_t m = first; m <= n; m += 2)
        if ((oddbits[(m >> 6) + 1] & ((uint32_t)1 << ((m >> 1) & 31))) == 0) found++;
    return found;
}
