// A folder of a test's own for the files it makes, removed afterwards.
#ifndef ZEKT_TESTS_SUPPORT_SCRATCH_H
#define ZEKT_TESTS_SUPPORT_SCRATCH_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace scratch {

/// A new, empty folder PARENT/zekt_SUITE_XXXXXX (PARENT: the temporary
/// folder unless given; SUITE: the running test's suite), removed with
/// everything in it when the object goes unless keep() was called. path() is
/// empty when it could not be made.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& parent = "") {
        std::error_code error;
        const std::string base = parent.empty() ? std::filesystem::temp_directory_path(error).string() : parent;
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string suite = test ? test->test_suite_name() : "test";
        for (char& c : suite)
            if (c == '/') c = '_';  // Prefix/Suite of a parameterised suite
        std::string pattern = base + "/zekt_" + suite + "_XXXXXX";
        if (mkdtemp(&pattern[0])) mPath = pattern;
    }
    ~ScratchDir() {
        std::error_code error;
        if (!mPath.empty() && !mKept) std::filesystem::remove_all(mPath, error);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !mPath.empty(); }
    const std::string& path() const { return mPath; }
    /// The path of `name` inside the folder.
    std::string operator/(const std::string& name) const { return mPath + "/" + name; }
    /// Leaves the folder in place (to look at after a failure).
    void keep() { mKept = true; }

private:
    std::string mPath;
    bool mKept = false;
};

}  // namespace scratch

#endif
