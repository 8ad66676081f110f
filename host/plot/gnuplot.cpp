#include "plot/gnuplot.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zekthost {

std::string gnuplotQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

bool runGnuplot(const std::string& script, int outFd, std::string* error) {
    int in[2];
    if (pipe(in) != 0) {
        *error = std::string("cannot start gnuplot: ") + strerror(errno);
        return false;
    }
    char logName[] = "/tmp/zekt_gnuplot_XXXXXX";
    const int log = mkstemp(logName);
    if (log >= 0) unlink(logName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    if (log >= 0) posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
    char name[] = "gnuplot";
    char* args[] = {name, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, name, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (spawned != 0) {
        close(in[1]);
        if (log >= 0) close(log);
        *error = spawned == ENOENT ? "cannot plot: gnuplot is not installed (on Debian: apt install gnuplot-nox)"
                                   : std::string("cannot start gnuplot: ") + strerror(spawned);
        return false;
    }
    // gnuplot may stop reading early; its own message says why.
    void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
    size_t sent = 0;
    while (sent < script.size()) {
        const ssize_t n = write(in[1], script.data() + sent, script.size() - sent);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) sent += static_cast<size_t>(n);
    }
    close(in[1]);
    signal(SIGPIPE, previous);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    std::string said;
    if (log >= 0) {
        char buf[512] = {};
        const ssize_t n = pread(log, buf, sizeof buf - 1, 0);
        close(log);
        if (n > 0) said.assign(buf, static_cast<size_t>(n));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    // Its first non-empty line says what went wrong.
    std::string first;
    for (size_t pos = 0; pos < said.size() && first.empty();) {
        size_t end = said.find('\n', pos);
        if (end == std::string::npos) end = said.size();
        first = said.substr(pos, end - pos);
        first.erase(0, first.find_first_not_of(" \t^"));
        pos = end + 1;
    }
    *error = "gnuplot failed" + (first.empty() ? std::string() : ": " + first);
    return false;
}

namespace {

// The gnuplot terminal and its size for an image format.
struct ImageFormat {
    const char* extension;
    const char* terminal;
    bool inches;  // the terminal takes its size in inches (at 100 pixels an inch)
};

const ImageFormat kFormats[] = {
    {"", "pngcairo", false}, {".png", "pngcairo", false}, {".jpg", "jpeg", false},    {".jpeg", "jpeg", false},
    {".gif", "gif", false},  {".svg", "svg", false},      {".pdf", "pdfcairo", true},
};

// The format `file`'s extension names; null for an extension of no image.
const ImageFormat* formatOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    const size_t dot = base.rfind('.');
    std::string extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    for (char& ch : extension) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    for (const ImageFormat& f : kFormats)
        if (extension == f.extension) return &f;
    return nullptr;
}

bool plotAs(const ImageFormat& format, const std::string& file, const std::string& commands, const OutputRules& rules,
            std::string* error, int width, int height) {
    OutputTarget target;
    if (!target.resolve(file, rules, error)) return false;
    const int fd = target.open(error);
    if (fd < 0) return false;
    const std::string size = format.inches
                                 ? std::to_string(width / 100.0) + "in," + std::to_string(height / 100.0) + "in"
                                 : std::to_string(width) + "," + std::to_string(height);
    const std::string script =
        std::string("set terminal ") + format.terminal + " size " + size + " noenhanced\n" + commands;
    bool done = runGnuplot(script, fd, error);
    struct stat st = {};
    if (done && !target.inPlace() && (fstat(fd, &st) != 0 || st.st_size == 0)) {
        *error = "gnuplot wrote no image";
        done = false;
    }
    close(fd);
    if (!done) target.abandon();
    return done && target.commit(error);
}

}  // namespace

const char kImageExtensions[] = ".png, .jpg, .jpeg, .gif, .svg or .pdf";

bool knownImageName(const std::string& file) { return formatOf(file) != nullptr; }

bool plotPng(const std::string& file, const std::string& commands, const OutputRules& rules, std::string* error,
             int width, int height) {
    return plotAs(kFormats[0], file, commands, rules, error, width, height);
}

bool plotImage(const std::string& file, const std::string& commands, const OutputRules& rules, std::string* error,
               int width, int height) {
    const ImageFormat* format = formatOf(file);
    if (!format) {
        *error = "cannot tell an image format from the name " + file + " (" + kImageExtensions + ")";
        return false;
    }
    return plotAs(*format, file, commands, rules, error, width, height);
}

}  // namespace zekthost
