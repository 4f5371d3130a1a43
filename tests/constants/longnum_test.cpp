// Unit tests of bigcalc's long-number arithmetic (constants/longnum.h).
// Products, reciprocals and roots are checked against GMP; the small cases
// against values worked out by hand.
#include "constants/longnum.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

// One long number of the dims d: top + 2 words, cleared to +0.
struct Num {
    std::vector<int16_t> w;
    explicit Num(const longdims& d) : w((size_t)d.top + 2, 0) { w[(size_t)d.top + 1] = 1; }
    int16_t* p() { return w.data(); }
    int16_t& operator[](int32_t i) { return w[(size_t)i]; }
};

// dims with lo = 1, as in every bigcalc computation.
longdims dims(int32_t top, int32_t nint, int32_t nprint) { return longdims{top, nint, top - nint, nprint}; }

// Sets the limbs from the top down (the first value is limb top) and the sign.
void setlimbs(Num& x, const longdims& d, const std::vector<int>& fromtop, int sign = 1) {
    for (int32_t i = 1; i <= d.top; i++) x[i] = 0;
    for (size_t k = 0; k < fromtop.size(); k++) x[d.top - (int32_t)k] = (int16_t)fromtop[k];
    x[d.top + 1] = (int16_t)sign;
}

std::vector<int> limbs(Num& x, const longdims& d) {
    std::vector<int> v;
    for (int32_t i = d.top; i >= 1; i--) v.push_back(x[i]);
    return v;
}

void randomfill(Num& x, const longdims& d, std::mt19937& rng, int maxlimb = 9999) {
    std::uniform_int_distribution<int> dist(0, maxlimb);
    for (int32_t i = 1; i <= d.top; i++) x[i] = (int16_t)dist(rng);
}

// The magnitude of x as the integer sum of limb i * 10000^(i - 1).
void tompz(mpz_t out, Num& x, const longdims& d) {
    std::string s;
    char g[8];
    for (int32_t i = d.top; i >= 1; i--) {
        snprintf(g, sizeof g, "%04d", (int)x[i]);
        s += g;
    }
    mpz_set_str(out, s.c_str(), 10);
}

// The limbs of v mod 10000^top (v >= 0).
std::vector<int> frommpz(const mpz_t value, const longdims& d) {
    mpz_t m;
    mpz_init(m);
    mpz_ui_pow_ui(m, 10000, (unsigned long)d.top);
    mpz_mod(m, value, m);
    std::vector<char> buf(mpz_sizeinbase(m, 10) + 2);
    mpz_get_str(buf.data(), 10, m);
    std::string s(buf.data());
    mpz_clear(m);
    s = std::string((size_t)4 * d.top - s.size(), '0') + s;
    std::vector<int> v;
    for (int32_t k = 0; k < d.top; k++) v.push_back(std::stoi(s.substr((size_t)4 * k, 4)));
    return v;
}

// ---------------------------------------------------------------------------
// add and sub

struct MagCase {
    const char* name;
    bool subtract;
    std::vector<int> a, b, want;  // limbs from the top, top = 4
};

TEST(LongMagnitude, AddAndSubCarryAndComplement) {
    const longdims d = dims(4, 2, 1);
    const std::vector<MagCase> cases = {
        {"carry out of the top is lost", false, {9999, 9999, 9999, 9999}, {0, 0, 0, 1}, {0, 0, 0, 0}},
        {"carry through a middle limb", false, {0, 9999, 5000, 1}, {0, 0, 5000, 9999}, {1, 0, 1, 0}},
        {"borrow chain", true, {1, 0, 0, 0}, {0, 0, 0, 1}, {0, 9999, 9999, 9999}},
        {"complement of 3 - 5", true, {0, 0, 0, 3}, {0, 0, 0, 5}, {9999, 9999, 9999, 9998}},
        {"equal magnitudes", true, {12, 34, 56, 78}, {12, 34, 56, 78}, {0, 0, 0, 0}},
    };
    for (const MagCase& c : cases) {
        Num a(d), b(d), r(d);
        setlimbs(a, d, c.a);
        setlimbs(b, d, c.b, -1);
        r[d.top + 1] = -1;  // must stay as it was
        if (c.subtract)
            sub(r.p(), a.p(), b.p(), d);
        else
            add(r.p(), a.p(), b.p(), d);
        EXPECT_EQ(limbs(r, d), c.want) << c.name;
        EXPECT_EQ(r[d.top + 1], -1) << c.name;
    }
}

TEST(LongMagnitude, CompareIgnoresSigns) {
    const longdims d = dims(3, 1, 1);
    Num a(d), b(d);
    setlimbs(a, d, {0, 5, 7}, 1);
    setlimbs(b, d, {0, 5, 7}, -1);
    EXPECT_EQ(labscomp(a.p(), b.p(), d), 1);
    EXPECT_EQ(labscomp(b.p(), a.p(), d), 1);
    setlimbs(b, d, {0, 5, 8}, 1);
    EXPECT_EQ(labscomp(a.p(), b.p(), d), -1);
    EXPECT_EQ(labscomp(b.p(), a.p(), d), 1);
    setlimbs(b, d, {1, 0, 0}, -1);
    EXPECT_EQ(labscomp(a.p(), b.p(), d), -1);
}

// ---------------------------------------------------------------------------
// ladd and lsub: every row of the sign table, with the zero signs, and the
// result written over either operand.

struct SignCase {
    bool subtract;
    int a, b;         // signed values in the units limb (|v| < 10000)
    int want, wsign;  // expected magnitude and sign word
};

class LongSigned : public ::testing::TestWithParam<SignCase> {};

TEST_P(LongSigned, MatchesTheSignTable) {
    const SignCase c = GetParam();
    const longdims d = dims(3, 2, 0);
    for (int alias = 0; alias < 3; alias++) {
        Num a(d), b(d), r(d);
        linttol(a.p(), c.a, 0, d);
        linttol(b.p(), c.b, 0, d);
        if (c.a == 0) a[d.top + 1] = -1;  // a zero of sign -1 behaves as a negative
        int16_t* out = alias == 0 ? r.p() : alias == 1 ? a.p() : b.p();
        if (c.subtract)
            lsub(out, a.p(), b.p(), d);
        else
            ladd(out, a.p(), b.p(), d);
        EXPECT_EQ(out[d.top - 1], c.want) << "alias " << alias;
        EXPECT_EQ(out[d.top], 0) << "alias " << alias;
        EXPECT_EQ(out[d.top - 2], 0) << "alias " << alias;
        EXPECT_EQ(out[d.top + 1], c.wsign) << "alias " << alias;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LongSigned,
                         ::testing::Values(
                             // ladd: all sign pairs, both magnitude orders
                             SignCase{false, 7, 5, 12, 1}, SignCase{false, 5, 7, 12, 1}, SignCase{false, 7, -5, 2, 1},
                             SignCase{false, 5, -7, 2, -1}, SignCase{false, -7, 5, 2, -1}, SignCase{false, -5, 7, 2, 1},
                             SignCase{false, -2, -3, 5, -1}, SignCase{false, -3, -2, 5, -1},
                             // lsub
                             SignCase{true, 7, 5, 2, 1}, SignCase{true, 5, 7, 2, -1}, SignCase{true, 7, -5, 12, 1},
                             SignCase{true, 5, -7, 12, 1}, SignCase{true, -7, 5, 12, -1}, SignCase{true, -5, 7, 12, -1},
                             SignCase{true, -2, -3, 1, 1}, SignCase{true, -3, -2, 1, -1},
                             // equal magnitudes: the zero keeps the sign of its row
                             SignCase{false, -9, 9, 0, -1}, SignCase{false, 9, -9, 0, 1}, SignCase{true, 9, 9, 0, 1},
                             SignCase{true, -9, -9, 0, -1},
                             // a zero of sign -1 as an operand
                             SignCase{false, 0, 4, 4, 1}, SignCase{true, 0, 4, 4, -1}));

// Carries and borrows across many limbs, against GMP.
TEST(LongSigned, RandomAgainstGmp) {
    const longdims d = dims(40, 2, 30);
    std::mt19937 rng(11);
    mpz_t za, zb, zr, want;
    mpz_inits(za, zb, zr, want, nullptr);
    for (int trial = 0; trial < 200; trial++) {
        Num a(d), b(d), r(d);
        randomfill(a, d, rng);
        randomfill(b, d, rng);
        a[d.top] = (int16_t)(a[d.top] % 5000);  // keep sums below 10000^nint
        b[d.top] = (int16_t)(b[d.top] % 5000);
        if (trial % 7 == 0) b = a;
        int sa = (trial & 1) ? -1 : 1, sb = (trial & 2) ? -1 : 1;
        a[d.top + 1] = (int16_t)sa;
        b[d.top + 1] = (int16_t)sb;
        tompz(za, a, d);
        tompz(zb, b, d);
        if (sa < 0) mpz_neg(za, za);
        if (sb < 0) mpz_neg(zb, zb);
        bool subtract = (trial & 4) != 0;
        if (subtract) {
            lsub(r.p(), a.p(), b.p(), d);
            mpz_sub(want, za, zb);
        } else {
            ladd(r.p(), a.p(), b.p(), d);
            mpz_add(want, za, zb);
        }
        tompz(zr, r, d);
        if (r[d.top + 1] < 0) mpz_neg(zr, zr);
        EXPECT_EQ(mpz_cmp(zr, want), 0) << "trial " << trial;
    }
    mpz_clears(za, zb, zr, want, nullptr);
}

// ---------------------------------------------------------------------------
// lzero, linttol, lass

TEST(LongSet, IntegerAtLimbOffsetAndCopy) {
    const longdims d = dims(4, 2, 1);
    Num x(d), y(d);
    for (int32_t i = 1; i <= d.top + 1; i++) x[i] = 77;
    lzero(x.p(), d);
    EXPECT_EQ(limbs(x, d), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(x[d.top + 1], 1);
    linttol(x.p(), -3, 0, d);
    EXPECT_EQ(limbs(x, d), (std::vector<int>{0, 3, 0, 0}));
    EXPECT_EQ(x[d.top + 1], -1);
    linttol(x.p(), 3, -1, d);
    EXPECT_EQ(limbs(x, d), (std::vector<int>{0, 0, 3, 0}));
    EXPECT_EQ(x[d.top + 1], 1);
    linttol(x.p(), 9999, 1, d);
    EXPECT_EQ(limbs(x, d), (std::vector<int>{9999, 0, 0, 0}));
    setlimbs(x, d, {1, 2, 3, 4}, -1);
    lass(y.p(), x.p(), d);
    EXPECT_EQ(y.w, x.w);
}

// ---------------------------------------------------------------------------
// lcmul and lcmul2

struct CmulCase {
    const char* name;
    std::vector<int> a;  // limbs from the top, top = 4, nint = 2
    int asign;
    int32_t m;
    int32_t k;
    std::vector<int> want;
    int wsign;
};

TEST(LongScalar, IntegerMultiplierAndShift) {
    const longdims d = dims(4, 2, 1);
    const std::vector<CmulCase> cases = {
        {"3 / 2 = 1.5", {0, 3, 0, 0}, 1, 5000, -1, {0, 1, 5000, 0}, 1},
        {"1 / 128", {0, 1, 0, 0}, 1, 781250, -2, {0, 0, 78, 1250}, 1},
        {"1 / 16", {0, 1, 0, 0}, 1, 625, -1, {0, 0, 625, 0}, 1},
        {"sign negated", {0, 3, 0, 7}, 1, -2, 0, {0, 6, 0, 14}, -1},
        {"negative times negative", {0, 3, 0, 0}, -1, -2, 0, {0, 6, 0, 0}, 1},
        {"zero keeps the sign", {0, 3, 0, 0}, -1, 0, 0, {0, 0, 0, 0}, -1},
        {"halving drops the remainder below the lowest limb", {0, 0, 0, 3}, 1, 5000, -1, {0, 0, 0, 1}, 1},
        {"carry out of the top lost", {5000, 0, 0, 1}, 1, 2, 0, {0, 0, 0, 2}, 1},
        {"carries through every limb", {0, 9999, 9999, 9999}, 1, 2, 0, {1, 9999, 9999, 9998}, 1},
    };
    for (const CmulCase& c : cases) {
        Num a(d), r(d);
        setlimbs(a, d, c.a, c.asign);
        lcmul(r.p(), c.m, a.p(), d, c.k);
        EXPECT_EQ(limbs(r, d), c.want) << c.name;
        EXPECT_EQ(r[d.top + 1], c.wsign) << c.name;
        // in place
        lcmul(a.p(), c.m, a.p(), d, c.k);
        EXPECT_EQ(a.w, r.w) << c.name << " in place";
    }
}

// Large multipliers and shifts 0, -1, -2 against GMP; lcmul2 with powers of
// two gives the same limbs as lcmul.
TEST(LongScalar, LargeMultipliersAgainstGmp) {
    const longdims d = dims(24, 2, 20);
    std::mt19937 rng(5);
    const int32_t ms[] = {2, 9999, 10000, 65536, 1000000007, 2147483647, -2147483647 - 1};
    mpz_t za, want, scale;
    mpz_inits(za, want, scale, nullptr);
    for (int32_t m : ms) {
        for (int32_t k = 0; k >= -2; k--) {
            Num a(d), r(d);
            randomfill(a, d, rng);
            // keep the product below 10000^top so nothing is lost at the top
            a[d.top] = a[d.top - 1] = a[d.top - 2] = 0;
            tompz(za, a, d);
            mpz_set_si(want, m);
            mpz_abs(want, want);
            mpz_mul(want, want, za);
            mpz_ui_pow_ui(scale, 10000, (unsigned long)-k);
            mpz_fdiv_q(want, want, scale);
            lcmul(r.p(), m, a.p(), d, k);
            EXPECT_EQ(limbs(r, d), frommpz(want, d)) << "m " << m << " k " << k;
            EXPECT_EQ(r[d.top + 1], m < 0 ? -1 : 1);
            if (m > 0 && (m & (m - 1)) == 0) {
                Num r2(d);
                lcmul2(r2.p(), (double)m, a.p(), d, k);
                EXPECT_EQ(r2.w, r.w) << "lcmul2 m " << m << " k " << k;
            }
        }
    }
    Num a(d), r(d);
    randomfill(a, d, rng);
    a[d.top] = a[d.top - 1] = 0;
    lcmul2(r.p(), 4294967296.0 / 65536.0, a.p(), d, 0);
    tompz(za, a, d);
    mpz_mul_ui(want, za, 65536);
    EXPECT_EQ(limbs(r, d), frommpz(want, d));
    mpz_clears(za, want, scale, nullptr);
}

TEST(LongScalar, RealMultiplierRoundsEachPartialValue) {
    const longdims d = dims(4, 2, 1);
    Num a(d), r(d);
    // 3 * 1.5 = 4.5 rounds up to 5; 1 * 0.25 rounds to 0; sign from m
    setlimbs(a, d, {0, 3, 0, 1}, 1);
    lcmul2(r.p(), -1.5, a.p(), d, 0);
    EXPECT_EQ(limbs(r, d), (std::vector<int>{0, 5, 0, 2}));
    EXPECT_EQ(r[d.top + 1], -1);
    lcmul2(r.p(), 0.25, a.p(), d, 0);
    EXPECT_EQ(limbs(r, d), (std::vector<int>{0, 1, 0, 0}));
    lcmul2(a.p(), 5000.0, a.p(), d, -1);  // halving in place
    EXPECT_EQ(limbs(a, d), (std::vector<int>{0, 1, 5000, 0}));
}

// ---------------------------------------------------------------------------
// lcompeps and lgetdec

TEST(LongTests, ConvergenceAndLeadingZeroBoundaries) {
    // top 10, nint 2, nfrac 8, nprint 5: limbs 10 down to 3 are looked at
    const longdims d = dims(10, 2, 5);
    struct Case {
        int32_t limb;  // the one nonzero limb (0: none)
        int eps, dec;
    };
    const Case cases[] = {
        {0, -1, 4 * (8 - 1)},  // all zero: lo is never counted
        {1, -1, 4 * 7},        // the lowest limb: only nonzero limb is lo
        {2, -1, 4 * 6},        // top - nint - nprint - 1: still converged
        {3, 1, 4 * 5},         // one limb up: not converged
        {8, 1, 0},             // first fraction limb
        {9, 1, 4 * 7},         // units limb: integer part is ignored by lgetdec
        {10, 1, 4 * 7},
    };
    for (const Case& c : cases) {
        Num x(d);
        if (c.limb) x[c.limb] = 123;
        x[d.top + 1] = -1;
        EXPECT_EQ(lcompeps(x.p(), d), c.eps) << "limb " << c.limb;
        EXPECT_EQ(lgetdec(x.p(), d), c.dec) << "limb " << c.limb;
    }
    // 1.0000 0000 0123 ... and 0.0000 0000 0123 ... both give 8
    Num x(d);
    setlimbs(x, d, {0, 1, 0, 0, 123, 4, 5, 6, 7, 8});
    EXPECT_EQ(lgetdec(x.p(), d), 8);
    x[d.top - 1] = 0;
    EXPECT_EQ(lgetdec(x.p(), d), 8);
    // with no fraction limb below the first, nothing is counted
    const longdims d1 = dims(3, 2, 0);
    Num y(d1);
    EXPECT_EQ(lgetdec(y.p(), d1), 0);
}

// ---------------------------------------------------------------------------
// ltoreal and lrealtol

TEST(LongReal, ToRealExamples) {
    const longdims d = dims(8, 2, 4);  // units limb 7
    struct Case {
        std::vector<int> l;
        int sign;
        double m, e;
    };
    const Case cases[] = {
        {{0, 3, 1415, 9265, 3589, 7932, 3846, 2643}, 1, 0.3141592653589, 1},
        {{0, 1234, 5, 60, 789, 1, 1, 1}, 1, 0.1234000500600789, 4},
        {{0, 0, 0, 123, 45, 6, 78, 9}, 1, 0.123004500060078, -5},
        {{0, 3, 1415, 9265, 3589, 7932, 3846, 2643}, -1, -0.3141592653589, 1},
        {{0, 0, 0, 0, 0, 0, 0, 5}, 1, 0.5, 1 + 4 * (1 - 7)},
        {{0, 0, 0, 0, 0, 0, 12, 3}, 1, 0.120003, 2 + 4 * (2 - 7)},  // limbs below lo read as 0
        {{42, 0, 0, 0, 0, 0, 0, 0}, 1, 0.42, 6},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 1, 0.0, 0},
    };
    for (const Case& c : cases) {
        Num x(d);
        setlimbs(x, d, c.l, c.sign);
        double m = 99, e = 99;
        ltoreal(x.p(), m, e, d);
        // the mantissa is the double nearest to the printed digits
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(e, c.e);
    }
}

TEST(LongReal, FromRealExamples) {
    const longdims d = dims(8, 2, 4);  // limbs from the top: 8, units 7, fraction 6..1
    struct Case {
        double x, e;
        std::vector<int> want;
        int sign;
    };
    const Case cases[] = {
        {0.5, 0, {0, 0, 5000, 0, 0, 0, 0, 0}, 1},
        {0.5, -1, {0, 0, 500, 0, 0, 0, 0, 0}, 1},
        {0.5, -4, {0, 0, 0, 5000, 0, 0, 0, 0}, 1},
        {0.5, -5, {0, 0, 0, 500, 0, 0, 0, 0}, 1},
        {1.0, 0, {0, 1, 0, 0, 0, 0, 0, 0}, 1},
        {2.5, 4, {2, 5000, 0, 0, 0, 0, 0, 0}, 1},
        {0.001234, 0, {0, 0, 12, 3400, 0, 0, 0, 0}, 1},
        {-2.5, 0, {0, 2, 5000, 0, 0, 0, 0, 0}, -1},
        {-0.0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
        // 16 digits: the last 4 - r of them are not used
        {0.7071067811865476, 0, {0, 0, 7071, 678, 1186, 5476, 0, 0}, 1},
        {3.141592653589793, 0, {0, 3, 1415, 9265, 3589, 0, 0, 0}, 1},
        // limbs outside the number are not written
        {1.25, 28, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {1.25, -40, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {0.123456789, -19, {0, 0, 0, 0, 0, 0, 1, 2345}, 1},
    };
    for (const Case& c : cases) {
        Num x(d);
        for (int32_t i = 1; i <= d.top; i++) x[i] = 1111;
        lrealtol(x.p(), c.x, c.e, d);
        EXPECT_EQ(limbs(x, d), c.want) << c.x << " e " << c.e;
        EXPECT_EQ(x[d.top + 1], c.sign) << c.x << " e " << c.e;
    }
}

TEST(LongRealDeath, NonFiniteValueEndsWithStatus1) {
    const longdims d = dims(8, 2, 4);
    Num x(d);
    EXPECT_EXIT(lrealtol(x.p(), HUGE_VAL, 0, d), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(lrealtol(x.p(), NAN, 0, d), ::testing::ExitedWithCode(1), "");
}

// ---------------------------------------------------------------------------
// fft and mul

TEST(LongFft, ImpulseAndRoundTrip) {
    for (int32_t p : {1, 2, 8, 64, 1024}) {
        std::vector<double> data((size_t)2 * p + 1, 0.0);
        data[1] = 1.0;
        fft(data.data(), p, -1);
        for (int32_t k = 0; k < p; k++) {
            EXPECT_NEAR(data[(size_t)2 * k + 1], 1.0, 1e-15) << "P " << p;
            EXPECT_NEAR(data[(size_t)2 * k + 2], 0.0, 1e-15) << "P " << p;
        }
        std::mt19937 rng(p);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        std::vector<double> orig((size_t)2 * p + 1, 0.0);
        for (int32_t i = 1; i <= 2 * p; i++) orig[i] = data[i] = dist(rng);
        fft(data.data(), p, -1);
        fft(data.data(), p, 7);  // any direction but -1 is the backward one
        for (int32_t i = 1; i <= 2 * p; i++) EXPECT_NEAR(data[i], orig[i] * p, 1e-12 * p) << "P " << p;
    }
}

// The transform against the sum it stands for, including the sign of the
// exponent for each direction.
TEST(LongFft, MatchesTheDefiningSum) {
    const int32_t p = 16;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x((size_t)2 * p + 1);
    for (int32_t i = 1; i <= 2 * p; i++) x[i] = dist(rng);
    for (int dir : {-1, 1}) {
        std::vector<double> data = x;
        fft(data.data(), p, dir);
        for (int32_t k = 0; k < p; k++) {
            double re = 0, im = 0;
            for (int32_t q = 0; q < p; q++) {
                double ang = dir * 2.0 * acos(-1.0) * q * k / p;
                re += x[2 * q + 1] * cos(ang) - x[2 * q + 2] * sin(ang);
                im += x[2 * q + 1] * sin(ang) + x[2 * q + 2] * cos(ang);
            }
            EXPECT_NEAR(data[2 * k + 1], re, 1e-12);
            EXPECT_NEAR(data[2 * k + 2], im, 1e-12);
        }
    }
}

// mul turns the transform of x + iy into the transform of x * y pointwise.
TEST(LongFft, MulGivesTransformOfProduct) {
    for (int32_t p : {2, 4, 32}) {
        std::mt19937 rng(p);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        std::vector<double> xs(p), ys(p);
        std::vector<double> z((size_t)2 * p + 1), fx((size_t)2 * p + 1, 0.0), fy((size_t)2 * p + 1, 0.0);
        for (int32_t q = 0; q < p; q++) {
            xs[q] = dist(rng);
            ys[q] = dist(rng);
            z[2 * q + 1] = fx[2 * q + 1] = xs[q];
            z[2 * q + 2] = ys[q];
            fy[2 * q + 1] = ys[q];
        }
        fft(z.data(), p, -1);
        fft(fx.data(), p, -1);
        fft(fy.data(), p, -1);
        mul(z.data(), p);
        for (int32_t k = 0; k < p; k++) {
            double ar = fx[2 * k + 1], ai = fx[2 * k + 2], br = fy[2 * k + 1], bi = fy[2 * k + 2];
            EXPECT_NEAR(z[2 * k + 1], ar * br - ai * bi, 1e-13) << "P " << p << " k " << k;
            EXPECT_NEAR(z[2 * k + 2], ar * bi + ai * br, 1e-13) << "P " << p << " k " << k;
        }
    }
}

TEST(LongFft, BitReversalPermutation) {
    const int32_t p = 8;
    std::vector<double> data(2 * p + 1);
    for (int32_t q = 0; q < p; q++) {
        data[2 * q + 1] = q;
        data[2 * q + 2] = -q;
    }
    bitrev(data.data(), p);
    const int want[] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int32_t q = 0; q < p; q++) {
        EXPECT_EQ(data[2 * q + 1], want[q]);
        EXPECT_EQ(data[2 * q + 2], -want[q]);
    }
}

// ---------------------------------------------------------------------------
// lmul

// Sets mulversion for one scope.
struct Version {
    int32_t old;
    explicit Version(int32_t v) : old(mulversion) { mulversion = v; }
    ~Version() { mulversion = old; }
};

std::vector<double> dirtywork(const longdims& d) {
    std::vector<double> w((size_t)4 * mulversion * d.top + 1);
    for (size_t i = 0; i < w.size(); i++) w[i] = (i % 3 == 0) ? NAN : 1e300;
    return w;
}

TEST(LongMul, HandExamples) {
    for (int32_t v : {1, 2}) {
        Version ver(v);
        const longdims d = dims(4, 2, 1);
        struct Case {
            const char* name;
            std::vector<int> a, b, want;
            int sa, sb, ws;
        };
        const std::vector<Case> cases = {
            {"1 * x", {0, 1, 0, 0}, {12, 3456, 7890, 1234}, {12, 3456, 7890, 1234}, 1, -1, -1},
            {"2 * 3", {0, 2, 0, 0}, {0, 3, 0, 0}, {0, 6, 0, 0}, -1, -1, 1},
            {"0.5 * 0.5", {0, 0, 5000, 0}, {0, 0, 5000, 0}, {0, 0, 2500, 0}, 1, 1, 1},
            {"truncated, not rounded", {0, 0, 0, 1}, {0, 0, 5000, 0}, {0, 0, 0, 0}, 1, 1, 1},
            {"10^8 reduced modulo 10000^2", {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, 1, -1, -1},
            {"99999999.99999999 squared",
             {9999, 9999, 9999, 9999},
             {9999, 9999, 9999, 9999},
             {9999, 9998, 0, 0},
             1,
             1,
             1},  // (10^8 - 10^-8)^2 = 10^16 - 2 + 10^-16
        };
        for (const Case& c : cases) {
            Num a(d), b(d), r(d);
            setlimbs(a, d, c.a, c.sa);
            setlimbs(b, d, c.b, c.sb);
            std::vector<double> work = dirtywork(d);
            lmul(r.p(), a.p(), b.p(), d, work.data());
            EXPECT_EQ(limbs(r, d), c.want) << c.name << " mulversion " << v;
            EXPECT_EQ(r[d.top + 1], c.ws) << c.name << " mulversion " << v;
        }
    }
}

// Exact product |a| * |b| truncated below the lowest limb, modulo 10000^top.
std::vector<int> gmpproduct(Num& a, Num& b, const longdims& d) {
    mpz_t za, zb, scale;
    mpz_inits(za, zb, scale, nullptr);
    tompz(za, a, d);
    tompz(zb, b, d);
    mpz_mul(za, za, zb);
    mpz_ui_pow_ui(scale, 10000, (unsigned long)d.nfrac);
    mpz_fdiv_q(za, za, scale);
    std::vector<int> v = frommpz(za, d);
    mpz_clears(za, zb, scale, nullptr);
    return v;
}

struct MulSize {
    int32_t top, nint, version;
};

class LongMulExact : public ::testing::TestWithParam<MulSize> {};

// Full random operands, squares with all three arguments the same array,
// products written over one operand, all signs, and a work buffer full of
// rubbish before every call.
TEST_P(LongMulExact, EqualsGmpProduct) {
    const MulSize s = GetParam();
    Version ver(s.version);
    const longdims d = dims(s.top, s.nint, s.top - s.nint - 2);
    std::mt19937 rng((unsigned)s.top * 7 + s.version);
    std::vector<double> work((size_t)4 * mulversion * d.top + 1);
    for (int trial = 0; trial < 4; trial++) {
        Num a(d), b(d), r(d);
        randomfill(a, d, rng);
        randomfill(b, d, rng);
        if (trial == 3)  // the largest operands
            for (int32_t i = 1; i <= d.top; i++) a[i] = b[i] = 9999;
        a[d.top + 1] = (int16_t)((trial & 1) ? -1 : 1);
        b[d.top + 1] = (int16_t)((trial & 2) ? -1 : 1);
        std::vector<int> want = gmpproduct(a, b, d);
        std::vector<int> wantsq = gmpproduct(a, a, d);
        for (double& x : work) x = (trial & 1) ? NAN : -3.5e200;
        lmul(r.p(), a.p(), b.p(), d, work.data());
        EXPECT_EQ(limbs(r, d), want) << "trial " << trial;
        EXPECT_EQ(r[d.top + 1], a[d.top + 1] * b[d.top + 1]);
        Num b2 = b;
        lmul(b2.p(), a.p(), b2.p(), d, work.data());
        EXPECT_EQ(b2.w, r.w) << "written over b, trial " << trial;
        lmul(a.p(), a.p(), a.p(), d, work.data());
        EXPECT_EQ(limbs(a, d), wantsq) << "square in place, trial " << trial;
        EXPECT_EQ(a[d.top + 1], 1);
    }
}

std::vector<MulSize> mulsizes() {
#if defined(TAMBRIX_SANITIZE)
    const int32_t largest = 1 << 12;
#else
    const int32_t largest = 1 << 14;
#endif
    std::vector<MulSize> v;
    for (int32_t n = 2; n <= largest; n *= 2) v.push_back({n, 2, 1});
    v.push_back({1, 1, 1});
    v.push_back({64, 64, 1});  // integers only
    v.push_back({64, 1, 1});
    for (int32_t n = 2; n <= largest / 4; n *= 8) v.push_back({n, 2, 2});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Sizes, LongMulExact, ::testing::ValuesIn(mulsizes()),
                         [](const ::testing::TestParamInfo<MulSize>& i) {
                             return "N" + std::to_string(i.param.top) + "_int" + std::to_string(i.param.nint) + "_v" +
                                    std::to_string(i.param.version);
                         });

// ---------------------------------------------------------------------------
// Reciprocal and root iterations

TEST(LongIter, StartValueExponentCorrections) {
    struct Case {
        int32_t root;
        double e;
        int divisions;
        double e0;
    };
    const Case cases[] = {
        {2, 1, 1, 0},  {2, -1, 1, 1}, {2, 2, 0, -1}, {2, 3, 1, -1}, {2, 0, 0, 0},
        {4, 1, 1, 0},  {4, 2, 2, 0},  {4, 3, 3, 0},  {4, -1, 3, 1}, {4, 4, 0, -1},
        {4, 5, 1, -1}, {4, -4, 0, 1}, {4, 0, 0, 0},  {1, 3, 0, -3}, {1, -2, 0, 2},
    };
    // 1/0.2 = 5 and its roots; each division by sqrt(10) or 10^(1/4) lands
    // far from a rounding edge, so a double division gives the same.
    const double m = 0.2;
    for (const Case& c : cases) {
        double m0 = 0, e0 = 0;
        lstartval(m, c.e, c.root, m0, e0);
        double base = c.root == 1 ? 1.0 / m : c.root == 2 ? 1.0 / sqrt(m) : 1.0 / sqrt(sqrt(m));
        double step = c.root == 2 ? 3.1622776601683795 : 1.7782794100389228;
        for (int k = 0; k < c.divisions; k++) base /= step;
        EXPECT_EQ(m0, base) << "root " << c.root << " e " << c.e;
        EXPECT_EQ(e0, c.e0) << "root " << c.root << " e " << c.e;
    }
    // 1/sqrt(0.5) and 1/sqrt(sqrt(0.25)) are both sqrt(2): the root and the
    // reciprocal are taken in the 64-bit mantissa and rounded once, giving the
    // double nearest to sqrt(2); rounding after each operation misses it by
    // one unit in the last place.
    const struct {
        int32_t root;
        double m;
    } roottwo[] = {{2, 0.5}, {4, 0.25}};
    for (const auto& c : roottwo) {
        double m0 = 0, e0 = 0;
        lstartval(c.m, 0, c.root, m0, e0);
        EXPECT_EQ(m0, sqrt(2.0)) << "root " << c.root;
        EXPECT_EQ(e0, 0.0) << "root " << c.root;
    }
}

// The start mantissa is held as a double, and each value stored in it is
// formed in the 64-bit mantissa and rounded once. For these mantissas (16
// digits, as ltoreal gives them) the quotient rounded to 64 bits lies on the
// midpoint between two doubles, so the value differs by one unit in the last
// place from the correctly rounded double quotient. The expected values are
// the exact quotients rounded to 64 bits and then to 53, worked out with
// exact fractions (Python's fractions module); for the roots the exact
// root, rounded the same way, is the dividend.
TEST(LongIter, StartValueRoundsEachStoreOnce) {
    struct Case {
        int32_t root;
        double m, e;
        double m0, e0;  // what lstartval must give
        double plain;   // the same steps with every operation rounded to a double
    };
    const Case cases[] = {
        // 1/m
        {1, 0.1475674380422787, 3, 0x1.b1b3342459012p+2, -3, 0x1.b1b3342459011p+2},
        // 1/sqrt(m) = 0x1.1e6799af8b53cp+0, then one division by sqrt(10)
        {2, 0.7989501513039096, 1, 0x1.6a46c60faa67ap-2, 0, 0x1.6a46c60faa679p-2},
        // 1/m^(1/4) = 0x1.724e2af8ee13bp+0, then three divisions by 10^(1/4),
        // the first already on an edge
        {4, 0.2284125418476894, 3, 0x1.07670d504d48ap-2, 0, 0x1.07670d504d48bp-2},
    };
    for (const Case& c : cases) {
        double m0 = 0, e0 = 0;
        lstartval(c.m, c.e, c.root, m0, e0);
        EXPECT_EQ(m0, c.m0) << "root " << c.root << " m " << c.m;
        EXPECT_EQ(e0, c.e0) << "root " << c.root << " m " << c.m;
        EXPECT_NE(m0, c.plain) << "root " << c.root << " m " << c.m;
    }
}

enum Kind { inverse, rsqrt, rfourth };

// floor of the exact result in units of the lowest limb: 1/a, a^(-1/2) or
// a^(-1/4) of a = A * 10000^-nfrac.
std::vector<int> gmpiter(Kind kind, Num& a, const longdims& d) {
    mpz_t za, z;
    mpz_inits(za, z, nullptr);
    tompz(za, a, d);
    unsigned long powers = kind == inverse ? 2 : kind == rsqrt ? 3 : 5;
    mpz_ui_pow_ui(z, 10000, powers * (unsigned long)d.nfrac);
    mpz_fdiv_q(z, z, za);
    if (kind == rsqrt) mpz_sqrt(z, z);
    if (kind == rfourth) mpz_root(z, z, 4);
    std::vector<int> v = frommpz(z, d);
    mpz_clears(za, z, nullptr);
    return v;
}

// |x - y| in units of the lowest limb, as a double (enough to compare with 10000).
double limbdistance(const std::vector<int>& x, const std::vector<int>& y) {
    double dist = 0;
    for (size_t i = 0; i < x.size(); i++) dist = dist * 10000.0 + (x[i] - y[i]);
    return fabs(dist);
}

struct IterCase {
    const char* name;
    int value;  // the operand: value, or 1/value when reciprocal is set
    bool reciprocal;
    int sign;
};

class LongIterations : public ::testing::TestWithParam<IterCase> {};

// All fraction limbs but the last agree with GMP; the operand keeps its limbs
// and reads +1 afterwards; linv gives the operand's sign to its result.
TEST_P(LongIterations, AgreeWithGmpToTheLastLimbButOne) {
    const IterCase c = GetParam();
    for (int32_t top : {16, 256}) {
        const longdims d = dims(top, 2, (int32_t)(0.995 * (top - 2)) - 2);
        Num a(d);
        if (c.reciprocal) {
            linttol(a.p(), 1, 0, d);
            // 1/value by long division, independent of the code under test
            int rem = 1;
            for (int32_t i = d.top - d.nint; i >= 1; i--) {
                rem *= 10000;
                a[i] = (int16_t)(rem / c.value);
                rem %= c.value;
            }
            a[d.top - 1] = 0;
        } else {
            linttol(a.p(), c.value, 0, d);
        }
        a[d.top + 1] = (int16_t)c.sign;
        const Num before = a;
        std::vector<double> work((size_t)4 * d.top + 1);
        for (Kind kind : {inverse, rsqrt, rfourth}) {
            Num y(d), t(d), p(d), w(d), v(d);
            a[d.top + 1] = (int16_t)c.sign;
            if (kind == inverse) linv(y.p(), a.p(), t.p(), p.p(), w.p(), v.p(), d, work.data());
            if (kind == rsqrt) lsqrtinv(y.p(), a.p(), t.p(), p.p(), w.p(), v.p(), d, work.data());
            if (kind == rfourth) lssqrtinv(y.p(), a.p(), t.p(), p.p(), w.p(), v.p(), d, work.data());
            std::vector<int> want = gmpiter(kind, a, d);
            EXPECT_LT(limbdistance(limbs(y, d), want), 10000.0) << c.name << " kind " << kind << " top " << top;
            EXPECT_EQ(y[d.top + 1], kind == inverse ? c.sign : 1) << c.name << " kind " << kind;
            EXPECT_TRUE(std::equal(a.w.begin() + 1, a.w.end() - 1, before.w.begin() + 1))
                << c.name << " operand limbs changed";
            EXPECT_EQ(a[d.top + 1], 1) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operands, LongIterations,
                         ::testing::Values(IterCase{"two", 2, false, 1}, IterCase{"three", 3, false, 1},
                                           IterCase{"five", 5, false, 1}, IterCase{"seven", 7, false, 1},
                                           IterCase{"ten", 10, false, 1}, IterCase{"one_seventh", 7, true, 1},
                                           IterCase{"minus_three", 3, false, -1}, IterCase{"minus_two", 2, false, -1},
                                           IterCase{"large", 9999, false, 1}),
                         [](const ::testing::TestParamInfo<IterCase>& i) { return std::string(i.param.name); });

TEST(LongIter, InverseOfTwoIsExactAfterOneStep) {
    const longdims d = dims(16, 2, 12);
    Num a(d), x(d), t(d), p(d), w(d), v(d);
    std::vector<double> work(4 * 16 + 1);
    linttol(a.p(), -2, 0, d);
    linv(x.p(), a.p(), t.p(), p.p(), w.p(), v.p(), d, work.data());
    std::vector<int> want(16, 0);
    want[2] = 5000;
    EXPECT_EQ(limbs(x, d), want);
    EXPECT_EQ(x[d.top + 1], -1);
    EXPECT_EQ(a[d.top + 1], 1);
    EXPECT_EQ(a[d.top - 1], 2);
}

// The packaged quotient and roots: 7/3, sqrt(2) and 2^(1/4) against GMP.
TEST(LongIter, QuotientAndRoots) {
    const longdims d = dims(64, 2, 58);
    std::vector<double> work(4 * 64 + 1);
    Num a(d), b(d), x(d), t(d), p(d), w(d), v(d);
    mpz_t z;
    mpz_init(z);
    auto near = [&](Num& r, const char* what) {
        EXPECT_LT(limbdistance(limbs(r, d), frommpz(z, d)), 10000.0 * 2) << what;
    };
    linttol(a.p(), 7, 0, d);
    linttol(b.p(), 3, 0, d);
    ldivv(x.p(), a.p(), b.p(), t.p(), p.p(), w.p(), v.p(), d, work.data());
    mpz_ui_pow_ui(z, 10000, (unsigned long)d.nfrac);
    mpz_mul_ui(z, z, 7);
    mpz_fdiv_q_ui(z, z, 3);
    near(x, "7/3");
    linttol(a.p(), 2, 0, d);
    lsqrt(x.p(), a.p(), t.p(), p.p(), w.p(), v.p(), d, work.data());
    mpz_ui_pow_ui(z, 10000, 2 * (unsigned long)d.nfrac);
    mpz_mul_ui(z, z, 2);
    mpz_sqrt(z, z);
    near(x, "sqrt 2");
    lssqrt(x.p(), a.p(), t.p(), p.p(), w.p(), v.p(), d, work.data());
    mpz_ui_pow_ui(z, 10000, 4 * (unsigned long)d.nfrac);
    mpz_mul_ui(z, z, 2);
    mpz_root(z, z, 4);
    near(x, "2^(1/4)");
    mpz_clear(z);
}

TEST(LongIterDeath, ZeroOperandEndsWithStatus1) {
    const longdims d = dims(16, 2, 12);
    Num a(d), x(d), t(d), p(d), w(d), v(d);
    std::vector<double> work(4 * 16 + 1);
    EXPECT_EXIT(linv(x.p(), a.p(), t.p(), p.p(), w.p(), v.p(), d, work.data()), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(lsqrtinv(x.p(), a.p(), t.p(), p.p(), w.p(), v.p(), d, work.data()), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(lssqrtinv(x.p(), a.p(), t.p(), p.p(), w.p(), v.p(), d, work.data()), ::testing::ExitedWithCode(1), "");
}

// ---------------------------------------------------------------------------
// Measurements, not run by default (run with --gtest_also_run_disabled_tests).

// Largest distance of a real part of the backward transform from the nearest
// integer, for the product of a and b at dims d.
double transformerror(Num& a, Num& b, const longdims& d, double* work) {
    int32_t p = lconvolve(a.p(), b.p(), d, work);
    double worst = 0;
    for (int32_t j = 0; j < p; j++) {
        double x = work[2 * j + 1];
        worst = std::max(worst, fabs(x - floor(x + 0.5)));
    }
    return worst;
}

// Prints, for each power of two N up to 2^LONGNUM_MAXP (default 22), the
// worst rounding error over random products, random squares and the square
// of the all-9999 number. lmaxtop is the largest N whose worst error stays
// at or below 0.25, half of the 0.5 that breaks a limb.
TEST(LongMeasure, DISABLED_TransformErrorTable) {
    const char* env = getenv("LONGNUM_MAXP");
    int maxp = env ? atoi(env) : 22;
    std::mt19937 rng(2027);
    printf("%10s %10s %10s %10s %6s\n", "N", "random", "square", "all9999", "trials");
    for (int lp = 1; lp <= maxp; lp++) {
        const int32_t n = 1 << lp;
        const longdims d = dims(n, 2, n - 4);
        std::vector<double> work((size_t)4 * n + 1);
        Num a(d), b(d);
        int trials = std::max(2, std::min(64, (1 << 22) / n));
        double er = 0, es = 0;
        for (int t = 0; t < trials; t++) {
            randomfill(a, d, rng);
            randomfill(b, d, rng);
            er = std::max(er, transformerror(a, b, d, work.data()));
            es = std::max(es, transformerror(a, a, d, work.data()));
        }
        for (int32_t i = 1; i <= n; i++) a[i] = 9999;
        double e9 = transformerror(a, a, d, work.data());
        printf("%10d %10.6f %10.6f %10.6f %6d\n", n, er, es, e9, trials);
        fflush(stdout);
    }
}

// lmul at N = lmaxtop (2^22 limbs, the length of bigcalc's largest power 24)
// is exact for the square of the all-9999 number (the largest real parts) and
// for a random product: the claim behind lmaxtop, checked at full size in
// about twenty seconds (skipped under the sanitizers, where it takes
// minutes).
TEST(LongMeasure, ExactAtTheLargestLength) {
#ifdef TAMBRIX_SANITIZE
    GTEST_SKIP() << "too slow under the sanitizers";
#endif
    const longdims d = dims(lmaxtop, 2, lmaxtop - 4);
    std::vector<double> work((size_t)4 * lmaxtop + 1);
    std::mt19937 rng(9);
    Num a(d), b(d), r(d);
    for (int32_t i = 1; i <= d.top; i++) a[i] = 9999;
    randomfill(b, d, rng);
    lmul(r.p(), a.p(), a.p(), d, work.data());
    EXPECT_EQ(limbs(r, d), gmpproduct(a, a, d)) << "all-9999 square";
    randomfill(a, d, rng);
    lmul(r.p(), a.p(), b.p(), d, work.data());
    EXPECT_EQ(limbs(r, d), gmpproduct(a, b, d)) << "random product";
}

// Seconds of one lmul at N = 2^16, 2^18 and 2^20 limbs.
TEST(LongMeasure, DISABLED_MulTimes) {
    std::mt19937 rng(1);
    for (int lp : {16, 18, 20}) {
        const int32_t n = 1 << lp;
        const longdims d = dims(n, 2, n - 4);
        std::vector<double> work((size_t)4 * mulversion * n + 1);
        Num a(d), b(d), r(d);
        randomfill(a, d, rng);
        randomfill(b, d, rng);
        const int reps = 5;
        clock_t c0 = clock();
        for (int k = 0; k < reps; k++) lmul(r.p(), a.p(), b.p(), d, work.data());
        double s = (double)(clock() - c0) / CLOCKS_PER_SEC / reps;
        printf("N = 2^%d: %.4f s per lmul (mulversion %d)\n", lp, s, mulversion);
    }
}

}  // namespace
