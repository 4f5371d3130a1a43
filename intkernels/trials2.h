// The counting loop of trials2: trial division of odd candidates by 2 and then
// by every integer up to the square root.
//
// Included by intkernels/trials2.cpp and by its unit tests only.
#pragma once

#include <cmath>
#include <cstdint>

// The number of primes among the odd candidates first, first + 2, ... up to n
// (first odd and at least 3). A candidate i is prime when no d from 2 below
// lim = trunc(sqrt(i)) + 1 divides it; the limit test comes before each
// division, and even divisors are tried too: that is the work the benchmark
// times. The candidate steps in 64 bits because for n near 2147483647 the step
// past the last odd candidate would overflow a 32-bit int; the division itself
// stays a 32-bit remainder. The root is taken in double: for every 32-bit
// integer the truncated, correctly rounded root is the integer root, so the
// 64-bit mantissa would give every candidate the same limit.
inline int32_t trials(int32_t first, int32_t n) {
    int32_t found = 0;
    for (int64_t c = first; c <= n; c += 2) {
        int32_t i = (int32_t)c;
        int32_t lim = (int32_t)sqrt((double)i) + 1;
        for (int32_t d = 2;; d++) {
            if (d == lim) {
                found++;
                break;
            }
            if (i % d == 0) break;
        }
    }
    return found;
}
