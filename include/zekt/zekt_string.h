// String and byte helpers with their own, exact contracts (signed characters,
// bounded variants that always compare or copy as stated).
#ifndef ZEKT_STRING_H
#define ZEKT_STRING_H

#include "zekt_types.h"

extern "C" {
/// Characters before the terminator.
ZEKT_API int ZEKT_strlen(const char* s);
/// Copies source, terminator included; returns destination.
ZEKT_API char* ZEKT_strcpy(char* destination, const char* source);
/// Copies at most count bytes, stopping after the terminator; never pads. Negative count: no limit.
ZEKT_API char* ZEKT_strncpy(char* destination, const char* source, int count);
/// Appends source, terminator included.
ZEKT_API char* ZEKT_strcat(char* destination, const char* source);
/// Appends at most count characters, then always a terminator; count 0 does nothing.
ZEKT_API char* ZEKT_strncat(char* destination, const char* source, int count);
/// Copies count bytes one at a time; correct for overlapping blocks.
ZEKT_API void* ZEKT_memmove(void* destination, const void* source, int count);

/// Lower case of the argument's low byte, as a signed 8-bit value.
ZEKT_API int ZEKT_tolower(int c);
/// Turns 'a' to 'z' into upper case in place.
ZEKT_API char* ZEKT_strupr(char* s);
/// Difference of the first differing characters, as signed 8-bit values.
ZEKT_API int ZEKT_strcmp(const char* a, const char* b);
/// As ZEKT_strcmp over at most count characters, but always at least one.
ZEKT_API int ZEKT_strncmp(const char* a, const char* b, int count);
/// As ZEKT_strcmp on characters folded to lower case.
ZEKT_API int ZEKT_stricmp(const char* a, const char* b);
/// As ZEKT_strncmp on characters folded to lower case.
ZEKT_API int ZEKT_strnicmp(const char* a, const char* b, int count);
/// First character before the terminator equal to c (sign-extended compare); never the terminator.
ZEKT_API char* ZEKT_strchr(const char* s, int c);
/// 8-bit wrapped difference of the first differing bytes; 0 for count <= 0.
ZEKT_API int ZEKT_memcmp(const void* a, const void* b, int count);
/// Leftmost occurrence of pattern; an empty pattern gives s.
ZEKT_API char* ZEKT_strstr(const char* s, const char* pattern);
/// Copy in memory from the global pool, or null.
ZEKT_API char* ZEKT_strdup(const char* s);
/// First character that is not space, tab or line feed.
ZEKT_API char* ZEKT_eatwhite(const char* s);
/// Positional sum of every character's digit value (no sign, no stop); null gives 0.
ZEKT_API int ZEKT_atoi(const char* s);
}

#endif
