// relief: a square short image drawn as a perspective relief of vertical bars.
//
//   relief inimage.sss outimage.sss rotangelr vertangelr ampr powerr
//
// The image is rotated by rotangelr degrees about its centre into a larger
// work grid; every filled cell becomes a bar whose height follows a power law
// (exponent powerr) of its value, at most ampr (capped at 1) of the full bar
// height, seen from vertangelr degrees above. The bars are drawn back to front
// onto a canvas of 32767, each point taking a grey value from a shade table by
// its height above the bar's base. Only the drawing is timed; its seconds are
// the one console line. The canvas is written to outimage.sss with the input's
// header words.
#include "relief.h"

#include <sys/stat.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

static_assert(sizeof(int32_t) == 4 && sizeof(int16_t) == 2, "short image words");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "short images are little-endian");

double timetic = (double)CLOCKS_PER_SEC;  // processor clock units per second

// Input image, then canvas; work grid; shade table. Kept to the end.
int16_t** img;
int16_t** work;
int32_t* shade;

namespace {

// Largest image relief accepts: 2^30 pixels (its work grid is twice that).
constexpr uint64_t maxpixels = uint64_t(1) << 30;

// True when path names the file that is already open as f: creating the
// output would then empty the input before it is read.
bool samefile(FILE* f, const char* path) {
    struct stat a, b;
    return fstat(fileno(f), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Row pointers into one zero-filled block of rows x cols 16-bit values.
int16_t** newimage(int32_t rows, int32_t cols) {
    int16_t** p = (int16_t**)calloc((size_t)rows + 1, sizeof(int16_t*));
    int16_t* block = (int16_t*)calloc((size_t)rows * (size_t)cols + 1, sizeof(int16_t));
    if (p == nullptr || block == nullptr) return nullptr;
    p[0] = block;  // also with no rows, so that the block stays reachable
    for (int32_t j = 0; j < rows; j++) p[j] = block + (size_t)j * (size_t)cols;
    return p;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 7) {
        printf("Usage: %s inimage.sss outimage.sss rotangelr vertangelr ampr powerr\n", argv[0]);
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

    int32_t head[2];
    if (fread(head, sizeof head[0], 2, in) != 2) {
        printf("Image file %s ends inside its header.\n", argv[1]);
        return 1;
    }
    int32_t nx = head[0], ny = head[1];
    if (nx < 0 || ny < 0) {
        printf("Invalid image size %d x %d.\n", nx, ny);
        return 1;
    }
    if (nx != ny) {
        printf("relief draws square images only, not %d x %d.\n", nx, ny);
        return 1;
    }
    if ((uint64_t)nx * (uint64_t)ny > maxpixels) {
        printf("Image too large: %d x %d pixels.\n", nx, ny);
        return 1;
    }
    const double sqrt2 = 1.4142135623730951;
    int32_t mx = (int32_t)(nx * sqrt2);
    int32_t my = (int32_t)(ny * sqrt2);
    int32_t nr = my + 1;
    img = newimage(ny, nx);
    work = newimage(nr, mx + 1);
    if (img == nullptr || work == nullptr) {
        printf("Not enough memory for a %d x %d image.\n", nx, ny);
        return 1;
    }
    // A file that ends early repeats its last pixel; one without any pixel
    // has nothing to repeat.
    int16_t v = 0;
    bool any = false;
    for (int32_t y = 0; y < ny; y++)
        for (int32_t x = 0; x < nx; x++) {
            if (fread(&v, sizeof v, 1, in) == 1) any = true;
            img[y][x] = v;
        }
    if (nx > 0 && !any) {
        printf("Image file %s holds no pixels.\n", argv[1]);
        return 1;
    }

    double rotangelr = atof(argv[3]);
    double vertangelr = atof(argv[4]);
    double ampr = atof(argv[5]);
    double powerr = atof(argv[6]);
    if (ampr > 1) ampr = 1;
    // A negative amplitude gives bars below their base and shade indices below 0.
    if (ampr < 0) {
        printf("ampr must not be negative: %g\n", ampr);
        return 1;
    }
    double amp = ampr;

    shade = (int32_t*)calloc(nshade, sizeof(int32_t));
    if (shade == nullptr) {
        printf("Not enough memory for the shade table.\n");
        return 1;
    }
    fillshade(shade);

    // The geometry is formed with the 64-bit mantissa and kept as doubles.
    typedef long double ld;
    double rot = (double)(rotangelr * (ld)pi / 180);
    double vert = (double)(vertangelr * (ld)pi / 180);
    double cx = (double)(0.5 * ((ld)nx - 1));
    double cy = (double)(0.5 * ((ld)ny - 1));
    double cw = (double)(0.5 * (ld)my);
    double dist = (double)(1536 * (ld)ny / 512);
    double hmax = (double)(264 * (ld)ny / 512);
    double yoff = (double)(cy * (1 - 0.4 * (ld)cos(vert)));

    // Rotation: columns outer, rows inner, so a later pixel of the same cell
    // wins. A cell holds the value plus 1, so that 0 marks an empty cell.
    double sr = sin(rot), cr = cos(rot);
    int32_t wmin = 32768, wmax = 0;
    for (int32_t x = 0; x < nx; x++)
        for (int32_t y = 0; y < ny; y++) {
            long double ex = (long double)x - cx, ey = (long double)y - cy;
            int32_t u = itrunc(cr * ex - sr * ey + cw + 0.5);
            int32_t w = img[y][x] + 1;
            int32_t vv = itrunc(cr * ey + sr * ex + cw + 0.5);
            if (w > wmax) wmax = w;
            if (w < wmin) wmin = w;
            // Every cell of a finite angle lies in the grid; an angle that is
            // not a finite number puts none there.
            if (u >= 0 && u <= mx && vv >= 0 && vv <= my) work[vv][u] = (int16_t)w;
        }
    for (int32_t y = 0; y < ny; y++)
        for (int32_t x = 0; x < nx; x++) img[y][x] = 32767;

    double range = (double)wmax - wmin + 1;
    // Formed exactly as a bar height's first term, so that a bar of the
    // lowest value has the height 0.
    double e0 = exp((double)(powerr * (ld)log((double)(1 / (ld)range))));
    double kscale = (double)(hmax / (1 - (ld)e0));
    double sv = sin(vert), cv = cos(vert);
    double hscale = (double)(32767 / (ld)hmax);

    clock_t t0 = clock();
    // Painter's order: the far rows first, each bar from its base upward, so
    // nearer bars and upper points cover what lies behind or below them.
    for (int32_t r = 0; r < nr; r++)
        for (int32_t c = 0; c < nr; c++) {
            int32_t w = work[r][c];
            if (w <= 0) continue;  // empty, a value of -1 or less, or 32767
            long double p = ((long double)(w - wmin) + 1) / (long double)range;
            long double xc = 0.8 * ((long double)c - cw);
            long double yr = -0.8 * ((long double)r - cw);
            long double h =
                (exp((double)(powerr * (long double)log((double)p))) - (long double)e0) * (amp * (long double)kscale);
            long double s = h - truncl(h) - 0.000001;
            int32_t px = itrunc(xc * (dist - yr * cv) / dist + cx + 0.5);
            if (px < 0 || px >= nx) continue;
            // The shade index stays within 0 to 32767: a bar is at most
            // amp * hmax high with amp in 0 to 1.
            for (; h > s; s = s + 1) {
                int32_t py = itrunc(ny - ((s * (dist - yr) / dist) * cv + sv * yr + yoff) + 0.5);
                int32_t k = itrunc(hscale * s);
                if (py >= 0 && py < ny) img[py][px] = (int16_t)shade[k];
            }
        }
    clock_t t1 = clock();
    printf("%12.2f\n", (double)(t1 - t0) / timetic);

    fwrite(head, sizeof head[0], 2, out);
    for (int32_t y = 0; y < ny; y++)
        for (int32_t x = 0; x < nx; x++) fwrite(&img[y][x], sizeof(int16_t), 1, out);
    bool ok = !ferror(out);
    if (fclose(out) != 0 || !ok) {
        printf("Cannot write output file %s.\n", argv[2]);
        return 1;
    }
    fclose(in);
    return 0;
}
