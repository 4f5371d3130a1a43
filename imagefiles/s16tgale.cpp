// s16tgale: converts a short image into an uncompressed 24-bit grey TGA file.
//
//   s16tgale image.sss image.tga ampr
//
// A pixel value v becomes the grey v * ampr / 128, clamped to 0..255; with
// ampr not above 0 the scale maps the image's largest value to 255. The TGA
// header's 16-bit fields are written little-endian, as TGA readers expect.
// Prints the width and the height.
#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

static_assert(sizeof(int16_t) == 2, "short image pixels are 2-byte integers");
static_assert(sizeof(int32_t[2]) == 8, "the image header is two 32-bit words");
static_assert(sizeof(uint16_t[9]) == 18, "the TGA header is nine 16-bit words");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "image files and TGA header words are written in the host's byte order");

uint16_t tgaheader[9];
int16_t* block;  // the pixels, elements 1 to xsize * ysize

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

// The grey value of g = v * scale: NaN gives 0; g is kept with the 64-bit
// mantissa until it is clamped and rounded.
unsigned char grey(long double g) {
    if (g > 255) return 255;
    if (g < 0) return 0;
    if (g != g) return 0;
    return (unsigned char)(int)(g + 0.5L);
}

// True when a regular file holds fewer than half of the pixel bytes that its
// header promises. The missing pixels would be written as zeros, so a few
// bytes could otherwise claim a picture of gigabytes. A pipe has no size to
// compare and is read as it comes. Sizes are non-negative here, and
// (2^31 - 1)^2 * 2 fits 64 bits.
bool tooshort(FILE* in, int32_t xsize, int32_t ysize) {
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    uint64_t held = st.st_size > 8 ? (uint64_t)st.st_size - 8 : 0;
    uint64_t promised = (uint64_t)xsize * (uint64_t)ysize * 2;
    return held < promised && promised - held > held;
}

// True when path names the file that f has open: the TGA file would replace
// the image.
bool samefile(FILE* f, const char* path) {
    struct stat a, b;
    return fstat(fileno(f), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Closes the output; false, with the message, when any write to it failed. A
// TGA file cut short is removed, since its whole header would pass it off as
// a picture; only the regular file this run opened is removed, never a
// device or whatever has taken its name since.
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
    if (argc < 4) {
        printf("Usage: %s image.sss image.tga ampr\n", argv[0]);
        return 1;
    }
    FILE* in = fopen(argv[1], "rb");
    if (in == nullptr) {
        printf("File not found.\n");
        return 1;
    }
    double ampr = atof(argv[3]);

    int32_t header[2];
    if (fread(header, 4, 2, in) != 2) {
        printf("%s: the file ends inside its image header.\n", argv[1]);
        return 1;
    }
    int32_t xsize = header[0], ysize = header[1];
    // A negative size has no pixel block. Sizes above 65535 are converted:
    // the TGA header keeps only their low 16 bits, which the size line shows.
    if (xsize < 0 || ysize < 0) {
        printf("%s: negative image size %d x %d.\n", argv[1], xsize, ysize);
        return 1;
    }
    if (tooshort(in, xsize, ysize)) {
        printf("%s: the file holds fewer than half of the pixels its header promises (%d x %d).\n", argv[1], xsize,
               ysize);
        return 1;
    }
    size_t npix = (size_t)xsize * (size_t)ysize;
    // Element 0 is not used: the pixels are elements 1 to npix.
    block = (int16_t*)calloc(npix + 1, 2);
    if (block == nullptr) {
        printf("Not enough memory.\n");
        return 1;
    }
    // A file that ends early leaves the missing pixels 0, including one cut in
    // half, whose first byte the read may already have stored.
    size_t got = npix > 0 ? fread(block + 1, 2, npix, in) : 0;
    if (got < npix) block[got + 1] = 0;

    double scale;
    if (ampr > 0) {
        scale = (double)((long double)ampr * 0.0078125);
    } else {
        double max = -1e30;
        for (size_t i = 1; i <= npix; i++)
            if (block[i] > max) max = block[i];
        scale = (double)(255 / (long double)max);
    }

    if (samefile(in, argv[2])) {
        printf("Output file %s is the input file.\n", argv[2]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (out == nullptr) {
        printf("Cannot create %s.\n", argv[2]);
        return 1;
    }
    tgaheader[1] = 2;  // uncompressed true colour
    tgaheader[6] = (uint16_t)xsize;
    tgaheader[7] = (uint16_t)ysize;
    tgaheader[8] = 0x2018;  // 24 bits a pixel; origin at the top left
    bool ok = fwrite(tgaheader, 2, 9, out) == 9;
    printf("%6d %6d\n", (int)tgaheader[6], (int)tgaheader[7]);

    // The first failed write ends the picture: the rest could not be kept.
    for (size_t i = 1; ok && i <= npix; i++) {
        unsigned char g = grey((long double)block[i] * scale);
        unsigned char rgb[3] = {g, g, g};
        ok = fwrite(rgb, 1, 3, out) == 3 && !ferror(out);
    }

    if (!closeout(out, argv[2], ok)) return 1;
    fclose(in);
    return endrun(0);
}
