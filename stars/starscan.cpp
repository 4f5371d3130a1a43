// starscan: sub-pixel star detection. At every position, in steps of
// 1/nsteps pixel, away from the border, the pixels of a disc around the
// position are fitted with a constant background plus a scaled unit-flux
// Moffat star centred on the position; a position whose scaled star is bright
// enough and stands out against the fit's rms gives one detection record.
//
//   starscan image.fff fwhmr betar rfitr minintr ssfacr ampr nstepsi outfile.bin
//
// Reads a float image; prints the side of the PSF box and the seconds of the
// timed span (tables, scan and record writes); writes 20-byte records of five
// little-endian floats (x, y, intensity, background, rms) in scan order.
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
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "starscan.h"

static_assert(std::numeric_limits<long double>::digits == 64, "intermediate results are formed with a 64-bit mantissa");
static_assert(std::numeric_limits<double>::is_iec559, "values are stored as IEEE doubles");
static_assert(std::numeric_limits<float>::is_iec559, "float image pixels are IEEE single precision");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the files are read and written in the host's byte order");

double timetic = (double)CLOCKS_PER_SEC;  // processor clock units per second

// The image and the tables, global (with external linkage, so that the
// compiler keeps them) so that they stay reachable until the process ends,
// which releases them.
float** image;
float* pixels;
int16_t** mask;
int16_t* maskcells;
double** psf;
double* psfcells;
int32_t** dxl;
int32_t** dyl;
double** vals;
int32_t* counts;
int32_t* dxcells;
int32_t* dycells;
double* valcells;
double* samples;

namespace {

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

bool argreal(const char* word, const char* name, double& v) {
    char* end = nullptr;
    v = strtod(word, &end);
    if (end == word || *end != '\0') {
        fail("Parameter %s is not a number: %.40s\n", name, word);
        return false;
    }
    return true;
}

// The record file, removed again when a run fails after creating it, so that
// a failed run does not leave a record file that looks like "no detections"
// or like a whole scan. Its device and inode, taken when it is created, tell
// removecut whether the path still names it.
FILE* recfile = nullptr;
std::string recname;
struct stat recstat;

// The console output is the run's result: a run whose output could not
// be written has failed, whatever it computed.
int endrun(int status) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("Cannot write standard output.\n", stderr);
        return 1;
    }
    return status;
}

[[noreturn]] void quit(const std::string& text) {
    fail("%s\n", text.c_str());
    if (recfile != nullptr) {
        fclose(recfile);
        removecut(recname.c_str(), recstat);
    }
    exit(1);
}

// calloc of count cells of size bytes; a size that does not fit is treated
// like memory that cannot be had.
void* take(uint64_t count, uint64_t size) {
    if (count == 0) count = 1;
    if (size != 0 && count > SIZE_MAX / size) quit("Not enough memory.");
    void* p = calloc((size_t)count, (size_t)size);
    if (p == nullptr) quit("Not enough memory.");
    return p;
}

// count * each, or UINT64_MAX when it does not fit.
uint64_t times(uint64_t count, uint64_t each) {
    uint64_t r;
    return __builtin_mul_overflow(count, each, &r) ? UINT64_MAX : r;
}

// Refuses an input that holds fewer than half of the pixel bytes its header
// promises.
[[noreturn]] void fewpixels(const std::string& path, int32_t w, int32_t h) {
    quit(path + ": the file holds fewer than half of the pixels its header promises (" + std::to_string(w) + " x " +
         std::to_string(h) + ").");
}

// The side S of the PSF box less one: twice (R + 1.5) with its fraction
// dropped, R being the radius that holds 99.9 % of the profile's flux.
// Returns -1 when fwhm and beta give no box that can be sized.
int32_t psfside(double fwhm, double beta) {
    double g = exp((double)((long double)log(2.0) / beta));
    double h = exp((double)((long double)log(0.001) / (1 - (long double)beta)));
    double q = (double)(((long double)h - 1) / (4 * ((long double)g - 1)));
    double r = (double)((long double)fwhm * sqrt(q));
    long double r15 = (long double)r + 1.5L;
    // Beyond this bound the box's cell count and the disc sizes that fit in
    // it no longer fit 32-bit integers.
    if (!(r15 >= 0 && r15 < 23171)) return -1;
    return 2 * (int32_t)r15;
}

// Reads the image header with one read and checks it against the file: a
// regular file must hold at least half of the pixels that the header
// promises, so that the work stays bounded by what the file holds. Runs
// before the record file is created. Tells whether the input is a regular
// file, whose size is known.
bool readheader(FILE* f, const std::string& path, int32_t& w, int32_t& h) {
    int32_t header[2];
    if (fread(header, 4, 2, f) != 2) quit(path + ": the file ends inside its image header.");
    w = header[0];
    h = header[1];
    if (w < 0 || h < 0) quit(path + ": negative image size " + std::to_string(w) + " x " + std::to_string(h) + ".");
    const uint64_t promised = (uint64_t)w * (uint64_t)h * 4;
    struct stat st;
    const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        const uint64_t held = st.st_size > 8 ? (uint64_t)st.st_size - 8 : 0;
        if (2 * held < promised) fewpixels(path, w, h);
    }
    return regular;
}

// Reads every pixel with one read, row after row, into one block of H rows
// of W pixels. A regular file holds at least half of its pixels, so its block
// is taken at once; the pixels of any other input (a pipe) are gathered as
// they come and the block is taken only once the input has shown that it
// holds half of them, so that a header that promises more than the input
// brings costs no more than what it holds. An input that ends inside its
// pixels gives every remaining pixel the value of the last whole pixel read;
// one that ends before its first pixel has no value to give. An image without
// pixels has no rows and reads nothing.
void readimage(FILE* f, const std::string& path, int32_t w, int32_t h, bool regular) {
    if (w > 0 && h > 0) {
        const uint64_t npix = (uint64_t)w * (uint64_t)h;
        std::vector<float> piped;
        if (regular) pixels = (float*)take(npix, sizeof(float));
        uint64_t got = 0;
        size_t part = 0;  // bytes of a pixel cut short by the end of the input
        for (; got < npix; got++) {
            // A pixel is kept only when all of its bytes were read.
            float v;
            part = fread(&v, 1, 4, f);
            if (part != 4) break;
            part = 0;
            if (regular) {
                pixels[got] = v;
            } else {
                try {
                    piped.push_back(v);
                } catch (const std::bad_alloc&) {
                    quit("Not enough memory.");
                }
            }
        }
        if (got < npix) {
            if (2 * (got * 4 + part) < npix * 4) fewpixels(path, w, h);
            if (got == 0) quit(path + ": the file ends before its first pixel.");
        }
        if (!regular) {
            pixels = (float*)take(npix, sizeof(float));
            memcpy(pixels, piped.data(), got * sizeof(float));
        }
        for (uint64_t i = got; i < npix; i++) pixels[i] = pixels[got - 1];
        image = (float**)take((uint64_t)h, sizeof(float*));
        for (int32_t y = 0; y < h; y++) image[y] = pixels + (uint64_t)y * (uint64_t)w;
    }
    fclose(f);
}

// The scan: every position X/nsteps, Y/nsteps whose reference pixel lies at
// least B pixels inside the image, column by column; a fit that passes both
// tests writes one record.
void scan(int32_t w, int32_t h, int32_t nsteps, double rfit, double minint, double ssfac, double amp) {
    if (nsteps <= 0) return;
    // The sum keeps the 64-bit mantissa until it is truncated.
    int32_t b0 = (int32_t)(rfit + 2.5L);
    // A negative rfit has empty discs and a border that may fall below 0; the
    // scan still stays on the image, where every sub-position index is valid.
    if (b0 < 0) b0 = 0;
    // An image no wider or no higher than the two borders has no position.
    if (w <= 2 * (int64_t)b0 || h <= 2 * (int64_t)b0) return;
    const double q = (double)(1.0L / nsteps);
    // 64-bit positions: nsteps times the image side may not fit 32 bits.
    const int64_t ns = nsteps;
    for (int64_t x = b0 * ns; x < ns * w - b0 * ns; x++) {
        for (int64_t y = b0 * ns; y < ns * h - b0 * ns; y++) {
            int32_t col = (int32_t)(x / ns), row = (int32_t)(y / ns);
            int64_t idx = (x % ns) * ns + (y % ns) + 1;
            int32_t n = counts[idx];
            getimage(image, samples, dxl[idx], dyl[idx], n, col, row);
            double fit[2];
            leastsquares(vals[idx], samples, n, fit);
            if (fit[1] < 0) fit[1] = 0;
            double rms = getssum(vals[idx], samples, n, fit);
            // The scaled values are used at once, in the tests and the record,
            // so they keep the 64-bit mantissa until they are stored as floats.
            const long double inten = (long double)amp * fit[1], bg = (long double)amp * fit[0],
                              qq = (long double)amp * rms;
            if (inten > minint && ssfac * inten > qq) {
                float rec[5] = {(float)((long double)x * q), (float)((long double)y * q), (float)inten, (float)bg,
                                (float)qq};
                if (fwrite(rec, sizeof rec, 1, recfile) != 1) quit("Cannot write " + recname + ".");
            }
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    // A file size limit then makes a write fail, which is reported and
    // cleaned up like a full disk, instead of killing the program with its
    // output cut short.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 10)
        return fail("Usage: %s image.fff fwhmr betar rfitr minintr ssfacr\n       ampr nstepsi outfile.bin\n", argv[0]);
    const char* imagepath = argv[1];
    double fwhmr, betar, rfitr, minintr, ssfacr, ampr;
    int32_t nsteps;
    if (!argreal(argv[2], "fwhmr", fwhmr) || !argreal(argv[3], "betar", betar) || !argreal(argv[4], "rfitr", rfitr) ||
        !argreal(argv[5], "minintr", minintr) || !argreal(argv[6], "ssfacr", ssfacr) ||
        !argreal(argv[7], "ampr", ampr) || !argint(argv[8], "nstepsi", nsteps))
        return 1;
    recname = argv[9];

    if (betar < 1.8) return fail("Warning: beta < 1.8, program terminated !\n");
    // The parameters are checked before any file is touched: the disc offsets
    // must index inside the PSF box (cells 0 to S + 2, base cell S/2). A disc
    // of radius rfit reaches (int)rfit cells to the left and up and one more
    // to the right and down, so rfit must stay below S/2 + 1.
    int32_t s = psfside(fwhmr, betar);
    if (s < 0) return fail("fwhm %g and beta %g give no PSF box that can be sized.\n", fwhmr, betar);
    if (!(rfitr > -26000.0)) return fail("rfit %g is out of range.\n", rfitr);
    if (!(rfitr < s / 2 + 1))
        return fail("rfit %g is too large for the PSF box of side %d: it must stay below %d.\n", rfitr, s + 1,
                    s / 2 + 1);

    FILE* img = openin(imagepath, "rb");
    if (img == nullptr) return fail("File not found.\n");
    // A broken header is refused before the record file is created.
    int32_t w, h;
    const bool regular = readheader(img, imagepath, w, h);
    // The record file is created before the image is read: the same path
    // for both would destroy the image.
    struct stat imgstat, outstat;
    if (fstat(fileno(img), &imgstat) == 0 && stat(recname.c_str(), &outstat) == 0 && imgstat.st_dev == outstat.st_dev &&
        imgstat.st_ino == outstat.st_ino)
        return fail("Output file %s is the input file.\n", recname.c_str());
    recfile = fopen(recname.c_str(), "wb");
    if (recfile == nullptr) return fail("Cannot create %s.\n", recname.c_str());
    if (fstat(fileno(recfile), &recstat) != 0) recstat.st_mode = 0;  // unknown: never removed
    printf("%6d\n", s + 1);

    readimage(img, imagepath, w, h, regular);

    // Tables: the disc mask, the PSF box and, per sub-position, the disc
    // lists, the count and the PSF value list, each list with room for A.
    // Sums and products keep the 64-bit mantissa until they are truncated.
    int32_t m = 2 * (int32_t)(rfitr + 1.0L) + 10;
    int32_t a = (int32_t)(((rfitr + 1.0L) * pi) * (rfitr + 1.0L) + 0.5L);
    listroom = a;
    uint64_t mcells = m > 0 ? (uint64_t)m : 0;
    mask = (int16_t**)take(mcells, sizeof(int16_t*));
    maskcells = (int16_t*)take(times(mcells, mcells), sizeof(int16_t));
    for (uint64_t r = 0; r < mcells; r++) mask[r] = maskcells + r * mcells;

    uint64_t side = (uint64_t)s + 3;
    psf = (double**)take(side, sizeof(double*));
    psfcells = (double*)take(side * side, sizeof(double));
    for (uint64_t c = 0; c < side; c++) psf[c] = psfcells + c * side;

    uint64_t nsub = nsteps > 0 ? (uint64_t)nsteps * (uint64_t)nsteps : 0;
    uint64_t entries = nsub + 1, room = (uint64_t)a + 1;
    dxl = (int32_t**)take(entries, sizeof(int32_t*));
    dyl = (int32_t**)take(entries, sizeof(int32_t*));
    vals = (double**)take(entries, sizeof(double*));
    counts = (int32_t*)take(entries, sizeof(int32_t));
    dxcells = (int32_t*)take(times(entries, room), sizeof(int32_t));
    dycells = (int32_t*)take(times(entries, room), sizeof(int32_t));
    valcells = (double*)take(times(entries, room), sizeof(double));
    for (uint64_t c = 0; c < entries; c++) {
        dxl[c] = dxcells + c * room;
        dyl[c] = dycells + c * room;
        vals[c] = valcells + c * room;
    }
    samples = (double*)take(room, sizeof(double));

    clock_t t0 = clock();
    if (!setmask(mask, m, m, dxl, dyl, counts, rfitr, nsteps)) {
        char text[100];
        snprintf(text, sizeof text, "A disc of radius %g has more pixels than its list holds (%d).", rfitr, a);
        quit(text);
    }
    initpsf(vals, psf, s + 1, s + 1, nsteps, fwhmr, betar, dxl, dyl, counts);
    scan(w, h, nsteps, rfitr, minintr, ssfacr, ampr);
    clock_t t1 = clock();
    printf("%8.2f\n", (double)((long double)(t1 - t0) / timetic));

    bool ok = !ferror(recfile);
    ok = fclose(recfile) == 0 && ok;
    recfile = nullptr;
    if (!ok) {
        removecut(recname.c_str(), recstat);
        return fail("Cannot write %s.\n", recname.c_str());
    }
    // The record file is complete: it stays even when the console output
    // is lost, which fails the run.
    return endrun(0);
}
