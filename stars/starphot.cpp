// starphot: grouped multi-star PSF photometry. Each group of stars from a
// group list is fitted over the pixels of discs around its stars with one
// shifted copy of the PSF image per star plus a background polynomial; when
// the first search step exceeds its limit, a grid search then moves the stars
// to the positions that lower the rms of the fit residuals. Each group is
// timed by itself.
//
//   starphot image.fff psf.fff maxnstarsi polydegi xystepr xyfacr xyepsr
//            gridsi rfitr sigmafacr coordepsr ampr group
//
// Reads the field image and the PSF image (float images: two little-endian
// int32 sizes, then the pixels row by row) and the group list (text records
// of three numbers "x y z": x > -0.5 a star at column x, row y; -2 <= x <=
// -0.5 ends a group; x < -2 ends the run). Prints one line per star, number,
// x, y, flux, magnitude, background, rms and the group's seconds, and a
// blank line after each group.
#include <sys/stat.h>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "starphot.h"

static_assert(sizeof(float) == 4, "float image pixels are 4-byte IEEE values");
static_assert(sizeof(int32_t[2]) == 8, "the image header is two 32-bit words");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "image files are little-endian and are read in the host's byte order");

double timetic = (double)CLOCKS_PER_SEC;  // processor clock units per second

// The images, the working storage and the running group, global (with
// external linkage, so that the compiler keeps them) so that they stay
// reachable until the process ends, which releases them.
Photwork store;
float** psfimg;
double* sflux;

namespace {

// Image sides beyond 2^30 and images of more pixels than a signed 32-bit
// count holds are refused: pixel offsets and counts are 32-bit numbers.
constexpr int32_t maxside = (int32_t)1 << 30;
constexpr int64_t maxcount = INT32_MAX - 1;

// The arguments.
const char* imagepath;
const char* psfpath;
const char* grouppath;
int32_t maxnstars;
double amp;
Photparams par;
bool search;  // the first step exceeds its limit: the position search runs

FILE* grp;         // the group list
long long starno;  // stars of the groups printed so far

// The console output is the run's result: a run whose output could not
// be written has failed, whatever it computed.
int endrun(int status) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("Cannot write standard output.\n", stderr);
        return 1;
    }
    return status;
}

[[noreturn]] void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    exit(1);
}

// a * b, or SIZE_MAX when the product does not fit (calloc then refuses it).
size_t mul(size_t a, size_t b) { return (b != 0 && a > SIZE_MAX / b) ? SIZE_MAX : a * b; }

void* takemem(size_t count, size_t size) {
    if (count == 0) count = 1;
    void* p = calloc(count, size);
    if (p == nullptr) fail("Not enough memory.");
    return p;
}

// nrows row pointers into one zero-filled block of nrows x ncols; nrows is
// at least 1, so that the block stays reachable through the first pointer.
template <class T>
T** rows(size_t nrows, size_t ncols) {
    T** r = (T**)takemem(nrows, sizeof(T*));
    T* block = (T*)takemem(mul(nrows, ncols), sizeof(T));
    for (size_t i = 0; i < nrows; i++) r[i] = block + i * ncols;
    return r;
}

// Reads a float image: the header, then one pixel per read, row after row. A
// file that ends early repeats the last pixel read in every remaining one,
// but a regular file must hold at least half of the pixels that its header
// promises, so that the work stays bounded by what the file holds. An image
// without pixels has no rows (a null pointer).
float** readimage(FILE* f, const char* path, int32_t& xsize, int32_t& ysize) {
    int32_t header[2];
    if (fread(header, 4, 2, f) != 2) fail("%s: the file ends inside its image header.", path);
    xsize = header[0];
    ysize = header[1];
    if (xsize < 0 || ysize < 0) fail("%s: negative image size %d x %d.", path, xsize, ysize);
    const uint64_t promised = (uint64_t)xsize * (uint64_t)ysize * 4;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
        const uint64_t held = st.st_size > 8 ? (uint64_t)st.st_size - 8 : 0;
        if (2 * held < promised)
            fail("%s: the file holds fewer than half of the pixels its header promises (%d x %d).", path, xsize, ysize);
    }
    if (xsize > maxside || ysize > maxside || (int64_t)xsize * ysize > maxcount)
        fail("%s: image size %d x %d is too large.", path, xsize, ysize);
    float** img = nullptr;
    if (xsize > 0 && ysize > 0) img = rows<float>((size_t)ysize, (size_t)xsize);
    float last = 0.0f;
    bool ended = false;
    for (int32_t y = 0; y < ysize; y++)
        for (int32_t x = 0; x < xsize; x++) {
            // A read cut short inside a pixel may have stored some of its
            // bytes: the pixel read before it is the one that repeats.
            float v;
            if (!ended && fread(&v, 4, 1, f) == 1)
                last = v;
            else
                ended = true;
            img[y][x] = last;
        }
    fclose(f);
    return img;
}

void readargs(char* argv[]) {
    imagepath = argv[1];
    psfpath = argv[2];
    maxnstars = atoi(argv[3]);
    par.polydeg = atoi(argv[4]);
    par.xystep = atof(argv[5]);
    par.xyfac = atof(argv[6]);
    par.xyeps = atof(argv[7]);
    par.half = atoi(argv[8]) / 2;
    par.rfit = atof(argv[9]);
    par.sigmafac = atof(argv[10]);
    par.coordeps = atof(argv[11]);
    amp = atof(argv[12]);
    grouppath = argv[13];
}

// The storage has room for maxnstarsi stars and six polynomial degrees, and
// the search divides its step by gridsi/2 and must come to an end.
void checkargs() {
    if (maxnstars < 0) fail("maxnstarsi must not be negative.");
    if (par.polydeg < 0 || par.polydeg > 5) fail("polydegi must lie between 0 and 5.");
    search = par.xystep > par.xyeps;
    if (search && par.half == 0) fail("gridsi must not be -1, 0 or 1 when the position search runs.");
    if (search && !searchends(par.xystep, par.xyfac, par.xyeps))
        fail("The position search would not end: xyfacr never brings the step down to xyepsr.");
}

// Opens the group list, then reads the field image, and only then the PSF.
void openinputs() {
    grp = fopen(grouppath, "r");
    if (grp == nullptr) fail("File not found.");
    FILE* f = fopen(imagepath, "rb");
    if (f == nullptr) fail("File not found.");
    store.img = readimage(f, imagepath, store.xsize, store.ysize);
    f = fopen(psfpath, "rb");
    if (f == nullptr) fail("File not found.");
    psfimg = readimage(f, psfpath, store.pw, store.ph);
    // The shift's edge formulas need three samples along each side.
    if (store.pw < 3 || store.ph < 3)
        fail("The PSF image %s has %d x %d pixels: it needs at least 3 x 3.", psfpath, store.pw, store.ph);
}

// The working storage, sized for the largest group and its pixel list.
void takestorage() {
    // Pixel-list capacity: the disc area rounded to a whole number, times the
    // most stars of a group. A NaN radius draws no disc at all.
    const double rfit = par.rfit;
    const long double area =
        std::isnan(rfit) ? 0.0L : floorl(pi * ((long double)rfit + 1) * ((long double)rfit + 1) + 0.5L);
    const long double pcap = area * maxnstars;
    if (!(pcap <= maxcount)) fail("Not enough memory.");
    const size_t P = (size_t)pcap;
    const size_t NP = (size_t)maxnstars + (size_t)nctable[par.polydeg];
    const size_t nstars = (size_t)maxnstars + 1;
    const size_t pw = (size_t)store.pw, ph = (size_t)store.ph;

    Photwork& w = store;
    if (w.img != nullptr) w.mask = rows<uint8_t>((size_t)w.ysize, (size_t)w.xsize);
    w.psf = rows<double>(pw + 2, ph + 2);
    w.work = rows<double>(pw + 2, ph + 2);
    w.stars = (double***)takemem(nstars, sizeof(double**));
    double** cols = rows<double>(mul(nstars, pw + 2), ph + 2);
    for (size_t k = 0; k < nstars; k++) w.stars[k] = cols + k * (pw + 2);
    w.dx = (int32_t*)takemem(P + 1, sizeof(int32_t));
    w.dy = (int32_t*)takemem(P + 1, sizeof(int32_t));
    w.indxc = (int32_t*)takemem(NP + 1, sizeof(int32_t));
    w.indxr = (int32_t*)takemem(NP + 1, sizeof(int32_t));
    w.ipiv = (int32_t*)takemem(NP + 1, sizeof(int32_t));
    w.nmat = rows<double>(NP + 1, NP + 1);
    w.rhs = rows<double>(NP + 1, 2);
    w.design = rows<double>(P + 1, NP + 1);
    w.designt = rows<double>(NP + 1, P + 1);
    w.coef = (double*)takemem(NP + 1, sizeof(double));
    w.values = (double*)takemem(P + 1, sizeof(double));
    w.sx = (double*)takemem(nstars, sizeof(double));
    w.sy = (double*)takemem(nstars, sizeof(double));
    sflux = (double*)takemem(nstars, sizeof(double));
}

// The PSF scaled to unit sum, summed with the 64-bit mantissa.
void normpsf() {
    long double psum = 0;
    for (int32_t x = 0; x < store.pw; x++)
        for (int32_t y = 0; y < store.ph; y++) psum += psfimg[y][x];
    if (psum == 0) fail("The pixels of the PSF image %s sum to 0.", psfpath);
    const long double pinv = 1 / psum;
    for (int32_t x = 0; x < store.pw; x++)
        for (int32_t y = 0; y < store.ph; y++) store.psf[x + 1][y + 1] = (double)(psfimg[y][x] * pinv);
}

// Reads one group: star records up to a group end. Returns the number of
// stars, or -1 at a run end or at a record that cannot be read whole, which
// drops the stars read since the last group end.
int32_t readgroup() {
    int32_t n = 0;
    for (;;) {
        double x, y, z;
        if (fscanf(grp, "%lf %lf %lf", &x, &y, &z) != 3) return -1;
        // x decides the kind of record; a NaN x is a star record without a
        // position, refused below with the rest.
        if (x <= -0.5) {
            if (x >= -2.0) return n;
            return -1;
        }
        if (!std::isfinite(x) || !std::isfinite(y))
            fail("Star %lld of the group list is not at a finite position: x %g, y %g.", starno + n + 1, x, y);
        if (n >= maxnstars) fail("A group holds more than maxnstarsi = %d stars.", maxnstars);
        ++n;
        store.sx[n] = x;
        store.sy[n] = y;
    }
}

// The timed span of one group: its fit and, when the first step exceeds its
// limit, the position search. Returns the group's seconds; best becomes the
// clipped rms of the group's last fit.
double measuregroup(double& best) {
    const clock_t t0 = clock();
    best = startgroup(store, par);
    if (search) searchgroup(store, par, best);
    const clock_t t1 = clock();
    return (double)((long double)(long)(t1 - t0) / timetic);
}

// One line per star of the group, then a blank line.
void printgroup(double best, double secs) {
    const Photwork& w = store;
    const int32_t n = w.n, nc = nctable[par.polydeg];
    const double rln10 = (double)(1.0L / log(10.0));
    const double bg = (double)((long double)amp * w.coef[1]);
    const double rms = (double)((long double)amp * best);
    for (int32_t k = 1; k <= n; k++) {
        sflux[k] = (double)((long double)amp * w.coef[nc + n + 1 - k]);
        const double mag = sflux[k] > 1.0 ? (double)(-2.5L * log(sflux[k]) * rln10) : 0.0;
        printf("%5lld %8.3f %8.3f %13.2f %8.3f %8.2f %11.5f %6.2f\n", starno + k, w.sx[k], w.sy[k], sflux[k], mag, bg,
               rms, secs);
    }
    putchar('\n');
    starno += n;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 14) {
        printf("Usage: %s image.fff psf.fff maxnstarsi polydegi xystepr xyfacr xyepsr\n", argv[0]);
        puts("       gridsi rfitr sigmafacr coordepsr ampr group");
        return 1;
    }
    readargs(argv);
    checkargs();
    openinputs();
    takestorage();
    normpsf();
    for (;;) {
        const int32_t n = readgroup();
        if (n < 0) break;
        store.n = n;
        double best;
        const double secs = measuregroup(best);
        printgroup(best, secs);
    }
    fclose(grp);
    return endrun(0);
}
