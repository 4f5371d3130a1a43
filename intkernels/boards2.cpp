// boards2: counts the placements of n queens on an n x n board in which no two
// queens share a row, a column or a diagonal, for every board size from a first
// to a last size, by iterative backtracking over one array of queen columns.
//
//   boards2 n1i nmaxi
//
// Sizes of 3 or less are raised to 4. Each size is timed by itself and gets one
// line: the size, the solution count and the seconds. Nothing is printed when
// the first size is above the last. Reads and writes no files.
#include <cerrno>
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

int32_t* qcol;    // qcol[r]: the queen's column in row r, 0 while row r is empty; qcol[0] stays 0
char* boardline;  // line buffer for printboard, allocated with qcol

// Prints the board of qcol, one line per row from row 1: n cells "- " with a Q
// for the dash of the queen's column. line holds at least 2n + 1 characters.
//
// The benchmark never calls it: it is a tool for looking at the boards the
// search finds, from a debugger or by a call after count++ in queens
// (printboard(boardline, qcol, n)). It keeps external linkage so that the
// compiler neither drops it nor warns that it is unused, and boardline is
// allocated with qcol, with room for the largest board, so that a call needs
// no allocation of its own and leaves the timed searches as they are.
void printboard(char* line, const int32_t* q, int32_t n) {
    for (int32_t r = 1; r <= n; r++) {
        for (int32_t c = 1; c <= n; c++) {
            line[2 * c - 2] = q[r] == c ? 'Q' : '-';
            line[2 * c - 1] = ' ';
        }
        line[2 * n] = '\0';
        puts(line);
    }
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

int32_t raised(int32_t size) { return size <= 3 ? 4 : size; }

int32_t absval(int32_t v) { return v < 0 ? -v : v; }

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

// Counts the solutions for size n. Every column of every row is tried in
// increasing order and each trial position is checked against all rows from
// row 1 (no bit masks, no symmetry, no recursion): that is the work the
// benchmark times. Expects rows 1 and 2 in column 1 and the rows above empty;
// leaves every row empty.
int32_t queens(int32_t n) {
    int32_t count = 0;
    int32_t k = 2;
    while (k > 0) {
        int32_t v = qcol[k] + 1;
        qcol[k] = v;
        // Stops at j = k at the latest, where the column is v itself.
        int32_t j = 1;
        while (qcol[j] != v && absval(v - qcol[j]) != k - j) j++;
        if (j == k) {
            if (k < n) {
                k++;  // the new row is empty, so its queen starts in column 1
                continue;
            }
            count++;
        }
        if (v < n) continue;
        // Row k has tried its last column: empty it and every row below that
        // has tried its last column too, then move the first other one on.
        qcol[k] = 0;
        k--;
        while (qcol[k] == n) {
            qcol[k] = 0;
            k--;
        }
    }
    return count;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A file size limit then makes a write fail, which is reported and
    // cleaned up like a full disk, instead of killing the program with its
    // output cut short.
    signal(SIGXFSZ, SIG_IGN);
    if (argc <= 2) return fail("Usage: %s n1i nmaxi\n", argv[0]);
    int32_t n1, nmax;
    if (!argint(argv[1], "n1i", n1) || !argint(argv[2], "nmaxi", nmax)) return 1;
    n1 = raised(n1);
    nmax = raised(nmax);

    // Sized in size_t: nmax + 1 and 2 nmax + 3 overflow an int near 2^31.
    qcol = (int32_t*)calloc((size_t)nmax + 1, sizeof(int32_t));
    boardline = (char*)calloc(2 * (size_t)nmax + 3, 1);
    if (qcol == nullptr || boardline == nullptr) return fail("Not enough memory.\n");
    if (n1 > nmax) return endrun(0);

    // The size steps in 64 bits so that the step past nmax = 2147483647 cannot overflow.
    for (int64_t size = n1; size <= nmax; size++) {
        int32_t n = (int32_t)size;
        qcol[1] = 1;
        qcol[2] = 1;
        clock_t start = clock();
        int32_t count = queens(n);
        clock_t end = clock();
        printf("%6d %10d %10.2f\n", n, count, seconds(start, end));
    }
    return endrun(0);
}
