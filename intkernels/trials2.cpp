// trials2: counts the primes up to n by trial division of every odd candidate
// by 2 and then by every integer up to its square root, and times the count.
//
//   trials2 ni
//
// Prints the count, a blank line and the seconds of the counting loop (the
// line a benchmark report reads). Reads and writes no files.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

#include "trials2.h"

static_assert(std::numeric_limits<long double>::digits == 64, "intermediate results are formed with a 64-bit mantissa");
static_assert(std::numeric_limits<double>::is_iec559, "values are stored as IEEE doubles");

double timetic = (double)CLOCKS_PER_SEC;  // processor clock units per second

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
    int32_t n;
    if (!argint(argv[1], "ni", n)) return 1;
    clock_t start = clock();
    // 2 is the only even prime and is not a candidate; below 2 there is no prime.
    int32_t count = n >= 2 ? 1 : 0;
    count += trials(3, n);
    clock_t end = clock();

    printf("%12d\n\n", count);
    printf("%12.2f\n", seconds(start, end));
    return endrun(0);
}
