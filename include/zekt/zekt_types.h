// Shared result codes and export markers of the ZEKT engine library.
#ifndef ZEKT_TYPES_H
#define ZEKT_TYPES_H

#include <stdint.h>

#if defined(ZEKT_BUILDING_LIBRARY)
#define ZEKT_API __attribute__((visibility("default")))
#else
#define ZEKT_API
#endif

/// Signed 32-bit result of platform, pool and unit operations.
enum ResultCode : int32_t {
    RESULT_OK = 0,
    RESULT_IO_ERROR = 19,          ///< a file read or seek failed
    RESULT_END_OF_FILE = 21,       ///< a read reached the end of the file
    RESULT_CANNOT_OPEN = 22,       ///< opening a file or a shared library failed
    RESULT_INVALID_ARGUMENT = 36,  ///< a required handle or pointer was null, or a symbol was not found
    RESULT_OUT_OF_RESOURCES = 40,  ///< memory or a system object could not be had, or a lock/wait failed
};

static_assert(sizeof(ResultCode) == 4, "ResultCode is 32-bit");

#endif
