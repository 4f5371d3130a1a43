// The counting loop of tabdv2: trial division of every integer candidate by
// the primes found so far, kept in a table.
//
// Included by intkernels/tabdv2.cpp and by its unit tests only.
#pragma once

#include <cmath>
#include <cstdint>

// Tests the candidates first, first + 1, ... up to n (every integer, even ones
// included) against primetab[1], primetab[2], ...; a candidate j is prime when
// a stored prime at least lim = trunc(sqrt(j)) + 1 is reached before a divisor,
// and is then stored as element count + 1. Elements 1 to count must hold the
// primes from 2 in increasing order, at least up to the first prime not below
// trunc(sqrt(n)) + 1 (the program holds every prime below the candidate), and
// the table must have room for the primes up to n. Returns the new count. The
// candidate steps in 64 bits because for n = 2147483647 the step past the last
// candidate would overflow a 32-bit int; the division itself stays a 32-bit
// remainder. The root is taken in double: for every 32-bit integer the truncated,
// correctly rounded root is the integer root, so the 64-bit mantissa would give
// every candidate the same limit.
inline int32_t tabdv(int32_t* primetab, int32_t count, int32_t first, int32_t n) {
    for (int64_t c = first; c <= n; c++) {
        int32_t j = (int32_t)c;
        int32_t lim = (int32_t)sqrt((double)j) + 1;
        // Never runs past the stored primes: they include every prime below
        // j, and one of them is at least lim.
        for (int32_t k = 1;; k++) {
            int32_t p = primetab[k];
            if (lim <= p) {
                count++;
                primetab[count] = j;
                break;
            }
            if (j % p == 0) break;
        }
    }
    return count;
}

// The number of elements of the prime table for the limit n: trunc(1.25 n /
// ln n + 0.5) + 1000, at least 999 more than the primes up to n need (the
// prime count never exceeds 1.2551 n / ln n). For n below 2 ln n is 0 or
// undefined and no candidate is tested; the table then gets the 1000 elements
// that n = 0 gives, enough for the three seeds. The quotient and its
// logarithm keep the 64-bit mantissa up to the truncation.
inline int64_t tablesize(int32_t n) {
    if (n < 2) return 1000;
    return (int64_t)(1.25L * n / logl((long double)n) + 0.5L) + 1000;
}
