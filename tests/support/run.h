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
    int timeout_seconds = 600;                 // the program is killed after this
};

struct RunResult {
    int status = -1;                           // exit status, or 128 + signal
    std::string out;                           // everything written to standard output
    std::string err;                           // everything written to standard error
    std::string dir;                           // the run folder (kept until the process ends)
    std::map<std::string, std::string> files;  // regular files in the run folder after the run

    bool has(const std::string& name) const { return files.count(name) != 0; }
    const std::string& file(const std::string& name) const;
};

// Full path of a built program of the suite.
std::string program(const std::string& name);

// Runs program `name` with `args` in a fresh temporary folder that holds only
// opts.files and opts.dirs; argv[0] is the program's full path.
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
