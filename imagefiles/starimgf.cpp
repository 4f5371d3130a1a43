// starimgf: writes a square float test image holding one Moffat star, centred
// on the image, with the value 32767 at the star's centre.
//
//   starimgf image.fff sizei fwhmr betar
//
// The image file is two little-endian int32 sizes (sizei twice), then sizei
// rows of sizei single-precision pixels. Each pixel is computed and written
// before the next one; nothing is printed in a successful run.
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
// whole image to the programs that read it.
bool closeout(FILE* out, const char* path, bool ok) {
    struct stat wrote;
    bool known = fstat(fileno(out), &wrote) == 0;
    if (ferror(out)) ok = false;
    if (fclose(out) != 0) ok = false;
    if (ok) return true;
    if (known) removecut(path, wrote);
    fail("Cannot write %s.\n", path);
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A file size limit then makes a write fail, which is reported and
    // cleaned up like a full disk, instead of killing the program with its
    // output cut short.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 5) return fail("Usage: starimgf image.fff sizei fwhmr betar\n");
    int32_t sizei;
    double fwhmr, betar;
    if (!argint(argv[2], "sizei", sizei) || !argreal(argv[3], "fwhmr", fwhmr) || !argreal(argv[4], "betar", betar))
        return 1;

    FILE* out = fopen(argv[1], "wb");
    if (out == nullptr) return fail("Cannot create %s.\n", argv[1]);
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
