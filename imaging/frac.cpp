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
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

static_assert(sizeof(int32_t) == 4 && sizeof(int16_t) == 2, "short image words");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "short images are little-endian");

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

bool todouble(const std::string& w, double& v) {
    char* end = nullptr;
    v = strtod(w.c_str(), &end);
    return end != w.c_str() && *end == '\0';
}

bool toint32(const std::string& w, int32_t& v) {
    char* end = nullptr;
    errno = 0;
    long l = strtol(w.c_str(), &end, 10);
    if (end == w.c_str() || *end != '\0' || errno == ERANGE || l < INT32_MIN || l > INT32_MAX) return false;
    v = (int32_t)l;
    return true;
}

// Reads the seven parameters; prints one line and returns false when standard
// input ends early or holds a word that is not a value of its parameter's type.
bool readparams(double r[4], int32_t k[3]) {
    std::string w;
    for (int p = 0; p < 7; p++) {
        if (!readword(w)) {
            printf("Standard input ends before %s; expected: ar war br wbr itmaxi xsizei ysizei\n", parnames[p]);
            return false;
        }
        bool ok = p < 4 ? todouble(w, r[p]) : toint32(w, k[p - 4]);
        if (!ok) {
            printf("Parameter %s is not %s: %.40s\n", parnames[p], p < 4 ? "a number" : "a 32-bit integer", w.c_str());
            return false;
        }
    }
    return true;
}

// Writes the header and the counts, one pixel per write; the rows stop at the
// first failed write. When a write failed, says so and removes the file, so
// that no image cut short behind a whole header is left for the next program
// to read; only a regular file is removed, never a device or other special
// file that the path may name.
bool writeimage(const char* path, int16_t** img, int32_t xsizei, int32_t ysizei, int32_t rows, int32_t cols) {
    FILE* f = fopen(path, "wb");
    if (f == nullptr) {
        printf("Cannot create %s.\n", path);
        return false;
    }
    int32_t head[2] = {xsizei, ysizei};
    fwrite(head, sizeof head[0], 2, f);
    for (int32_t j = 0; j < rows && !ferror(f); j++)
        for (int32_t i = 0; i < cols; i++) fwrite(&img[j][i], sizeof(int16_t), 1, f);
    struct stat st, now;
    bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    bool ok = !ferror(f);
    if (fclose(f) == 0 && ok) return true;
    if (regular && stat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) remove(path);
    printf("Cannot write %s.\n", path);
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        printf("Usage: %s image.sss <parameterlist\n", argv[0]);
        printf("Parameters: ar war br wbr itmaxi xsizei ysizei\n");
        return 1;
    }

    double r[4];
    int32_t k[3];
    if (!readparams(r, k)) return 1;
    double ar = r[0], war = r[1], br = r[2], wbr = r[3];
    int32_t itmaxi = k[0], xsizei = k[1], ysizei = k[2];

    // A grid with no column or no row has no pixel: the file is the header alone.
    int32_t cols = xsizei > 0 && ysizei > 0 ? xsizei : 0;
    int32_t rows = cols > 0 ? ysizei : 0;
    if ((uint64_t)cols * (uint64_t)rows > maxpixels) {
        printf("Image size %d x %d is too large.\n", xsizei, ysizei);
        return 1;
    }
    img = (int16_t**)calloc((size_t)rows + 1, sizeof(int16_t*));
    block = (int16_t*)calloc((size_t)cols * (size_t)rows + 1, sizeof(int16_t));
    if (img == nullptr || block == nullptr) {
        printf("Not enough memory.\n");
        return 1;
    }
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
