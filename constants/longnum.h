// Long-number arithmetic of bigcalc: base-10000 numbers in signed 16-bit
// limbs, FFT multiplication, conversion to and from doubles through decimal
// text, and the reciprocal and root iterations built on them.
//
// A long number is an int16_t array of top + 2 words described by a longdims
// record: limbs lo = top - nint - nfrac + 1 up to top (least significant at
// lo), the nint top limbs the integer part, the nfrac limbs below them the
// fraction; element top + 1 is the sign word, +1 or -1. Every operation works
// in place on caller-owned arrays, allocates nothing and lets the result be
// the same array as an operand.
//
// Included by constants/bigcalc.cpp and by its unit tests only.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// bigcalc's failure report, used by its long-number operations as well.
namespace {

// Prints a failure text (one line, or the usage lines) on standard output.
// When standard output cannot take it, the same text goes to standard error,
// so that the user still learns what failed. Returns the failure status, 1:
// `return fail(...)` in main, `exit(fail(...))` deeper down.
__attribute__((format(printf, 1, 2))) int fail(const char* fmt, ...) {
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

}  // namespace

// The four integers that describe every long number of one computation.
struct longdims {
    int32_t top, nint, nfrac, nprint;
};

constexpr double bas = 10000.0;           // the limb base
constexpr double basi = 0.0001;           // its reciprocal as the nearest double; every carry multiplies by it
constexpr double pi = 3.141592653589793;  // for the transform angles only

// 1 packs whole limbs into 2N complex points; 2 splits every limb into two
// base-100 digits (4N points, twice the work buffer, far smaller rounding
// error). bigcalc keeps it at 1; it is a variable so that tests can reach
// the split variant.
inline int32_t mulversion = 1;

// The largest top N for which lmul (mulversion 1) is exact. A product is
// exact while every real part of the backward transform lies within 0.5 of
// its integer; nothing in lmul can notice when one does not, so bigcalc
// refuses powers whose N exceeds this.
//
// Largest distance of a real part from the nearest integer before the carry
// pass (x86-64, g++ -O2), over full random operands (every limb uniform in
// 0..9999; 64 pairs for N <= 2^16, fewer above, at least 2), their squares,
// and the square of the number with every limb 9999 (the largest real parts):
//
//          N    random    square   all 9999
//       2^10  0.000009  0.000011  0.000029
//       2^12  0.000046  0.000046  0.000137
//       2^14  0.000191  0.000184  0.000732
//       2^16  0.000977  0.001038  0.002930
//       2^17  0.001953  0.001709  0.004395
//       2^18  0.004395  0.004395  0.012695
//       2^19  0.007812  0.007812  0.024414
//       2^20  0.016602  0.017578  0.058594
//       2^21  0.039062  0.039062  0.109375
//       2^22  0.085938  0.070312  0.250000   <- lmaxtop
//       2^23  0.156250  0.156250  0.390625
//       2^24  0.312500  0.375000  0.500000
//       2^25  0.500000  0.500000  0.500000
//       2^26  0.500000  0.500000  1.000000
//
// The error roughly doubles with N; 0.5 is where the distance saturates, so
// the larger N only say "wrong" (at 2^26 the largest real parts pass 2^52,
// where a double holds no fraction at all, hence the 1.0). At 2^22 every
// product is still exact, the worst case (the all-9999 square) half of the
// half-unit that would break a limb and random operands below a fifth of it;
// above it the margin goes: 0.39 at 2^23 and a broken limb at 2^24. So the
// largest power of bigcalc is 24 (N = 2^22).
// Measured by the disabled test LongMeasure.TransformErrorTable; the test
// LongMeasure.ExactAtTheLargestLength checks products at N = lmaxtop.
constexpr int32_t lmaxtop = 1 << 22;

// Start value of the reciprocal (root = 1), the reciprocal square root
// (root = 2) and the reciprocal fourth root (root = 4) of m * 10^e, as a
// double mantissa and a whole decimal exponent. The exponent is made whole by
// dividing the mantissa by sqrt(10) or by 10^(1/4) as often as needed.
inline void lstartval(double m, double e, int32_t root, double& m0, double& e0) {
    // m0 is held as a double: the reciprocal (of the root) and each division
    // by sqrt(10) or 10^(1/4) are formed in the 64-bit mantissa and rounded
    // to a double once, where m0 is stored.
    constexpr double sqrt10 = 3.1622776601683795;
    constexpr double root4of10 = 1.7782794100389228;
    if (root == 1) {
        m0 = (double)(1.0L / (long double)m);
        e0 = -e;
    } else if (root == 2) {
        m0 = (double)(1.0L / sqrtl((long double)m));
        e0 = -0.5 * e;
        double ae = fabs(e0);
        if (ae - floor(ae) > 0.001) {
            m0 = (double)((long double)m0 / (long double)sqrt10);
            e0 = e0 + 0.5;
        }
    } else {
        m0 = (double)(1.0L / sqrtl(sqrtl((long double)m)));
        e0 = -0.25 * e;
        for (;;) {
            double ae = fabs(e0);
            if (ae - floor(ae) <= 0.001) break;
            e0 = e0 + 0.25;
            m0 = (double)((long double)m0 / (long double)root4of10);
        }
    }
}

// A zero operand has no reciprocal or root: its start value would be
// infinite and the iteration could never begin.
inline void lrequirenonzero(const int16_t* a, const longdims& d) {
    int32_t lo = d.top - d.nint - d.nfrac + 1;
    for (int32_t i = lo; i <= d.top; i++)
        if (a[i] != 0) return;
    exit(fail("Zero operand: no reciprocal or root.\n"));
}

// ---------------------------------------------------------------------------
// Elementary operations

inline void lzero(int16_t* l, const longdims& d) {
    int32_t lo = d.top - d.nint - d.nfrac + 1;
    for (int32_t i = lo; i <= d.top; i++) l[i] = 0;
    l[d.top + 1] = 1;
}

// Sets l to v placed at the units limb plus pos; |v| is stored as it is (the
// caller keeps it below 10000 and the limb inside the number).
inline void linttol(int16_t* l, int32_t v, int32_t pos, const longdims& d) {
    int32_t lo = d.top - d.nint - d.nfrac + 1;
    int32_t u = d.top - d.nint + 1;
    for (int32_t i = lo; i <= d.top; i++) l[i] = 0;
    int32_t at = u + pos;
    if (at >= lo && at <= d.top) l[at] = (int16_t)(v < 0 ? -(int64_t)v : v);
    l[d.top + 1] = (int16_t)(v < 0 ? -1 : 1);
}

inline void lass(int16_t* c, const int16_t* a, const longdims& d) {
    int32_t lo = d.top - d.nint - d.nfrac + 1;
    for (int32_t i = lo; i <= d.top + 1; i++) c[i] = a[i];
}

// +1 when |a| >= |b|, -1 otherwise; the sign words are not looked at.
inline int32_t labscomp(const int16_t* a, const int16_t* b, const longdims& d) {
    int32_t lo = d.top - d.nint - d.nfrac + 1;
    for (int32_t i = d.top; i >= lo; i--) {
        if (a[i] > b[i]) return 1;
        if (a[i] < b[i]) return -1;
    }
    return 1;
}

// Limbs of c = |a| + |b|; the carry out of the top limb is lost and the sign
// word of c is left alone.
inline void add(int16_t* c, const int16_t* a, const int16_t* b, const longdims& d) {
    int32_t lo = d.top - d.nint - d.nfrac + 1;
    int32_t carry = 0;
    for (int32_t i = lo; i <= d.top; i++) {
        int32_t t = (int32_t)a[i] + (int32_t)b[i] + carry;
        if (t > 9999) {
            c[i] = (int16_t)(t - 10000);
            carry = 1;
        } else {
            c[i] = (int16_t)t;
            carry = 0;
        }
    }
}

// Limbs of c = |a| - |b| for |a| >= |b|; otherwise the final borrow is lost
// and c holds the complement. The sign word of c is left alone.
inline void sub(int16_t* c, const int16_t* a, const int16_t* b, const longdims& d) {
    int32_t lo = d.top - d.nint - d.nfrac + 1;
    int32_t borrow = 0;
    for (int32_t i = lo; i <= d.top; i++) {
        int32_t t = (int32_t)a[i] - (int32_t)b[i] - borrow;
        if (t < 0) {
            c[i] = (int16_t)(t + 10000);
            borrow = 1;
        } else {
            c[i] = (int16_t)t;
            borrow = 0;
        }
    }
}

// Signed sum of a and sb * b: both signs and the magnitude order are taken
// before c is written, so c may be a or b. Equal magnitudes take the
// |a| >= |b| row, which is why a zero can come out with the sign -1.
inline void laddsigned(int16_t* c, const int16_t* a, const int16_t* b, int32_t sb, const longdims& d) {
    int32_t sa = a[d.top + 1] < 0 ? -1 : 1;
    sb = (b[d.top + 1] < 0 ? -1 : 1) * sb;
    int32_t cmp = labscomp(a, b, d);
    int16_t sign;
    if (sa == sb) {
        add(c, a, b, d);
        sign = (int16_t)sa;
    } else if (cmp > 0) {
        sub(c, a, b, d);
        sign = (int16_t)sa;
    } else {
        sub(c, b, a, d);
        sign = (int16_t)sb;
    }
    c[d.top + 1] = sign;
}

inline void ladd(int16_t* c, const int16_t* a, const int16_t* b, const longdims& d) { laddsigned(c, a, b, 1, d); }

inline void lsub(int16_t* c, const int16_t* a, const int16_t* b, const longdims& d) { laddsigned(c, a, b, -1, d); }

// c = a * m * 10000^k (k <= 0), the magnitude truncated below the lowest
// limb. No caller shifts up: a positive k is taken as 0, so that no limb is
// written outside the number. The running value is a long double: a limb
// times a 32-bit multiplier plus the carry is a whole number below 2^46,
// exact in the 64-bit mantissa.
inline void lcmul(int16_t* c, int32_t m, const int16_t* a, const longdims& d, int32_t k) {
    int32_t lo = d.top - d.nint - d.nfrac + 1;
    int16_t sign = a[d.top + 1];  // read first: with k = 0 the final carry lands on it
    if (m < 0) sign = (int16_t)-sign;
    int32_t kk = k > 0 ? 0 : k;
    long double mm = (long double)(m < 0 ? -(int64_t)m : (int64_t)m);
    int64_t carry = 0;
    for (int32_t i = lo; i <= d.top; i++) {
        long double t = (long double)carry + (long double)a[i] * mm;
        int64_t q = (int64_t)((t + 0.5L) * (long double)basi);
        if (i + kk >= lo) c[i + kk] = (int16_t)(int64_t)(t + 0.5L - (long double)q * (long double)bas);
        carry = q;
    }
    int32_t at = d.top + 1 + kk;
    if (at >= lo && at <= d.top + 1) c[at] = (int16_t)carry;
    for (int32_t i = d.top + kk + 2; i <= d.top; i++)
        if (i >= lo) c[i] = 0;
    c[d.top + 1] = sign;
}

// The same with a real multiplier (a positive k taken as 0 as well): every
// partial value is rounded to the nearest whole number (halves up) and the
// carry is kept as a whole double.
inline void lcmul2(int16_t* c, double m, const int16_t* a, const longdims& d, int32_t k) {
    int32_t lo = d.top - d.nint - d.nfrac + 1;
    int16_t sign = a[d.top + 1];
    if (m < 0) sign = (int16_t)-sign;
    int32_t kk = k > 0 ? 0 : k;
    double mm = fabs(m);
    double carry = 0.0;
    for (int32_t i = lo; i <= d.top; i++) {
        long double t = (long double)carry + (long double)a[i] * (long double)mm;
        // s and q are held as doubles; the product is rounded to one before
        // the floor, and the limb is formed in the 64-bit mantissa.
        double s = (double)(t + 0.5L);
        double q = floor((double)((long double)s * (long double)basi));
        if (i + kk >= lo) c[i + kk] = (int16_t)(int64_t)((long double)s - (long double)q * (long double)bas);
        carry = q;
    }
    int32_t at = d.top + 1 + kk;
    if (at >= lo && at <= d.top + 1) c[at] = (int16_t)(int64_t)((long double)carry + 0.5L);
    for (int32_t i = d.top + kk + 2; i <= d.top; i++)
        if (i >= lo) c[i] = 0;
    c[d.top + 1] = sign;
}

// -1 when the integer part and the first nprint + 1 fraction limbs are all 0
// (an iteration's correction that small means convergence), +1 otherwise.
inline int32_t lcompeps(const int16_t* l, const longdims& d) {
    int32_t lo = d.top - d.nint - d.nfrac + 1;
    int32_t low = d.top - d.nint - d.nprint;
    if (low < lo) low = lo;
    for (int32_t i = d.top; i >= low; i--)
        if (l[i] != 0) return 1;
    return -1;
}

// 4 * the number of leading zero fraction limbs; the lowest limb is never
// counted, so a zero fraction gives 4 * (nfrac - 1).
inline int32_t lgetdec(const int16_t* l, const longdims& d) {
    int32_t lo = d.top - d.nint - d.nfrac + 1;
    int32_t f = d.top - d.nint;
    if (f <= lo || l[f] != 0) return 0;
    int32_t n = 1;
    for (int32_t i = f - 1; i > lo && l[i] == 0; i--) n++;
    return 4 * n;
}

// ---------------------------------------------------------------------------
// FFT multiplication

// Bit-reversal permutation of the p complex points of data[1..2p].
inline void bitrev(double* data, int32_t p) {
    int32_t n = 2 * p;
    int32_t j = 1;
    for (int32_t i = 1; i < n; i += 2) {
        if (j > i) {
            double tr = data[j];
            double ti = data[j + 1];
            data[j] = data[i];
            data[j + 1] = data[i + 1];
            data[i] = tr;
            data[i + 1] = ti;
        }
        int32_t m = p;
        while (m >= 2 && j > m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
}

// In-place radix-2 transform of the p points of data[1..2p] with the sign s
// of the exponent (-1 for direction -1, +1 otherwise), unscaled. The twiddle
// factor comes from a recurrence and is kept in long double so that its
// error does not grow with the length as fast as it would in a double.
inline void fft(double* data, int32_t p, int32_t direction) {
    bitrev(data, p);
    int32_t n = 2 * p;
    double s = direction == -1 ? -1.0 : 1.0;
    for (int32_t span = 2; n > span; span *= 2) {
        int32_t stride = 2 * span;
        double theta = (2.0 * s * pi) / span;
        // The sine of theta/2 is squared before any rounding: cr and ci are
        // each rounded to a double once.
        long double sh = sinl((long double)(theta / 2.0));
        double cr = (double)(-2.0L * sh * sh);
        double ci = (double)sinl((long double)theta);
        long double wre = 1.0L;
        long double wim = 0.0L;
        for (int32_t m = 1; m < span; m += 2) {
            for (int32_t i = m; i <= n; i += stride) {
                int32_t j = i + span;
                // u is an intermediate value: only the four stores below
                // round to doubles.
                long double ure = wre * data[j] - wim * data[j + 1];
                long double uim = wre * data[j + 1] + wim * data[j];
                data[j] = (double)(data[i] - ure);
                data[j + 1] = (double)(data[i + 1] - uim);
                data[i] = (double)(data[i] + ure);
                data[i + 1] = (double)(data[i + 1] + uim);
            }
            long double wr = wre;
            wre = wr * cr - wim * ci + wr;
            wim = wim * cr + wr * ci + wim;
        }
    }
}

// Turns the transform Z of z = x + i*y into the product X * Y of the
// transforms of the real sequences x and y, using Z at k and at its mirror
// P - k; the point P/2 is its own mirror.
inline void mul(double* data, int32_t p) {
    data[1] = (double)((long double)data[1] * (long double)data[2]);
    data[2] = 0.0;
    for (int32_t k = 1; k <= p / 2; k++) {
        int32_t ik = 2 * k + 1;
        int32_t im = 2 * (p - k) + 1;
        long double a = data[ik], b = data[ik + 1];
        long double c = data[im], dd = data[im + 1];
        // r, m, o, l and the products are intermediate values in the 64-bit
        // mantissa; each point is rounded to doubles when it is stored.
        long double r = (a + c) * 0.5L;
        long double m = (a - c) * 0.5L;
        long double o = (b + dd) * 0.5L;
        long double l = (b - dd) * 0.5L;
        data[ik] = (double)(m * l + r * o);
        data[ik + 1] = (double)(o * l - m * r);
        data[im] = (double)(m * l + r * o);
        data[im + 1] = (double)(m * r - o * l);
    }
}

// Packs a and b into work as one complex sequence and leaves their linear
// convolution in the real parts (mulversion 1: 2N points of whole limbs;
// otherwise 4N points of base-100 digits). Returns the number of points.
inline int32_t lconvolve(const int16_t* a, const int16_t* b, const longdims& d, double* work) {
    const int32_t n = d.top;
    const int32_t lo = n - d.nint - d.nfrac + 1;
    if (mulversion == 1) {
        // One scale factor per operand: the unscaled backward transform then
        // yields the convolution itself.
        long double f = 1.0L / sqrtl(2.0L * (long double)n);
        for (int32_t i = 1; i <= 4 * n; i++) work[i] = 0.0;
        for (int32_t i = lo; i <= n; i++) {
            work[2 * (i - lo) + 1] = (double)(a[i] * f);
            work[2 * (i - lo) + 2] = (double)(b[i] * f);
        }
        fft(work, 2 * n, -1);
        mul(work, 2 * n);
        fft(work, 2 * n, 1);
        return 2 * n;
    }
    // Two base-100 digits per limb: the real parts are about 10^4 times
    // smaller, far from the limit of a double's mantissa.
    long double f = 1.0L / sqrtl(4.0L * (long double)n);
    for (int32_t i = 1; i <= 8 * n; i++) work[i] = 0.0;
    for (int32_t i = lo; i <= n; i++) {
        int32_t pt = 2 * (i - lo);
        work[2 * pt + 1] = (double)((a[i] % 100) * f);
        work[2 * pt + 2] = (double)((b[i] % 100) * f);
        work[2 * pt + 3] = (double)((a[i] / 100) * f);
        work[2 * pt + 4] = (double)((b[i] / 100) * f);
    }
    fft(work, 4 * n, -1);
    mul(work, 4 * n);
    fft(work, 4 * n, 1);
    return 4 * n;
}

// Carries the p real parts of work in the given base (10000 or 100), each
// carry formed with the base's reciprocal as the nearest double; every real
// part is replaced by its remainder, between -0.5 and base - 0.5.
inline void lcarry(double* work, int32_t p, double base, double basinv) {
    long double carry = 0.0L;
    for (int32_t j = 0; j <= p - 1; j++) {
        long double t = carry + work[2 * j + 1];
        double q = floor((double)((t + 0.5L) * basinv));
        // t is rounded to a double once; the remainder is formed from it in
        // the 64-bit mantissa (it is exact in a double as well).
        work[2 * j + 1] = (double)((long double)(double)t - (long double)q * (long double)base);
        carry = q;  // the carry after the last real part is dropped
    }
}

// c = a * b, truncated below the lowest limb and reduced modulo
// 10000^nint; the sign word is the product of the signs. Requires lo = 1 and
// top a power of two. work holds 4 * mulversion * top + 1 doubles; its old
// contents do not matter. c may be a, b or both: it is written only after
// both are read. Exact for top up to lmaxtop (mulversion 1).
inline void lmul(int16_t* c, const int16_t* a, const int16_t* b, const longdims& d, double* work) {
    const int32_t n = d.top;
    const int32_t lo = n - d.nint - d.nfrac + 1;
    const int16_t sign = (int16_t)(a[n + 1] * b[n + 1]);
    int32_t p = lconvolve(a, b, d, work);
    // The nfrac lowest real parts are below the lowest limb: only their
    // carries are kept.
    if (mulversion == 1) {
        lcarry(work, p, bas, basi);
        for (int32_t k = 0; k <= n - lo; k++)
            c[lo + k] = (int16_t)(int32_t)((long double)work[2 * (n - d.nint + k) + 1] + 0.5L);
    } else {
        lcarry(work, p, 100.0, 0.01);
        for (int32_t k = 0; k <= n - lo; k++) {
            int32_t r = 2 * (n - d.nint + k);
            int32_t lowd = (int32_t)((long double)work[2 * r + 1] + 0.5L);
            int32_t highd = (int32_t)((long double)work[2 * (r + 1) + 1] + 0.5L);
            c[lo + k] = (int16_t)(lowd + 100 * highd);
        }
    }
    c[n + 1] = sign;
}

// ---------------------------------------------------------------------------
// Conversions to and from doubles, through decimal text

// mantissa * 10^exponent = the leading 13 to 16 digits of l, with the
// mantissa's magnitude in [0.1, 1) and the sign of l; (0, 0) for zero.
inline void ltoreal(const int16_t* l, double& mantissa, double& exponent, const longdims& d) {
    int32_t lo = d.top - d.nint - d.nfrac + 1;
    int32_t u = d.top - d.nint + 1;
    int32_t i = d.top;
    while (i >= lo && l[i] == 0) i--;
    if (i < lo) {
        mantissa = 0.0 * l[d.top + 1];
        exponent = 0.0;
        return;
    }
    char s1[16], s2[16], s3[16], s4[16], txt[80];
    snprintf(s1, sizeof s1, "%d", (int)l[i]);
    snprintf(s2, sizeof s2, "%04d", i - 1 >= lo ? (int)l[i - 1] : 0);
    snprintf(s3, sizeof s3, "%04d", i - 2 >= lo ? (int)l[i - 2] : 0);
    snprintf(s4, sizeof s4, "%04d", i - 3 >= lo ? (int)l[i - 3] : 0);
    snprintf(txt, sizeof txt, "%s%s%s%s%s", "0.", s1, s2, s3, s4);
    mantissa = atof(txt) * l[d.top + 1];
    exponent = (double)((int32_t)strlen(s1) + 4 * (i - u));
}

// l = x * 10^e with 16 significant digits of x (e a whole number). Limbs that
// would fall outside the number are not written.
inline void lrealtol(int16_t* l, double x, double e, const longdims& d) {
    int32_t lo = d.top - d.nint - d.nfrac + 1;
    int32_t u = d.top - d.nint + 1;
    for (int32_t i = lo; i <= d.top; i++) l[i] = 0;
    if (!std::isfinite(x) || !std::isfinite(e)) {
        // The scaling below would never end.
        exit(fail("Cannot convert a value that is not finite.\n"));
    }
    if (fabs(e) > 4.0 * ((double)d.top + 8.0)) {
        // Every written limb would lie outside the number.
        l[d.top + 1] = (int16_t)(x < 0 ? -1 : 1);
        return;
    }
    long double y = fabsl((long double)x);
    while (y >= 1.0L) {
        y = y / 10.0L;
        e = e + 1.0;
    }
    char txt[64];
    snprintf(txt, sizeof txt, "%17.16f", (double)y);
    const char* dg = txt + 2;  // the 16 digits after "0."
    int32_t ie = (int32_t)e;
    int32_t k = ie / 4;
    int32_t r = (ie < 0 ? -ie : ie) - 4 * (k < 0 ? -k : k);
    if (ie < 0) {
        r = 4 - r;
        k = k - 1;
    }
    if (r == 0) {
        r = 4;
        k = k - 1;
    }
    char grp[8];
    for (int32_t g = 0; g < 4; g++) {
        int32_t from = g == 0 ? 0 : r + 4 * (g - 1);
        int32_t len = g == 0 ? r : 4;
        memcpy(grp, dg + from, (size_t)len);
        grp[len] = '\0';
        int32_t at = u + k - g;
        if (at >= lo && at <= d.top) l[at] = (int16_t)atoi(grp);
    }
    l[d.top + 1] = (int16_t)(x < 0 ? -1 : 1);
}

// ---------------------------------------------------------------------------
// Reciprocal and root iterations. The operand is used by its magnitude (its
// sign word is set to +1 and stays so); t, p, w and v are the caller's work
// numbers; the result also holds an intermediate value while the loop runs.

// x = 1/a by t <- 2t - a*t^2, which doubles the correct digits each step.
inline void linv(int16_t* x, int16_t* a, int16_t* t, int16_t* p, int16_t* w, int16_t* v, const longdims& d,
                 double* work) {
    int16_t sign = a[d.top + 1];
    a[d.top + 1] = 1;
    lrequirenonzero(a, d);
    double m, e, m0, e0;
    ltoreal(a, m, e, d);
    lstartval(m, e, 1, m0, e0);
    lrealtol(t, m0, e0, d);
    do {
        lass(p, t, d);
        lcmul(x, 2, t, d, 0);
        lmul(w, a, t, d, work);
        lmul(v, t, w, d, work);
        lsub(t, x, v, d);
        lsub(w, t, p, d);
    } while (lcompeps(w, d) != -1);
    lass(x, t, d);
    x[d.top + 1] = sign;
}

// y = 1/sqrt(|a|): h = a*t^2, t <- t*(35 - 35h + 21h^2 - 5h^3)/16, about
// four times the correct digits each step.
inline void lsqrtinv(int16_t* y, int16_t* a, int16_t* t, int16_t* p, int16_t* w, int16_t* v, const longdims& d,
                     double* work) {
    a[d.top + 1] = 1;
    lrequirenonzero(a, d);
    double m, e, m0, e0;
    ltoreal(a, m, e, d);
    lstartval(m, e, 2, m0, e0);
    lrealtol(t, m0, e0, d);
    do {
        lass(p, t, d);
        lmul(w, t, a, d, work);
        lmul(y, t, w, d, work);
        lcmul(w, 5, y, d, 0);
        linttol(t, 21, 0, d);
        lsub(v, t, w, d);
        lmul(w, y, v, d, work);
        linttol(t, -35, 0, d);
        ladd(v, w, t, d);
        lmul(w, y, v, d, work);
        linttol(t, 35, 0, d);
        ladd(v, w, t, d);
        lmul(w, p, v, d, work);
        lcmul(t, 625, w, d, -1);
        lsub(w, t, p, d);
    } while (lcompeps(w, d) != -1);
    lass(y, t, d);
}

// y = |a|^(-1/4): h = a*t^4, t <- t*(195 - 117h + 65h^2 - 15h^3)/128.
inline void lssqrtinv(int16_t* y, int16_t* a, int16_t* t, int16_t* p, int16_t* w, int16_t* v, const longdims& d,
                      double* work) {
    a[d.top + 1] = 1;
    lrequirenonzero(a, d);
    double m, e, m0, e0;
    ltoreal(a, m, e, d);
    lstartval(m, e, 4, m0, e0);
    lrealtol(t, m0, e0, d);
    do {
        lass(p, t, d);
        lmul(w, t, t, d, work);
        lmul(w, w, w, d, work);
        lmul(y, w, a, d, work);
        lcmul(w, 15, y, d, 0);
        linttol(t, 65, 0, d);
        lsub(v, t, w, d);
        lmul(w, y, v, d, work);
        linttol(t, -117, 0, d);
        ladd(v, w, t, d);
        lmul(w, y, v, d, work);
        linttol(t, 195, 0, d);
        ladd(v, w, t, d);
        lmul(w, p, v, d, work);
        lcmul(t, 781250, w, d, -2);
        lsub(w, t, p, d);
    } while (lcompeps(w, d) != -1);
    lass(y, t, d);
}

// x = a/b. bigcalc does not call it; it completes the set of quotient and
// roots, and the test LongIter.QuotientAndRoots checks it against GMP.
inline void ldivv(int16_t* x, int16_t* a, int16_t* b, int16_t* t, int16_t* p, int16_t* w, int16_t* v, const longdims& d,
                  double* work) {
    linv(x, b, t, p, w, v, d, work);
    lmul(x, x, a, d, work);
}

// y = sqrt(|a|). bigcalc does not call it (it multiplies 1/sqrt(a) by a
// itself); the test LongIter.QuotientAndRoots checks it against GMP.
inline void lsqrt(int16_t* y, int16_t* a, int16_t* t, int16_t* p, int16_t* w, int16_t* v, const longdims& d,
                  double* work) {
    lsqrtinv(y, a, t, p, w, v, d, work);
    lmul(y, y, a, d, work);
}

// y = |a|^(1/4) = a * (a^(-1/4))^3. bigcalc does not call it; the test
// LongIter.QuotientAndRoots checks it against GMP.
inline void lssqrt(int16_t* y, int16_t* a, int16_t* t, int16_t* p, int16_t* w, int16_t* v, const longdims& d,
                   double* work) {
    lssqrtinv(y, a, t, p, w, v, d, work);
    lmul(w, y, y, d, work);
    lmul(v, w, y, d, work);
    lmul(y, v, a, d, work);
}
