// euli: e = 1 + 1/1! + 1/2! + ... to n decimals in fixed point, with signed
// 16-bit limbs of base 10000 and one exact integer division per limb.
//
//   euli ni
//
// Prints the header, times the series loop, prints the seconds and writes the
// decimals to "euli.dat" in the current directory (72 digits a line); a
// digit file whose writing fails is removed again.
#include <sys/stat.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

double timetic = (double)CLOCKS_PER_SEC;  // processor clock units per second
char fname[80] = "euli.dat";

// The two arrays, never freed: globals with external linkage, so that they
// stay reachable until the program ends.
int16_t* fixterm;  // X: the current term 1/k!, limb M the integer part
int16_t* fixsum;   // Y: the running sum

// Writes v (0 to 9999) as exactly four digits.
void fppp(int v, FILE* f) {
    if (v > 999)
        fprintf(f, "%4d", v);
    else if (v > 99)
        fprintf(f, "0%3d", v);
    else if (v > 9)
        fprintf(f, "00%2d", v);
    else
        fprintf(f, "000%1d", v);
}

namespace {

// The console output is the run's result: a run whose output could not
// be written has failed, whatever it computed.
int endrun(int status) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("Cannot write standard output.\n", stderr);
        return 1;
    }
    return status;
}

// Removes the digit file after a failed write, so that no cut-off file is
// left that reads like a shorter result. Only the regular file that was
// written (the same file, by device and inode) is removed: never a link or a
// special file of that name.
void dropfile(const struct stat& written) {
    struct stat named;
    if (lstat(fname, &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == written.st_dev &&
        named.st_ino == written.st_ino)
        remove(fname);
}

// The integer limb and its point on a line of their own, then q groups of
// four digits, 18 groups (72 digits) a line. On failure says so, removes a
// cut-off file and returns false.
bool writedigits(const int16_t* y, int32_t m, int32_t q) {
    FILE* f = fopen(fname, "w");
    if (f == nullptr) {
        printf("Cannot create %s.\n", fname);
        return false;
    }
    fprintf(f, "%d.\n", y[m]);
    for (int32_t j = 1; j <= q; j++) {
        fppp(y[m - j], f);
        if (j % 18 == 0) fputc('\n', f);
    }
    bool ok = fflush(f) == 0 && !ferror(f);
    struct stat written;
    bool known = fstat(fileno(f), &written) == 0;
    if (fclose(f) != 0) ok = false;
    if (!ok) {
        if (known) dropfile(written);
        printf("Cannot write %s.\n", fname);
    }
    return ok;
}

// Adds X into Y over the limbs from to to, least significant first, with
// the carry coming in; returns the carry out of limb to.
int32_t addterm(const int16_t* x, int16_t* y, int32_t from, int32_t to, int32_t carry) {
    for (int32_t i = from; i <= to; i++) {
        int32_t v = x[i] + y[i] + carry;
        if (v > 9999) {
            y[i] = (int16_t)(v - 10000);
            carry = 1;
        } else {
            y[i] = (int16_t)v;
            carry = 0;
        }
    }
    return carry;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc <= 1) {
        printf("Usage: %s ni\n", argv[0]);
        return 1;
    }
    int32_t n = atoi(argv[1]);
    if (n > 1000000) {
        putchar('\n');
        puts("This program probably gives wrong result if n > 10^6 !!!");
        putchar('\n');
        return 1;
    }

    int32_t q = n / 4;
    // 1.005 as a double lies just below 1.005; the product and the 0.5 are
    // taken with the 64-bit mantissa, so q = 2100 gives 2110 and not 2111.
    int32_t l = (int32_t)((long double)1.005 * (long double)q + 0.5L);
    int32_t m = l + 10;
    // Without a limb above element 0 there is no integer limb: the sum would
    // read 1 instead of e, so such sizes are refused.
    if (m < 1) {
        printf("Number of decimals too small: %d\n", n);
        return 1;
    }
    fixterm = (int16_t*)calloc((size_t)l + 11, 2);
    fixsum = (int16_t*)calloc((size_t)l + 11, 2);
    if (fixterm == nullptr || fixsum == nullptr) {
        printf("Not enough memory.\n");
        return 1;
    }

    const double c = (double)(1.0L / (long double)log(10.0));
    int32_t cap = 4 * m;
    int32_t nterms = 1, length = 0;
    if (cap > 0) {
        double s = 0.0;
        int32_t k = 0;
        do {
            k++;
            s = (double)((long double)s + (long double)log((double)k) * c);
        } while (s < cap);
        nterms = k + 1;
        length = (int32_t)s;
    }

    putchar('\n');
    puts("e = exp(1)");
    puts("==========");
    putchar('\n');
    puts("Integer method, numerically stable.");
    putchar('\n');
    printf("Factorial=%8d; Length=%8d; Decimals=%8d\n", nterms, length, 4 * q);
    putchar('\n');
    puts("Calculating ...");

    int16_t* x = fixterm;
    int16_t* y = fixsum;
    x[m] = 1;
    y[m] = 1;

    clock_t t0 = clock();
    double s = 0.0;
    for (int32_t k = 1; k <= nterms; k++) {
        s = (double)((long double)s + (long double)log((double)k) * c);
        // The leading limbs of 1/k! are zero: skip all but six of them.
        int32_t r = (int32_t)(s * 0.25) - 6;
        int32_t top = r > 0 ? m - r : m;
        if (top <= 0) continue;

        int32_t rem = 0;
        for (int32_t i = top; i >= 1; i--) {
            int32_t v = rem * 10000 + x[i];
            x[i] = (int16_t)(v / k);
            rem = v % k;
        }

        // A carry out of the part below top runs on to the integer limb; a
        // carry out of that is dropped.
        if (addterm(x, y, 1, top, 0) != 0) addterm(x, y, top + 1, m, 1);
    }
    clock_t t1 = clock();

    putchar('\n');
    printf("CPU time=%10.2f s\n", (double)((long double)(t1 - t0) / (long double)timetic));
    putchar('\n');
    printf("Calculation finished, output to %s.\n\n", fname);

    if (!writedigits(y, m, q)) return 1;
    return endrun(0);
}
