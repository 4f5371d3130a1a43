// bigcalc: pi (Borwein's quartic or the Gauss-Legendre iteration), the golden
// section (sqrt(5)+1)/2, the square root of an integer from 1 to 9999, or e, to
// a number of decimals set by a power of two, on base-10000 long numbers with
// FFT multiplication (longnum.h).
//
//   bigcalc < answers
//
// Takes no arguments. Reads from standard input the menu number, for choice 4
// the integer n, then the power of two p: 5 up to 24, the largest power whose
// FFT products are exact (lmaxtop of longnum.h). Prints the banner, the menu,
// the sizes and the seconds of its phases, and writes the digits to
// "bigcalc.dat" in the current directory: the integer part in four columns and
// a point, then the decimals, 68 on the first line and 72 on every further
// line. A digit file whose writing fails is removed again.
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "longnum.h"

static_assert(std::numeric_limits<long double>::digits == 64, "intermediate results are formed with a 64-bit mantissa");
static_assert(std::numeric_limits<double>::is_iec559, "values are stored as IEEE doubles");

double timetic = (double)CLOCKS_PER_SEC;  // processor clock units per second
char fname[80] = "bigcalc.dat";

// Writes v (0 to 9999) to f as exactly four digits.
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

// The same group on standard output. Nothing calls it, nor lprint below:
// the two are the console forms of the digit-file writers, kept beside them
// as part of the set of writers.
void ppp(int v) { fppp(v, stdout); }

namespace {

// Writes the sign, the integer part and nprint fraction groups of L to f, with
// a line end after every 18th item; the caller writes the closing line end.
void writelong(const int16_t* L, const longdims& d, FILE* f) {
    const int32_t top = d.top;
    const int32_t units = top - d.nint + 1;
    if (L[top + 1] == -1) fputc('-', f);

    int32_t j = top;
    while (j > units && L[j] == 0) j--;
    int32_t count = 1;  // items on the file so far: the integer field is item 1
    if (j == units) {
        fprintf(f, "%4d", L[units]);
    } else {
        fprintf(f, "%d", L[j]);
        for (int32_t i = j - 1; i >= units; i--) {
            fppp(L[i], f);
            if (++count % 18 == 0) fputc('\n', f);
        }
    }
    fputc('.', f);
    for (int32_t i = units - 1; i >= units - d.nprint; i--) {
        fppp(L[i], f);
        if (++count % 18 == 0) fputc('\n', f);
    }
}

}  // namespace

// Writes L to the open stream f in the digit-file layout; leaves f open.
void lfprint(const int16_t* L, const longdims& d, FILE* f) {
    writelong(L, d, f);
    fputc('\n', f);
}

// Writes L to standard output in the same layout, ending with a blank line.
// Nothing calls it (see ppp).
void lprint(const int16_t* L, const longdims& d) {
    writelong(L, d, stdout);
    puts("\n");
}

// The run's buffers, never freed: held in globals with external linkage so
// that they stay reachable until the program ends.
int16_t* nums[10];     // the option's long numbers, the first four the scratch ones
int32_t* wordnums[2];  // option 5's exact product and sum in base 10^8
double* work;          // the FFT work buffer shared by every multiplication
int16_t* s1;           // the scratch numbers of every reciprocal and root
int16_t* s2;
int16_t* s3;
int16_t* s4;

namespace {

longdims dims;  // the sizes of every long number of the run

// The console output is the run's result: a run whose output could not
// be written has failed, whatever it computed.
int endrun(int status) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("Cannot write standard output.\n", stderr);
        return 1;
    }
    return status;
}

double seconds(clock_t from, clock_t to) { return (double)((long double)(to - from) / (long double)timetic); }

// Ends the program after an answer that cannot be used: the prompt's line is
// ended first, so the reason stands on a line of its own.
[[noreturn]] void failprompt(const char* text) {
    putchar('\n');
    exit(fail("%s\n", text));
}

// Reads one answer, a decimal integer standing alone between blanks or line
// ends. Prompts are on the screen before the program waits.
int32_t readanswer() {
    fflush(stdout);
    int c = getchar();
    while (c != EOF && isspace(c)) c = getchar();
    if (c == EOF) failprompt("No answer: standard input has ended.");

    char word[24];
    size_t len = 0;
    bool toolong = false;
    while (c != EOF && !isspace(c)) {
        if (len + 1 < sizeof word)
            word[len++] = (char)c;
        else
            toolong = true;
        c = getchar();
    }
    word[len] = '\0';

    // An optional sign and at least one digit, nothing else, within int32.
    // The whole word is looked at: a NUL byte read into it is not a digit.
    size_t first = (len > 0 && (word[0] == '+' || word[0] == '-')) ? 1 : 0;
    bool ok = !toolong && first < len;
    for (size_t i = first; i < len; i++)
        if (word[i] < '0' || word[i] > '9') ok = false;
    errno = 0;
    long v = ok ? strtol(word, nullptr, 10) : 0;
    if (!ok || errno != 0 || v < INT32_MIN || v > INT32_MAX) failprompt("The answer is not a whole number.");
    return (int32_t)v;
}

// The largest power whose long numbers have at most lmaxtop limbs.
int32_t maxpower() {
    int32_t p = 2;
    int64_t n = 1;
    while (n * 2 <= (int64_t)lmaxtop) {
        n *= 2;
        p++;
    }
    return p;
}

// Prints the power prompt, reads p, ends the prompt and refuses a power for
// which the sizing gives no decimals or the products would not be exact.
int32_t readpower() {
    printf("Input power of 2:  ");
    int32_t p = readanswer();
    int32_t pmax = maxpower();
    if (p < 5 || p > pmax) {
        char text[96];
        snprintf(text, sizeof text, "The power of 2 must be from 5 to %d.", (int)pmax);
        failprompt(text);
    }
    puts("\n");
    return p;
}

// Sizes every long number from the power of two: N = 2^(p-2) limbs, two of
// them integer limbs, and a margin of half a percent and two limbs of the
// fraction that is computed but not printed.
void setdims(int32_t p) {
    int32_t n = 1;
    for (int32_t i = 1; i <= p - 2; i++) n += n;
    dims.top = n;
    dims.nint = 2;
    dims.nfrac = n - 2;
    dims.nprint = (int32_t)((long double)0.995 * (long double)dims.nfrac) - 2;
}

void printsizes() {
    printf("Decimals: %10d     FFT: %10d\n", (int)(4 * dims.nprint), (int)(4 * mulversion * dims.top / 2));
}

// Allocates `count` long numbers, the first four being the scratch numbers,
// then `nwords` word arrays and the FFT work buffer; all zero-filled and held
// in globals until the program ends.
void allocate(int count, int nwords = 0) {
    bool ok = true;
    for (int i = 0; i < count; i++) {
        nums[i] = (int16_t*)calloc((size_t)dims.top + 2, sizeof(int16_t));
        if (nums[i] == nullptr) ok = false;
    }
    for (int i = 0; i < nwords; i++) {
        wordnums[i] = (int32_t*)calloc((size_t)(dims.top / 2) + 5, sizeof(int32_t));
        if (wordnums[i] == nullptr) ok = false;
    }
    work = (double*)calloc(4 * (size_t)mulversion * (size_t)dims.top + 1, sizeof(double));
    if (work == nullptr) ok = false;
    if (!ok) exit(fail("Not enough memory.\n"));
    s1 = nums[0];
    s2 = nums[1];
    s3 = nums[2];
    s4 = nums[3];
}

// Removes an output file cut short by a failed write, so that no later program
// reads it as whole. The file is found through the path as given, a symbolic
// link followed, and removed only while it is still the regular file that was
// written (the device and inode of `wrote`, taken with fstat from the open
// stream before it was closed); a link on the way is left as it was.
void removecut(const char* path, const struct stat& wrote) {
    if (!S_ISREG(wrote.st_mode)) return;
    char* real = realpath(path, nullptr);
    struct stat now;
    if (real != nullptr && stat(real, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == wrote.st_dev &&
        now.st_ino == wrote.st_ino)
        unlink(real);
    free(real);
}

// Writes the result to the digit file after the last time line.
void finish(const int16_t* r) {
    putchar('\n');
    printf("Calculation finished, output to %s.\n\n", fname);
    FILE* f = fopen(fname, "w");
    if (f == nullptr) exit(fail("Cannot create %s.\n", fname));
    lfprint(r, dims, f);
    bool ok = fflush(f) == 0 && !ferror(f);
    struct stat wrote;
    bool known = fstat(fileno(f), &wrote) == 0;
    if (fclose(f) != 0) ok = false;
    if (!ok) {
        if (known) removecut(fname, wrote);
        exit(fail("Cannot write %s.\n", fname));
    }
    putchar('\n');
}

void printrow(int32_t k, int32_t d, clock_t from) {
    clock_t now = clock();
    printf("%6d  %12d %10.2f\n", (int)k, (int)d, seconds(from, now));
    fflush(stdout);  // a user watching a long run sees each row as it ends
}

// Pi by Borwein's quartically convergent iteration for 1/pi.
void borwein() {
    puts("Pi, Borweins 4-th order");
    puts("=======================\n");
    int32_t p = readpower();
    setdims(p);
    allocate(10);
    int16_t* a = nums[4];
    int16_t* y = nums[5];
    int16_t* t1 = nums[6];
    int16_t* t2 = nums[7];
    int16_t* t3 = nums[8];
    int16_t* t4 = nums[9];

    clock_t total = clock();
    printsizes();
    puts("\n\nCalculating ...");
    fflush(stdout);

    lzero(a, dims);
    lzero(y, dims);
    lzero(t1, dims);
    lzero(t2, dims);
    lzero(t3, dims);
    lzero(t4, dims);
    linttol(t2, 2, 0, dims);
    clock_t start = clock();
    lsqrtinv(t1, t2, s1, s2, s3, s4, dims, work);
    lmul(t1, t1, t2, dims, work);  // sqrt(2)
    printf("\nTime sqrt:      %10.2f\n", seconds(start, clock()));
    linttol(t2, 1, 0, dims);
    lsub(y, t1, t2, dims);  // y0 = sqrt(2) - 1
    linttol(t3, 6, 0, dims);
    lcmul(t2, 4, t1, dims, 0);
    lsub(a, t3, t2, dims);  // a0 = 6 - 4 sqrt(2)
    puts("\n    it      decimals       scpu\n");
    fflush(stdout);

    clock_t loop = clock();
    int32_t k = 1;
    double f = 8.0;  // 2^(2k+1), exact in a double for every supported power
    for (;;) {
        clock_t row = clock();
        lmul(t1, y, y, dims, work);
        lmul(t1, t1, t1, dims, work);  // y^4
        linttol(t2, 1, 0, dims);
        lsub(t3, t2, t1, dims);  // 1 - y^4
        lssqrtinv(y, t3, s1, s2, s3, s4, dims, work);
        lmul(s3, y, y, dims, work);
        lmul(s4, s3, y, dims, work);
        lmul(y, s4, t3, dims, work);  // r = (1 - y^4)^(1/4)
        lsub(t3, t2, y, dims);        // 1 - r
        ladd(t1, t2, y, dims);        // 1 + r
        linv(y, t1, s1, s2, s3, s4, dims, work);
        lmul(y, y, t3, dims, work);  // y = (1 - r)/(1 + r)
        ladd(t1, y, t2, dims);
        lmul(t1, t1, t1, dims, work);
        lmul(t1, t1, t1, dims, work);  // (1 + y)^4
        lmul(t1, a, t1, dims, work);
        lmul(t3, y, y, dims, work);
        ladd(t4, y, t3, dims);
        ladd(t3, t4, t2, dims);
        lmul(t4, t3, y, dims, work);  // y (1 + y + y^2)
        lcmul2(t2, f, t4, dims, 0);   // the correction
        lsub(a, t1, t2, dims);
        int32_t d = lgetdec(t2, dims);
        printrow(k, d, row);
        k++;
        f *= 4.0;
        if (lcompeps(t2, dims) == -1) break;
    }
    printf("\nTime main loop: %10.2f\n", seconds(loop, clock()));
    clock_t div = clock();
    linv(t1, a, s1, s2, s3, s4, dims, work);  // pi
    printf("\nTime div:       %10.2f\n", seconds(div, clock()));
    printf("\nTime total:     %10.2f\n", seconds(total, clock()));
    finish(t1);
}

// Pi by the Gauss-Legendre iteration.
void gausslegendre() {
    puts("Pi, Gauss-Legendre");
    puts("==================\n");
    int32_t p = readpower();
    setdims(p);
    allocate(9);
    int16_t* a = nums[4];
    int16_t* b = nums[5];
    int16_t* t = nums[6];
    int16_t* c = nums[7];
    int16_t* s = nums[8];

    clock_t total = clock();
    printsizes();
    puts("\n\nCalculating ...");
    fflush(stdout);

    lzero(a, dims);
    lzero(b, dims);
    lzero(t, dims);
    lzero(c, dims);
    lzero(s, dims);
    linttol(a, 1, 0, dims);
    linttol(c, 2, 0, dims);
    clock_t start = clock();
    lsqrtinv(b, c, s1, s2, s3, s4, dims, work);  // b0 = 1/sqrt(2)
    printf("\nTime sqrt:      %10.2f\n", seconds(start, clock()));
    puts("\n    it      decimals       scpu\n");
    fflush(stdout);

    clock_t loop = clock();
    int32_t k = 1;
    double w = 4.0;  // 2^(k+1)
    for (;;) {
        clock_t row = clock();
        lmul(t, a, b, dims, work);
        ladd(s3, a, b, dims);
        lcmul(a, 5000, s3, dims, -1);  // (a + b)/2
        lsqrtinv(b, t, s1, s2, s3, s4, dims, work);
        lmul(b, b, t, dims, work);  // sqrt(a b)
        lmul(s4, a, a, dims, work);
        lsub(c, s4, t, dims);  // c^2 = a_k^2 - a b
        lcmul2(s4, w, c, dims, 0);
        ladd(s3, s, s4, dims);
        lass(s, s3, dims);
        int32_t d = lgetdec(c, dims);
        printrow(k, d, row);
        k++;
        w = w + w;
        if (lcompeps(c, dims) == -1) break;
    }
    printf("\nTime main loop: %10.2f\n", seconds(loop, clock()));
    ladd(s3, a, b, dims);
    lass(s4, s3, dims);
    lmul(a, s3, s4, dims, work);  // (a + b)^2
    linttol(s3, 1, 0, dims);
    lsub(b, s3, s, dims);  // 1 - s
    clock_t div = clock();
    linv(t, b, s1, s2, s3, s4, dims, work);
    lmul(t, t, a, dims, work);  // pi = (a + b)^2 / (1 - s)
    printf("\nTime div:       %10.2f\n", seconds(div, clock()));
    printf("\nTime total:     %10.2f\n", seconds(total, clock()));
    finish(t);
}

// The golden section (sqrt(5) + 1)/2.
void goldensection() {
    puts("The Golden Section = (sqrt(5)+1)/2");
    puts("==================================\n");
    int32_t p = readpower();
    setdims(p);
    allocate(7);
    int16_t* u = nums[4];
    int16_t* v = nums[5];
    int16_t* w = nums[6];

    printsizes();
    puts("\n\nCalculating ...");
    fflush(stdout);
    lzero(u, dims);
    lzero(v, dims);
    lzero(w, dims);
    clock_t start = clock();
    linttol(u, 5, 0, dims);
    lsqrtinv(v, u, s1, s2, s3, s4, dims, work);
    lmul(v, v, u, dims, work);  // sqrt(5)
    linttol(w, 1, 0, dims);
    ladd(u, v, w, dims);
    lcmul(v, 5000, u, dims, -1);  // halved
    printf("\nTime GS:      %10.2f\n", seconds(start, clock()));
    finish(v);
}

// The square root of an integer n from 1 to 9999.
void squareroot() {
    puts("Sqrt(n), n integer");
    puts("==================\n");
    printf("Input n (1 <= n <= 9999): ");
    int32_t nn = readanswer();
    if (nn < 1 || nn > 9999) {
        // Refused without a word, as the prompt states the range.
        fflush(stdout);
        exit(1);
    }
    putchar('\n');
    int32_t p = readpower();
    setdims(p);
    allocate(6);
    int16_t* u = nums[4];
    int16_t* v = nums[5];

    printsizes();
    puts("\n\nCalculating ...");
    fflush(stdout);
    lzero(u, dims);
    lzero(v, dims);
    clock_t start = clock();
    linttol(u, nn, 0, dims);
    lsqrtinv(v, u, s1, s2, s3, s4, dims, work);
    lmul(v, v, u, dims, work);  // sqrt(n)
    printf("\nTime Sqrt:      %10.2f\n", seconds(start, clock()));
    // 1/sqrt(n) comes out within a unit or two of its lowest limb, so n times
    // it may lie up to 2 * 10^4 such units below the root. The root of a
    // square ends in zeros, and a value just below it would write 1.9999...
    // for sqrt(4); two units of limb 2 lift it over the root. Limb 2 lies at
    // least two limbs below the written decimals, so no other root changes.
    linttol(s1, 2, 2 - (dims.top - dims.nint + 1), dims);
    ladd(v, v, s1, dims);
    finish(v);
}

// e as the quotient of two exact integers, Q/P = sum of 1/k! for k < n, with
// P = n! and Q = n!/0! + ... + n!/(n-1)! built in base-10^8 words.
void euler() {
    puts("e = exp(1)");
    puts("==========\n");
    int32_t p = readpower();
    setdims(p);
    allocate(7, 2);
    int16_t* ff = nums[4];
    int16_t* gg = nums[5];
    int16_t* ee = nums[6];
    int32_t* pw = wordnums[0];  // the running product, word 1 least significant
    int32_t* qw = wordnums[1];  // the running sum
    const int32_t nwords = dims.top / 2 + 4;

    printf("Decimals: %10d     FFT: %10d\n\n\n", (int)(4 * dims.nprint), (int)(4 * mulversion * dims.top / 2));
    clock_t total = clock();
    lzero(ff, dims);
    lzero(gg, dims);
    lzero(ee, dims);
    for (int32_t i = 1; i <= nwords; i++) {
        pw[i] = 0;
        qw[i] = 0;
    }
    const double c = (double)(1.0L / (long double)log(10.0));

    // The smallest n whose factorial has 4 nfrac digits.
    int32_t nfact = 0, length = 0;
    const int32_t digits = 4 * dims.nfrac;
    if (digits > 0) {
        double s = 0.0;
        int32_t k = 0;
        do {
            k++;
            s = (double)((long double)s + (long double)log((double)k) * c);
        } while (s < digits);
        nfact = k;
        length = (int32_t)s;
    }
    printf("Factorial=%8d   Length=%8d\n", (int)nfact, (int)length);
    puts("\n\nCalculating ...");
    fflush(stdout);

    pw[1] = 1;
    clock_t start = clock();
    double sl = 0.0;  // log10 of n!/(x-1)!, which bounds the words in use
    for (int32_t x = nfact; x >= 1; x--) {
        sl = (double)((long double)sl + (long double)log((double)x) * c);
        // The product has trunc(sl/8) + 1 words; len rounds sl/8 to the
        // nearest whole number and adds three, room to spare, and since
        // log10(n!) < 4 nfrac + log10(n) it stays within nwords.
        int32_t len = (int32_t)((long double)sl * 0.125L + 0.5L) + 3;
        // Word times x exceeds 32 bits; in a double it is exact (below 2^53).
        double q = 0.0;
        for (int32_t i = 1; i <= len; i++) {
            double t = q + (double)pw[i] * (double)x;
            q = (double)(int32_t)(((long double)t + 0.5L) * (long double)1e-8);
            pw[i] = (int32_t)((long double)t + 0.5L - (long double)q * 1e8L);
        }
        int32_t b = 0;
        for (int32_t i = 1; i <= len; i++) {
            int32_t sum = pw[i] + qw[i] + b;
            if (sum > 99999999) {
                qw[i] = sum - 100000000;
                b = 1;
            } else {
                qw[i] = sum;
                b = 0;
            }
        }
    }
    double h = sl * 0.25;
    printf("\nTime main loop: %10.2f\n", seconds(start, clock()));

    // Each word becomes two limbs from limb 1 upward; no limb above N.
    int32_t r = (int32_t)((long double)h + 0.5L);
    for (int32_t j = 1; j <= r + 3 && j + 1 <= dims.top; j += 2) {
        int32_t m = (j + 1) / 2;
        ff[j] = (int16_t)(pw[m] % 10000);
        ff[j + 1] = (int16_t)(pw[m] / 10000);
        gg[j] = (int16_t)(qw[m] % 10000);
        gg[j + 1] = (int16_t)(qw[m] / 10000);
    }
    ff[dims.top + 1] = 1;
    gg[dims.top + 1] = 1;

    clock_t div = clock();
    linv(ee, ff, s1, s2, s3, s4, dims, work);
    lmul(ee, ee, gg, dims, work);  // e
    printf("\nTime div:       %10.2f\n", seconds(div, clock()));
    printf("\nTime total e = exp(1): %10.2f\n", seconds(total, clock()));
    finish(ee);
}

void printhead() {
    puts("\n");
    puts("                 O");
    puts("    OOOOOOOOOOOOO");
    puts("   OOOOOOOOOOOOO");
    puts("  O  OO     OO");
    puts("     OO     OO");
    puts("     OO     OO");
    puts("     OO     OO");
    puts("    OO       OO");
    puts("   OO         OO");
    puts("\n");
    puts("0: Quit\n");
    puts("1: Pi, Borweins 4-th order (fastest)\n");
    puts("2: Pi, Gauss-Legendre\n");
    puts("3: The Golden Section = (sqrt(5)+1)/2\n");
    puts("4: Sqrt(n) (n integer)\n");
    puts("5: e = exp(1)\n");
    printf("Input nr: ");
}

}  // namespace

int main() {
    // A file size limit then makes a write fail, which is reported and
    // cleaned up like a full disk, instead of killing the program with its
    // output cut short.
    signal(SIGXFSZ, SIG_IGN);
    printhead();
    int32_t choice = readanswer();
    puts("\n");
    if (choice == 1)
        borwein();
    else if (choice == 2)
        gausslegendre();
    else if (choice == 3)
        goldensection();
    else if (choice == 4)
        squareroot();
    else if (choice == 5)
        euler();
    else if (choice != 0)
        return 1;  // a number not on the menu ends without a word
    return endrun(0);
}
