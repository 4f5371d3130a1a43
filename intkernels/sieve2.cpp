// sieve2: counts the primes up to n with a sieve of Eratosthenes that keeps one
// bit for each odd number, and times the sieve, the counting and both together.
//
//   sieve2 ni
//
// n is a whole number from -2147483648 to 4294967295, taken as an unsigned
// 32-bit number, so a negative argument means a limit near 2^32; any other
// word is refused. Prints the count, a blank line and the three times (the
// last, the whole, is the one a benchmark report reads). Reads and writes no
// files.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

#include "sieve2.h"

static_assert(std::numeric_limits<long double>::digits == 64, "intermediate results are formed with a 64-bit mantissa");
static_assert(std::numeric_limits<double>::is_iec559, "values are stored as IEEE doubles");

double timetic = (double)CLOCKS_PER_SEC;  // processor clock units per second

uint32_t* oddbits;  // one bit per odd number; a set bit marks a composite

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

// The limit must read wholly as a whole number: a typing error must not
// become a successful run of other work. Every int keeps the value atoi gives
// it, taken as unsigned (so -1 is the limit 4294967295), and a limit may also
// be written out up to 4294967295. Anything else (empty, a sign alone,
// trailing letters or blanks, a value outside -2147483648 to 4294967295) is
// refused with one line naming the parameter, in the words of every other
// program's integer arguments. Leading blanks are skipped, as atoi does.
bool arglimit(const char* word, const char* name, uint32_t& v) {
    char* end = nullptr;
    errno = 0;
    long long l = strtoll(word, &end, 10);
    if (end == word || *end != '\0' || errno == ERANGE || l < INT32_MIN || l > (long long)UINT32_MAX) {
        fail("Parameter %s is not a 32-bit integer: %.40s\n", name, word);
        return false;
    }
    v = (uint32_t)l;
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

// The seconds between two clock readings, formed with the 64-bit mantissa and
// rounded once, to the double that is printed.
double seconds(clock_t from, clock_t to) { return (double)((long double)(to - from) / timetic); }

}  // namespace

int main(int argc, char* argv[]) {
    // A file size limit then makes a write fail, which is reported and
    // cleaned up like a full disk, instead of killing the program with its
    // output cut short.
    signal(SIGXFSZ, SIG_IGN);
    if (argc <= 1) return fail("Usage: %s ni\n", argv[0]);
    uint32_t n;
    if (!arglimit(argv[1], "ni", n)) return 1;

    size_t nwords = (size_t)(n >> 6) + 3;
    oddbits = (uint32_t*)calloc(nwords, sizeof(uint32_t));
    if (oddbits == nullptr) return fail("Not enough memory.\n");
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
