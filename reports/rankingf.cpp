// rankingf: the result table of a floating-point benchmark run.
//
//   rankingf timesffile
//
// timesffile is the standard output of frac, Ortane, starscan, starphot,
// relief, bigcalc (menu 1), bigcalc (menu 3) and eulf, concatenated in that
// order. The eight times are found by position alone: a fixed plan of
// formatted reads and whole-line skips that lands on each program's time line
// when the run keeps its conditions (one star line from starphot, 8 or 9
// iteration rows from bigcalc). Nothing of what is read is checked; a time
// that its read did not convert prints as nan, and so do the mean and the
// total that it enters. Prints the times, their indices 1000/t, the
// geometric mean with its index and the total; reads nothing else and writes
// no file.
#include <sys/stat.h>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <vector>

#include "getrow.h"

static_assert(std::numeric_limits<long double>::digits == 64, "intermediate results are formed with a 64-bit mantissa");
static_assert(std::numeric_limits<double>::is_iec559, "values are stored as IEEE doubles");

namespace {

// Weight of each row's time in the product and the sum (rows 1 to 8). Every
// program counts alike in the mean and the total, so all are 1.0; they are
// kept as a table so that a weighting of the rows would change this line
// alone, and the arithmetic below shows where a weight enters.
constexpr double timeweight[9] = {0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
constexpr double indexscale = 1000.0;  // numerator of every index

// Row labels, in the order of the run.
const char* const rowlabel[9] = {
    nullptr,      "1: Frac:",       "2: Ortane:",     "3: Starscan:", "4: Starphot:",
    "5: Relief:", "6: Bigcalc pi:", "7: Bigcalc gs:", "8: Eulf:",
};

// getrow stores each line in a buffer of its caller's, as its own tests check;
// the reports only skip lines, so what this one holds is never used.
char linebuf[256];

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

// Opens an input file by path. A folder holds no data to read: it is refused
// like a path that names nothing (the caller prints "File not found.").
FILE* openin(const char* path, const char* mode) {
    FILE* f = fopen(path, mode);
    struct stat st;
    if (f != nullptr && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
        fclose(f);
        return nullptr;
    }
    return f;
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

void skip(FILE* f, int n) {
    for (int i = 0; i < n; i++) getrow(f, linebuf, (int)sizeof linebuf);
}

// One formatted read; its count of conversions is not looked at: a read that
// meets the wrong item stops there, leaves its later items unset, and the
// plan goes on from that point. Declared as a scanf format, so that the
// compiler checks every step's items against its conversions.
__attribute__((format(scanf, 2, 3))) void readstep(FILE* f, const char* format, ...) {
    va_list items;
    va_start(items, format);
    int converted = vfscanf(f, format, items);
    va_end(items);
    (void)converted;
}

// Words and dropped numbers are read with assignment suppressed: a word of
// any length is consumed whole and nothing of it is stored.
void readplan(FILE* f, double* t) {
    readstep(f, "%*s %lf", &t[1]);  // frac's "Time:" line
    skip(f, 3);
    readstep(f, "%*s %lf", &t[2]);  // Ortane's first word and seconds
    skip(f, 4);
    readstep(f, "%lf", &t[3]);                              // starscan's second line
    readstep(f, "%*f %*f %*f %*f %*f %*f %*f %lf", &t[4]);  // starphot's star line
    skip(f, 1);
    readstep(f, "%lf", &t[5]);  // relief's only line
    skip(f, 55);
    readstep(f, "%*s %*s %lf", &t[6]);  // bigcalc's "Time total:" (8 or 9 rows)
    skip(f, 41);
    readstep(f, "%*s %*s %lf", &t[7]);  // bigcalc's "Time GS:"
    skip(f, 15);
    readstep(f, "%*s %*s %lf", &t[8]);  // eulf's "CPU time="
}

// The index of a time: indexscale / t, formed with the 64-bit mantissa and
// rounded once, to the double that is printed.
double txindex(double t) { return (double)((long double)indexscale / t); }

}  // namespace

int main(int argc, char* argv[]) {
    // A file size limit then makes a write fail, which is reported and
    // cleaned up like a full disk, instead of killing the program with its
    // output cut short.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) return fail("Usage: %s timesffile\n", argv[0]);
    FILE* f = openin(argv[1], "r");
    if (f == nullptr) return fail("File not found.\n");

    double t[9];
    for (double& x : t) x = std::numeric_limits<double>::quiet_NaN();
    readplan(f, t);

    // The product and the sum are kept with the 64-bit mantissa.
    long double product = 1.0L, sum = 0.0L;
    for (int k = 1; k <= 8; k++) {
        long double q = (long double)t[k] / timeweight[k];
        sum = sum + q;
        product = product * q;
    }
    // The product is held as a double for the logarithm; the logarithm, its
    // eighth and the exponential keep the 64-bit mantissa, and the mean is
    // rounded once, where it is stored.
    double mean = (double)expl(logl((double)product) * 0.125f);

    putchar('\n');
    puts("TAMBRIX: Floating Point CPU Benchmark Result");
    puts("============================================");
    putchar('\n');
    puts("   Program        CPU-time       TXfp");
    puts("--------------------------------------");
    for (int k = 1; k <= 8; k++) printf("%-16s%9.2f s %9.2f\n", rowlabel[k], t[k], txindex(t[k]));
    puts("--------------------------------------");
    printf("FP geom mean:   %9.2f s %9.2f\n", mean, txindex(mean));
    puts("--------------------------------------");
    printf("Time total:     %9.2f s\n", (double)sum);
    puts("--------------------------------------");
    putchar('\n');
    return endrun(0);
}
