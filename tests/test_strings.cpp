// Length, copy, append and move helpers with their exact contracts.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "zekt/zekt_string.h"

namespace {

// Checks the string and memory helpers byte for byte, including the bytes they must leave alone.
// Most destinations are first filled with 'x', so that a stray write or padding shows up, and
// bytes() compares a fixed length so that the comparison does not stop at a NUL.
std::string bytes(const char* p, size_t n) { return std::string(p, n); }

TEST(StringLength, CountsUpToTheTerminator) {
    EXPECT_EQ(0, ZEKT_strlen(""));
    EXPECT_EQ(5, ZEKT_strlen("hello"));
    EXPECT_EQ(2, ZEKT_strlen("ab\0cd"));
    // Bytes of 0x80 and above count like any other.
    EXPECT_EQ(3, ZEKT_strlen("\x80\xff\x01"));
}

TEST(StringCopy, CopiesTheTerminatorAndReturnsTheDestination) {
    char d[8];
    memset(d, 'x', sizeof d);
    EXPECT_EQ(d, ZEKT_strcpy(d, "abc"));
    EXPECT_EQ(bytes("abc\0xxxx", 8), bytes(d, 8));
    EXPECT_EQ(d, ZEKT_strcpy(d, ""));
    // The empty copy writes only the first byte; "bc" and the second NUL remain from the copy
    // before.
    EXPECT_EQ(bytes("\0bc\0xxxx", 8), bytes(d, 8));
}

TEST(StringCopyBounded, StopsAtTheCountOrAfterTheTerminatorAndNeverPads) {
    struct Case {
        const char* source;
        int count;
        const char* after;  // the 8 destination bytes afterwards
    } cases[] = {
        {"ab", 5, "ab\0xxxxx"},
        {"abcdef", 3, "abcxxxxx"},
        {"abcdef", 0, "xxxxxxxx"},
        {"abc", 3, "abcxxxxx"},
        {"abc", 4, "abc\0xxxx"},
        {"abc", -1, "abc\0xxxx"},
        {"", 5, "\0xxxxxxx"},
    };
    // A count equal to the length, as in "abc" with 3, leaves no terminator. A count of -1 acts as
    // no limit.
    for (const Case& c : cases) {
        char d[8];
        memset(d, 'x', sizeof d);
        EXPECT_EQ(d, ZEKT_strncpy(d, c.source, c.count));
        EXPECT_EQ(bytes(c.after, 8), bytes(d, 8)) << c.source << " count " << c.count;
    }
}

TEST(StringAppend, AppendsWithTheTerminator) {
    char d[16] = "ab";
    EXPECT_EQ(d, ZEKT_strcat(d, ""));
    EXPECT_STREQ("ab", d);
    EXPECT_EQ(d, ZEKT_strcat(d, "cd"));
    EXPECT_STREQ("abcd", d);
    char e[8];
    memset(e, 'x', sizeof e);
    // Appending starts at the terminator, so the destination needs one first.
    e[0] = 0;
    ZEKT_strcat(e, "xyz");
    EXPECT_EQ(bytes("xyz\0xxxx", 8), bytes(e, 8));
}

TEST(StringAppendBounded, AppendsAtMostCountThenAlwaysTerminates) {
    struct Case {
        const char* source;
        int count;
        const char* after;  // the 8 destination bytes; the destination starts as "ab"
    } cases[] = {
        {"cdef", 0, "ab\0xxxxx"},
        {"cdef", 2, "abcd\0xxx"},
        {"cdef", 4, "abcdef\0x"},
        {"cd", 5, "abcd\0xxx"},
        {"cdef", -1, "abcdef\0x"},
        {"", 3, "ab\0xxxxx"},
    };
    for (const Case& c : cases) {
        char d[8];
        memset(d, 'x', sizeof d);
        // Three bytes, to include the NUL. The count covers the appended characters only: "cdef"
        // with 2 gives "abcd" and then a terminator.
        memcpy(d, "ab", 3);
        EXPECT_EQ(d, ZEKT_strncat(d, c.source, c.count));
        EXPECT_EQ(bytes(c.after, 8), bytes(d, 8)) << c.source << " count " << c.count;
    }
}

TEST(ByteMove, HandlesOverlapInBothDirections) {
    struct Case {
        int from, to, count;
        const char* after;
    } cases[] = {
        {0, 1, 4, "aabcdfgh"},  // one byte higher
        {1, 0, 4, "bcdeefgh"},  // one byte lower
        {2, 2, 4, "abcdefgh"},  // the same place
        {0, 4, 4, "abcdabcd"},  // apart
        {3, 0, 0, "abcdefgh"},  // nothing
    };
    for (const Case& c : cases) {
        // A fresh buffer for each row. Moving 0 to 1 with a plain forward loop would smear the
        // first byte into "aaaaafgh".
        char b[9] = "abcdefgh";
        EXPECT_EQ(b + c.to, ZEKT_memmove(b + c.to, b + c.from, c.count));
        EXPECT_EQ(std::string(c.after), std::string(b, 8)) << c.from << "->" << c.to;
    }
}

}  // namespace
