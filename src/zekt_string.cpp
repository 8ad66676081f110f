// String and byte helpers. Each is one plain loop; none calls the system's
// string functions (the build also stops the compiler from turning these
// loops into such calls).
#include "zekt/zekt_string.h"

#include "zekt/zekt_dsp.h"
#include "zekt/zekt_memory.h"

namespace {

// A character as the comparisons, searches and conversions see it: signed 8-bit.
inline int signedChar(char c) { return static_cast<signed char>(c); }

// The shared loop of the four comparisons: pairs are read until a's character
// is the terminator, the pair differs, or (count >= 0) count pairs have been
// read, but always at least one pair. The result is the last pair's difference.
template <bool kFold>
int compare(const char* a, const char* b, int count, bool bounded) {
    int read = 0;
    for (;;) {
        // Sign extension makes bytes from 0x80 up negative, so they sort below the terminator and
        // all ASCII.
        int ca = signedChar(*a++);
        int cb = signedChar(*b++);
        if (kFold) {
            ca = ZEKT_tolower(ca);
            cb = ZEKT_tolower(cb);
        }
        ++read;
        // A shorter b needs no test of its own, as its terminator differs from a's character: "ab"
        // against "abc" ends on the third pair with 0 - 99 = -99.
        if (ca == 0 || ca != cb || (bounded && read >= count)) return ca - cb;
    }
}

}  // namespace

extern "C" {

int ZEKT_strlen(const char* s) {
    int n = 0;
    while (s[n] != 0) ++n;
    return n;
}

char* ZEKT_strcpy(char* destination, const char* source) {
    char* d = destination;
    while ((*d++ = *source++) != 0) {}
    return destination;
}

// Stops after copying the terminator or after count characters, whichever comes first. The rest is
// not padded, and a source of count or more characters leaves the destination unterminated. A
// negative count never reaches 0, so only the terminator ends the copy.
char* ZEKT_strncpy(char* destination, const char* source, int count) {
    char* d = destination;
    while (count != 0) {
        --count;
        if ((*d++ = *source++) == 0) break;
    }
    return destination;
}

char* ZEKT_strcat(char* destination, const char* source) {
    ZEKT_strcpy(destination + ZEKT_strlen(destination), source);
    return destination;
}

char* ZEKT_strncat(char* destination, const char* source, int count) {
    if (count == 0) return destination;
    char* d = destination + ZEKT_strlen(destination);
    // Up to count characters are appended; if the source's terminator is not among them, one more
    // is written after them, so the destination needs room for count + 1 beyond its old text.
    while (count != 0) {
        --count;
        if ((*d++ = *source++) == 0) return destination;
    }
    *d = 0;
    return destination;
}

void* ZEKT_memmove(void* destination, const void* source, int count) {
    unsigned char* d = static_cast<unsigned char*>(destination);
    const unsigned char* s = static_cast<const unsigned char*>(source);
    // With the destination above the source, copying runs from the end so that overlapping bytes
    // are read before they are overwritten; otherwise ascending order does the same.
    if (reinterpret_cast<unsigned long>(d) > reinterpret_cast<unsigned long>(s)) {
        while (count-- > 0) d[count] = s[count];
    } else {
        for (int i = 0; i < count; ++i) d[i] = s[i];
    }
    return destination;
}

int ZEKT_tolower(int c) {
    // Only the low byte counts, so a signed character and its unsigned value give the same result,
    // which comes back sign-extended.
    unsigned int byte = static_cast<unsigned int>(c) & 0xFFu;
    if (byte >= 0x41u && byte <= 0x5Au) byte += 0x20u;
    return static_cast<signed char>(static_cast<unsigned char>(byte));
}

char* ZEKT_strupr(char* s) {
    for (char* p = s; *p != 0; ++p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        if (byte >= 0x61u && byte <= 0x7Au) *p = static_cast<char>(byte - 0x20u);
    }
    return s;
}

int ZEKT_strcmp(const char* a, const char* b) { return compare<false>(a, b, 0, false); }

int ZEKT_strncmp(const char* a, const char* b, int count) { return compare<false>(a, b, count, true); }

int ZEKT_stricmp(const char* a, const char* b) { return compare<true>(a, b, 0, false); }

int ZEKT_strnicmp(const char* a, const char* b, int count) { return compare<true>(a, b, count, true); }

// Matches sign-extended characters, so byte 0xE9 is found as -23 and not as 233. The terminator
// lies outside the range searched, so c = 0 gives null.
char* ZEKT_strchr(const char* s, int c) {
    const int n = ZEKT_strlen(s);
    for (int i = 0; i < n; ++i) {
        if (signedChar(s[i]) == c) return const_cast<char*>(s + i);
    }
    return nullptr;
}

int ZEKT_memcmp(const void* a, const void* b, int count) {
    const unsigned char* pa = static_cast<const unsigned char*>(a);
    const unsigned char* pb = static_cast<const unsigned char*>(b);
    for (; count > 0; --count, ++pa, ++pb) {
        const unsigned char difference = static_cast<unsigned char>(*pa - *pb);
        // The difference wraps to a byte and is then read as signed: 200 against 10 gives 190,
        // returned as -66.
        if (difference != 0) return static_cast<signed char>(difference);
    }
    return 0;
}

char* ZEKT_strstr(const char* s, const char* pattern) {
    const int n = ZEKT_strlen(pattern);
    if (n == 0) return const_cast<char*>(s);
    const int length = ZEKT_strlen(s);
    for (int start = 0; length - start >= n; ++start) {
        if (ZEKT_memcmp(s + start, pattern, n) == 0) return const_cast<char*>(s + start);
    }
    return nullptr;
}

// The copy belongs to the caller and comes from the global pool, so it has to go back there. Null
// when the pool has no room.
char* ZEKT_strdup(const char* s) {
    const int n = ZEKT_strlen(s);
    char* copy = static_cast<char*>(ZEKT::gGlobal->mMemPool->alloc(n + 1, "src/zekt_string", 223, 0));
    if (copy != nullptr) ZEKT_strcpy(copy, s);
    return copy;
}

char* ZEKT_eatwhite(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\n') ++s;
    return const_cast<char*>(s);
}

int ZEKT_atoi(const char* s) {
    if (s == nullptr) return 0;
    uint32_t sum = 0;
    uint32_t weight = 1;
    // Goes from the last character to the first, with weights 1, 10, 100: "12" sums 2 * 1 + 1 *
    // 10. Unsigned arithmetic makes long inputs wrap modulo 2^32, and an empty string gives 0.
    for (int i = ZEKT_strlen(s) - 1; i >= 0; --i) {
        sum += static_cast<uint32_t>(signedChar(s[i]) - 48) * weight;
        weight *= 10u;
    }
    return static_cast<int32_t>(sum);
}

}  // extern "C"
