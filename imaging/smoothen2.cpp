// smoothen2: thresholded median filter of a short image.
//
//   smoothen2 inimage.sss outimage.sss orderi limi
//
// Every pixel is compared with the median of the (2h + 1) x (2h + 1) window
// around it, h = (orderi - 1) / 2, cut off at the image borders; it is
// replaced by that median when it differs from it by more than limi. The
// windows are sorted with an explicit-stack quicksort. The filtering is
// timed; its seconds are the one console line. The result is written to
// outimage.sss with the input's header words.
#include "smoothen2.h"

#include <sys/stat.h>
#include <unistd.h>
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
#include <vector>

static_assert(std::numeric_limits<long double>::digits == 64, "intermediate results are formed with a 64-bit mantissa");
static_assert(std::numeric_limits<double>::is_iec559, "values are stored as IEEE doubles");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the files are read and written in the host's byte order");

double timetic = (double)CLOCKS_PER_SEC;  // processor clock units per second

// Sort stacks, window buffer, input and output image. Kept to the end.
int32_t* upper;
int32_t* lower;
int32_t* win;
int16_t** inimg;
int16_t** outimg;

namespace {

// Largest image smoothen2 accepts: 2^30 pixels.
constexpr uint64_t maxpixels = uint64_t(1) << 30;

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

// True when path names the file that is already open as f: writing the
// output there would replace the input.
bool samefile(FILE* f, const char* path) {
    struct stat a, b;
    return fstat(fileno(f), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FILE* openinput(const char* inpath, const char* outpath) {
    FILE* in = openin(inpath, "rb");
    if (in == nullptr) exit(fail("File not found.\n"));
    if (samefile(in, outpath)) exit(fail("Output file %s is the input file.\n", outpath));
    return in;
}

// Reads and checks the header before anything is allocated: a file cut inside
// it, negative sizes, a regular file that holds fewer than half of the pixel
// bytes its header promises (so that a tiny file cannot claim a huge image; a
// pipe's length is known only at its end, where readpixels checks it), an
// image too large to hold.
void readheader(FILE* in, const char* path, int32_t head[2]) {
    if (fread(head, sizeof head[0], 2, in) != 2) exit(fail("%s: the file ends inside its image header.\n", path));
    int32_t xsize = head[0], ysize = head[1];
    if (xsize < 0 || ysize < 0) exit(fail("%s: negative image size %d x %d.\n", path, xsize, ysize));
    uint64_t promised = (uint64_t)xsize * (uint64_t)ysize * sizeof(int16_t);
    struct stat st;
    if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode)) {
        uint64_t held = st.st_size > 8 ? (uint64_t)st.st_size - 8 : 0;
        if (2 * held < promised)
            exit(fail("%s: the file holds fewer than half of the pixels its header promises (%d x %d).\n", path, xsize,
                      ysize));
    }
    if ((uint64_t)xsize * (uint64_t)ysize > maxpixels)
        exit(fail("%s: image size %d x %d is too large.\n", path, xsize, ysize));
}

// Refuses an input that ended with fewer than half of the pixel bytes its
// header promises, or before its first whole pixel.
void endedearly(const char* path, uint64_t held, int32_t xsize, int32_t ysize, bool any) {
    uint64_t promised = (uint64_t)xsize * (uint64_t)ysize * sizeof(int16_t);
    if (2 * held < promised)
        exit(fail("%s: the file holds fewer than half of the pixels its header promises (%d x %d).\n", path, xsize,
                  ysize));
    if (!any) exit(fail("%s: the file ends before its first pixel.\n", path));
}

// calloc of count cells of size bytes, at least one.
void* take(size_t count, size_t size) {
    void* p = calloc(count > 0 ? count : 1, size);
    if (p == nullptr) exit(fail("Not enough memory.\n"));
    return p;
}

// Row pointers into one zero-filled block of rows x cols pixels, kept in the
// global p so that both stay reachable.
void newimage(int16_t**& p, int32_t rows, int32_t cols) {
    p = (int16_t**)take((size_t)rows + 1, sizeof(int16_t*));
    p[0] = (int16_t*)take((size_t)rows * (size_t)cols + 1, sizeof(int16_t));
    for (int32_t j = 1; j < rows; j++) p[j] = p[0] + (size_t)j * (size_t)cols;
}

int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }

// The sort stacks, the window buffer and both images, all taken before the
// timed span and reused for every pixel. The window buffer holds the largest
// window that fits in the image, which is never more than orderi^2 values.
void allocate(int32_t xsize, int32_t ysize, int32_t h, int32_t nstack) {
    upper = (int32_t*)take((size_t)nstack + 1, sizeof(int32_t));
    lower = (int32_t*)take((size_t)nstack + 1, sizeof(int32_t));
    size_t nwin = (size_t)imin(2 * h + 1, xsize) * (size_t)imin(2 * h + 1, ysize);
    win = (int32_t*)take(nwin + 1, sizeof(int32_t));
    newimage(inimg, ysize, xsize);
    newimage(outimg, ysize, xsize);
}

// The pixels one at a time, row by row. Each is read into a temporary and
// kept only when both its bytes came, so that a file ending inside a pixel
// does not mix that byte into the value repeated. At the end of the file the
// bytes it held (half a pixel counted) must be at least half of those its
// header promises, which for a pipe is first known there; then the missing
// pixels repeat the last whole one. A file without any whole pixel has
// nothing to repeat.
void readpixels(FILE* in, const char* path, int32_t xsize, int32_t ysize) {
    int16_t v = 0;
    uint64_t held = 0;
    bool any = false, ended = false;
    for (int32_t y = 0; y < ysize; y++)
        for (int32_t x = 0; x < xsize; x++) {
            if (!ended) {
                int16_t t;
                size_t got = fread(&t, 1, sizeof t, in);
                held += got;
                if (got == sizeof t) {
                    v = t;
                    any = true;
                } else {
                    ended = true;
                    endedearly(path, held, xsize, ysize, any);
                }
            }
            inimg[y][x] = v;
        }
}

// The timed filtering of every pixel: gather its window, sort it, and take
// the median where the pixel differs from it by more than limi.
void filter(int32_t xsize, int32_t ysize, int32_t h, int32_t limi, int32_t nstack) {
    for (int32_t y = 0; y < ysize; y++) {
        // Near a border the window is cut off, never padded.
        int32_t up = imin(y, h), down = imin(h, ysize - 1 - y);
        for (int32_t x = 0; x < xsize; x++) {
            int32_t left = imin(x, h), right = imin(h, xsize - 1 - x);
            int32_t n = 0;
            for (int32_t yy = y - up; yy <= y + down; yy++) {
                const int16_t* row = inimg[yy];
                for (int32_t xx = x - left; xx <= x + right; xx++) win[++n] = row[xx];
            }
            qqsort(win, upper, lower, n, nstack);
            // The lower middle value when a cut window holds an even number.
            int32_t median = win[(n + 1) / 2];
            int32_t pix = inimg[y][x];
            outimg[y][x] = (int16_t)(abs(pix - median) > limi ? median : pix);
        }
    }
}

// The input's header words, then the output image, one pixel per write; the
// rows stop at the first failed write.
void writeimage(FILE* out, const int32_t head[2], int32_t xsize, int32_t ysize) {
    fwrite(head, sizeof head[0], 2, out);
    for (int32_t y = 0; y < ysize && !ferror(out); y++)
        for (int32_t x = 0; x < xsize; x++) fwrite(&outimg[y][x], sizeof(int16_t), 1, out);
}

// Closes the output. When a write failed, says so and removes the file cut
// short, so that no image with a whole header and part of its pixels is left
// for the next program to read.
void closeoutput(FILE* out, const char* path) {
    struct stat st;
    bool known = fstat(fileno(out), &st) == 0;
    bool ok = !ferror(out);
    if (fclose(out) == 0 && ok) return;
    if (known) removecut(path, st);
    exit(fail("Cannot write %s.\n", path));
}

}  // namespace

int main(int argc, char* argv[]) {
    // A file size limit then makes a write fail, which is reported and
    // cleaned up like a full disk, instead of killing the program with its
    // output cut short.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 5) return fail("Usage: %s inimage.sss outimage.sss orderi limi\n", argv[0]);
    int32_t orderi, limi;
    if (!argint(argv[3], "orderi", orderi) || !argint(argv[4], "limi", limi)) return 1;
    const char* inpath = argv[1];
    const char* outpath = argv[2];
    FILE* in = openinput(inpath, outpath);
    if (orderi < 1) return fail("orderi must be at least 1, not %d.\n", orderi);

    int32_t head[2];
    readheader(in, inpath, head);
    // An image without columns has no pixel, so it gets no rows either.
    int32_t xsize = head[0], ysize = head[0] > 0 ? head[1] : 0;
    int32_t nstack = stackroom(orderi);
    int32_t h = (orderi - 1) / 2;
    allocate(xsize, ysize, h, nstack);
    readpixels(in, inpath, xsize, ysize);

    // Created once the input is read and the parameters accepted, so that a
    // refused run leaves no output behind.
    FILE* out = fopen(outpath, "wb");
    if (out == nullptr) return fail("Cannot create %s.\n", outpath);

    clock_t t0 = clock();
    filter(xsize, ysize, h, limi, nstack);
    clock_t t1 = clock();
    printf("%8.2f\n", (double)((long double)(t1 - t0) / timetic));

    writeimage(out, head, xsize, ysize);
    fclose(in);
    closeoutput(out, outpath);
    return endrun(0);
}
