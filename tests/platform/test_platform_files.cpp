// File streams on real files in a temporary folder: sizes, end-of-file and
// error indicators, seeks at and past 2^31, missing files, a pipe.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "zekt/zekt_os.h"

namespace {

void* const kUnwritten = reinterpret_cast<void*>(0x5a5a5a5a);

class PlatformFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mScratch.ok()); }
    void TearDown() override {
        if (mFile != nullptr) {
            EXPECT_EQ(RESULT_OK, ZEKT_OS_File_Close(mFile));
        }
    }

    std::string write(const char* name, const std::string& contents) {
        const std::string path = (mFolder / name).string();
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    /// Opens the ten-byte file "0123456789" for reading.
    void openDigits(unsigned int* size = nullptr) {
        char mode[] = "rb";
        ASSERT_EQ(RESULT_OK, ZEKT_OS_File_Open(write("digits", "0123456789").c_str(), mode, 0, size, &mFile));
        ASSERT_NE(nullptr, mFile);
    }

    const scratch::ScratchDir mScratch;
    const std::filesystem::path mFolder = mScratch.path();
    void* mFile = nullptr;
};

TEST_F(PlatformFile, OpenStoresTheSizeAndLeavesTheStreamAtTheStart) {
    unsigned int size = 0;
    openDigits(&size);
    EXPECT_EQ(10u, size);
    char bytes[4];
    unsigned int count = 99;
    EXPECT_EQ(RESULT_OK, ZEKT_OS_File_Read(mFile, bytes, 4, &count));
    EXPECT_EQ(4u, count);
    EXPECT_EQ("0123", std::string(bytes, 4));
}

TEST_F(PlatformFile, OpenWithoutASizePlaceReadsFromTheStart) {
    openDigits(nullptr);
    char bytes[10];
    unsigned int count = 99;
    EXPECT_EQ(RESULT_OK, ZEKT_OS_File_Read(mFile, bytes, 10, &count));
    EXPECT_EQ("0123456789", std::string(bytes, count));
}

TEST_F(PlatformFile, MissingFileCannotBeOpenedAndStoresNull) {
    void* handle = kUnwritten;
    unsigned int size = 1234;
    char mode[] = "rb";
    EXPECT_EQ(RESULT_CANNOT_OPEN, ZEKT_OS_File_Open((mFolder / "missing").c_str(), mode, 0, &size, &handle));
    EXPECT_EQ(nullptr, handle);
    EXPECT_EQ(1234u, size) << "the size place stays untouched";
}

TEST_F(PlatformFile, ModeTextIsPassedThrough) {
    const std::string path = write("ten", "0123456789");
    struct Case {
        char mode[4];
        unsigned int size;
    } cases[] = {{"rb", 10}, {"ab", 10}, {"wb", 0}};  // wb truncates
    for (Case& c : cases) {
        void* handle = nullptr;
        unsigned int size = 1234;
        ASSERT_EQ(RESULT_OK, ZEKT_OS_File_Open(path.c_str(), c.mode, 0, &size, &handle)) << c.mode;
        EXPECT_EQ(c.size, size) << c.mode;
        EXPECT_EQ(RESULT_OK, ZEKT_OS_File_Close(handle));
    }
}

// One stream, read and positioned step by step: the end-of-file indicator is
// set only by a read that tries to go past the end, and a seek clears it.
TEST_F(PlatformFile, ReadsReportTheEndOfFileUntilASeek) {
    openDigits();
    struct Step {
        unsigned int seekTo;  // ~0u: no seek before the read
        unsigned int wanted;
        ResultCode result;
        const char* got;
    } steps[] = {
        {~0u, 0, RESULT_OK, ""},          {~0u, 100, RESULT_END_OF_FILE, "0123456789"},  // partial count with 21
        {~0u, 4, RESULT_END_OF_FILE, ""},                                                // stays at the end
        {0, 4, RESULT_OK, "0123"},        {~0u, 6, RESULT_OK, "456789"},  // exactly the rest: not yet the end
        {~0u, 1, RESULT_END_OF_FILE, ""}, {3, 2, RESULT_OK, "34"},
        {10, 1, RESULT_END_OF_FILE, ""},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        if (step.seekTo != ~0u) {
            ASSERT_EQ(RESULT_OK, ZEKT_OS_File_Seek(mFile, step.seekTo));
        }
        char bytes[100];
        unsigned int count = 999;
        EXPECT_EQ(step.result, ZEKT_OS_File_Read(mFile, bytes, step.wanted, &count));
        EXPECT_EQ(step.got, std::string(bytes, count < sizeof bytes ? count : 0));
    }
}

TEST_F(PlatformFile, ReadErrorIsNeverCleared) {
    char mode[] = "wb";  // a write-only stream: every read fails
    ASSERT_EQ(RESULT_OK, ZEKT_OS_File_Open((mFolder / "out").c_str(), mode, 0, nullptr, &mFile));
    char bytes[4];
    for (int attempt = 0; attempt < 2; ++attempt) {
        unsigned int count = 99;
        EXPECT_EQ(RESULT_IO_ERROR, ZEKT_OS_File_Read(mFile, bytes, 4, &count)) << attempt;
        EXPECT_EQ(0u, count);
    }
    EXPECT_EQ(RESULT_OK, ZEKT_OS_File_Seek(mFile, 0));
    unsigned int count = 99;
    EXPECT_EQ(RESULT_IO_ERROR, ZEKT_OS_File_Read(mFile, bytes, 4, &count))
        << "a seek does not clear the error indicator";
}

TEST_F(PlatformFile, SeeksBeyondTheSignedLongRangeAreRefused) {
    openDigits();
    // The offset is handed over as a signed long: 2^31 and above are negative
    // on i386; on x86-64 every unsigned offset is a position.
    const ResultCode beyond = sizeof(long) == 4 ? RESULT_IO_ERROR : RESULT_OK;
    struct Case {
        unsigned int offset;
        ResultCode result;
    } cases[] = {
        {0, RESULT_OK},           {10, RESULT_OK},       {11, RESULT_OK},  // past the end is a position too
        {0x7fffffffu, RESULT_OK}, {0x80000000u, beyond}, {0x80000001u, beyond}, {0xffffffffu, beyond},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, ZEKT_OS_File_Seek(mFile, c.offset)) << "offset " << c.offset;
    }
    ASSERT_EQ(RESULT_OK, ZEKT_OS_File_Seek(mFile, 0x7fffffffu));
    char byte;
    unsigned int count = 99;
    EXPECT_EQ(RESULT_END_OF_FILE, ZEKT_OS_File_Read(mFile, &byte, 1, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(PlatformFile, StreamWithoutALengthStoresAllOnes) {
    const std::string path = (mFolder / "fifo").string();
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    char mode[] = "r+";  // read and write: opening the pipe does not wait for a peer
    unsigned int size = 0;
    ASSERT_EQ(RESULT_OK, ZEKT_OS_File_Open(path.c_str(), mode, 0, &size, &mFile));
    EXPECT_EQ(4294967295u, size);
    EXPECT_EQ(RESULT_IO_ERROR, ZEKT_OS_File_Seek(mFile, 0)) << "a pipe has no positions";
}

TEST(PlatformFileNull, NullHandleIsRefusedAndNothingIsWritten) {
    char bytes[4];
    unsigned int count = 77;
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_File_Read(nullptr, bytes, 4, &count));
    EXPECT_EQ(77u, count);
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_File_Seek(nullptr, 0));
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_File_Close(nullptr));
}

}  // namespace
