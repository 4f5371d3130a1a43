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
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "starscan.h"

static_assert(sizeof(float) == 4, "image pixels and record fields are 4-byte IEEE values");
static_assert(sizeof(int32_t[2]) == 8, "the image header is two 32-bit words");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "image files and records are little-endian and are read and written in the host's byte order");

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

// The record file, removed again when a run fails after creating it, so that
// a failed run does not leave a record file that looks like "no detections".
FILE* recfile = nullptr;
std::string recname;

// Removes the record file; only a regular file is removed, never a device
// or other special file that the path may name.
void droprecords() {
    struct stat st;
    if (stat(recname.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove(recname.c_str());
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

[[noreturn]] void quit(const std::string& text) {
    printf("%s\n", text.c_str());
    if (recfile != nullptr) {
        fclose(recfile);
        droprecords();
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
// before the record file is created.
void readheader(FILE* f, const std::string& path, int32_t& w, int32_t& h) {
    int32_t header[2];
    if (fread(header, 4, 2, f) != 2) quit(path + ": the file ends inside its image header.");
    w = header[0];
    h = header[1];
    const std::string size = std::to_string(w) + " x " + std::to_string(h);
    if (w < 0 || h < 0) quit(path + ": negative image size " + size + ".");
    const uint64_t promised = (uint64_t)w * (uint64_t)h * 4;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
        const uint64_t held = st.st_size > 8 ? (uint64_t)st.st_size - 8 : 0;
        if (2 * held < promised)
            quit(path + ": the file holds fewer than half of the pixels its header promises (" + size + ").");
    }
}

// Reads every pixel with one read, into H row pointers over one zero-filled
// block; an image without pixels has no rows and reads nothing.
void readimage(FILE* f, const std::string& path, int32_t w, int32_t h) {
    if (w > 0 && h > 0) {
        uint64_t npix = (uint64_t)w * (uint64_t)h;
        image = (float**)take((uint64_t)h, sizeof(float*));
        pixels = (float*)take(npix, sizeof(float));
        for (int32_t y = 0; y < h; y++) image[y] = pixels + (uint64_t)y * (uint64_t)w;
        // A file that ends inside its pixels gives every remaining pixel the
        // value of the last pixel read; one that ends before its first pixel
        // has no value to give.
        bool ended = false;
        float last = 0.0f;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                float v;
                if (!ended && fread(&v, 4, 1, f) == 1)
                    last = v;
                else if (!ended) {
                    ended = true;
                    if (y == 0 && x == 0) quit(path + ": the file ends before its first pixel.");
                }
                image[y][x] = last;
            }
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
    if (argc < 10) {
        printf("Usage: %s image.fff fwhmr betar rfitr minintr ssfacr\n", argv[0]);
        printf("       ampr nstepsi outfile.bin\n");
        return 1;
    }
    const char* imagepath = argv[1];
    double fwhmr = atof(argv[2]);
    double betar = atof(argv[3]);
    double rfitr = atof(argv[4]);
    double minintr = atof(argv[5]);
    double ssfacr = atof(argv[6]);
    double ampr = atof(argv[7]);
    int32_t nsteps = atoi(argv[8]);
    recname = argv[9];

    if (betar < 1.8) {
        printf("Warning: beta < 1.8, program terminated !\n");
        return 1;
    }
    // The parameters are checked before any file is touched: the disc offsets
    // must index inside the PSF box (cells 0 to S + 2, base cell S/2). A disc
    // of radius rfit reaches (int)rfit cells to the left and up and one more
    // to the right and down, so rfit must stay below S/2 + 1.
    int32_t s = psfside(fwhmr, betar);
    if (s < 0) {
        printf("fwhm %g and beta %g give no PSF box that can be sized.\n", fwhmr, betar);
        return 1;
    }
    if (!(rfitr > -26000.0)) {
        printf("rfit %g is out of range.\n", rfitr);
        return 1;
    }
    if (!(rfitr < s / 2 + 1)) {
        printf("rfit %g is too large for the PSF box of side %d: it must stay below %d.\n", rfitr, s + 1, s / 2 + 1);
        return 1;
    }

    FILE* img = fopen(imagepath, "rb");
    if (img == nullptr) {
        printf("File not found.\n");
        return 1;
    }
    // A broken header is refused before the record file is created.
    int32_t w, h;
    readheader(img, imagepath, w, h);
    // The record file is created before the image is read: the same path
    // for both would destroy the image.
    struct stat imgstat, recstat;
    if (fstat(fileno(img), &imgstat) == 0 && stat(recname.c_str(), &recstat) == 0 && imgstat.st_dev == recstat.st_dev &&
        imgstat.st_ino == recstat.st_ino) {
        printf("Output file %s is the input file.\n", recname.c_str());
        return 1;
    }
    recfile = fopen(recname.c_str(), "wb");
    if (recfile == nullptr) {
        printf("Cannot create %s.\n", recname.c_str());
        return 1;
    }
    printf("%6d\n", s + 1);

    readimage(img, imagepath, w, h);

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
        printf("Cannot write %s.\n", recname.c_str());
        droprecords();
        return 1;
    }
    // A run whose console output is lost has failed: its records go too.
    const int status = endrun(0);
    if (status != 0) droprecords();
    return status;
}
