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
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <vector>

#include "starphot.h"

static_assert(std::numeric_limits<long double>::digits == 64, "intermediate results are formed with a 64-bit mantissa");
static_assert(std::numeric_limits<double>::is_iec559, "values are stored as IEEE doubles");
static_assert(std::numeric_limits<float>::is_iec559, "float image pixels are IEEE single precision");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the files are read and written in the host's byte order");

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
long long recno;   // records of the group list read so far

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

bool argreal(const char* word, const char* name, double& v) {
    char* end = nullptr;
    v = strtod(word, &end);
    if (end == word || *end != '\0') {
        fail("Parameter %s is not a number: %.40s\n", name, word);
        return false;
    }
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

// a * b, or SIZE_MAX when the product does not fit (calloc then refuses it).
size_t mul(size_t a, size_t b) { return (b != 0 && a > SIZE_MAX / b) ? SIZE_MAX : a * b; }

void* takemem(size_t count, size_t size) {
    if (count == 0) count = 1;
    void* p = calloc(count, size);
    if (p == nullptr) exit(fail("Not enough memory.\n"));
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

// Refuses an input that holds fewer than half of the pixel bytes its header
// promises.
[[noreturn]] void fewpixels(const char* path, int32_t xsize, int32_t ysize) {
    exit(fail("%s: the file holds fewer than half of the pixels its header promises (%d x %d).\n", path, xsize, ysize));
}

// Reads a float image: the header, then one pixel per read, row after row. An
// input that ends early repeats the last whole pixel read in every remaining
// one (0 when it held none), but it must hold at least half of the pixel
// bytes that its header promises, so that the work stays bounded by what it
// holds: a regular file is measured before anything is taken, and the pixels
// of any other input (a pipe) are gathered as they come, the image being
// taken only once the input has shown that it holds half of them. An image
// without pixels has no rows (a null pointer).
float** readimage(FILE* f, const char* path, int32_t& xsize, int32_t& ysize) {
    int32_t header[2];
    if (fread(header, 4, 2, f) != 2) exit(fail("%s: the file ends inside its image header.\n", path));
    xsize = header[0];
    ysize = header[1];
    if (xsize < 0 || ysize < 0) exit(fail("%s: negative image size %d x %d.\n", path, xsize, ysize));
    const uint64_t promised = (uint64_t)xsize * (uint64_t)ysize * 4;
    struct stat st;
    const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        const uint64_t held = st.st_size > 8 ? (uint64_t)st.st_size - 8 : 0;
        if (2 * held < promised) fewpixels(path, xsize, ysize);
    }
    if (xsize > maxside || ysize > maxside || (int64_t)xsize * ysize > maxcount)
        exit(fail("%s: image size %d x %d is too large.\n", path, xsize, ysize));
    float** img = nullptr;
    if (xsize > 0 && ysize > 0) {
        const uint64_t npix = (uint64_t)xsize * (uint64_t)ysize;
        std::vector<float> piped;
        if (regular) img = rows<float>((size_t)ysize, (size_t)xsize);
        uint64_t got = 0;
        size_t part = 0;  // bytes of a pixel cut short by the end of the input
        for (; got < npix; got++) {
            // A pixel is kept only when all of its bytes were read.
            float v;
            part = fread(&v, 1, 4, f);
            if (part != 4) break;
            part = 0;
            if (regular) {
                img[0][got] = v;
            } else {
                try {
                    piped.push_back(v);
                } catch (const std::bad_alloc&) {
                    exit(fail("Not enough memory.\n"));
                }
            }
        }
        if (got < npix && 2 * (got * 4 + part) < promised) fewpixels(path, xsize, ysize);
        if (!regular) {
            img = rows<float>((size_t)ysize, (size_t)xsize);
            if (got > 0) memcpy(img[0], piped.data(), got * sizeof(float));
        }
        // The rows lie one after another in one block.
        const float last = got > 0 ? img[0][got - 1] : 0.0f;
        for (uint64_t i = got; i < npix; i++) img[0][i] = last;
    }
    fclose(f);
    return img;
}

// The paths and the numbers, each number read wholly (the first bad one is
// refused).
void readargs(char* argv[]) {
    imagepath = argv[1];
    psfpath = argv[2];
    int32_t grids = 0;
    if (!argint(argv[3], "maxnstarsi", maxnstars) || !argint(argv[4], "polydegi", par.polydeg) ||
        !argreal(argv[5], "xystepr", par.xystep) || !argreal(argv[6], "xyfacr", par.xyfac) ||
        !argreal(argv[7], "xyepsr", par.xyeps) || !argint(argv[8], "gridsi", grids) ||
        !argreal(argv[9], "rfitr", par.rfit) || !argreal(argv[10], "sigmafacr", par.sigmafac) ||
        !argreal(argv[11], "coordepsr", par.coordeps) || !argreal(argv[12], "ampr", amp))
        exit(1);
    par.half = grids / 2;
    grouppath = argv[13];
}

// The storage has room for maxnstarsi stars and six polynomial degrees, and
// the search divides its step by gridsi/2 and must come to an end.
void checkargs() {
    if (maxnstars < 0) exit(fail("maxnstarsi must not be negative.\n"));
    if (par.polydeg < 0 || par.polydeg > 5) exit(fail("polydegi must lie between 0 and 5.\n"));
    search = par.xystep > par.xyeps;
    if (search && par.half == 0) exit(fail("gridsi must not be -1, 0 or 1 when the position search runs.\n"));
    if (search && !searchends(par.xystep, par.xyfac, par.xyeps))
        exit(fail("The position search would not end: xyfacr never brings the step down to xyepsr.\n"));
}

// Opens the group list, then reads the field image, and only then the PSF.
void openinputs() {
    grp = openin(grouppath, "r");
    if (grp == nullptr) exit(fail("File not found.\n"));
    FILE* f = openin(imagepath, "rb");
    if (f == nullptr) exit(fail("File not found.\n"));
    store.img = readimage(f, imagepath, store.xsize, store.ysize);
    f = openin(psfpath, "rb");
    if (f == nullptr) exit(fail("File not found.\n"));
    psfimg = readimage(f, psfpath, store.pw, store.ph);
    // The shift's edge formulas need three samples along each side.
    if (store.pw < 3 || store.ph < 3)
        exit(fail("The PSF image %s has %d x %d pixels: it needs at least 3 x 3.\n", psfpath, store.pw, store.ph));
}

// The working storage, sized for the largest group and its pixel list.
void takestorage() {
    // Pixel-list capacity: the disc area rounded to a whole number, times the
    // most stars of a group. A NaN radius draws no disc at all.
    const double rfit = par.rfit;
    const long double area =
        std::isnan(rfit) ? 0.0L : floorl(pi * ((long double)rfit + 1) * ((long double)rfit + 1) + 0.5L);
    const long double pcap = area * maxnstars;
    if (!(pcap <= maxcount)) exit(fail("Not enough memory.\n"));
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
    if (psum == 0) exit(fail("The pixels of the PSF image %s sum to 0.\n", psfpath));
    const long double pinv = 1 / psum;
    for (int32_t x = 0; x < store.pw; x++)
        for (int32_t y = 0; y < store.ph; y++) store.psf[x + 1][y + 1] = (double)(psfimg[y][x] * pinv);
}

// Reads one group: star records up to a group end. Returns the number of
// stars, or -1 at a run end or where the list ends, which drops the stars
// read since the last group end. A record that does not read as three
// numbers before the list ends is refused: taking it for the end would
// print a shorter run as if it were whole. Records are counted from 1 in the
// order read, whatever their kind.
int32_t readgroup() {
    int32_t n = 0;
    for (;;) {
        double x, y, z;
        ++recno;
        if (fscanf(grp, "%lf %lf %lf", &x, &y, &z) != 3) {
            if (feof(grp) && !ferror(grp)) return -1;
            exit(fail("Record %lld of the group list is not three numbers.\n", recno));
        }
        // x decides the kind of record; a NaN x is a star record without a
        // position, refused below with the rest.
        if (x <= -0.5) {
            if (x >= -2.0) return n;
            return -1;
        }
        if (!std::isfinite(x) || !std::isfinite(y))
            exit(fail("Star %lld of the group list is not at a finite position: x %g, y %g.\n", starno + n + 1, x, y));
        if (n >= maxnstars) exit(fail("A group holds more than maxnstarsi = %d stars.\n", maxnstars));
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
    // A file size limit then makes a write fail, which is reported and
    // cleaned up like a full disk, instead of killing the program with its
    // output cut short.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 14)
        return fail(
            "Usage: %s image.fff psf.fff maxnstarsi polydegi xystepr xyfacr xyepsr\n"
            "       gridsi rfitr sigmafacr coordepsr ampr group\n",
            argv[0]);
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
