// s16tgabe: converts a short image into an uncompressed 24-bit grey TGA file
// whose header words have their two bytes exchanged.
//
//   s16tgabe image.sss image.tga ampr
//
// A pixel value v becomes the grey v * ampr / 128, clamped to 0..255; with
// ampr not above 0 the scale maps the image's largest value to 255. Every
// 16-bit field of the TGA header is written with its bytes exchanged: the
// standard header on a big-endian host. The fields hold sizes up to 65535, so
// larger images are refused. Prints the width and the height.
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
#include <limits>
#include <vector>

static_assert(std::numeric_limits<long double>::digits == 64, "intermediate results are formed with a 64-bit mantissa");
static_assert(std::numeric_limits<double>::is_iec559, "values are stored as IEEE doubles");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the files are read and written in the host's byte order");

uint16_t tgaheader[9];
int16_t* block;  // the pixels, elements 1 to xsize * ysize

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
// keeps exactly the value atof gives it (leading blanks are skipped, as it
// does); anything else (empty, a sign alone, trailing letters or blanks) is
// refused with one line naming the parameter.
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

// The grey value of g = v * scale: NaN gives 0; g is kept with the 64-bit
// mantissa until it is clamped and rounded.
unsigned char grey(long double g) {
    if (g > 255) return 255;
    if (g < 0) return 0;
    if (g != g) return 0;
    return (unsigned char)(int)(g + 0.5L);
}

// The grey value of the pixel v at the given scale. An infinite scale (the
// automatic one of an image whose largest value is 0) would make every
// product an infinity or a NaN, which the x87 unit computes slowly on many
// processors; the grey of such a product follows from the signs alone: 0 (or
// NaN) times infinity is NaN, so 0, and an infinity gives 255 when positive,
// 0 when negative.
unsigned char greyof(double v, double scale) {
    if (std::isinf(scale)) return v == 0 || v != v ? 0 : (v > 0) == (scale > 0) ? 255 : 0;
    return grey((long double)v * scale);
}

// The two bytes of a 16-bit value exchanged: the low byte times 256 plus the
// quotient by 256, kept to 16 bits. The sizes passed are at most 65535, whose
// quotient fits the low byte.
uint16_t swap(int32_t v) { return (uint16_t)((v % 256) * 256 + v / 256); }

// The refusal of an input holding fewer than half of the pixel bytes that its
// header promises: the missing pixels would be made up, and a few bytes could
// claim a picture of gigabytes.
int fewer(const char* path, int32_t xsize, int32_t ysize) {
    return fail("%s: the file holds fewer than half of the pixels its header promises (%d x %d).\n", path, xsize,
                ysize);
}

// True when a regular file holds fewer than half of the pixel bytes that its
// header promises, so that it is refused before anything is allocated. A pipe
// has no size to compare; it is held to the same rule once it has been read.
// Sizes are non-negative here, and (2^31 - 1)^2 * 2 fits 64 bits.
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

// Closes the output and keeps it when every write to it succeeded; otherwise
// removes it, since its whole header would pass it off as a picture, and
// returns false.
bool closeout(FILE* out, const char* path, bool ok) {
    struct stat wrote;
    bool known = fstat(fileno(out), &wrote) == 0;
    if (ferror(out)) ok = false;
    if (fclose(out) != 0) ok = false;
    if (!ok && known) removecut(path, wrote);
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A file size limit then makes a write fail, which is reported and
    // cleaned up like a full disk, instead of killing the program with its
    // output cut short.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 4) return fail("Usage: %s image.sss image.tga ampr\n", argv[0]);
    double ampr;
    if (!argreal(argv[3], "ampr", ampr)) return 1;
    FILE* in = openin(argv[1], "rb");
    if (in == nullptr) return fail("File not found.\n");

    int32_t header[2];
    if (fread(header, 4, 2, in) != 2) return fail("%s: the file ends inside its image header.\n", argv[1]);
    int32_t xsize = header[0], ysize = header[1];
    // A negative size has no pixel block, and the TGA header's 16-bit fields
    // cannot hold a size above 65535.
    if (xsize < 0 || ysize < 0) return fail("%s: negative image size %d x %d.\n", argv[1], xsize, ysize);
    if (tooshort(in, xsize, ysize)) return fewer(argv[1], xsize, ysize);
    if (xsize > 65535 || ysize > 65535) return fail("%s: image size %d x %d is too large.\n", argv[1], xsize, ysize);
    size_t npix = (size_t)xsize * (size_t)ysize;
    // Element 0 is not used: the pixels are elements 1 to npix.
    block = (int16_t*)calloc(npix + 1, 2);
    if (block == nullptr) return fail("Not enough memory.\n");
    // One read of all the pixel bytes; what the input held, a pixel cut in
    // half counted, decides whether it is converted.
    size_t held = npix > 0 ? fread(block + 1, 1, 2 * npix, in) : 0;
    if (held < 2 * npix - held) return fewer(argv[1], xsize, ysize);
    // A file that ends early leaves the missing pixels 0, including one cut in
    // half, whose first byte the read has stored.
    if (held % 2 != 0) block[held / 2 + 1] = 0;

    double scale;
    if (ampr > 0) {
        scale = (double)((long double)ampr * 0.0078125);
    } else {
        double max = -1e30;
        for (size_t i = 1; i <= npix; i++)
            if (block[i] > max) max = block[i];
        scale = (double)(255 / (long double)max);
    }

    if (samefile(in, argv[2])) return fail("Output file %s is the input file.\n", argv[2]);
    FILE* out = fopen(argv[2], "wb");
    if (out == nullptr) return fail("Cannot create %s.\n", argv[2]);
    tgaheader[1] = 0x0200;  // uncompressed true colour
    tgaheader[6] = swap(xsize);
    tgaheader[7] = swap(ysize);
    tgaheader[8] = 0x1820;  // 24 bits a pixel; origin at the top left
    bool ok = fwrite(tgaheader, 2, 9, out) == 9;
    printf("%6d %6d\n", xsize, ysize);

    // The first failed write ends the picture: the rest could not be kept.
    for (size_t i = 1; ok && i <= npix; i++) {
        unsigned char g = greyof(block[i], scale);
        unsigned char rgb[3] = {g, g, g};
        ok = fwrite(rgb, 1, 3, out) == 3 && !ferror(out);
    }

    if (!closeout(out, argv[2], ok)) return fail("Cannot write %s.\n", argv[2]);
    fclose(in);
    return endrun(0);
}
