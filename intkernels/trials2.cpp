// trials2: counts the primes up to n by trial division of every odd candidate
// by 2 and then by every integer up to its square root, and times the count.
//
//   trials2 ni
//
// Prints the count, a blank line and the seconds of the counting loop (the
// line a benchmark report reads). Reads and writes no files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "trials2.h"

double timetic = (double)CLOCKS_PER_SEC;  // processor clock units per second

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
    clock_t start = clock();
    // 2 is the only even prime and is not a candidate; below 2 there is no prime.
    int32_t count = n >= 2 ? 1 : 0;
    count += trials(3, n);
    clock_t end = clock();

    printf("%12d\n\n", count);
    printf("%12.2f\n", seconds(start, end));
    return endrun(0);
}
