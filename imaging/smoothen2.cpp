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
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

static_assert(sizeof(int32_t) == 4 && sizeof(int16_t) == 2, "short image words");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "short images are little-endian");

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

// Prints one line and ends the run with status 1.
[[noreturn, gnu::format(printf, 1, 2)]] void quit(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    exit(1);
}

// True when path names the file that is already open as f: writing the
// output there would replace the input.
bool samefile(FILE* f, const char* path) {
    struct stat a, b;
    return fstat(fileno(f), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FILE* openinput(const char* inpath, const char* outpath) {
    FILE* in = fopen(inpath, "rb");
    if (in == nullptr) quit("File not found.\n");
    if (samefile(in, outpath)) quit("Output file %s is the input file.\n", outpath);
    return in;
}

// Reads and checks the header before anything is allocated: a file cut inside
// it, negative sizes, a regular file that holds fewer than half of the pixel
// bytes its header promises (so that a tiny file cannot claim a huge image; a
// pipe is read as it comes), an image too large to hold.
void readheader(FILE* in, const char* path, int32_t head[2]) {
    if (fread(head, sizeof head[0], 2, in) != 2) quit("%s: the file ends inside its image header.\n", path);
    int32_t xsize = head[0], ysize = head[1];
    if (xsize < 0 || ysize < 0) quit("%s: negative image size %d x %d.\n", path, xsize, ysize);
    uint64_t promised = (uint64_t)xsize * (uint64_t)ysize * sizeof(int16_t);
    struct stat st;
    if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode)) {
        uint64_t held = st.st_size > 8 ? (uint64_t)st.st_size - 8 : 0;
        if (2 * held < promised)
            quit("%s: the file holds fewer than half of the pixels its header promises (%d x %d).\n", path, xsize,
                 ysize);
    }
    if ((uint64_t)xsize * (uint64_t)ysize > maxpixels)
        quit("%s: image size %d x %d is too large.\n", path, xsize, ysize);
}

// calloc of count cells of size bytes, at least one.
void* take(size_t count, size_t size) {
    void* p = calloc(count > 0 ? count : 1, size);
    if (p == nullptr) quit("Not enough memory.\n");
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

// The pixels one at a time, row by row. A file that ends early repeats its
// last pixel; one without any pixel has nothing to repeat.
void readpixels(FILE* in, const char* path, int32_t xsize, int32_t ysize) {
    int16_t v = 0;
    bool any = false;
    for (int32_t y = 0; y < ysize; y++)
        for (int32_t x = 0; x < xsize; x++) {
            if (fread(&v, sizeof v, 1, in) == 1) any = true;
            inimg[y][x] = v;
        }
    if (xsize > 0 && ysize > 0 && !any) quit("%s: the file ends before its first pixel.\n", path);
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

// Closes the output. When a write failed, says so and removes the file, so
// that no image cut short behind a whole header is left for the next program
// to read; only a regular file is removed, never a device or other special
// file that the path may name.
void closeoutput(FILE* out, const char* path) {
    struct stat st, now;
    bool regular = fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode);
    bool ok = !ferror(out);
    if (fclose(out) == 0 && ok) return;
    if (regular && stat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) remove(path);
    quit("Cannot write %s.\n", path);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 5) {
        printf("Usage: %s inimage.sss outimage.sss orderi limi\n", argv[0]);
        return 1;
    }
    const char* inpath = argv[1];
    const char* outpath = argv[2];
    FILE* in = openinput(inpath, outpath);
    int32_t orderi = atoi(argv[3]);
    int32_t limi = atoi(argv[4]);
    if (orderi < 1) quit("orderi must be at least 1, not %d.\n", orderi);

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
    if (out == nullptr) quit("Cannot create %s.\n", outpath);

    clock_t t0 = clock();
    filter(xsize, ysize, h, limi, nstack);
    clock_t t1 = clock();
    printf("%8.2f\n", (double)((long double)(t1 - t0) / timetic));

    writeimage(out, head, xsize, ysize);
    fclose(in);
    closeoutput(out, outpath);
    return endrun(0);
}
