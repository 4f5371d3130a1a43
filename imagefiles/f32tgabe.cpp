// f32tgabe: converts a float image into an uncompressed 24-bit grey TGA file
// whose header words have their two bytes exchanged.
//
//   f32tgabe image.fff image.tga ampr
//
// A pixel value v becomes the grey v * ampr / 128, clamped to 0..255; with
// ampr 0 or below the scale maps the image's largest value to 255, found in a
// first pass over the file. No image is held in memory: the pixels are read
// one at a time. Every 16-bit field of the TGA header is written with its
// bytes exchanged: the standard header on a big-endian host. Prints the width
// and the height.
#include <sys/stat.h>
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

// The two bytes of a 16-bit value exchanged: the low byte times 256 plus the
// quotient by 256, kept to 16 bits. Above 65535 the quotient has more than
// eight bits, so the result is not the exchanged low 16 bits of v.
uint16_t swap(int32_t v) { return (uint16_t)((v % 256) * 256 + v / 256); }

float pixel;  // the last pixel read; a file that ends early repeats it
bool ended;   // the file ended inside its pixels

// Reads the next pixel, widened to double. Past the end of the file the last
// full pixel read stands for every remaining one (0 when there was none).
double nextpixel(FILE* in) {
    float p;
    if (!ended && fread(&p, 4, 1, in) == 1)
        pixel = p;
    else
        ended = true;
    return pixel;
}

// Reads the two header words; false when the file ends inside them or a size
// is negative. Sizes above 65535 are converted: the TGA header keeps only their
// low 16 bits, while the size line shows the image's own sizes.
bool readheader(FILE* in, const char* name, int32_t& xsize, int32_t& ysize) {
    int32_t header[2];
    if (fread(header, 4, 2, in) != 2) {
        printf("%s: file ends inside its image header.\n", name);
        return false;
    }
    xsize = header[0];
    ysize = header[1];
    if (xsize < 0 || ysize < 0) {
        printf("%s: negative image size %d x %d.\n", name, xsize, ysize);
        return false;
    }
    pixel = 0;
    ended = false;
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
    int32_t xsize, ysize;
    if (!readheader(in, argv[1], xsize, ysize)) return 1;

    double scale;
    if (ampr > 0) {
        scale = ampr * 0.0078125;
    } else {
        // Strictly greater: a NaN pixel never becomes the maximum.
        double max = -1e30;
        for (int32_t y = 0; y < ysize; y++)
            for (int32_t x = 0; x < xsize; x++) {
                double v = nextpixel(in);
                if (v > max) max = v;
            }
        scale = 255 / max;
    }

    rewind(in);
    if (!readheader(in, argv[1], xsize, ysize)) return 1;

    if (samefile(in, argv[2])) {
        printf("Output file %s is the input file.\n", argv[2]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (out == nullptr) {
        printf("Cannot create %s.\n", argv[2]);
        return 1;
    }
    tgaheader[1] = 0x0200;  // uncompressed true colour
    tgaheader[6] = swap(xsize);
    tgaheader[7] = swap(ysize);
    tgaheader[8] = 0x1820;  // 24 bits a pixel; origin at the top left
    fwrite(tgaheader, 2, 9, out);
    printf("%6d %6d\n", xsize, ysize);

    for (int32_t y = 0; y < ysize; y++)
        for (int32_t x = 0; x < xsize; x++) {
            unsigned char g = grey((long double)nextpixel(in) * scale);
            unsigned char rgb[3] = {g, g, g};
            fwrite(rgb, 1, 3, out);
        }

    bool ok = !ferror(out);
    if (fclose(out) != 0 || !ok) {
        printf("Cannot write %s.\n", argv[2]);
        return 1;
    }
    fclose(in);
    return 0;
}
