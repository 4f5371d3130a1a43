// smoothen2's window sort, kept in a header so that the tests can reach it.
#pragma once

#include <cmath>
#include <cstdint>

// Usable entries of each sort stack for windows of order orderi (entry 0 is
// not used): trunc(log(orderi^2) / log 2) + 11. orderi^2 is formed in long
// double, where it is exact and cannot overflow, and rounded once to the
// double that log takes; the quotient of the two logarithms keeps the 64-bit
// mantissa, so for an order whose square is a power of two it can fall just
// below the whole number (log 64 / log 2 is 5.99999999999999968 there), and
// order 8 gets 16 entries, not 17.
inline int32_t stackroom(int32_t orderi) {
    long double q = (long double)log((double)((long double)orderi * orderi)) / (long double)log(2.0);
    return (int32_t)q + 11;
}

// Sorts a[l..r] ascending by heapsort, which needs no stack: the fallback for
// a part that the quicksort's stacks have no room for.
inline void heapsortpart(int32_t* a, int32_t l, int32_t r) {
    int32_t* h = a + l - 1;  // h[1..m] is a[l..r]
    int32_t m = r - l + 1;
    for (int32_t top = m / 2; top >= 1; top--) {
        int32_t i = top, v = h[i];
        for (int32_t c = 2 * i; c <= m; i = c, c = 2 * i) {
            if (c < m && h[c + 1] > h[c]) c++;
            if (h[c] <= v) break;
            h[i] = h[c];
        }
        h[i] = v;
    }
    for (; m > 1; m--) {
        int32_t v = h[m];
        h[m] = h[1];
        int32_t i = 1;
        for (int32_t c = 2; c < m; i = c, c = 2 * i) {
            if (c + 1 < m && h[c + 1] > h[c]) c++;
            if (h[c] <= v) break;
            h[i] = h[c];
        }
        h[i] = v;
    }
}

// Sorts a[1..n] ascending: a quicksort on the middle element that pushes the
// right part of every split onto the stacks (lower and upper bounds, entries
// 1 to nstack) and goes on with the left part, without recursion. Always
// pushing the right part can need up to n/2 pending parts; when the stacks
// are full, the right part is sorted at once by heapsort instead of pushed,
// which gives the same order.
inline void qqsort(int32_t* a, int32_t* upper, int32_t* lower, int32_t n, int32_t nstack) {
    if (n < 2) return;
    int32_t top = 1;
    lower[1] = 1;
    upper[1] = n;
    while (top > 0) {
        int32_t l = lower[top], r = upper[top];
        top--;
        for (;;) {
            int32_t pivot = a[(l + r) / 2];
            int32_t i = l, j = r;
            do {
                while (a[i] < pivot) i++;
                while (pivot < a[j]) j--;
                if (i <= j) {
                    int32_t t = a[i];
                    a[i] = a[j];
                    a[j] = t;
                    i++;
                    j--;
                }
            } while (i <= j);
            if (i < r) {
                if (top < nstack) {
                    top++;
                    lower[top] = i;
                    upper[top] = r;
                } else {
                    heapsortpart(a, i, r);
                }
            }
            if (l >= j) break;
            r = j;
        }
    }
}
