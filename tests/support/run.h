// Helpers shared by every program test: run a built program as a user runs it,
// read and write the small binary files the programs exchange, and mask the
// seconds in a console layout so that it compares with golden text.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tb {

struct RunOptions {
    std::string stdin_text;                    // fed to standard input
    std::map<std::string, std::string> files;  // written into the run folder first
    std::vector<std::string> dirs;             // folders made there first (e.g. to block an output name)
    std::map<std::string, std::string> links;  // symbolic links made there first: name -> target
    int timeout_seconds = 60;                  // the program is killed after this

    // Limits that keep a faulty program from filling the disk or the memory.
    // file_size_limit (bytes, RLIMIT_FSIZE): a write beyond it fails with EFBIG
    // when SIGXFSZ is ignored in the child (ignore_sigxfsz), and raises the
    // signal as in a plain shell otherwise; it bounds the captured standard
    // output and standard error too. memory_limit (bytes) is RLIMIT_AS in a
    // plain build; under the sanitizers, whose shadow memory needs the address
    // space, it caps every single allocation instead (and ASan warns on
    // standard error when it refuses one).
    int64_t file_size_limit = -1;
    bool ignore_sigxfsz = true;
    uint64_t memory_limit = 0;
    int cpu_seconds = 0;  // RLIMIT_CPU; 0 leaves it unset

    // Standard output goes to this path instead of being captured (out stays
    // empty); "/dev/full" makes every write to it fail.
    std::string stdout_path;
    // Standard input comes through a pipe (not a regular file), so that a
    // program given "/dev/stdin" as a path reads a non-regular file.
    bool stdin_as_pipe = false;
};

struct RunResult {
    int status = -1;                           // exit status, or 128 + signal
    std::string out;                           // everything written to standard output
    std::string err;                           // everything written to standard error
    std::string dir;                           // the run folder (kept until the process ends)
    std::map<std::string, std::string> files;  // regular files in the run folder after the run (through links)
    std::set<std::string> links;               // symbolic links in the run folder after the run

    bool has(const std::string& name) const { return files.count(name) != 0; }
    const std::string& file(const std::string& name) const;
};

// Full path of a built program of the suite.
std::string program(const std::string& name);

// Runs program `name` with `args` in a fresh temporary folder that holds only
// opts.files, opts.dirs and opts.links; argv[0] is the program's full path.
// Throws std::runtime_error, which fails the test with its message, when the
// runner itself cannot do its part (a file it cannot write, a folder it cannot
// make, a program it cannot start), so that no such failure passes for the
// program's own status.
RunResult run(const std::string& name, const std::vector<std::string>& args, const RunOptions& opts = {});

// Replaces each number written with exactly two decimals by "#.##"; a run of
// spaces before it shrinks to one, so a right-aligned "%10.2f" field and a
// "%.2f" compare the same whatever the seconds were. Only the given 1-based
// lines are masked; all lines when `lines` is empty.
std::string mask_seconds(const std::string& text, const std::set<int>& lines = {});

// The text split at line feeds; a final line feed gives no empty last line.
std::vector<std::string> lines_of(const std::string& text);

std::string read_file(const std::string& path);
std::string data_path(const std::string& relative);  // tests/data/<relative>

// Raw image files: two little-endian int32 sizes, then the pixels row by row.
std::string float_image(int32_t xsize, int32_t ysize, const std::vector<float>& pixels);
std::string short_image(int32_t xsize, int32_t ysize, const std::vector<int16_t>& pixels);

// Little-endian readers for checking output files.
int32_t get_i32(const std::string& bytes, size_t offset);
int16_t get_i16(const std::string& bytes, size_t offset);
float get_f32(const std::string& bytes, size_t offset);

}  // namespace tb
