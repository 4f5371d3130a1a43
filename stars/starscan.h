// starscan's tables and fitting functions: the disc lists of every sub-pixel
// position, the unit-sum Moffat box and its sampled values, and the
// straight-line fit of pixel values against star values. Included by
// starscan.cpp and by its test only; every definition is inline.
#pragma once

#include <cmath>
#include <cstdint>

constexpr double pi = 3.141592653589793;

// Room of every disc list (entries 1 to listroom); set before setmask runs,
// which refuses to write past it.
inline int32_t listroom = 0;

// Disc pixels rule: marks the pixels that the circles of radius 0, 0.5, 1.0,
// ... up to r around (x, y) pass through. The angle, a double, is accumulated
// by adding the step, and each circle runs a little past 2 pi, so the marks
// are exactly those of the accumulated sums; the limit is only compared, so
// it keeps the 64-bit mantissa. The mask must leave room for the disc.
inline void markdisc(int16_t** mask, double x, double y, double r) {
    if (!(r >= 0)) return;
    const long double limit = 0.01 * (long double)pi + 2.0L * pi;
    for (double rho = 0; rho <= r; rho += 0.5) {
        const double delta = (double)(0.25L / ((long double)rho + 0.5L));
        for (double theta = 0; theta <= limit; theta = (double)((long double)theta + delta)) {
            // The sums keep the 64-bit mantissa until they are truncated.
            int32_t col = (int32_t)((long double)x + (long double)rho * cos(theta) + 0.5L);
            int32_t row = (int32_t)((long double)y + (long double)rho * sin(theta) + 0.5L);
            mask[row][col] = 1;
        }
    }
}

// Fills the disc list (dx, dy) and the count of every sub-position from 1 to
// nsteps^2: the pixels of the disc of radius rfit around the sub-position's
// centre, as offsets from the mask's reference cell, column by column and
// within a column row by row. Returns false, with the lists unfinished, when
// a disc has more pixels than a list holds (listroom).
inline bool setmask(int16_t** mask, int32_t mx, int32_t my, int32_t** dxl, int32_t** dyl, int32_t* counts, double rfit,
                    int32_t nsteps) {
    int32_t hx = mx / 2, hy = my / 2;
    if (nsteps <= 0) return true;
    for (int32_t i = 0; i < nsteps; i++) {
        for (int32_t k = 0; k < nsteps; k++) {
            int64_t idx = (int64_t)i * nsteps + k + 1;
            for (int32_t r = 0; r < my; r++)
                for (int32_t c = 0; c < mx; c++) mask[r][c] = 0;
            double x = (double)(hx + (long double)i / nsteps);
            double y = (double)(hy + (long double)k / nsteps);
            markdisc(mask, x, y, rfit);
            int32_t n = 0;
            for (int32_t c = 0; c < mx; c++) {
                for (int32_t r = 0; r < my; r++) {
                    if (mask[r][c] == 0) continue;
                    if (n >= listroom) return false;
                    n++;
                    dxl[idx][n] = c - hx;
                    dyl[idx][n] = r - hy;
                }
            }
            counts[idx] = n;
        }
    }
    return true;
}

// Fills psf[1..nx][1..ny] ([column][row]) with the Moffat profile centred at
// ((nx + 1)/2 - x0, (ny + 1)/2 - y0), scaled so that the box sums to 1.
inline void setmoff(double** psf, int32_t nx, int32_t ny, double x0, double y0, double fwhm, double beta) {
    double g = exp((double)((long double)log(2.0) / beta));
    double a = (double)((((long double)g - 1) * 4) / ((long double)fwhm * fwhm));
    double cx = (double)((nx + 1) * 0.5L - x0);
    double cy = (double)((ny + 1) * 0.5L - y0);
    // Every value below is held as a double, formed with the 64-bit mantissa
    // and rounded once.
    double sum = 0;
    for (int32_t i = 1; i <= nx; i++) {
        double dx = (double)(i - (long double)cx);
        double t = (double)(1 + ((long double)a * dx) * dx);
        for (int32_t j = 1; j <= ny; j++) {
            double dy = (double)(j - (long double)cy);
            double u = (double)(((long double)a * dy) * dy + t);
            double m = exp((double)(-(long double)beta * log(u)));
            psf[i][j] = m;
            sum = (double)((long double)sum + m);
        }
    }
    double s = (double)(1.0L / sum);
    for (int32_t i = 1; i <= nx; i++)
        for (int32_t j = 1; j <= ny; j++) psf[i][j] = (double)((long double)psf[i][j] * s);
}

// setmoff for a star at the fraction of (x, y) past the base cell.
inline void interpsf(double** psf, int32_t nx, int32_t ny, double x, double y, double fwhm, double beta) {
    double fx = x - std::trunc(x);
    double fy = y - std::trunc(y);
    setmoff(psf, nx, ny, (double)(1.0L - fx), (double)(1.0L - fy), fwhm, beta);
}

// Fills the PSF value list of every sub-position: the share of a unit-flux
// star at the sub-position's offset that falls on each pixel of its disc.
inline void initpsf(double** vals, double** psf, int32_t nx, int32_t ny, int32_t nsteps, double fwhm, double beta,
                    const int32_t* const* dxl, const int32_t* const* dyl, const int32_t* counts) {
    int32_t hx = nx / 2, hy = ny / 2;
    if (nsteps <= 0) return;
    for (int32_t i = 0; i < nsteps; i++) {
        for (int32_t k = 0; k < nsteps; k++) {
            int64_t idx = (int64_t)i * nsteps + k + 1;
            interpsf(psf, nx, ny, (double)((long double)i / nsteps), (double)((long double)k / nsteps), fwhm, beta);
            const int32_t* dx = dxl[idx];
            const int32_t* dy = dyl[idx];
            for (int32_t l = 1; l <= counts[idx]; l++) vals[idx][l] = psf[hx + dx[l]][hy + dy[l]];
        }
    }
}

// samples[1..n] = the image pixels at the disc offsets from column x0, row y0.
inline void getimage(const float* const* image, double* samples, const int32_t* dx, const int32_t* dy, int32_t n,
                     int32_t x0, int32_t y0) {
    for (int32_t l = 1; l <= n; l++) samples[l] = image[y0 + dy[l]][x0 + dx[l]];
}

// The least-squares line y = a + b x through x[1..n], y[1..n]: fit[0] = a,
// fit[1] = b. With n = 0 or constant x the quotient is not a number.
inline void leastsquares(const double* x, const double* y, int32_t n, double* fit) {
    // The sums are intermediate results and keep the 64-bit mantissa.
    long double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int32_t l = 1; l <= n; l++) {
        sx += x[l];
        sy += y[l];
        sxx += (long double)x[l] * x[l];
        sxy += (long double)x[l] * y[l];
    }
    long double w = 1.0L / n;
    double b = (double)((sxy - (sx * sy) * w) / (sxx - (sx * sx) * w));
    double a = (double)(sy * w - (sx * w) * b);
    fit[0] = a;
    fit[1] = b;
}

// The rms of the residuals y[l] - (a + b x[l]) over l = 1..n.
inline double getssum(const double* x, const double* y, int32_t n, const double* fit) {
    const double a = fit[0], b = fit[1];
    long double s = 0;
    for (int32_t l = 1; l <= n; l++) {
        long double d = (long double)b * x[l] + a - y[l];
        s += d * d;
    }
    return sqrt((double)(s / n));
}
