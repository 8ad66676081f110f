// String and byte helpers. Each is one plain loop; none calls the system's
// string functions (the build also stops the compiler from turning these
// loops into such calls).
#include "zekt/zekt_string.h"

extern "C" {

int ZEKT_strlen(const char* s) {
    int n = 0;
    while (s[n] != 0) ++n;
    return n;
}

char* ZEKT_strcpy(char* destination, const char* source) {
    char* d = destination;
    while ((*d++ = *source++) != 0) {
    }
    return destination;
}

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
    if (reinterpret_cast<unsigned long>(d) > reinterpret_cast<unsigned long>(s)) {
        while (count-- > 0) d[count] = s[count];
    } else {
        for (int i = 0; i < count; ++i) d[i] = s[i];
    }
    return destination;
}

}  // extern "C"
