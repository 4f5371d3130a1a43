// f32tgale: converts a float image into an uncompressed 24-bit grey TGA file.
//
//   f32tgale image.fff image.tga ampr
//
// A pixel value v becomes the grey v * ampr / 128, clamped to 0..255; with
// ampr not above 0 the scale maps the image's largest value to 255, found in a
// first pass over the file, which must then be one that can be read twice (not
// a pipe). No image is held in memory: the pixels are read one at a time.
// The TGA header's 16-bit fields are written little-endian, as TGA readers
// expect. Prints the width and the height.
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

static_assert(sizeof(float) == 4, "float image pixels are 4-byte IEEE values");
static_assert(sizeof(int32_t[2]) == 8, "the image header is two 32-bit words");
static_assert(sizeof(uint16_t[9]) == 18, "the TGA header is nine 16-bit words");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "image files and TGA header words are written in the host's byte order");

uint16_t tgaheader[9];

namespace {

float pixel;  // the last pixel read; a file that ends early repeats it
bool ended;   // the file ended inside its pixels
bool ahead;   // pixel has been read ahead and is the next one to hand out

// The console output is the run's result: a run whose output could not
// be written has failed, whatever it computed.
int endrun(int status) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("Cannot write standard output.\n", stderr);
        return 1;
    }
    return status;
}

// Reads the next pixel, widened to double. Past the end of the file the last
// full pixel read stands for every remaining one.
double nextpixel(FILE* in) {
    float p;
    if (ahead)
        ahead = false;
    else if (!ended && fread(&p, 4, 1, in) == 1)
        pixel = p;
    else
        ended = true;
    return pixel;
}

// Reads the first pixel ahead of a pass: a file that ends before it has no
// pixel that could be repeated, and is refused before any output is made. An
// image without pixels reads none.
bool readfirst(FILE* in, const char* name, int32_t xsize, int32_t ysize) {
    if (xsize == 0 || ysize == 0) return true;
    float p;
    if (fread(&p, 4, 1, in) != 1) {
        printf("%s: the file ends before its first pixel.\n", name);
        return false;
    }
    pixel = p;
    ahead = true;
    return true;
}

// True when a regular file holds fewer than half of the pixel bytes that its
// header promises. The missing pixels would repeat the last one read, so a
// few bytes could otherwise claim a picture of gigabytes. A pipe has no size
// to compare and is read as it comes. Sizes are non-negative here, and
// (2^31 - 1)^2 * 4 fits 64 bits.
bool tooshort(FILE* in, int32_t xsize, int32_t ysize) {
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    uint64_t held = st.st_size > 8 ? (uint64_t)st.st_size - 8 : 0;
    uint64_t promised = (uint64_t)xsize * (uint64_t)ysize * 4;
    return held < promised && promised - held > held;
}

// Reads the two header words; false, with the reason printed, when the file
// ends inside them, a size is negative, or the file is far too short for the
// sizes. Sizes above 65535 are converted: the TGA header keeps only their low
// 16 bits, while the size line shows the image's own sizes.
bool readheader(FILE* in, const char* name, int32_t& xsize, int32_t& ysize) {
    int32_t header[2];
    if (fread(header, 4, 2, in) != 2) {
        printf("%s: the file ends inside its image header.\n", name);
        return false;
    }
    xsize = header[0];
    ysize = header[1];
    if (xsize < 0 || ysize < 0) {
        printf("%s: negative image size %d x %d.\n", name, xsize, ysize);
        return false;
    }
    if (tooshort(in, xsize, ysize)) {
        printf("%s: the file holds fewer than half of the pixels its header promises (%d x %d).\n", name, xsize, ysize);
        return false;
    }
    pixel = 0;
    ended = false;
    ahead = false;
    return true;
}

// The grey value of g = v * scale: NaN gives 0; g is kept with the 64-bit
// mantissa until it is clamped and rounded.
unsigned char grey(long double g) {
    if (g > 255) return 255;
    if (g < 0) return 0;
    if (g != g) return 0;
    return (unsigned char)(int)(g + 0.5L);
}

// True when path names the file that f has open: writing it would destroy
// the input before it has been read.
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
        printf("Usage: %s image.fff image.tga ampr\n", argv[0]);
        return 1;
    }
    FILE* in = fopen(argv[1], "rb");
    if (in == nullptr) {
        printf("File not found.\n");
        return 1;
    }
    double ampr = atof(argv[3]);
    // A pipe cannot go back to its start: it gives its pixels once.
    bool again = lseek(fileno(in), 0, SEEK_CUR) >= 0;
    int32_t xsize, ysize;
    if (!readheader(in, argv[1], xsize, ysize)) return 1;

    double scale;
    if (ampr > 0) {
        scale = (double)((long double)ampr * 0.0078125);
    } else {
        // The picture is written in a second pass from the start of the
        // file: a file that cannot go back there would have no pixels left
        // for it.
        if (!again) {
            printf("%s: the file can be read only once; the automatic scale reads it twice.\n", argv[1]);
            return 1;
        }
        if (!readfirst(in, argv[1], xsize, ysize)) return 1;
        // Strictly greater: a NaN pixel never becomes the maximum.
        double max = -1e30;
        for (int32_t y = 0; y < ysize; y++)
            for (int32_t x = 0; x < xsize; x++) {
                double v = nextpixel(in);
                if (v > max) max = v;
            }
        scale = (double)(255 / (long double)max);
    }

    // Back to the start, and the header again. An input that cannot go back
    // has had its header read and nothing more, so it goes on from there.
    if (again) {
        rewind(in);
        if (!readheader(in, argv[1], xsize, ysize)) return 1;
    }
    if (!readfirst(in, argv[1], xsize, ysize)) return 1;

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
    printf("%6d %6d\n", xsize, ysize);

    // The first failed write ends the picture: the rest could not be kept.
    for (int32_t y = 0; ok && y < ysize; y++)
        for (int32_t x = 0; ok && x < xsize; x++) {
            unsigned char g = grey((long double)nextpixel(in) * scale);
            unsigned char rgb[3] = {g, g, g};
            ok = fwrite(rgb, 1, 3, out) == 3 && !ferror(out);
        }

    if (!closeout(out, argv[2], ok)) return 1;
    fclose(in);
    return endrun(0);
}
