// frac: escape counts of the Mandelbrot iteration z <- z*z + c over a grid
// of the complex plane, timed, with a modelled flop rate.
//
//   frac image.sss <parameterlist
//
// Standard input holds the seven parameters "ar war br wbr itmaxi xsizei
// ysizei": the point of pixel (0, 0), the width and height of the rectangle,
// the iteration limit and the grid size. frac counts every pixel's
// iterations, prints the seconds and the flop rate, then writes the counts
// (their low 16 bits) to image.sss as a short image.
#include "frac.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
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
#include <string>
#include <vector>

static_assert(std::numeric_limits<long double>::digits == 64, "intermediate results are formed with a 64-bit mantissa");
static_assert(std::numeric_limits<double>::is_iec559, "values are stored as IEEE doubles");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the files are read and written in the host's byte order");

double timetic = (double)CLOCKS_PER_SEC;  // processor clock units per second

// The image: row pointers into one zero-filled block, kept to the end.
int16_t** img;
int16_t* block;

namespace {

// Largest grid frac accepts: 2^30 pixels, 2 GB of counts.
constexpr uint64_t maxpixels = uint64_t(1) << 30;

constexpr const char* parnames[7] = {"ar", "war", "br", "wbr", "itmaxi", "xsizei", "ysizei"};

// The console output is the run's result: a run whose output could not
// be written has failed, whatever it computed.
int endrun(int status) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("Cannot write standard output.\n", stderr);
        return 1;
    }
    return status;
}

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

// Reads the next blank-separated word of standard input; false at its end.
bool readword(std::string& w) {
    w.clear();
    int ch = getchar();
    while (ch != EOF && isspace(ch)) ch = getchar();
    while (ch != EOF && !isspace(ch)) {
        w.push_back((char)ch);
        ch = getchar();
    }
    return !w.empty();
}

// A word is a number only when the conversion consumed all of it: a word
// read from standard input can hold a NUL byte, where strtod and strtol stop
// as at its end.
bool todouble(const std::string& w, double& v) {
    char* end = nullptr;
    v = strtod(w.c_str(), &end);
    return end != w.c_str() && end == w.c_str() + w.size();
}

bool toint32(const std::string& w, int32_t& v) {
    char* end = nullptr;
    errno = 0;
    long l = strtol(w.c_str(), &end, 10);
    if (end == w.c_str() || end != w.c_str() + w.size() || errno == ERANGE || l < INT32_MIN || l > INT32_MAX)
        return false;
    v = (int32_t)l;
    return true;
}

// The first 40 bytes of a refused word as they are shown in its refusal, a
// NUL byte as \0 so that the line shows all of them.
std::string shown(const std::string& w) {
    std::string s;
    for (size_t k = 0; k < w.size() && k < 40; k++) {
        if (w[k] == '\0')
            s += "\\0";
        else
            s += w[k];
    }
    return s;
}

// Reads the seven parameters; prints one line and returns false when standard
// input ends early or holds a word that is not a value of its parameter's type.
bool readparams(double r[4], int32_t k[3]) {
    std::string w;
    for (int p = 0; p < 7; p++) {
        if (!readword(w)) {
            fail("Standard input ends before %s; expected: ar war br wbr itmaxi xsizei ysizei\n", parnames[p]);
            return false;
        }
        bool ok = p < 4 ? todouble(w, r[p]) : toint32(w, k[p - 4]);
        if (!ok) {
            fail("Parameter %s is not %s: %s\n", parnames[p], p < 4 ? "a number" : "a 32-bit integer",
                 shown(w).c_str());
            return false;
        }
    }
    return true;
}

// Writes the header and the counts, one pixel per write; the rows stop at the
// first failed write. When a write failed, says so and removes the file cut
// short, so that no image with a whole header and part of its pixels is left
// for the next program to read.
bool writeimage(const char* path, int16_t** img, int32_t xsizei, int32_t ysizei, int32_t rows, int32_t cols) {
    FILE* f = fopen(path, "wb");
    if (f == nullptr) {
        fail("Cannot create %s.\n", path);
        return false;
    }
    int32_t head[2] = {xsizei, ysizei};
    fwrite(head, sizeof head[0], 2, f);
    for (int32_t j = 0; j < rows && !ferror(f); j++)
        for (int32_t i = 0; i < cols; i++) fwrite(&img[j][i], sizeof(int16_t), 1, f);
    struct stat st;
    bool known = fstat(fileno(f), &st) == 0;
    bool ok = !ferror(f);
    if (fclose(f) == 0 && ok) return true;
    if (known) removecut(path, st);
    fail("Cannot write %s.\n", path);
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A file size limit then makes a write fail, which is reported and
    // cleaned up like a full disk, instead of killing the program with its
    // output cut short.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 2)
        return fail("Usage: %s image.sss <parameterlist\nParameters: ar war br wbr itmaxi xsizei ysizei\n", argv[0]);

    double r[4];
    int32_t k[3];
    if (!readparams(r, k)) return 1;
    double ar = r[0], war = r[1], br = r[2], wbr = r[3];
    int32_t itmaxi = k[0], xsizei = k[1], ysizei = k[2];

    // A grid with no column or no row has no pixel: the file is the header alone.
    int32_t cols = xsizei > 0 && ysizei > 0 ? xsizei : 0;
    int32_t rows = cols > 0 ? ysizei : 0;
    if ((uint64_t)cols * (uint64_t)rows > maxpixels) return fail("Image size %d x %d is too large.\n", xsizei, ysizei);
    img = (int16_t**)calloc((size_t)rows + 1, sizeof(int16_t*));
    block = (int16_t*)calloc((size_t)cols * (size_t)rows + 1, sizeof(int16_t));
    if (img == nullptr || block == nullptr) return fail("Not enough memory.\n");
    for (int32_t j = 0; j < rows; j++) img[j] = block + (size_t)j * (size_t)cols;

    // The spacing is rounded to a double; the points themselves are not.
    double dx = (double)((long double)war / xsizei);
    double dy = (double)((long double)wbr / ysizei);

    clock_t t0 = clock();
    double flops = fracgrid(img, ar, dx, br, dy, itmaxi, cols, rows);
    clock_t t1 = clock();
    double secs = (double)((long double)(t1 - t0) / timetic);
    double rate = (double)((long double)flops / secs);
    // 0/0 (no pixel in no time) is printed as "nan", not with the sign bit of
    // the processor's default NaN.
    if (std::isnan(rate)) rate = std::fabs(rate);

    printf("\nTime:  %12.2f\n", secs);
    printf("Flops: %12.2f\n\n", rate);

    if (!writeimage(argv[1], img, xsizei, ysizei, rows, cols)) return 1;
    return endrun(0);
}
