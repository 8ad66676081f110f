// Shared libraries through the dynamic loader. The loader's functions come
// from the C library of the process; the library names no loader library.
#include <dlfcn.h>

#include "zekt/zekt_os.h"

ResultCode ZEKT_OS_Library_Load(const char* path, ZEKT_OS_LIBRARY** library) {
    if (path == nullptr || library == nullptr) {
        return RESULT_INVALID_ARGUMENT;
    }
    *library = static_cast<ZEKT_OS_LIBRARY*>(dlopen(path, RTLD_LAZY));
    return *library == nullptr ? RESULT_CANNOT_OPEN : RESULT_OK;
}

ResultCode ZEKT_OS_Library_GetProcAddress(ZEKT_OS_LIBRARY* library, const char* name, void** address) {
    // A null library is the loader's default scope: the process's global symbols.
    *address = dlsym(library, name);
    return *address == nullptr ? RESULT_INVALID_ARGUMENT : RESULT_OK;
}

ResultCode ZEKT_OS_Library_Free(ZEKT_OS_LIBRARY* library) {
    if (library == nullptr) {
        return RESULT_INVALID_ARGUMENT;
    }
    dlclose(library);
    return RESULT_OK;
}
