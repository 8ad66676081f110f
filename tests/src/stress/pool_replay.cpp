// Replays fuzz inputs (files, or every file in a directory) through the same
// checks as the fuzz target, built with the project's own compiler and linked
// against the built library. Exit status 0 when every input passes.
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pool_harness.h"

namespace {

// Replaces what `bytes` held, so main can reuse one vector for every input. An empty file gives an
// empty vector and true.
bool readFile(const std::string& path, std::vector<uint8_t>* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
    // fread returns 0 at end of file and on an error alike; ferror tells them apart and has to be
    // asked before fclose.
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Appends to `files`, so the paths of several arguments add up in one list. It does not descend
// into subdirectories.
void collect(const std::string& path, std::vector<std::string>* files) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        DIR* dir = opendir(path.c_str());
        std::vector<std::string> names;
        while (dir) {
            dirent* e = readdir(dir);
            if (!e) break;
            // Also drops the "." and ".." entries.
            if (e->d_name[0] != '.') names.push_back(path + "/" + e->d_name);
        }
        if (dir) closedir(dir);
        // readdir promises no order; sorting keeps the replay and its FAIL lines in the same order
        // between runs.
        std::sort(names.begin(), names.end());
        files->insert(files->end(), names.begin(), names.end());
    } else {
        // A path that stat cannot find lands here too, so readFile fails on it and main reports
        // it.
        files->push_back(path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "pool_replay: usage: pool_replay FILE_OR_DIRECTORY...\n");
        return 2;
    }
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) collect(argv[i], &files);
    poolcheck::Figures figures;
    int failed = 0;
    std::vector<uint8_t> bytes;
    for (const std::string& file : files) {
        if (!readFile(file, &bytes)) {
            fprintf(stderr, "pool_replay: cannot read %s\n", file.c_str());
            return 2;
        }
        std::string error;
        // A failing input is only counted and the replay goes on, while an unreadable one ends it
        // with status 2.
        if (!poolcheck::runInput(bytes.data(), bytes.size(), &figures, &error)) {
            printf("FAIL %s: %s\n", file.c_str(), error.c_str());
            ++failed;
        }
    }
    printf(
        "%zu inputs, %d failed: %llu pool runs, %llu operations (%llu rightly refused), %llu comparisons "
        "with the model, %llu allocation bytes checked\n",
        files.size(), failed, static_cast<unsigned long long>(figures.runs),
        static_cast<unsigned long long>(figures.operations), static_cast<unsigned long long>(figures.refused),
        static_cast<unsigned long long>(figures.checks), static_cast<unsigned long long>(figures.bytesChecked));
    if (files.empty()) {
        fprintf(stderr, "pool_replay: no inputs found\n");
        return 2;
    }
    // The count itself would not do as a status: only its low 8 bits survive, so 256 failures
    // would read as 0.
    return failed ? 1 : 0;
}
