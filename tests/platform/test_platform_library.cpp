// Shared libraries: a small module built with the tests, the loader's errors,
// and the null handle, which searches the process's global scope.
#include <string>

#include <gtest/gtest.h>

#include "zekt/zekt_dsp.h"
#include "zekt/zekt_os.h"

namespace {

// Stands for "nothing was written here". It is neither null nor an address the tests use, so a
// check can tell a stored null from an untouched variable. It is compared and never dereferenced.
ZEKT_OS_LIBRARY* const kUnwrittenLibrary = reinterpret_cast<ZEKT_OS_LIBRARY*>(0x5a5a5a5a);
void* const kUnwritten = reinterpret_cast<void*>(0x5a5a5a5a);

class PlatformLibrary : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so a body runs only with a loaded
    // module. Each test gets its own load, which TearDown pairs with one free.
    void SetUp() override { ASSERT_EQ(RESULT_OK, ZEKT_OS_Library_Load(ZEKT_TEST_MODULE_PATH, &mModule)); }
    void TearDown() override { EXPECT_EQ(RESULT_OK, ZEKT_OS_Library_Free(mModule)); }

    ZEKT_OS_LIBRARY* mModule = nullptr;
};

TEST_F(PlatformLibrary, LoadedSymbolsAreFoundAndWork) {
    ASSERT_NE(nullptr, mModule);
    void* address = nullptr;
    ASSERT_EQ(RESULT_OK, ZEKT_OS_Library_GetProcAddress(mModule, "zekt_test_add", &address));
    // The address is that of code, so it is cast to the function's exact type before the call.
    EXPECT_EQ(5, reinterpret_cast<int (*)(int, int)>(address)(2, 3));
    ASSERT_EQ(RESULT_OK, ZEKT_OS_Library_GetProcAddress(mModule, "zekt_test_value", &address));
    // For a variable the call yields the address of the object, so the value is read through it.
    EXPECT_EQ(42, *static_cast<int*>(address));
}

TEST_F(PlatformLibrary, MissingSymbolIsRefusedWithNullStored) {
    void* address = kUnwritten;
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_Library_GetProcAddress(mModule, "zekt_test_missing", &address));
    EXPECT_EQ(nullptr, address);
}

TEST_F(PlatformLibrary, NullHandleSearchesTheGlobalScope) {
    void* address = nullptr;
    // The lookup takes the linker's name: this is ZEKT::gGlobal as mangled by the Itanium C++ ABI.
    // The result is the address of the pointer variable, not the record it points to.
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Library_GetProcAddress(nullptr, "_ZN4ZEKT7gGlobalE", &address));
    EXPECT_EQ(static_cast<void*>(&ZEKT::gGlobal), address);
    // The module was loaded with local binding: its symbols are not global.
    address = kUnwritten;
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_Library_GetProcAddress(nullptr, "zekt_test_add", &address));
    EXPECT_EQ(nullptr, address);
}

TEST(PlatformLibraryLoad, MissingFileCannotBeOpenedAndStoresNull) {
    ZEKT_OS_LIBRARY* library = kUnwrittenLibrary;
    EXPECT_EQ(RESULT_CANNOT_OPEN, ZEKT_OS_Library_Load("/nonexistent/zekt_missing.so", &library));
    EXPECT_EQ(nullptr, library);
}

TEST(PlatformLibraryLoad, NullArgumentsAreRefusedAndNothingIsWritten) {
    ZEKT_OS_LIBRARY* library = kUnwrittenLibrary;
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_Library_Load(nullptr, &library));
    // Unlike a file that cannot be opened, a null path leaves the caller's variable as it was.
    EXPECT_EQ(kUnwrittenLibrary, library);
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_Library_Load(ZEKT_TEST_MODULE_PATH, nullptr));
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_Library_Free(nullptr));
}

}  // namespace
