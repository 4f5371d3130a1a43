// starimgf: writes a square float test image holding one Moffat star, centred
// on the image, with the value 32767 at the star's centre.
//
//   starimgf image.fff sizei fwhmr betar
//
// The image file is two little-endian int32 sizes (sizei twice), then sizei
// rows of sizei single-precision pixels. Each pixel is computed and written
// before the next one; nothing is printed in a successful run.
#include <sys/stat.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

static_assert(sizeof(float) == 4, "float image pixels are 4-byte IEEE values");
static_assert(sizeof(int32_t[2]) == 8, "the image header is two 32-bit words");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "image files are little-endian and are written in the host's byte order");

namespace {

// The console output is the run's result: a run whose output could not
// be written has failed, whatever it computed.
int endrun(int status) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("Cannot write standard output.\n", stderr);
        return 1;
    }
    return status;
}

// Closes the output; false, with the message, when any write to it failed. An
// image cut short is removed, since its whole header would pass it off as a
// whole image to the programs that read it; only the regular file this run
// opened is removed, never a device or whatever has taken its name since.
bool closeout(FILE* out, const char* path, bool ok) {
    struct stat st, now;
    bool regular = fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode);
    if (ferror(out)) ok = false;
    if (fclose(out) != 0) ok = false;
    if (ok) return true;
    if (regular && stat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) remove(path);
    printf("Cannot write %s.\n", path);
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 5) {
        printf("Usage: starimgf image.fff sizei fwhmr betar\n");
        return 1;
    }
    int32_t sizei = atoi(argv[2]);
    double fwhmr = atof(argv[3]);
    double betar = atof(argv[4]);

    FILE* out = fopen(argv[1], "wb");
    if (out == nullptr) {
        printf("Cannot create %s.\n", argv[1]);
        return 1;
    }
    int32_t header[2] = {sizei, sizei};
    bool ok = fwrite(header, 4, 2, out) == 2;

    double c = ((double)sizei - 1) * 0.5;
    // The quotient is rounded to a double as it is passed to exp.
    double g = exp((double)((long double)log(2.0) / betar));
    double a = (double)((((long double)g - 1) * 4) / ((long double)fwhmr * fwhmr));

    // The first failed write ends the image: the rest could not be kept.
    for (int32_t y = 0; ok && y < sizei; y++) {
        double dy = y - c;
        double t = (double)(1 + ((long double)a * dy) * dy);
        for (int32_t x = 0; ok && x < sizei; x++) {
            double dx = x - c;
            double u = (double)(((long double)a * dx) * dx + t);
            double m = exp((double)((long double)log(u) * -betar));
            // The product keeps the 64-bit mantissa until it is rounded once,
            // to the nearest single-precision pixel.
            float v = (float)((long double)m * 32767);
            ok = fwrite(&v, 4, 1, out) == 1 && !ferror(out);
        }
    }

    if (!closeout(out, argv[1], ok)) return 1;
    return endrun(0);
}
