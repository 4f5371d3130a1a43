// rankingi: the result table of an integer benchmark run.
//
//   rankingi timesifile
//
// timesifile is the standard output of Dicegam, Flip, sieve2, trials2,
// tabdv2, boards2 (one board size), smoothen2 and euli, concatenated in that
// order. The eight times are found by position alone: a fixed plan of
// formatted reads and whole-line skips that lands on each program's time line
// when the run keeps its conditions (boards2 with equal first and last board
// size). Nothing of what is read is checked; a time that its read did not
// convert prints as nan, and so do the mean and the total that it enters.
// Prints the times, their indices 1000/t, the geometric mean with its index
// and the total; reads nothing else and writes no file.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "getrow.h"

namespace {

// Weight of each row's time in the product and the sum (rows 1 to 8).
constexpr double timeweight[9] = {0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
constexpr double indexscale = 1000.0;  // numerator of every index

// Row labels, in the order of the run.
const char* const rowlabel[9] = {
    nullptr,      "1: Dicegam:", "2: Flip:",      "3: Sieve2:", "4: Trials2:",
    "5: Tabdv2:", "6: Boards2:", "7: Smoothen2:", "8: Euli:",
};

char linebuf[256];  // what getrow stores is never used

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
    skip(f, 3);
    readstep(f, "%*s %*s %*s %*s %lf %*s", &t[1]);  // Dicegam's seconds among its words
    skip(f, 123);
    readstep(f, "%lf", &t[2]);  // Flip's last line
    skip(f, 5);
    readstep(f, "%lf", &t[3]);  // sieve2's fifth line
    skip(f, 2);
    readstep(f, "%lf", &t[4]);  // trials2's third line
    skip(f, 2);
    readstep(f, "%lf", &t[5]);          // tabdv2's third line
    readstep(f, "%*d %*d %lf", &t[6]);  // boards2's line: size, count, seconds
    readstep(f, "%lf", &t[7]);          // smoothen2's only line
    skip(f, 10);
    readstep(f, "%*s %*s %lf %*s", &t[8]);  // euli's "CPU time= ... s"
}

// The index of a time: indexscale / t, formed with the 64-bit mantissa and
// rounded once, to the double that is printed.
double txindex(double t) { return (double)((long double)indexscale / t); }

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        printf("Usage: %s timesifile\n", argv[0]);
        return 1;
    }
    FILE* f = fopen(argv[1], "r");
    // A path that opens but cannot be read (a folder) is no times file.
    int first = f == nullptr ? EOF : getc(f);
    if (f == nullptr || (first == EOF && ferror(f))) {
        puts("File not found.");
        return 1;
    }
    ungetc(first, f);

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
    puts("TAMBRIX: Integer CPU Benchmark Result");
    puts("=====================================");
    putchar('\n');
    puts("   Program        CPU-time       TXint");
    puts("--------------------------------------");
    for (int k = 1; k <= 8; k++) printf("%-16s%9.2f s %9.2f\n", rowlabel[k], t[k], txindex(t[k]));
    puts("--------------------------------------");
    printf("I geom mean:    %9.2f s %9.2f\n", mean, txindex(mean));
    puts("--------------------------------------");
    printf("Time total:     %9.2f s\n", (double)sum);
    puts("--------------------------------------");
    putchar('\n');
    return endrun(0);
}
