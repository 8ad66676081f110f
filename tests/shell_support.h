// Small helpers for tests that run the project's programs as a user does.
#ifndef ZEKT_TESTS_SHELL_SUPPORT_H
#define ZEKT_TESTS_SHELL_SUPPORT_H

#include <stdio.h>

#include <string>

namespace shelltest {

/// `s` quoted for /bin/sh.
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/// The whole content of a file; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

}  // namespace shelltest

#endif
