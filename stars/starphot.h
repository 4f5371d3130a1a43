// starphot's fitting code: the Gauss-Jordan solver, the sub-pixel PSF shift,
// the group pixel mask, the linear model fit with its background polynomial,
// and the residual rms with one pass of sigma clipping.
//
// Included by starphot.cpp and by its tests only; every definition is inline,
// so that several test files may include it. Numerical arrays are 1-based
// (element 0 unused); PSF boxes are indexed [column][row], images and the
// mask [row][column] from 0.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

constexpr double pi = 3.141592653589793;

// Positions far outside any image are pinned here before they become pixel
// numbers, so that the integer arithmetic on them cannot overflow; a NaN
// lands on the low end. Inside the range the value is truncated toward 0.
constexpr int64_t farpos = (int64_t)1 << 40;

inline int64_t itrunc(long double v) {
    if (!(v > -(long double)farpos)) return -farpos;
    if (v > (long double)farpos) return farpos;
    return (int64_t)v;
}

// The reference pixel is pinned closer in: an offset from it to any pixel of
// an image (sides below 2^30) then still fits a signed 32-bit integer.
inline int32_t itrunc30(long double v) {
    const int64_t lim = (int64_t)1 << 30;
    int64_t t = itrunc(v);
    return (int32_t)(t < -lim ? -lim : t > lim ? lim : t);
}

// Prints a failure text (one line, or the usage lines) on standard output.
// When standard output cannot take it, the same text goes to standard error,
// so that the user still learns what failed. Returns the failure status, 1:
// `return fail(...)` in main, `exit(fail(...))` deeper down.
__attribute__((format(printf, 1, 2))) inline int fail(const char* fmt, ...) {
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    int len = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::vector<char> text((size_t)(len > 0 ? len : 0) + 1);
    vsnprintf(text.data(), text.size(), fmt, again);
    va_end(again);
    fputs(text.data(), stdout);
    if (fflush(stdout) != 0 || ferror(stdout)) fputs(text.data(), stderr);
    return 1;
}

// A singular normal matrix ends the run, after the lines of the groups
// before it.
[[noreturn]] inline void singular(const char* text) { exit(fail("%s\n", text)); }

// Solves a x = b for the m right-hand columns of b by Gauss-Jordan elimination
// with full pivoting, in place: a becomes its inverse, b the solutions.
// indxc, indxr and ipiv are the caller's bookkeeping vectors (n + 1 each).
inline void gaussj(double** a, int32_t n, double** b, int32_t m, int32_t* indxc, int32_t* indxr, int32_t* ipiv) {
    if (n < 1) return;
    for (int32_t j = 1; j <= n; j++) ipiv[j] = 0;
    // A stage in which no element qualifies (all remaining ones are NaN)
    // keeps the pivot of the stage before; before the first stage there is
    // none, so that case is refused like the one it leads to later.
    int32_t irow = 0, icol = 0;
    for (int32_t i = 1; i <= n; i++) {
        double big = 0.0;
        for (int32_t j = 1; j <= n; j++) {
            if (ipiv[j] == 1) continue;
            for (int32_t k = 1; k <= n; k++) {
                if (ipiv[k] == 0) {
                    if (fabs(a[j][k]) >= big) {
                        big = fabs(a[j][k]);
                        irow = j;
                        icol = k;
                    }
                } else if (ipiv[k] > 1) {
                    singular("Singular matrix 1");
                }
            }
        }
        if (icol == 0) singular("Singular matrix 1");
        ++ipiv[icol];
        if (irow != icol) {
            for (int32_t l = 1; l <= n; l++) {
                double t = a[irow][l];
                a[irow][l] = a[icol][l];
                a[icol][l] = t;
            }
            for (int32_t l = 1; l <= m; l++) {
                double t = b[irow][l];
                b[irow][l] = b[icol][l];
                b[icol][l] = t;
            }
        }
        indxr[i] = irow;
        indxc[i] = icol;
        if (a[icol][icol] == 0.0) singular("Singular matrix 2");
        // The reciprocal and the scaled row are stored as doubles, each
        // formed with the 64-bit mantissa and rounded once.
        const double pivinv = (double)(1.0L / a[icol][icol]);
        a[icol][icol] = 1.0;
        for (int32_t l = 1; l <= n; l++) a[icol][l] = (double)((long double)a[icol][l] * pivinv);
        for (int32_t l = 1; l <= m; l++) b[icol][l] = (double)((long double)b[icol][l] * pivinv);
        for (int32_t ll = 1; ll <= n; ll++) {
            if (ll == icol) continue;
            double dum = a[ll][icol];
            a[ll][icol] = 0.0;
            for (int32_t l = 1; l <= n; l++) a[ll][l] = (double)(a[ll][l] - (long double)a[icol][l] * dum);
            for (int32_t l = 1; l <= m; l++) b[ll][l] = (double)(b[ll][l] - (long double)b[icol][l] * dum);
        }
    }
    for (int32_t l = n; l >= 1; l--) {
        if (indxr[l] == indxc[l]) continue;
        for (int32_t k = 1; k <= n; k++) {
            double t = a[k][indxr[l]];
            a[k][indxr[l]] = a[k][indxc[l]];
            a[k][indxc[l]] = t;
        }
    }
}

// The cubic Lagrange weights of the samples at -1, 0, +1 and +2 for a shift
// s, and the edge sums that stand in for samples beyond the ends.
struct Weights {
    double wm, w0, w1, w2;
    double wm0, w12, w012;
};

inline Weights weights(double s) {
    const long double t = s;
    Weights w;
    w.wm = (double)(-t * (t - 1) * (t - 2) / 6);
    w.w0 = (double)((t + 1) * (t - 1) * (t - 2) / 2);
    w.w1 = (double)(-(t + 1) * t * (t - 2) / 2);
    w.w2 = (double)((t + 1) * t * (t - 1) / 6);
    w.wm0 = (double)((long double)w.wm + w.w0);
    w.w12 = (double)((long double)w.w1 + w.w2);
    w.w012 = (double)((long double)w.w0 + w.w1 + w.w2);
    return w;
}

// One interpolation pass along a sequence of m elements, read as p(j) and
// written as q(j) for j = 1..m. Each output is the cubic through four
// neighbours, a neighbour beyond an end counting as the end element.
template <class Get, class Put>
inline void shiftpass(Get p, Put q, int32_t m, const Weights& w) {
    auto P = [&](int32_t j) -> long double { return p(j); };
    if (m >= 3) {
        q(1, (double)(w.wm0 * P(1) + w.w1 * P(2) + w.w2 * P(3)));
        for (int32_t j = 2; j <= m - 2; j++)
            q(j, (double)(w.wm * P(j - 1) + w.w0 * P(j) + w.w1 * P(j + 1) + w.w2 * P(j + 2)));
        q(m - 1, (double)(w.wm * P(m - 2) + w.w0 * P(m - 1) + w.w12 * P(m)));
        q(m, (double)(w.wm * P(m - 1) + w.w012 * P(m)));
        return;
    }
    // Boxes shorter than 3: the same clamped cubic, every neighbour index
    // held inside 1..m.
    const double wt[4] = {w.wm, w.w0, w.w1, w.w2};
    for (int32_t j = 1; j <= m; j++) {
        long double s = 0;
        for (int32_t o = -1; o <= 2; o++) {
            int32_t k = j + o < 1 ? 1 : j + o > m ? m : j + o;
            s += wt[o + 1] * P(k);
        }
        q(j, (double)s);
    }
}

// Shifts the box src[1..nx][1..ny] by sx along the first index and sy along
// the second into dst; src is left holding the first pass (x only). The
// content moves toward lower indices: dst[j] takes the value at j + shift.
inline void mshift(double** src, double** dst, int32_t nx, int32_t ny, double sx, double sy) {
    if (nx < 1 || ny < 1) return;
    const Weights wx = weights(sx);
    for (int32_t i = 1; i <= ny; i++)
        shiftpass([&](int32_t j) { return src[j][i]; }, [&](int32_t j, double v) { dst[j][i] = v; }, nx, wx);
    for (int32_t j = 1; j <= nx; j++)
        for (int32_t i = 1; i <= ny; i++) src[j][i] = dst[j][i];
    const Weights wy = weights(sy);
    for (int32_t j = 1; j <= nx; j++) {
        const double* p = src[j];
        double* q = dst[j];
        shiftpass([&](int32_t i) { return p[i]; }, [&](int32_t i, double v) { q[i] = v; }, ny, wy);
    }
}

// Copies psf into work and shifts it there into dst by 1 - frac of (x, y).
inline void interpsf(double** dst, const double* const* psf, double** work, int32_t nx, int32_t ny, double x,
                     double y) {
    for (int32_t j = 1; j <= nx; j++)
        for (int32_t i = 1; i <= ny; i++) work[j][i] = psf[j][i];
    // The fraction is exact; 1 less it is formed with the 64-bit mantissa.
    mshift(work, dst, nx, ny, (double)(1.0L - (x - trunc(x))), (double)(1.0L - (y - trunc(y))));
}

// Shifts the normalised PSF to every star of a group, star 1 first.
inline void initpsf(double*** stars, const double* const* psf, double** work, int32_t nx, int32_t ny, const double* sx,
                    const double* sy, int32_t n) {
    for (int32_t k = 1; k <= n; k++) interpsf(stars[k], psf, work, nx, ny, sx[k], sy[k]);
}

// Marks the union of the discs of radius rfit around the group's stars on the
// mask, inside the group's box clipped to the image, and lists the marked
// pixels column by column as offsets from the reference pixel (x0, y0), the
// middle of the group's extent. The caller's arrays must hold every disc.
inline void setmask(uint8_t** mask, int32_t xsize, int32_t ysize, const double* sx, const double* sy, int32_t n,
                    int32_t* dx, int32_t* dy, int32_t& count, int32_t& x0, int32_t& y0, double rfit) {
    double xmin = 1e30, ymin = 1e30, xmax = -1e30, ymax = -1e30;
    for (int32_t k = 1; k <= n; k++) {
        if (sx[k] > xmax) xmax = sx[k];
        if (sy[k] > ymax) ymax = sy[k];
        if (sx[k] < xmin) xmin = sx[k];
        if (sy[k] < ymin) ymin = sy[k];
    }
    x0 = itrunc30(0.5L * ((long double)xmin + xmax));
    y0 = itrunc30(0.5L * ((long double)ymin + ymax));

    int64_t xlo = itrunc((long double)xmin - rfit - 2.5L), xhi = itrunc((long double)xmax + rfit + 2.5L);
    int64_t ylo = itrunc((long double)ymin - rfit - 2.5L), yhi = itrunc((long double)ymax + rfit + 2.5L);
    if (xhi >= xsize) xhi = xsize - 1;
    if (xlo < 0) xlo = 0;
    if (yhi >= ysize) yhi = ysize - 1;
    if (ylo < 0) ylo = 0;
    for (int64_t r = ylo; r <= yhi; r++)
        for (int64_t c = xlo; c <= xhi; c++) mask[r][c] = 0;

    // Each disc is drawn as circles of radius 0, 0.5, 1, ...; the angle, a
    // double, is accumulated step by step and the circle closes with a small
    // overlap. The limit is only compared, so it keeps the 64-bit mantissa.
    const long double lastangle = 0.01 * (long double)pi + 2.0L * pi;
    for (int32_t k = 1; k <= n; k++) {
        for (double rho = 0.0; rho <= rfit; rho += 0.5) {
            const double delta = (double)(0.25L / ((long double)rho + 0.5L));
            for (double ang = 0.0; ang <= lastangle; ang = (double)((long double)ang + delta)) {
                int64_t c = itrunc((long double)sx[k] + (long double)rho * cos(ang) + 0.5L);
                int64_t r = itrunc((long double)sy[k] + (long double)rho * sin(ang) + 0.5L);
                if (c >= 0 && c < xsize && r >= 0 && r < ysize) mask[r][c] = 1;
            }
        }
    }

    count = 0;
    for (int64_t c = xlo; c <= xhi; c++)
        for (int64_t r = ylo; r <= yhi; r++)
            if (mask[r][c] == 1) {
                ++count;
                dx[count] = (int32_t)(c - x0);
                dy[count] = (int32_t)(r - y0);
            }
}

// The background monomials in coefficient order: powers of x (column offset)
// and y (row offset) of each term.
constexpr int8_t termpow[22][2] = {{0, 0},  // index 0, unused
                                   {0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 2}, {2, 0}, {1, 2},
                                   {2, 1}, {0, 3}, {3, 0}, {2, 2}, {1, 3}, {3, 1}, {0, 4},
                                   {4, 0}, {2, 3}, {3, 2}, {1, 4}, {4, 1}, {0, 5}, {5, 0}};

// Term t of the table at (x, y), with the 64-bit mantissa; for the
// whole-number offsets of a pixel list it is exact.
inline long double term(int32_t t, long double x, long double y) {
    long double v = 1.0L;
    for (int p = 0; p < termpow[t][0]; p++) v *= x;
    for (int p = 0; p < termpow[t][1]; p++) v *= y;
    return v;
}

// The value of a star's shifted PSF at field pixel (X, Y); 0 beyond its box.
inline double psfat(const double* const* spsf, int32_t pw, int32_t ph, int32_t X, int32_t Y, double xk, double yk) {
    int64_t u = pw / 2 + (int64_t)X - itrunc(xk);
    int64_t v = ph / 2 + (int64_t)Y - itrunc(yk);
    if (u < 1 || u > pw || v < 1 || v > ph) return 0.0;
    return spsf[u][v];
}

// The number of background coefficients for each polynomial degree 0 to 5.
constexpr int32_t nctable[6] = {1, 3, 6, 10, 15, 21};

// The background polynomial at offset (x, y): the terms up to the degree's
// count, each times its coefficient, summed with the 64-bit mantissa.
inline long double ccfunc(double x, double y, const double* coef, int32_t degree) {
    if (degree < 0) return 0;
    const int32_t nc = degree > 5 ? 21 : nctable[degree];
    long double s = 0;
    for (int32_t t = 1; t <= nc; t++) s += coef[t] * term(t, x, y);
    return s;
}

// Fits the background terms and the star amplitudes by linear least squares
// over the listed pixels; the amplitudes follow the background in reverse
// star order (star 1 is the last coefficient), and a negative amplitude is
// set to 0 afterwards without solving again.
inline void makefit(const float* const* img, const double* const* const* stars, int32_t pw, int32_t ph,
                    const double* sx, const double* sy, int32_t n, const int32_t* dx, const int32_t* dy, int32_t count,
                    int32_t x0, int32_t y0, int32_t polydeg, const int32_t* nctab, double** design, double** designt,
                    double** nmat, double** rhs, double* values, double* coef, int32_t* indxc, int32_t* indxr,
                    int32_t* ipiv) {
    const int32_t nc = nctab[polydeg];
    const int32_t m = nc + n;
    for (int32_t i = 1; i <= count; i++) {
        const int32_t X = x0 + dx[i], Y = y0 + dy[i];
        for (int32_t k = 1; k <= n; k++) {
            const int32_t col = nc + n + 1 - k;
            design[i][col] = designt[col][i] = psfat(stars[k], pw, ph, X, Y, sx[k], sy[k]);
        }
        for (int32_t t = 1; t <= nc; t++) design[i][t] = designt[t][i] = (double)term(t, dx[i], dy[i]);
        values[i] = img[Y][X];
    }
    for (int32_t j = 1; j <= m; j++) {
        const double* tj = designt[j];
        for (int32_t k = 1; k <= m; k++) {
            long double s = 0;
            for (int32_t i = 1; i <= count; i++) s += (long double)design[i][k] * tj[i];
            nmat[j][k] = (double)s;
        }
        long double s = 0;
        for (int32_t i = 1; i <= count; i++) s += (long double)tj[i] * values[i];
        rhs[j][1] = (double)s;
    }
    gaussj(nmat, m, rhs, 1, indxc, indxr, ipiv);
    for (int32_t j = 1; j <= m; j++) coef[j] = rhs[j][1];
    for (int32_t j = m; j > nc; j--)
        if (coef[j] < 0.0) coef[j] = 0.0;
}

// Each star's amplitude times the sum of its shifted PSF box.
inline void getint(const double* const* const* stars, int32_t pw, int32_t ph, double* flux, int32_t n, int32_t polydeg,
                   const int32_t* nctab, const double* coef) {
    const int32_t nc = nctab[polydeg];
    for (int32_t k = 1; k <= n; k++) {
        long double s = 0;
        for (int32_t u = 1; u <= pw; u++)
            for (int32_t v = 1; v <= ph; v++) s += stars[k][u][v];
        flux[k] = (double)(coef[nc + n + 1 - k] * s);
    }
}

// Sorts keys[l..r] ascending and carries a[] and b[] along, without recursion.
// Of the two parts of a partition the larger one is left pending and the
// smaller one is sorted next, so that no more than log2(r - l + 1) ranges are
// ever pending and the 40-entry stacks cannot overflow; the parts are
// disjoint, so the order in which they are sorted does not change the result.
inline void qqsort(int32_t* a, int32_t* b, double* keys, int32_t l, int32_t r) {
    int32_t lstack[41], rstack[41];
    int32_t sp = 0;
    if (l >= r) return;
    ++sp;
    lstack[sp] = l;
    rstack[sp] = r;
    while (sp > 0) {
        int32_t L = lstack[sp], R = rstack[sp];
        --sp;
        while (L < R) {
            int32_t i = L, j = R;
            const double x = keys[L + (R - L) / 2];
            do {
                while (keys[i] < x) ++i;
                while (x < keys[j]) --j;
                if (i <= j) {
                    double tk = keys[i];
                    keys[i] = keys[j];
                    keys[j] = tk;
                    int32_t t = a[i];
                    a[i] = a[j];
                    a[j] = t;
                    t = b[i];
                    b[i] = b[j];
                    b[j] = t;
                    ++i;
                    --j;
                }
            } while (i <= j);
            // Parts [L, j] and [i, R]: push the larger, go on with the smaller.
            if (j - L < R - i) {
                if (i < R) {
                    ++sp;
                    lstack[sp] = i;
                    rstack[sp] = R;
                }
                R = j;
            } else {
                if (L < j) {
                    ++sp;
                    lstack[sp] = L;
                    rstack[sp] = j;
                }
                L = i;
            }
        }
    }
}

// Model minus pixel at list entry i: the stars' shifted PSFs times their
// amplitudes, star 1 first, plus the background polynomial.
inline long double residual(const float* const* img, const double* const* const* stars, int32_t pw, int32_t ph,
                            const double* sx, const double* sy, int32_t n, int32_t nc, int32_t polydeg, int32_t X,
                            int32_t Y, int32_t dxi, int32_t dyi, const double* coef) {
    long double model = 0;
    for (int32_t k = 1; k <= n; k++)
        model += (long double)psfat(stars[k], pw, ph, X, Y, sx[k], sy[k]) * coef[nc + n + 1 - k];
    model += ccfunc(dxi, dyi, coef, polydeg);
    return model - img[Y][X];
}

// The rms of the residuals of the current fit over the listed pixels. With
// clip 1 it also clips once: the list is sorted by each residual's distance
// from the mean residual and cut after the first distance not below
// sigmafac standard deviations; the rms is then that of the pixels kept, and
// their number is written back into count.
inline double getssum(const float* const* img, const double* const* const* stars, int32_t pw, int32_t ph,
                      const double* sx, const double* sy, int32_t n, int32_t* dx, int32_t* dy, int32_t& count,
                      int32_t polydeg, const int32_t* nctab, int32_t x0, int32_t y0, const double* coef, int32_t clip,
                      double sigmafac, double* values) {
    const int32_t c = count;
    if (c < 1) return 0.0;  // an empty list is never fitted, so never measured
    const int32_t nc = nctab[polydeg];
    auto res = [&](int32_t i) {
        return residual(img, stars, pw, ph, sx, sy, n, nc, polydeg, x0 + dx[i], y0 + dy[i], dx[i], dy[i], coef);
    };
    double sum = 0.0, sumsq = 0.0;
    for (int32_t i = 1; i <= c; i++) {
        long double r = res(i);
        sum = (double)(sum + r);
        sumsq = (double)(sumsq + r * r);
    }
    // The quotients are formed with the 64-bit mantissa and rounded once,
    // where they become a double: the argument of sqrt, the mean.
    if (clip != 1) return sqrt((double)(sumsq / (long double)c));

    const double mean = (double)(sum / (long double)c);
    double sumsq2 = 0.0;
    for (int32_t i = 1; i <= c; i++) {
        long double dev = res(i) - mean;
        values[i] = (double)fabsl(dev);
        sumsq2 = (double)(sumsq2 + dev * dev);
    }
    const double sigma = sqrt((double)(sumsq2 / (long double)(c - 1)));
    const double threshold = (double)((long double)sigmafac * sigma);
    qqsort(dx, dy, values, 1, c);
    int32_t j = 1;
    while (j < c && threshold > values[j]) ++j;
    double sumsq3 = 0.0;
    for (int32_t i = 1; i <= j; i++) {
        long double r = res(i);
        sumsq3 = (double)(sumsq3 + r * r);
    }
    count = j;
    return sqrt((double)(sumsq3 / (long double)j));
}

// 1 when a star of the group other than k lies closer to (tx, ty) than
// eps (compared as squares), else 0.
inline int chkcoord(const double* sx, const double* sy, int32_t n, double tx, double ty, int32_t k, double eps) {
    const long double lim = (long double)eps * eps;
    for (int32_t m = 1; m <= n; m++) {
        if (m == k) continue;
        const long double ddx = (long double)sx[m] - tx, ddy = (long double)sy[m] - ty;
        if (ddx * ddx + ddy * ddy < lim) return 1;
    }
    return 0;
}

// The images, the working storage (taken once for the run) and the state of
// the running group: what a group's fit and its position search work on.
struct Photwork {
    float** img;  // field image, [row][column]
    int32_t xsize, ysize;
    uint8_t** mask;   // disc marks, [row][column]
    double** psf;     // normalised PSF, [column][row], 1..pw by 1..ph
    double** work;    // scratch box of the shift
    double*** stars;  // star k's shifted PSF, k = 1..n
    int32_t pw, ph;
    int32_t* dx;  // pixel list: column and row offsets, 1..count
    int32_t* dy;
    int32_t* indxc;  // the solver's bookkeeping
    int32_t* indxr;
    int32_t* ipiv;
    double** nmat;
    double** rhs;
    double** design;
    double** designt;
    double* coef;
    double* values;
    double* sx;  // the group's star positions, 1..n
    double* sy;
    int32_t n;       // stars in the group
    int32_t count;   // listed pixels
    int32_t x0, y0;  // reference pixel
};

// The arguments that steer a group's fit and its position search.
struct Photparams {
    int32_t polydeg;
    double xystep, xyfac, xyeps;
    int32_t half;  // gridsi / 2: trials from -half to +half spacings each way
    double rfit, sigmafac, coordeps;
};

// makefit over the group's pixel list.
inline void groupfit(Photwork& w, const Photparams& p) {
    makefit(w.img, w.stars, w.pw, w.ph, w.sx, w.sy, w.n, w.dx, w.dy, w.count, w.x0, w.y0, p.polydeg, nctable, w.design,
            w.designt, w.nmat, w.rhs, w.values, w.coef, w.indxc, w.indxr, w.ipiv);
}

// getssum of the group's last fit; with clip 1 it shortens the list.
inline double grouprms(Photwork& w, const Photparams& p, int32_t clip) {
    return getssum(w.img, w.stars, w.pw, w.ph, w.sx, w.sy, w.n, w.dx, w.dy, w.count, p.polydeg, nctable, w.x0, w.y0,
                   w.coef, clip, p.sigmafac, w.values);
}

// The start of a group's fit: its pixel list, every star's PSF, the fit and
// one clipping. Returns the clipped rms, the best so far.
inline double startgroup(Photwork& w, const Photparams& p) {
    setmask(w.mask, w.xsize, w.ysize, w.sx, w.sy, w.n, w.dx, w.dy, w.count, w.x0, w.y0, p.rfit);
    initpsf(w.stars, w.psf, w.work, w.pw, w.ph, w.sx, w.sy, w.n);
    groupfit(w, p);
    return grouprms(w, p, 1);
}

// The step of the next pass, formed with the 64-bit mantissa and stored as a
// double: the product rounded once.
inline double nextstep(double step, double fac) { return (double)((long double)step * fac); }

// A search whose step has not fallen to its limit after this many passes
// never ends in practice (the step is stuck at a fixed point or grows).
constexpr long maxpasses = 1000000;

// True when the step, multiplied by fac after every pass as the search does,
// falls to eps.
inline bool searchends(double step, double fac, double eps) {
    // With a positive eps every factor below 1 brings a finite step down to
    // it in the end, however many passes that takes.
    if (eps > 0 && fac < 1 && std::isfinite(step)) return true;
    // With eps 0 or below the step must vanish itself: it does so within a few
    // thousand passes, or sticks at the smallest double and never does.
    for (long pass = 0; pass < maxpasses; pass++) {
        step = nextstep(step, fac);
        if (!(step > eps)) return true;
    }
    return false;
}

// One pass of the position search with trial spacing step / half. Each star
// in turn tries the grid of positions around where it stands against the
// lowest rms so far (the stars before it have already moved) and settles on
// the best; trials closer than coordeps to another star are skipped. The pass
// ends with a new pixel list, a fit and a clipping, whose rms it returns.
inline double searchpass(Photwork& w, const Photparams& p, double step, double best) {
    const double d = (double)((long double)step / p.half);
    for (int32_t k = 1; k <= w.n; k++) {
        const double xk = w.sx[k], yk = w.sy[k];
        double bx = xk, by = yk;
        for (int32_t i = -p.half; i <= p.half; i++)
            for (int32_t j = -p.half; j <= p.half; j++) {
                const double tx = (double)(xk + (long double)i * d);
                const double ty = (double)(yk + (long double)j * d);
                if (chkcoord(w.sx, w.sy, w.n, tx, ty, k, p.coordeps)) continue;
                w.sx[k] = tx;
                w.sy[k] = ty;
                interpsf(w.stars[k], w.psf, w.work, w.pw, w.ph, tx, ty);
                groupfit(w, p);
                const double r = grouprms(w, p, 0);
                if (r < best) {
                    best = r;
                    bx = tx;
                    by = ty;
                }
            }
        w.sx[k] = bx;
        w.sy[k] = by;
        interpsf(w.stars[k], w.psf, w.work, w.pw, w.ph, bx, by);
    }
    setmask(w.mask, w.xsize, w.ysize, w.sx, w.sy, w.n, w.dx, w.dy, w.count, w.x0, w.y0, p.rfit);
    groupfit(w, p);
    return grouprms(w, p, 1);
}

// The position search (Gauss-Seidel, one star at a time): passes from the
// step xystep, multiplied by xyfac after each, while the step exceeds xyeps;
// the first pass always runs. best is the clipped rms of the group's start
// and becomes that of the last pass. Returns the number of passes.
inline long searchgroup(Photwork& w, const Photparams& p, double& best) {
    long passes = 0;
    double step = p.xystep;
    do {
        best = searchpass(w, p, step, best);
        ++passes;
        step = nextstep(step, p.xyfac);
    } while (step > p.xyeps);
    return passes;
}
