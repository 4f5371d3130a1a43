// s16tgabe: converts a short image into an uncompressed 24-bit grey TGA file
// whose header words have their two bytes exchanged.
//
//   s16tgabe image.sss image.tga ampr
//
// A pixel value v becomes the grey v * ampr / 128, clamped to 0..255; with
// ampr 0 or below the scale maps the image's largest value to 255. Every
// 16-bit field of the TGA header is written with its bytes exchanged: the
// standard header on a big-endian host. Prints the width and the height.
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

// The two bytes of a 16-bit value exchanged: the low byte times 256 plus the
// quotient by 256, kept to 16 bits. Above 65535 the quotient has more than
// eight bits, so the result is not the exchanged low 16 bits of v.
static uint16_t swap(int32_t v) { return (uint16_t)((v % 256) * 256 + v / 256); }

// The grey value of g = v * scale: NaN gives 0; g is kept with the 64-bit
// mantissa until it is clamped and rounded.
static unsigned char grey(long double g) {
    if (g > 255) return 255;
    if (g < 0) return 0;
    if (g != g) return 0;
    return (unsigned char)(int)(g + 0.5L);
}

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
        printf("%s: file ends inside its image header.\n", argv[1]);
        return 1;
    }
    int32_t xsize = header[0], ysize = header[1];
    // A negative size has no pixel block. Sizes above 65535 are converted:
    // the TGA header keeps only their low 16 bits, which the size line shows.
    if (xsize < 0 || ysize < 0) {
        printf("%s: negative image size %d x %d.\n", argv[1], xsize, ysize);
        return 1;
    }
    size_t npix = (size_t)xsize * (size_t)ysize;
    // Element 0 is not used: the pixels are elements 1 to npix.
    block = (int16_t*)calloc(npix + 1, 2);
    if (block == nullptr) {
        printf("Not enough memory for a %d x %d image.\n", xsize, ysize);
        return 1;
    }
    // A file that ends early leaves the missing pixels 0, including one cut in
    // half, whose first byte the read may already have stored.
    size_t got = npix > 0 ? fread(block + 1, 2, npix, in) : 0;
    if (got < npix) block[got + 1] = 0;

    double scale;
    if (ampr > 0) {
        scale = ampr * 0.0078125;
    } else {
        double max = -1e30;
        for (size_t i = 1; i <= npix; i++)
            if (block[i] > max) max = block[i];
        scale = 255 / max;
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

    for (size_t i = 1; i <= npix; i++) {
        unsigned char g = grey((long double)block[i] * scale);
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
