// eulf: e = 1 + 1/1! + 1/2! + ... to n decimals in fixed point, with signed
// 32-bit limbs of base 100000000, dividing each limb by multiplying with a
// floating-point reciprocal of k.
//
//   eulf ni
//
// Prints the header, times the series loop, prints the seconds and writes the
// decimals to "eulf.dat" in the current directory (72 digits a line); a
// digit file whose writing fails is removed again.
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

static_assert(std::numeric_limits<long double>::digits == 64, "intermediate results are formed with a 64-bit mantissa");
static_assert(std::numeric_limits<double>::is_iec559, "values are stored as IEEE doubles");

double timetic = (double)CLOCKS_PER_SEC;  // processor clock units per second
char fname[80] = "eulf.dat";

// The two arrays, never freed: globals with external linkage, so that they
// stay reachable until the program ends.
int32_t* fixterm;  // X: the current term 1/k!, limb M the integer part
int32_t* fixsum;   // Y: the running sum

// Writes v (0 to 99999999) as exactly eight digits.
void fppp(int32_t v, FILE* f) {
    if (v > 9999999)
        fprintf(f, "%8d", v);
    else if (v > 999999)
        fprintf(f, "0%7d", v);
    else if (v > 99999)
        fprintf(f, "00%6d", v);
    else if (v > 9999)
        fprintf(f, "000%5d", v);
    else if (v > 999)
        fprintf(f, "0000%4d", v);
    else if (v > 99)
        fprintf(f, "00000%3d", v);
    else if (v > 9)
        fprintf(f, "000000%2d", v);
    else
        fprintf(f, "0000000%1d", v);
}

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

// Numeric command-line arguments must read wholly as numbers: a typing error
// must not become a successful run of other work. A word that reads wholly
// keeps exactly the value atoi / atof gives it (leading blanks are skipped, as
// they do); anything else (empty, a sign alone, trailing letters or blanks, a
// value beyond 32 bits) is refused with one line naming the parameter.
bool argint(const char* word, const char* name, int32_t& v) {
    char* end = nullptr;
    errno = 0;
    long l = strtol(word, &end, 10);
    if (end == word || *end != '\0' || errno == ERANGE || l < INT32_MIN || l > INT32_MAX) {
        fail("Parameter %s is not a 32-bit integer: %.40s\n", name, word);
        return false;
    }
    v = (int32_t)l;
    return true;
}

// The console output is the run's result: a run whose output could not
// be written has failed, whatever it computed.
int endrun(int status) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("Cannot write standard output.\n", stderr);
        return 1;
    }
    return status;
}

// The integer limb and its point on a line of their own, then q groups of
// eight digits, 9 groups (72 digits) a line. On failure says so, removes a
// cut-off file and returns false.
bool writedigits(const int32_t* y, int32_t m, int32_t q) {
    FILE* f = fopen(fname, "w");
    if (f == nullptr) {
        fail("Cannot create %s.\n", fname);
        return false;
    }
    fprintf(f, "%d.\n", y[m]);
    for (int32_t j = 1; j <= q; j++) {
        fppp(y[m - j], f);
        if (j % 9 == 0) fputc('\n', f);
    }
    bool ok = fflush(f) == 0 && !ferror(f);
    struct stat wrote;
    bool known = fstat(fileno(f), &wrote) == 0;
    if (fclose(f) != 0) ok = false;
    if (!ok) {
        if (known) removecut(fname, wrote);
        fail("Cannot write %s.\n", fname);
    }
    return ok;
}

// Adds X into Y over the limbs from to to, least significant first, with
// the carry coming in; returns the carry out of limb to. The carry is formed
// as a comparison and the limb chosen from it, so that the compilers make a
// conditional move of it: the carry goes either way about as often, and a
// jump on it would be mispredicted about half the time. Not inlined: in
// main it moves the division loop's x87 rounding-mode switches to code
// addresses where some processors run them five times slower.
[[gnu::noinline]] int32_t addterm(const int32_t* x, int32_t* y, int32_t from, int32_t to, int32_t carry) {
    for (int32_t i = from; i <= to; i++) {
        int32_t v = x[i] + y[i] + carry;
        carry = v > 99999999;
        y[i] = carry ? v - 100000000 : v;
    }
    return carry;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A file size limit then makes a write fail, which is reported and
    // cleaned up like a full disk, instead of killing the program with its
    // output cut short.
    signal(SIGXFSZ, SIG_IGN);
    if (argc <= 1) return fail("Usage: %s ni\n", argv[0]);
    int32_t n;
    if (!argint(argv[1], "ni", n)) return 1;

    int32_t q = n / 8;
    // 1.005 as a double lies just below 1.005; the product and the 0.5 are
    // taken with the 64-bit mantissa, so q = 2100 gives 2110 and not 2111.
    int32_t l = (int32_t)((long double)1.005 * (long double)q + 0.5L);
    int32_t m = l + 5;
    // Without a limb above element 0 there is no integer limb: the sum would
    // read 1 instead of e, so such sizes are refused.
    if (m < 1) return fail("Number of decimals too small: %d\n", n);
    // The digit capacity 8 * M must stay a 32-bit integer.
    if (m > INT32_MAX / 8) return fail("Number of decimals too large: %d\n", n);
    fixterm = (int32_t*)calloc((size_t)l + 6, 4);
    fixsum = (int32_t*)calloc((size_t)l + 6, 4);
    if (fixterm == nullptr || fixsum == nullptr) return fail("Not enough memory.\n");

    const double c = (double)(1.0L / (long double)log(10.0));
    int32_t cap = 8 * m;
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
    puts("Fast floating point method, might be numerically unstable.");
    putchar('\n');
    printf("Factorial=%8d; Length=%8d; Decimals=%8d\n", nterms, length, 8 * q);
    putchar('\n');
    puts("Calculating ...");

    int32_t* x = fixterm;
    int32_t* y = fixsum;
    x[m] = 1;
    y[m] = 1;

    clock_t t0 = clock();
    double s = 0.0;
    for (int32_t k = 1; k <= nterms; k++) {
        s = (double)((long double)s + (long double)log((double)k) * c);
        // The leading limbs of 1/k! are zero: skip all but three of them.
        int32_t r = (int32_t)(s * 0.125) - 3;
        int32_t top = r > 0 ? m - r : m;
        if (top <= 0) continue;

        // rem * 1e8 + limb stays below k * 1e8, exact in the 64-bit mantissa.
        // ik is held as a double: 1/k in the 64-bit mantissa, rounded once.
        const double ik = (double)(1.0L / (long double)k);
        long double rem = 0.0L;
        for (int32_t i = top; i >= 1; i--) {
            long double t = rem * 100000000.0L + x[i] + 0.5L;
            x[i] = (int32_t)(t * ik);
            rem = (long double)(int32_t)(t - (long double)x[i] * k);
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
