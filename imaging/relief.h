// relief's shade table and truncation, kept in a header so that the tests can
// reach them.
#pragma once

#include <cmath>
#include <cstdint>

constexpr double pi = 3.141592653589793;

// Entries of the shade table: 0 to 32767 are grey values, 32768 stays 0.
constexpr int32_t nshade = 32769;

// Grey value of a point k steps of (32767 / full bar height) above its bar's
// base: a sine whose period grows with k, within 5000 of 20000. The sine's
// argument is formed in long double and passed as a double; the sum is
// truncated toward zero, so entry 10000 (the double nearest 20 pi, whose sine
// is slightly negative) is 19999.
inline void fillshade(int32_t* shade) {
    for (int32_t k = 0; k < nshade - 1; k++) {
        double arg = (double)(2 * (long double)pi * k / ((long double)k / 20 + 500));
        shade[k] = (int32_t)(5000 * (long double)sin(arg) + 20000);
    }
    shade[nshade - 1] = 0;
}

// Truncation toward zero of a coordinate; values outside 32 bits and values
// that are not numbers give INT32_MIN, which every range test rejects.
inline int32_t itrunc(long double v) {
    if (!(v > -2147483649.0L && v < 2147483648.0L)) return INT32_MIN;
    return (int32_t)v;
}
