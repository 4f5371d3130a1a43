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
#include <unistd.h>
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

// Input image, then canvas; work grid; shade table. Kept to the end.
int16_t** img;
int16_t** work;
int32_t* shade;

namespace {

typedef long double ld;

// Largest image relief accepts: 2^30 pixels (its work grid is twice that).
constexpr uint64_t maxpixels = uint64_t(1) << 30;

constexpr double sqrt2 = 1.4142135623730951;

// Last column and last row of the work grid of an image of side n.
int32_t gridlast(int32_t n) { return (int32_t)((ld)n * sqrt2); }

// What the drawing uses, all of it computed before the timed span.
struct plot {
    int32_t n;           // side of the image and of the picture
    int32_t mx, my;      // last column and last row of the work grid
    double rot, vert;    // the two angles in radians
    double cx, cy, cw;   // centre column and row of the image, centre of the work grid
    double dist, hmax;   // perspective distance, full bar height in picture rows
    double yoff;         // vertical offset of the plot
    double sv, cv;       // sine and cosine of the vertical angle
    int32_t wmin, wmax;  // lowest and highest cell value (pixel + 1)
    double range;        // wmax - wmin + 1
    double powerr, amp;  // exponent of the height law, capped amplitude
    double e0, kscale;   // the law's value at the lowest pixel value, height scale
    ld hscale;           // shade steps per picture row: 32767 / hmax
};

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
bool argreal(const char* word, const char* name, double& v) {
    char* end = nullptr;
    v = strtod(word, &end);
    if (end == word || *end != '\0') {
        fail("Parameter %s is not a number: %.40s\n", name, word);
        return false;
    }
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
// it, negative or unequal sizes, a regular file that holds fewer than half of
// the pixel bytes its header promises (so that a tiny file cannot claim a
// huge image; a pipe's length is known only at its end, where readimage
// checks it), an image too large to hold. Returns the side.
int32_t readheader(FILE* in, const char* path, int32_t head[2]) {
    if (fread(head, sizeof head[0], 2, in) != 2) exit(fail("%s: the file ends inside its image header.\n", path));
    int32_t nx = head[0], ny = head[1];
    if (nx < 0 || ny < 0) exit(fail("%s: negative image size %d x %d.\n", path, nx, ny));
    if (nx != ny) exit(fail("relief draws square images only, not %d x %d.\n", nx, ny));
    uint64_t promised = (uint64_t)nx * (uint64_t)ny * sizeof(int16_t);
    struct stat st;
    if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode)) {
        uint64_t held = st.st_size > 8 ? (uint64_t)st.st_size - 8 : 0;
        if (2 * held < promised)
            exit(fail("%s: the file holds fewer than half of the pixels its header promises (%d x %d).\n", path, nx,
                      ny));
    }
    if ((uint64_t)nx * (uint64_t)ny > maxpixels) exit(fail("%s: image size %d x %d is too large.\n", path, nx, ny));
    return nx;
}

// Row pointers into one zero-filled block of rows x cols 16-bit values, kept
// in the global p so that both stay reachable.
void newimage(int16_t**& p, int32_t rows, int32_t cols) {
    p = (int16_t**)calloc((size_t)rows + 1, sizeof(int16_t*));
    if (p == nullptr) exit(fail("Not enough memory.\n"));
    p[0] = (int16_t*)calloc((size_t)rows * (size_t)cols + 1, sizeof(int16_t));
    if (p[0] == nullptr) exit(fail("Not enough memory.\n"));
    for (int32_t j = 1; j < rows; j++) p[j] = p[0] + (size_t)j * (size_t)cols;
}

// Refuses an input that ended with fewer than half of the pixel bytes its
// header promises, or before its first whole pixel.
void endedearly(const char* path, uint64_t held, int32_t n, bool any) {
    uint64_t promised = (uint64_t)n * (uint64_t)n * sizeof(int16_t);
    if (2 * held < promised)
        exit(fail("%s: the file holds fewer than half of the pixels its header promises (%d x %d).\n", path, n, n));
    if (!any) exit(fail("%s: the file ends before its first pixel.\n", path));
}

// Reads the image open as in: header, image and work grid, then the pixels
// one at a time, row by row. Each is read into a temporary and kept only when
// both its bytes came, so that a file ending inside a pixel does not mix that
// byte into the value repeated. At the end of the file the bytes it held
// (half a pixel counted) must be at least half of those its header promises,
// which for a pipe is first known there; then the missing pixels repeat the
// last whole one. A file without any whole pixel has nothing to repeat.
// Returns the side.
int32_t readimage(FILE* in, const char* path, int32_t head[2]) {
    int32_t n = readheader(in, path, head);
    int32_t m = gridlast(n);
    newimage(img, n, n);
    newimage(work, m + 1, m + 1);
    int16_t v = 0;
    uint64_t held = 0;
    bool any = false, ended = false;
    for (int32_t y = 0; y < n; y++)
        for (int32_t x = 0; x < n; x++) {
            if (!ended) {
                int16_t t;
                size_t got = fread(&t, 1, sizeof t, in);
                held += got;
                if (got == sizeof t) {
                    v = t;
                    any = true;
                } else {
                    ended = true;
                    endedearly(path, held, n, any);
                }
            }
            img[y][x] = v;
        }
    return n;
}

// The angles and the geometry of the picture, formed with the 64-bit
// mantissa and kept as doubles.
plot geometry(int32_t n, double rotangelr, double vertangelr) {
    plot g{};
    g.n = n;
    g.mx = gridlast(n);
    g.my = gridlast(n);
    g.rot = (double)(rotangelr * (ld)pi / 180);
    g.vert = (double)(vertangelr * (ld)pi / 180);
    g.cx = (double)(0.5 * ((ld)n - 1));
    g.cy = (double)(0.5 * ((ld)n - 1));
    g.cw = (double)(0.5 * (ld)g.my);
    g.dist = (double)(1536 * (ld)n / 512);
    g.hmax = (double)(264 * (ld)n / 512);
    g.yoff = (double)(g.cy * (1 - 0.4 * (ld)cos(g.vert)));
    g.sv = sin(g.vert);
    g.cv = cos(g.vert);
    return g;
}

// Rotates the image into the work grid, columns outer and rows inner, so a
// later pixel of the same cell wins; a cell holds the value plus 1, so that 0
// marks an empty cell. Then the image becomes the canvas, 32767 everywhere.
void rotate(plot& g) {
    double sr = sin(g.rot), cr = cos(g.rot);
    g.wmin = 32768;
    g.wmax = 0;
    for (int32_t x = 0; x < g.n; x++)
        for (int32_t y = 0; y < g.n; y++) {
            ld ex = (ld)x - g.cx, ey = (ld)y - g.cy;
            int32_t u = itrunc(cr * ex - sr * ey + g.cw + 0.5);
            int32_t w = img[y][x] + 1;
            int32_t v = itrunc(cr * ey + sr * ex + g.cw + 0.5);
            if (w > g.wmax) g.wmax = w;
            if (w < g.wmin) g.wmin = w;
            // Every cell of a finite angle lies in the grid; an angle that is
            // not a finite number puts none there.
            // 32768 (a pixel of 32767) does not fit a cell: it is stored as
            // -32768, which the drawing skips like any value of 0 or less.
            if (u >= 0 && u <= g.mx && v >= 0 && v <= g.my) work[v][u] = (int16_t)(w > 32767 ? w - 65536 : w);
        }
    for (int32_t y = 0; y < g.n; y++)
        for (int32_t x = 0; x < g.n; x++) img[y][x] = 32767;
}

// The height law's constants, from the values that the rotation found. The
// shade factor is an intermediate of the drawing, so it keeps the 64-bit
// mantissa: rounded to a double, it moves a shade index that lies within
// about 1e-13 of a whole number to the neighbouring shade.
void heightlaw(plot& g, double powerr, double amp) {
    g.powerr = powerr;
    g.amp = amp;
    g.range = (double)(g.wmax - g.wmin + 1);
    // Formed exactly as a bar height's first term, so that a bar of the
    // lowest value has the height 0.
    g.e0 = exp((double)(powerr * (ld)log((double)(1 / (ld)g.range))));
    g.kscale = (double)(g.hmax / (1 - (ld)g.e0));
    g.hscale = 32767 / (ld)g.hmax;
}

// The timed drawing, in painter's order: the far rows first, each bar from
// its base upward, so nearer bars and upper points cover what lies behind or
// below them. Not inlined: each conversion to an integer switches the x87
// rounding mode, and where the compiler places those switches depends on the
// function around the loop.
[[gnu::noinline]] void draw(const plot& g) {
    const int32_t nr = g.my + 1;
    for (int32_t r = 0; r < nr; r++)
        for (int32_t c = 0; c < nr; c++) {
            int32_t w = work[r][c];
            if (w <= 0) continue;  // empty, a value of -1 or less, or 32767
            ld p = ((ld)(w - g.wmin) + 1) / (ld)g.range;
            ld xc = 0.8 * ((ld)c - g.cw);
            ld yr = -0.8 * ((ld)r - g.cw);
            ld h = (exp((double)(g.powerr * (ld)log((double)p))) - (ld)g.e0) * (g.amp * (ld)g.kscale);
            ld s = h - truncl(h) - 0.000001;
            int32_t px = itrunc(xc * (g.dist - yr * g.cv) / g.dist + g.cx + 0.5);
            if (px < 0 || px >= g.n) continue;
            // The shade index stays within 0 to 32767: a bar is at most
            // amp * hmax high with amp in 0 to 1.
            for (; h > s; s = s + 1) {
                int32_t py = itrunc(g.n - ((s * (g.dist - yr) / g.dist) * g.cv + g.sv * yr + g.yoff) + 0.5);
                int32_t k = itrunc(g.hscale * s);
                if (py >= 0 && py < g.n) img[py][px] = (int16_t)shade[k];
            }
        }
}

// Closes the output. When a write failed, says so and removes the file cut
// short, so that no picture with a whole header and part of its pixels is
// left for the next program to read.
void closeoutput(FILE* out, const char* path) {
    struct stat st;
    bool known = fstat(fileno(out), &st) == 0;
    bool ok = !ferror(out);
    if (fclose(out) == 0 && ok) return;
    if (known) removecut(path, st);
    exit(fail("Cannot write %s.\n", path));
}

// The input's header words, then the canvas, one pixel per write; the rows
// stop at the first failed write.
void writeimage(FILE* out, const char* path, const int32_t head[2], int32_t n) {
    fwrite(head, sizeof head[0], 2, out);
    for (int32_t y = 0; y < n && !ferror(out); y++)
        for (int32_t x = 0; x < n; x++) fwrite(&img[y][x], sizeof(int16_t), 1, out);
    closeoutput(out, path);
}

}  // namespace

int main(int argc, char* argv[]) {
    // A file size limit then makes a write fail, which is reported and
    // cleaned up like a full disk, instead of killing the program with its
    // output cut short.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 7) return fail("Usage: %s inimage.sss outimage.sss rotangelr vertangelr ampr powerr\n", argv[0]);
    double rotangelr, vertangelr, ampr, powerr;
    if (!argreal(argv[3], "rotangelr", rotangelr) || !argreal(argv[4], "vertangelr", vertangelr) ||
        !argreal(argv[5], "ampr", ampr) || !argreal(argv[6], "powerr", powerr))
        return 1;
    const char* inpath = argv[1];
    const char* outpath = argv[2];
    FILE* in = openinput(inpath, outpath);
    int32_t head[2];
    int32_t n = readimage(in, inpath, head);

    if (ampr > 1) ampr = 1;
    // A negative amplitude gives bars below their base and shade indices below 0.
    if (ampr < 0) return fail("ampr must not be negative: %g\n", ampr);

    shade = (int32_t*)calloc(nshade, sizeof(int32_t));
    if (shade == nullptr) return fail("Not enough memory.\n");
    fillshade(shade);

    // Created once the input is read and every parameter accepted, so that a
    // refused run leaves no output behind.
    FILE* out = fopen(outpath, "wb");
    if (out == nullptr) return fail("Cannot create %s.\n", outpath);

    plot g = geometry(n, rotangelr, vertangelr);
    rotate(g);
    heightlaw(g, powerr, ampr);

    clock_t t0 = clock();
    draw(g);
    clock_t t1 = clock();
    printf("%12.2f\n", (double)((ld)(t1 - t0) / timetic));

    writeimage(out, outpath, head, n);
    fclose(in);
    return endrun(0);
}
