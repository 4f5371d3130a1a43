// frac's escape-count kernel, kept in a header so that the tests can reach it.
#pragma once

#include <cstdint>

// Escape count of the point a + bi: the iterations of z <- z*z + c from z = 0
// until |z|^2 exceeds 4, at most itmax. a, b and the iterates are long double
// and stay so from one iteration to the next: counts of points on the border
// of the set depend on that precision. The last iteration is not followed by
// the magnitude test, so a point that escapes only then counts itmax as well.
inline int32_t iter(long double a, long double b, int32_t itmax) {
    if (itmax <= 0) return 0;
    long double x = 0, y = 0, xx = 0, yy = 0;
    int32_t n = 0;
    for (;;) {
        n++;
        long double xnew = (xx - yy) + a;
        y = (x + x) * y + b;
        x = xnew;
        if (n == itmax) return n;
        xx = x * x;
        yy = y * y;
        // Written so that a sum that is not a number ends the iteration too.
        if (!(xx + yy <= 4)) return n;
    }
}

// The low 16 bits of a count read as a signed 16-bit pixel: 40000 is stored
// as -25536 and 65536 as 0.
inline int16_t low16(int32_t n) { return (int16_t)(uint16_t)(uint32_t)n; }

// Counts every pixel of a xsize x ysize grid into img[row][column]; pixel
// (i, j) has the point (i*dx + ar) + (j*dy + br)i, computed in long double.
// Returns the modelled flop count: 10 per iteration and 7 per pixel, added to
// a double one after the other for every pixel. 10*n is formed in floating
// point so that a count above 214748364 cannot overflow.
inline double fracgrid(int16_t** img, double ar, double dx, double br, double dy, int32_t itmax, int32_t xsize,
                       int32_t ysize) {
    double flops = 0.0;
    for (int32_t j = 0; j < ysize; j++) {
        long double b = (long double)j * dy + br;
        int16_t* row = img[j];
        for (int32_t i = 0; i < xsize; i++) {
            long double a = (long double)i * dx + ar;
            int32_t n = iter(a, b, itmax);
            row[i] = low16(n);
            flops = (double)(flops + 10.0L * n);
            flops = (double)(flops + 7.0L);
        }
    }
    return flops;
}
