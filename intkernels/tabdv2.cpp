// tabdv2: counts the primes up to n by dividing every integer candidate by the
// primes found so far, which it keeps in a table seeded with 2, 3 and 5, and
// times the count.
//
//   tabdv2 ni
//
// Prints the count, a blank line and the seconds of the counting loop (the
// line a benchmark report reads). Reads and writes no files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tabdv2.h"

double timetic = (double)CLOCKS_PER_SEC;  // processor clock units per second

int32_t* primetab;  // elements 1 to count: the primes found so far, increasing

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

// The seconds between two clock readings, formed with the 64-bit mantissa and
// rounded once, to the double that is printed.
double seconds(clock_t from, clock_t to) { return (double)((long double)(to - from) / timetic); }

}  // namespace

int main(int argc, char* argv[]) {
    if (argc <= 1) {
        printf("Usage: %s ni\n", argv[0]);
        return 1;
    }
    int32_t n = atoi(argv[1]);
    int64_t size = tablesize(n);
    primetab = (int32_t*)calloc((size_t)size, sizeof(int32_t));
    if (primetab == nullptr) {
        puts("Not enough memory.");
        return 1;
    }
    primetab[1] = 2;
    primetab[2] = 3;
    primetab[3] = 5;

    clock_t start = clock();
    int32_t count = tabdv(primetab, 3, 7, n);
    clock_t end = clock();

    // Below 7 no candidate is tested and the count still holds all three
    // seeds; only the seeds up to n are primes up to n.
    if (n < 7) {
        count = 0;
        for (int32_t k = 1; k <= 3; k++)
            if (primetab[k] <= n) count++;
    }
    printf("%12d\n\n", count);
    printf("%12.2f\n", seconds(start, end));
    return endrun(0);
}
