#include "run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tb {

namespace {

void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0) ok = false;
    if (!ok) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

// In the child between fork and exec: reports the step that failed, with its
// errno, through the close-on-exec pipe `report` and ends the child. The
// parent turns the report into an exception, so that a failure of the runner
// is never taken for the program's own exit status. Only async-signal-safe
// calls are made here.
[[noreturn]] void child_failed(int report, const char* step) {
    int e = errno;
    ssize_t ignored = write(report, step, std::strlen(step));
    ignored = write(report, ": ", 2);
    const char* why = std::strerror(e);
    ignored = write(report, why, std::strlen(why));
    (void)ignored;
    _exit(127);
}

// Moves descriptor fd to target in the child and closes the original.
void move_fd(int report, int fd, int target, const char* step) {
    if (fd == target) return;
    if (dup2(fd, target) < 0) child_failed(report, step);
    close(fd);
}

void set_limit(int report, int resource, rlim_t value, const char* step) {
    rlimit lim{value, value};
    if (setrlimit(resource, &lim) != 0) child_failed(report, step);
}

// Run folders are removed when the test process ends, so a failing test's
// folder can still be looked at from a debugger while it runs.
struct TempDirs {
    std::vector<std::string> dirs;
    ~TempDirs() {
        std::error_code ec;
        for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
    }
};
TempDirs temp_dirs;

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tbrun.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    temp_dirs.dirs.push_back(buf.data());
    return buf.data();
}

void put_le(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t get_le(const std::string& s, size_t off, int bytes) {
    if (off + bytes > s.size()) throw std::out_of_range("read past the end of a file");
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[off + i])) << (8 * i);
    return v;
}

}  // namespace

const std::string& RunResult::file(const std::string& name) const {
    auto it = files.find(name);
    if (it == files.end()) throw std::out_of_range("no output file " + name);
    return it->second;
}

std::string program(const std::string& name) { return std::string(PROGRAM_DIR) + "/" + name; }

std::string data_path(const std::string& relative) { return std::string(TEST_DATA_DIR) + "/" + relative; }

std::string read_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot read " + path);
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

RunResult run(const std::string& name, const std::vector<std::string>& args, const RunOptions& opts) {
    RunResult r;
    const std::string top = make_temp_dir();
    r.dir = top + "/run";
    if (mkdir(r.dir.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + r.dir + ": " + std::strerror(errno));
    for (const auto& d : opts.dirs) {
        const std::string path = r.dir + "/" + d;
        if (mkdir(path.c_str(), 0755) != 0)
            throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
    }
    for (const auto& [fname, bytes] : opts.files) write_file(r.dir + "/" + fname, bytes);
    for (const auto& [lname, target] : opts.links) {
        const std::string path = r.dir + "/" + lname;
        if (symlink(target.c_str(), path.c_str()) != 0)
            throw std::runtime_error("cannot link " + path + ": " + std::strerror(errno));
    }
    const std::string in_path = top + "/stdin", out_path = top + "/stdout", err_path = top + "/stderr";
    write_file(in_path, opts.stdin_text);

    const std::string exe = program(name);
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    // Everything the child needs is formed before the fork.
    const std::string& out_to = opts.stdout_path.empty() ? out_path : opts.stdout_path;
    // Under the sanitizers a failed allocation must come back as a null
    // pointer, as it does in a plain build, so that the programs can say so.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asan_opts = std::string(asan ? asan : "") + ":allocator_may_return_null=1";
#ifdef TAMBRIX_SANITIZE
    // The sanitizers' shadow memory needs the whole address space, so the
    // memory limit caps each allocation instead (ASan warns on standard
    // error when it refuses one).
    if (opts.memory_limit > 0)
        asan_opts += ":max_allocation_size_mb=" + std::to_string(std::max<uint64_t>(1, opts.memory_limit >> 20));
#endif

    std::fflush(nullptr);
    int pipefd[2] = {-1, -1};
    if (opts.stdin_as_pipe && pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
    // Closed on a successful exec; whatever the child writes to it tells why it
    // could not start the program.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(report[0]);
        int in = opts.stdin_as_pipe ? pipefd[0] : open(in_path.c_str(), O_RDONLY);
        if (opts.stdin_as_pipe) close(pipefd[1]);
        if (in < 0) child_failed(report[1], "open standard input");
        int out = open(out_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) child_failed(report[1], "open standard output");
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0) child_failed(report[1], "open standard error");
        move_fd(report[1], in, 0, "dup2 standard input");
        move_fd(report[1], out, 1, "dup2 standard output");
        move_fd(report[1], err, 2, "dup2 standard error");
        if (chdir(r.dir.c_str()) != 0) child_failed(report[1], "chdir to the run folder");
        if (opts.file_size_limit >= 0) {
            if (opts.ignore_sigxfsz) signal(SIGXFSZ, SIG_IGN);
            set_limit(report[1], RLIMIT_FSIZE, (rlim_t)opts.file_size_limit, "setrlimit RLIMIT_FSIZE");
        }
#ifndef TAMBRIX_SANITIZE
        if (opts.memory_limit > 0) set_limit(report[1], RLIMIT_AS, (rlim_t)opts.memory_limit, "setrlimit RLIMIT_AS");
#endif
        if (opts.cpu_seconds > 0) set_limit(report[1], RLIMIT_CPU, (rlim_t)opts.cpu_seconds, "setrlimit RLIMIT_CPU");
        if (setenv("ASAN_OPTIONS", asan_opts.c_str(), 1) != 0) child_failed(report[1], "setenv ASAN_OPTIONS");
        alarm(static_cast<unsigned>(opts.timeout_seconds));
        execv(exe.c_str(), argv.data());
        child_failed(report[1], "exec");
    }
    close(report[1]);
    if (opts.stdin_as_pipe) {
        // The program may stop reading early: a closed pipe must not end the test.
        close(pipefd[0]);
        signal(SIGPIPE, SIG_IGN);
        const std::string& text = opts.stdin_text;
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(pipefd[1], text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(pipefd[1]);
    }
    std::string failure;
    char buf[256];
    for (;;) {
        ssize_t n = read(report[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        failure.append(buf, static_cast<size_t>(n));
    }
    close(report[0]);
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    if (!failure.empty()) throw std::runtime_error("cannot run " + exe + ": " + failure);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    if (opts.stdout_path.empty()) r.out = read_file(out_path);
    r.err = read_file(err_path);

    if (DIR* d = opendir(r.dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string path = r.dir + "/" + e->d_name;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) r.links.insert(e->d_name);
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) r.files[e->d_name] = read_file(path);
        }
        closedir(d);
    } else {
        throw std::runtime_error("cannot read the run folder " + r.dir + ": " + std::strerror(errno));
    }
    return r;
}

namespace {

// Length of a number with exactly two decimals at line[i] ("12.34", "-0.50"),
// or 0 when none starts there.
size_t two_decimal_number(const std::string& line, size_t i) {
    size_t j = i;
    if (j < line.size() && line[j] == '-') j++;
    size_t digits = j;
    while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) j++;
    if (j == digits || j + 2 >= line.size() || line[j] != '.') return 0;
    if (!std::isdigit(static_cast<unsigned char>(line[j + 1])) ||
        !std::isdigit(static_cast<unsigned char>(line[j + 2])))
        return 0;
    j += 3;
    if (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) return 0;
    return j - i;
}

std::string mask_line(const std::string& line) {
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
        char prev = i > 0 ? line[i - 1] : ' ';
        // A number glued to a letter, digit or point on its left is part of a word.
        bool starts = !(std::isalnum(static_cast<unsigned char>(prev)) || prev == '.' || prev == '-');
        size_t len = starts ? two_decimal_number(line, i) : 0;
        if (len == 0) {
            out += line[i++];
            continue;
        }
        // A run of blanks before the seconds shrinks to one blank.
        size_t blanks = 0;
        while (blanks < out.size() && out[out.size() - 1 - blanks] == ' ') blanks++;
        if (blanks > 1) out.erase(out.size() - blanks + 1);
        out += "#.##";
        i += len;
    }
    return out;
}

}  // namespace

std::string mask_seconds(const std::string& text, const std::set<int>& lines) {
    std::string result;
    int lineno = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t stop = end == std::string::npos ? text.size() : end;
        ++lineno;
        std::string line = text.substr(pos, stop - pos);
        result += (lines.empty() || lines.count(lineno)) ? mask_line(line) : line;
        if (end == std::string::npos) break;
        result += '\n';
        pos = end + 1;
    }
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            v.push_back(text.substr(pos));
            break;
        }
        v.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return v;
}

std::string float_image(int32_t xsize, int32_t ysize, const std::vector<float>& pixels) {
    static_assert(sizeof(float) == 4, "float images hold 4-byte IEEE pixels");
    std::string s;
    put_le(s, static_cast<uint32_t>(xsize), 4);
    put_le(s, static_cast<uint32_t>(ysize), 4);
    for (float p : pixels) {
        uint32_t u;
        std::memcpy(&u, &p, 4);
        put_le(s, u, 4);
    }
    return s;
}

std::string short_image(int32_t xsize, int32_t ysize, const std::vector<int16_t>& pixels) {
    std::string s;
    put_le(s, static_cast<uint32_t>(xsize), 4);
    put_le(s, static_cast<uint32_t>(ysize), 4);
    for (int16_t p : pixels) put_le(s, static_cast<uint16_t>(p), 2);
    return s;
}

int32_t get_i32(const std::string& bytes, size_t offset) { return static_cast<int32_t>(get_le(bytes, offset, 4)); }

int16_t get_i16(const std::string& bytes, size_t offset) { return static_cast<int16_t>(get_le(bytes, offset, 2)); }

float get_f32(const std::string& bytes, size_t offset) {
    uint32_t u = get_le(bytes, offset, 4);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

}  // namespace tb
