// Length, copy, append and move helpers with their exact contracts.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "support/pool.h"
#include "zekt/zekt_string.h"

namespace {

// Takes the length explicitly, so bytes behind a terminator are compared as well.
std::string bytes(const char* p, size_t n) { return std::string(p, n); }

TEST(StringLength, CountsUpToTheTerminator) {
    EXPECT_EQ(0, ZEKT_strlen(""));
    EXPECT_EQ(5, ZEKT_strlen("hello"));
    EXPECT_EQ(2, ZEKT_strlen("ab\0cd"));
    EXPECT_EQ(3, ZEKT_strlen("\x80\xff\x01"));
}

TEST(StringCopy, CopiesTheTerminatorAndReturnsTheDestination) {
    char d[8];
    // The filler shows which bytes a copy wrote: anything behind the terminator must still be 'x'.
    memset(d, 'x', sizeof d);
    EXPECT_EQ(d, ZEKT_strcpy(d, "abc"));
    EXPECT_EQ(bytes("abc\0xxxx", 8), bytes(d, 8));
    EXPECT_EQ(d, ZEKT_strcpy(d, ""));
    // Copying the empty string writes one byte. The rest is left over from the copy before.
    EXPECT_EQ(bytes("\0bc\0xxxx", 8), bytes(d, 8));
}

TEST(StringCopyBounded, StopsAtTheCountOrAfterTheTerminatorAndNeverPads) {
    // A count that runs out first leaves no terminator, as with "abc" and 3. A longer count stops
    // after the terminator and leaves the rest alone. A negative count sets no limit.
    struct Case {
        const char* source;
        int count;
        const char* after;  // the 8 destination bytes afterwards
    } cases[] = {
        {"ab", 5, "ab\0xxxxx"},  {"abcdef", 3, "abcxxxxx"}, {"abcdef", 0, "xxxxxxxx"}, {"abc", 3, "abcxxxxx"},
        {"abc", 4, "abc\0xxxx"}, {"abc", -1, "abc\0xxxx"},  {"", 5, "\0xxxxxxx"},
    };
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
    // The append looks for the end of the destination, so the first byte is made a terminator
    // while the others keep the filler.
    e[0] = 0;
    ZEKT_strcat(e, "xyz");
    EXPECT_EQ(bytes("xyz\0xxxx", 8), bytes(e, 8));
}

TEST(StringAppendBounded, AppendsAtMostCountThenAlwaysTerminates) {
    // The terminator is written on top of count: "cdef" with 2 writes three bytes, 'c', 'd' and 0.
    // Here too a negative count appends the whole source.
    struct Case {
        const char* source;
        int count;
        const char* after;  // the 8 destination bytes; the destination starts as "ab"
    } cases[] = {
        {"cdef", 0, "ab\0xxxxx"}, {"cdef", 2, "abcd\0xxx"},  {"cdef", 4, "abcdef\0x"},
        {"cd", 5, "abcd\0xxx"},   {"cdef", -1, "abcdef\0x"}, {"", 3, "ab\0xxxxx"},
    };
    for (const Case& c : cases) {
        char d[8];
        memset(d, 'x', sizeof d);
        memcpy(d, "ab", 3);
        EXPECT_EQ(d, ZEKT_strncat(d, c.source, c.count));
        EXPECT_EQ(bytes(c.after, 8), bytes(d, 8)) << c.source << " count " << c.count;
    }
}

TEST(ByteMove, HandlesOverlapInBothDirections) {
    // The overlapping cases depend on the copying direction. Moving 0 to 1 from the front would
    // spread the first byte and give "aaaaafgh", and the expected result is "aabcdfgh".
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
        char b[9] = "abcdefgh";
        EXPECT_EQ(b + c.to, ZEKT_memmove(b + c.to, b + c.from, c.count));
        EXPECT_EQ(std::string(c.after), std::string(b, 8)) << c.from << "->" << c.to;
    }
}

TEST(CaseFolding, LowerCaseOfTheLowByteAsASignedValue) {
    // The argument is cut to its low byte and read as signed: 0x141 becomes 0x41, 'A', and folds
    // to 'a', while 0xC9 is 201 - 256 = -55. '@' and '[' are the neighbours of the upper-case
    // range and stay.
    const int cases[][2] = {{'Q', 'q'}, {'q', 'q'}, {0x141, 'a'},       {0xC9, -55}, {-1, -1},    {'@', '@'},
                            {'[', '['}, {'Z', 'z'}, {'A' + 0x100, 'a'}, {0, 0},      {0x7F, 0x7F}};
    for (const auto& c : cases) EXPECT_EQ(c[1], ZEKT_tolower(c[0])) << "of " << c[0];
}

TEST(CaseFolding, UpperCaseInPlaceOnlyForAsciiLetters) {
    // '[', '_', '`' and '{' lie next to or between the letter ranges, so a limit that is off by
    // one would change them. Bytes from 0x80 up must stay as well.
    char s[] = "azAZ09_[`{\x80\xe1\xff mixed";
    EXPECT_EQ(s, ZEKT_strupr(s));
    EXPECT_EQ(std::string("AZAZ09_[`{\x80\xe1\xff MIXED"), std::string(s));
    char empty[] = "";
    EXPECT_EQ(empty, ZEKT_strupr(empty));
}

// The comparisons return the difference of the deciding pair, as signed characters.
TEST(StringCompare, DifferencesOfSignedCharacters) {
    // With signed characters 0xE0 is -32, so 'a' against it gives 97 + 32 = 129. The folding forms
    // compare lower case, which turns '_' against 'A' from 95 - 65 = 30 into 95 - 97 = -2.
    struct Case {
        const char* a;
        const char* b;
        int count;  // for the bounded forms
        int cmp, ncmp, icmp, nicmp;
    } cases[] = {
        {"same", "same", 10, 0, 0, 0, 0},
        {"", "\xc0", 5, 64, 64, 64, 64},
        {"a", "\xe0", 5, 129, 129, 129, 129},
        {"abc", "abd", 10, -1, -1, -1, -1},
        {"xa", "ya", 0, -1, -1, -1, -1},  // count 0 still compares the first pair
        {"xa", "xb", 0, -1, 0, -1, 0},    // ... and only that one
        {"xa", "xb", -3, -1, 0, -1, 0},
        {"abX", "abY", 2, -1, 0, -1, 0},  // differ only from the third character
        {"abX", "abY", 3, -1, -1, -1, -1},
        {"Word", "wORD", 9, 'W' - 'w', 'W' - 'w', 0, 0},
        {"_", "A", 1, '_' - 'A', '_' - 'A', -2, -2},  // 'A' folds to 0x61
        {"ab", "abc", 9, -'c', -'c', -'c', -'c'},
        {"abc", "ab", 9, 'c', 'c', 'c', 'c'},
        {"ab", "ab\x90", 9, 112, 112, 112, 112},  // 0x90 sorts before the terminator
        {"\x80", "\x7f", 9, -255, -255, -255, -255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cmp, ZEKT_strcmp(c.a, c.b)) << "strcmp " << c.a << " / " << c.b;
        EXPECT_EQ(c.ncmp, ZEKT_strncmp(c.a, c.b, c.count)) << "strncmp " << c.a << " / " << c.b << " / " << c.count;
        EXPECT_EQ(c.icmp, ZEKT_stricmp(c.a, c.b)) << "stricmp " << c.a << " / " << c.b;
        EXPECT_EQ(c.nicmp, ZEKT_strnicmp(c.a, c.b, c.count)) << "strnicmp " << c.a << " / " << c.b << " / " << c.count;
    }
}

TEST(ByteCompare, WrappedDifferenceOfTheFirstDifferingBytes) {
    // The difference is wrapped to a signed byte: 0x01 - 0xFF is -254 and becomes 2, and 0x80 -
    // 0x00 is 128 and becomes -128. So the sign doesn't give the order of the bytes. A count of 0
    // or less compares nothing, and zero bytes don't end the comparison.
    struct Case {
        const char* a;
        const char* b;
        int count, result;
    } cases[] = {
        {"\x10", "\x20", 1, -16}, {"\x01", "\xff", 1, 2},  {"\x00", "\x80", 1, -128}, {"\x80", "\x00", 1, -128},
        {"ab", "ab", 2, 0},       {"ax", "ay", 1, 0},      {"ax", "ay", 2, -1},       {"zz", "aa", 0, 0},
        {"zz", "aa", -5, 0},      {"a\0c", "a\0d", 3, -1}, {"\xff", "\x01", 1, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, ZEKT_memcmp(c.a, c.b, c.count)) << "count " << c.count << " result " << c.result;
}

TEST(StringSearch, CharacterNeverTheTerminatorAndSignExtended) {
    // The byte 0xE9 is -23 as a signed character. The searched value is not cut to a byte, unlike
    // in ZEKT_tolower, so 0xE9 (233) and 'h' + 256 find nothing while 0xE9 - 256 does.
    const char s[] = "hello\xe9h";
    EXPECT_EQ(s + 2, ZEKT_strchr(s, 'l'));
    EXPECT_EQ(s, ZEKT_strchr(s, 'h'));
    EXPECT_EQ(nullptr, ZEKT_strchr(s, 0));
    EXPECT_EQ(nullptr, ZEKT_strchr(s, 'h' + 256));
    EXPECT_EQ(nullptr, ZEKT_strchr(s, 0xE9));
    EXPECT_EQ(s + 5, ZEKT_strchr(s, 0xE9 - 256));
    EXPECT_EQ(nullptr, ZEKT_strchr(s, 'z'));
    EXPECT_EQ(nullptr, ZEKT_strchr("", 'a'));
}

TEST(StringSearch, LeftmostOccurrenceOfAPattern) {
    const char s[] = "aaab";
    const char empty[] = "";
    // The tries at positions 0 and 1 match 'a' and then fail on the second character, so the
    // search must go back and start again one further on.
    EXPECT_EQ(s + 2, ZEKT_strstr(s, "ab"));
    EXPECT_EQ(s, ZEKT_strstr(s, ""));
    EXPECT_EQ(empty, ZEKT_strstr(empty, ""));
    EXPECT_EQ(nullptr, ZEKT_strstr(s, "aaabb"));
    EXPECT_EQ(nullptr, ZEKT_strstr(empty, "a"));
    EXPECT_EQ(s, ZEKT_strstr(s, "aaab"));
    EXPECT_EQ(s + 3, ZEKT_strstr(s, "b"));
    EXPECT_EQ(nullptr, ZEKT_strstr(s, "ba"));
}

TEST(StringWhite, SkipsSpaceTabAndLineFeedOnly) {
    const char s[] = " \t\n\rx";
    // The carriage return is not skipped, so the result stops at it, before the 'x'.
    EXPECT_EQ(s + 3, ZEKT_eatwhite(s));
    const char empty[] = "";
    EXPECT_EQ(empty, ZEKT_eatwhite(empty));
    const char all[] = "  \n";
    EXPECT_EQ(all + 3, ZEKT_eatwhite(all));
    const char other[] = "\v\fx";
    EXPECT_EQ(other, ZEKT_eatwhite(other));
}

TEST(StringNumber, PositionalSumOfEveryCharacter) {
    // Each character c turns the value into value * 10 + (c - 48), with no sign, blank or stop
    // handling. "-5" is -3 * 10 + 5 = -25 and "12a" is 120 + 49 = 169. The sum wraps at 32 bits,
    // so "4294967296" gives 0.
    struct Case {
        const char* s;
        int value;
    } cases[] = {
        {"123", 123},
        {"", 0},
        {nullptr, 0},
        {"-5", -25},
        {"+7", -43},
        {" 7", -153},
        {"12a", 169},
        {"0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"2147483648", static_cast<int>(0x80000000u)},
        {"4294967296", 0},
        {"\xff", -49},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, ZEKT_atoi(c.s)) << (c.s ? c.s : "(null)");
}

TEST(StringDuplicate, CopiesIntoTheGlobalPool) {
    pooltest::GlobalPool global;
    char* d = ZEKT_strdup("hello");
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("hello", d);
    // Five characters and the terminator. The copy belongs to the caller, who gives it back to the
    // global pool with ZEKT_Memory_freeC.
    EXPECT_EQ(6, global.pool().getSize(d, "test", 0));
    EXPECT_EQ(6, global.pool().mBytesInUse);
    char* e = ZEKT_strdup("");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0, e[0]);
    EXPECT_EQ(1, global.pool().getSize(e, "test", 0));
    ZEKT_Memory_freeC(d, "test", 0);
    ZEKT_Memory_freeC(e, "test", 0);
    EXPECT_EQ(0, global.pool().mBytesInUse);
    // From here the global pool can't serve even the two bytes of "x", and the duplicate must come
    // back as null.
    global.exhaust();
    EXPECT_EQ(nullptr, ZEKT_strdup("x"));
    global.give();
}

}  // namespace
