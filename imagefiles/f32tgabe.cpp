// f32tgabe: converts a float image into an uncompressed 24-bit grey TGA file
// whose header words have their two bytes exchanged.
//
//   f32tgabe image.fff image.tga ampr
//
// A pixel value v becomes the grey v * ampr / 128, clamped to 0..255; with
// ampr not above 0 the scale maps the image's largest value to 255, found in a
// first pass over the file, which must then be one that can be read twice (not
// a pipe). No image is held in memory: the pixels are read one at a time.
// Every 16-bit field of the TGA header is written with its bytes exchanged:
// the standard header on a big-endian host. The fields hold sizes up to
// 65535, so larger images are refused. Prints the width and the height.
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
static_assert(std::numeric_limits<float>::is_iec559, "float image pixels are IEEE single precision");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the files are read and written in the host's byte order");

uint16_t tgaheader[9];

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

float pixel;        // the last pixel read; a file that ends early repeats it
bool ended;         // the file ended inside its pixels
bool ahead;         // pixel has been read ahead and is the next one to hand out
uint64_t held;      // bytes read after the header, a pixel cut in half counted
uint64_t promised;  // pixel bytes the header promises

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
    if (ahead) {
        ahead = false;
    } else if (!ended) {
        size_t n = fread(&p, 1, 4, in);
        held += n;
        if (n == 4)
            pixel = p;
        else
            ended = true;
    }
    return pixel;
}

// True once the input has ended holding fewer than half of the pixel bytes
// that its header promises: its missing pixels are not made up. A regular
// file is measured before it is read; this holds a pipe, which has no size
// to compare, to the same rule when it ends.
bool cutshort() { return ended && held < promised - held; }

// The refusal of an input holding fewer than half of the pixel bytes that its
// header promises: the missing pixels would be made up, and a few bytes could
// claim a picture of gigabytes.
int fewer(const char* path, int32_t xsize, int32_t ysize) {
    return fail("%s: the file holds fewer than half of the pixels its header promises (%d x %d).\n", path, xsize,
                ysize);
}

// Reads the first pixel ahead of a pass: a file that ends before it has no
// pixel that could be repeated, and is refused before any output is made. An
// image without pixels reads none.
bool readfirst(FILE* in, const char* name, int32_t xsize, int32_t ysize) {
    if (xsize == 0 || ysize == 0) return true;
    float p;
    size_t n = fread(&p, 1, 4, in);
    held += n;
    if (n != 4) {
        fail("%s: the file ends before its first pixel.\n", name);
        return false;
    }
    pixel = p;
    ahead = true;
    return true;
}

// True when a regular file holds fewer than half of the pixel bytes that its
// header promises, so that it is refused before any pixel is read. Sizes are
// non-negative here, and (2^31 - 1)^2 * 4 fits 64 bits.
bool tooshort(FILE* in) {
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    uint64_t size = st.st_size > 8 ? (uint64_t)st.st_size - 8 : 0;
    return size < promised && promised - size > size;
}

// Reads the two header words; false, with the reason printed, when the file
// ends inside them, a size is negative, the file is far too short for the
// sizes, or a size is above the 65535 that the TGA header's 16-bit fields can
// hold.
bool readheader(FILE* in, const char* name, int32_t& xsize, int32_t& ysize) {
    int32_t header[2];
    if (fread(header, 4, 2, in) != 2) {
        fail("%s: the file ends inside its image header.\n", name);
        return false;
    }
    xsize = header[0];
    ysize = header[1];
    if (xsize < 0 || ysize < 0) {
        fail("%s: negative image size %d x %d.\n", name, xsize, ysize);
        return false;
    }
    promised = (uint64_t)xsize * (uint64_t)ysize * 4;
    if (tooshort(in)) {
        fewer(name, xsize, ysize);
        return false;
    }
    if (xsize > 65535 || ysize > 65535) {
        fail("%s: image size %d x %d is too large.\n", name, xsize, ysize);
        return false;
    }
    pixel = 0;
    ended = false;
    ahead = false;
    held = 0;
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

// True when path names the file that f has open: writing it would destroy
// the input before it has been read.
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
    if (argc < 4) return fail("Usage: %s image.fff image.tga ampr\n", argv[0]);
    double ampr;
    if (!argreal(argv[3], "ampr", ampr)) return 1;
    FILE* in = openin(argv[1], "rb");
    if (in == nullptr) return fail("File not found.\n");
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
        if (!again) return fail("%s: the file can be read only once; the automatic scale reads it twice.\n", argv[1]);
        if (!readfirst(in, argv[1], xsize, ysize)) return 1;
        // Strictly greater: a NaN pixel never becomes the maximum.
        double max = -1e30;
        for (int32_t y = 0; y < ysize; y++)
            for (int32_t x = 0; x < xsize; x++) {
                double v = nextpixel(in);
                if (cutshort()) return fewer(argv[1], xsize, ysize);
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

    if (samefile(in, argv[2])) return fail("Output file %s is the input file.\n", argv[2]);
    FILE* out = fopen(argv[2], "wb");
    if (out == nullptr) return fail("Cannot create %s.\n", argv[2]);
    tgaheader[1] = 0x0200;  // uncompressed true colour
    tgaheader[6] = swap(xsize);
    tgaheader[7] = swap(ysize);
    tgaheader[8] = 0x1820;  // 24 bits a pixel; origin at the top left
    bool ok = fwrite(tgaheader, 2, 9, out) == 9;
    printf("%6d %6d\n", xsize, ysize);

    // The first failed write ends the picture: the rest could not be kept. A
    // pipe that ends holding fewer than half of its pixels ends it too, and
    // the part already written is removed.
    bool whole = true;
    for (int32_t y = 0; ok && whole && y < ysize; y++)
        for (int32_t x = 0; ok && x < xsize; x++) {
            double v = nextpixel(in);
            if (cutshort()) {
                whole = false;
                break;
            }
            unsigned char g = greyof(v, scale);
            unsigned char rgb[3] = {g, g, g};
            ok = fwrite(rgb, 1, 3, out) == 3 && !ferror(out);
        }

    if (!closeout(out, argv[2], ok && whole))
        return whole ? fail("Cannot write %s.\n", argv[2]) : fewer(argv[1], xsize, ysize);
    fclose(in);
    return endrun(0);
}
