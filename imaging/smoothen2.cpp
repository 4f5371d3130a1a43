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

// True when path names the file that is already open as f: creating the
// output would then empty the input before it is read.
bool samefile(FILE* f, const char* path) {
    struct stat a, b;
    return fstat(fileno(f), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Row pointers into one zero-filled block of rows x cols pixels.
int16_t** newimage(int32_t rows, int32_t cols) {
    int16_t** p = (int16_t**)calloc((size_t)rows + 1, sizeof(int16_t*));
    int16_t* block = (int16_t*)calloc((size_t)rows * (size_t)cols + 1, sizeof(int16_t));
    if (p == nullptr || block == nullptr) return nullptr;
    p[0] = block;  // also with no rows, so that the block stays reachable
    for (int32_t j = 0; j < rows; j++) p[j] = block + (size_t)j * (size_t)cols;
    return p;
}

int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 5) {
        printf("Usage: %s inimage.sss outimage.sss orderi limi\n", argv[0]);
        return 1;
    }
    FILE* in = fopen(argv[1], "rb");
    if (in == nullptr) {
        printf("File not found.\n");
        return 1;
    }
    if (samefile(in, argv[2])) {
        printf("Output file %s is the input file.\n", argv[2]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (out == nullptr) {
        printf("Cannot create output file %s.\n", argv[2]);
        return 1;
    }
    int32_t orderi = atoi(argv[3]);
    int32_t limi = atoi(argv[4]);
    if (orderi < 1) {
        printf("orderi must be at least 1, not %d.\n", orderi);
        return 1;
    }

    int32_t nstack = stackroom(orderi);
    upper = (int32_t*)calloc((size_t)nstack + 1, sizeof(int32_t));
    lower = (int32_t*)calloc((size_t)nstack + 1, sizeof(int32_t));

    int32_t head[2];
    if (fread(head, sizeof head[0], 2, in) != 2) {
        printf("Image file %s ends inside its header.\n", argv[1]);
        return 1;
    }
    int32_t xsize = head[0], ysize = head[1];
    if (xsize < 0 || ysize < 0) {
        printf("Invalid image size %d x %d.\n", xsize, ysize);
        return 1;
    }
    if ((uint64_t)xsize * (uint64_t)ysize > maxpixels) {
        printf("Image too large: %d x %d pixels.\n", xsize, ysize);
        return 1;
    }
    int32_t h = (orderi - 1) / 2;
    // The window buffer holds the largest window that fits in the image,
    // which is never more than orderi^2 values.
    size_t nwin = (size_t)imin(2 * h + 1, xsize) * (size_t)imin(2 * h + 1, ysize);
    win = (int32_t*)calloc(nwin + 1, sizeof(int32_t));
    inimg = newimage(ysize, xsize);
    outimg = newimage(ysize, xsize);
    if (upper == nullptr || lower == nullptr || win == nullptr || inimg == nullptr || outimg == nullptr) {
        printf("Not enough memory for a %d x %d image.\n", xsize, ysize);
        return 1;
    }
    // A file that ends early repeats its last pixel; one without any pixel
    // has nothing to repeat.
    int16_t v = 0;
    bool any = false;
    for (int32_t y = 0; y < ysize; y++)
        for (int32_t x = 0; x < xsize; x++) {
            if (fread(&v, sizeof v, 1, in) == 1) any = true;
            inimg[y][x] = v;
        }
    if (xsize > 0 && ysize > 0 && !any) {
        printf("Image file %s holds no pixels.\n", argv[1]);
        return 1;
    }

    clock_t t0 = clock();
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
    clock_t t1 = clock();
    printf("%8.2f\n", (double)(t1 - t0) / timetic);

    fwrite(head, sizeof head[0], 2, out);
    for (int32_t y = 0; y < ysize; y++)
        for (int32_t x = 0; x < xsize; x++) fwrite(&outimg[y][x], sizeof(int16_t), 1, out);
    bool ok = !ferror(out);
    fclose(in);
    if (fclose(out) != 0 || !ok) {
        printf("Cannot write output file %s.\n", argv[2]);
        return 1;
    }
    return 0;
}
