// Small helpers for tests that run the project's programs as a user does.
#ifndef ZEKT_TESTS_SHELL_SUPPORT_H
#define ZEKT_TESTS_SHELL_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <string>

#include <gtest/gtest.h>

namespace shelltest {

/// `s` quoted for /bin/sh.
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/// Everything left to read from `f`.
inline std::string readAll(FILE* f) {
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

/// The whole content of a file; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return std::string();
    const std::string text = readAll(f);
    fclose(f);
    return text;
}

/// What a program run by a test printed, and how it ended.
struct HostRun {
    int status;  ///< the exit status; -1 when it did not exit
    std::string out, err;
};

/// Runs a shell command; what it printed on its standard output (its
/// standard error goes where the test's goes unless the command redirects it)
/// and its exit status. Status -1 when it could not be started or did not exit.
inline HostRun commandOutput(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return HostRun{-1, std::string(), std::string()};
    HostRun r{-1, readAll(p), std::string()};
    const int raw = pclose(p);
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    return r;
}

/// Writes `bytes` to `path`, whole, or fails the test.
inline void spit(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f) << path;
    ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), f)) << path;
    ASSERT_EQ(0, fclose(f)) << path;
}

/// Lines in a text (its newlines).
inline size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

/// Runs a bash script (with pipefail) in `dir`, standard input closed; its
/// output goes through dir/.stdout and dir/.stderr, removed afterwards.
inline HostRun runScript(const std::string& dir, const std::string& text) {
    const std::string s = dir + "/.script", o = dir + "/.stdout", e = dir + "/.stderr";
    spit(s, "cd " + quote(dir) + "\n" + text + "\n");
    const int raw =
        system(("bash -o pipefail " + quote(s) + " >" + quote(o) + " 2>" + quote(e) + " </dev/null").c_str());
    HostRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(o), slurp(e)};
    unlink(s.c_str());
    unlink(o.c_str());
    unlink(e.c_str());
    return r;
}

}  // namespace shelltest

#endif
