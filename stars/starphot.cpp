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

namespace {

// Image sides beyond 2^30 and images of more pixels than a signed 32-bit
// count holds are refused: pixel offsets and counts are 32-bit numbers.
constexpr int32_t maxside = (int32_t)1 << 30;
constexpr int64_t maxcount = INT32_MAX - 1;
// A search whose step has not fallen to its limit after this many passes
// never ends in practice (the step is stuck at a fixed point or grows).
constexpr long maxpasses = 1000000;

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
    if (p == nullptr) fail("Not enough memory for the working storage.");
    return p;
}

template <class T>
T** rows(size_t nrows, size_t ncols) {
    T** r = (T**)takemem(nrows, sizeof(T*));
    T* block = (T*)takemem(mul(nrows, ncols), sizeof(T));
    for (size_t i = 0; i < nrows; i++) r[i] = block + i * ncols;
    return r;
}

// Reads a float image: the header, then one pixel per read, row after row. A
// file that ends early repeats the last pixel read in every remaining one.
float** readimage(FILE* f, const char* path, int32_t& xsize, int32_t& ysize) {
    int32_t header[2];
    if (fread(header, 4, 2, f) != 2) fail("Bad image header in %s: the file ends inside it.", path);
    xsize = header[0];
    ysize = header[1];
    if (xsize < 0 || ysize < 0 || xsize > maxside || ysize > maxside || (int64_t)xsize * ysize > maxcount)
        fail("Bad image size %d x %d in %s.", xsize, ysize, path);
    float** img = rows<float>((size_t)ysize, (size_t)xsize);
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

// True when the step, multiplied by fac after every pass, falls to eps.
bool searchends(double step, double fac, double eps) {
    // With a positive eps every factor below 1 brings the step down to it in
    // the end, however many passes that takes.
    if (eps > 0 && fac < 1) return true;
    // With eps 0 or below the step must vanish itself: it does so within a few
    // thousand passes, or sticks at the smallest double and never does.
    for (long pass = 0; pass < maxpasses; pass++) {
        step = step * fac;
        if (!(step > eps)) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 14) {
        printf("Usage: %s image.fff psf.fff maxnstarsi polydegi xystepr xyfacr xyepsr\n", argv[0]);
        puts("       gridsi rfitr sigmafacr coordepsr ampr group");
        return 1;
    }
    const char* imagepath = argv[1];
    const char* psfpath = argv[2];
    const int32_t maxnstars = atoi(argv[3]);
    const int32_t polydeg = atoi(argv[4]);
    const double xystep = atof(argv[5]);
    const double xyfac = atof(argv[6]);
    const double xyeps = atof(argv[7]);
    const int32_t grids = atoi(argv[8]);
    const double rfit = atof(argv[9]);
    const double sigmafac = atof(argv[10]);
    const double coordeps = atof(argv[11]);
    const double amp = atof(argv[12]);
    const char* grouppath = argv[13];

    // The storage has room for maxnstarsi stars and six polynomial degrees,
    // and the search divides its step by gridsi/2 and must come to an end.
    if (maxnstars < 0) fail("maxnstarsi must not be negative.");
    if (polydeg < 0 || polydeg > 5) fail("polydegi must lie between 0 and 5.");
    const bool search = xystep > xyeps;
    const int32_t half = grids / 2;
    if (search && half == 0) fail("gridsi must not be -1, 0 or 1 when the position search runs.");
    if (search && !searchends(xystep, xyfac, xyeps))
        fail("The position search would not end: xyfacr never brings the step down to xyepsr.");

    FILE* grp = fopen(grouppath, "r");
    if (grp == nullptr) fail("File not found.");
    FILE* f = fopen(imagepath, "rb");
    if (f == nullptr) fail("File not found.");
    int32_t xsize, ysize;
    float** img = readimage(f, imagepath, xsize, ysize);
    f = fopen(psfpath, "rb");
    if (f == nullptr) fail("File not found.");
    int32_t pw, ph;
    float** psfimg = readimage(f, psfpath, pw, ph);
    // The shift's edge formulas need three samples along each side.
    if (pw < 3 || ph < 3) fail("The PSF image %s has %d x %d pixels: it needs at least 3 x 3.", psfpath, pw, ph);

    // Pixel-list capacity: the disc area rounded to a whole number, times the
    // most stars of a group. A NaN radius draws no disc at all.
    const int32_t nc = nctable[polydeg];
    long double area = std::isnan(rfit) ? 0.0L : floorl(pi * ((long double)rfit + 1) * ((long double)rfit + 1) + 0.5L);
    long double pcap = area * maxnstars;
    if (!(pcap <= maxcount)) fail("Not enough memory for the working storage.");
    const size_t P = (size_t)pcap;
    const size_t NP = (size_t)maxnstars + (size_t)nc;
    const size_t nstars = (size_t)maxnstars + 1;

    uint8_t** mask = rows<uint8_t>((size_t)ysize, (size_t)xsize);
    double** psf = rows<double>((size_t)pw + 2, (size_t)ph + 2);
    double** work = rows<double>((size_t)pw + 2, (size_t)ph + 2);
    double*** stars = (double***)takemem(nstars, sizeof(double**));
    {
        double** cols = rows<double>(mul(nstars, (size_t)pw + 2), (size_t)ph + 2);
        for (size_t k = 0; k < nstars; k++) stars[k] = cols + k * ((size_t)pw + 2);
    }
    int32_t* dx = (int32_t*)takemem(P + 1, sizeof(int32_t));
    int32_t* dy = (int32_t*)takemem(P + 1, sizeof(int32_t));
    int32_t* indxc = (int32_t*)takemem(NP + 1, sizeof(int32_t));
    int32_t* indxr = (int32_t*)takemem(NP + 1, sizeof(int32_t));
    int32_t* ipiv = (int32_t*)takemem(NP + 1, sizeof(int32_t));
    double** nmat = rows<double>(NP + 1, NP + 1);
    double** rhs = rows<double>(NP + 1, 2);
    double** design = rows<double>(P + 1, NP + 1);
    double** designt = rows<double>(NP + 1, P + 1);
    double* coef = (double*)takemem(NP + 1, sizeof(double));
    double* values = (double*)takemem(P + 1, sizeof(double));
    double* sx = (double*)takemem(nstars, sizeof(double));
    double* sy = (double*)takemem(nstars, sizeof(double));
    double* sflux = (double*)takemem(nstars, sizeof(double));

    // The PSF scaled to unit sum, summed with the 64-bit mantissa.
    long double psum = 0;
    for (int32_t x = 0; x < pw; x++)
        for (int32_t y = 0; y < ph; y++) psum += psfimg[y][x];
    if (psum == 0) fail("The pixels of the PSF image %s sum to 0.", psfpath);
    const long double pinv = 1 / psum;
    for (int32_t x = 0; x < pw; x++)
        for (int32_t y = 0; y < ph; y++) psf[x + 1][y + 1] = (double)(psfimg[y][x] * pinv);

    long long starno = 0;
    for (;;) {
        // One group: star records up to a group end. A run end, or a record
        // that cannot be read whole, drops the stars read since the last one.
        int32_t n = 0;
        for (;;) {
            double x, y, z;
            if (fscanf(grp, "%lf %lf %lf", &x, &y, &z) != 3 || !(x >= -2.0)) {
                fclose(grp);
                return 0;
            }
            if (x <= -0.5) break;
            if (n >= maxnstars) fail("A group holds more than maxnstarsi = %d stars.", maxnstars);
            ++n;
            sx[n] = x;
            sy[n] = y;
        }

        clock_t t0 = clock();
        int32_t count, x0, y0;
        setmask(mask, xsize, ysize, sx, sy, n, dx, dy, count, x0, y0, rfit);
        initpsf(stars, psf, work, pw, ph, sx, sy, n);
        auto fit = [&]() {
            makefit(img, stars, pw, ph, sx, sy, n, dx, dy, count, x0, y0, polydeg, nctable, design, designt, nmat, rhs,
                    values, coef, indxc, indxr, ipiv);
        };
        auto rms = [&](int32_t clip) {
            return getssum(img, stars, pw, ph, sx, sy, n, dx, dy, count, polydeg, nctable, x0, y0, coef, clip, sigmafac,
                           values);
        };
        fit();
        double best = rms(1);
        if (search) {
            // Gauss-Seidel: each star in turn tries a grid of positions
            // around where it stands, against the lowest rms so far; the
            // stars before it have already moved in this pass.
            double step = xystep;
            do {
                const double d = step / half;
                for (int32_t k = 1; k <= n; k++) {
                    const double xk = sx[k], yk = sy[k];
                    double bx = xk, by = yk;
                    for (int32_t i = -half; i <= half; i++)
                        for (int32_t j = -half; j <= half; j++) {
                            const double tx = (double)(xk + (long double)i * d);
                            const double ty = (double)(yk + (long double)j * d);
                            if (chkcoord(sx, sy, n, tx, ty, k, coordeps)) continue;
                            sx[k] = tx;
                            sy[k] = ty;
                            interpsf(stars[k], psf, work, pw, ph, tx, ty);
                            fit();
                            const double r = rms(0);
                            if (r < best) {
                                best = r;
                                bx = tx;
                                by = ty;
                            }
                        }
                    sx[k] = bx;
                    sy[k] = by;
                    interpsf(stars[k], psf, work, pw, ph, bx, by);
                }
                setmask(mask, xsize, ysize, sx, sy, n, dx, dy, count, x0, y0, rfit);
                fit();
                best = rms(1);
                step = step * xyfac;
            } while (step > xyeps);
        }
        clock_t t1 = clock();
        const double secs = (double)(long)(t1 - t0) / timetic;

        const double rln10 = 1.0 / log(10.0);
        for (int32_t k = 1; k <= n; k++) {
            sflux[k] = amp * coef[nc + n + 1 - k];
            const double mag = sflux[k] > 1.0 ? (double)(-2.5L * log(sflux[k]) * rln10) : 0.0;
            printf("%5lld %8.3f %8.3f %13.2f %8.3f %8.2f %11.5f %6.2f\n", starno + k, sx[k], sy[k], sflux[k], mag,
                   amp * coef[1], amp * best, secs);
        }
        putchar('\n');
        starno += n;
    }
}
