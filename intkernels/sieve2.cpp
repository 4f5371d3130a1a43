// sieve2: counts the primes up to n with a sieve of Eratosthenes that keeps one
// bit for each odd number, and times the sieve, the counting and both together.
//
//   sieve2 ni
//
// n is taken as an unsigned 32-bit number, so a negative argument means a limit
// near 2^32. Prints the count, a blank line and the three times (the last, the
// whole, is the one a benchmark report reads). Reads and writes no files.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "sieve2.h"

double timetic = (double)CLOCKS_PER_SEC;  // processor clock units per second

uint32_t* oddbits;  // one bit per odd number; a set bit marks a composite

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
    // Reads the same as atoi for every int, and also takes a limit written out
    // up to 4294967295; anything else is reduced modulo 2^32 as atoi's result
    // would be when it is taken as unsigned.
    uint32_t n = (uint32_t)strtoll(argv[1], nullptr, 10);

    size_t nwords = (size_t)(n >> 6) + 3;
    oddbits = (uint32_t*)calloc(nwords, sizeof(uint32_t));
    if (oddbits == nullptr) {
        puts("Not enough memory.");
        return 1;
    }
    // The root in double is exact enough: for every 32-bit integer the
    // truncated, correctly rounded root is the integer root, so the 64-bit
    // mantissa would give the same limit.
    uint32_t lim = (uint32_t)sqrt((double)n) + 1;

    clock_t wholestart = clock();
    clock_t sievestart = clock();
    sieve(oddbits, n, lim);
    clock_t sieveend = clock();

    clock_t countstart = clock();
    // 2 is the only even prime and has no bit; below 2 there is no prime.
    int32_t count = n >= 2 ? 1 : 0;
    count += countclear(oddbits, 3, n);
    clock_t countend = clock();
    clock_t wholeend = clock();

    printf("%12d\n\n", count);
    printf("%12.2f\n", seconds(sievestart, sieveend));
    printf("%12.2f\n", seconds(countstart, countend));
    printf("%12.2f\n", seconds(wholestart, wholeend));
    return endrun(0);
}
