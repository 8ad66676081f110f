// File streams: thin wrappers over the standard I/O library.
//
// Offsets and sizes are handed to the stream as its signed long offset, so on
// the 32-bit target a position of 2^31 or more is refused as negative.
#include <stdio.h>

#include "zekt/zekt_os.h"

namespace {

FILE* stream(void* handle) { return static_cast<FILE*>(handle); }

}  // namespace

ResultCode ZEKT_OS_File_Open(const char* path, char* mode, int flags, unsigned int* size, void** handle) {
    (void)flags;  // no open flags on this platform: the mode text chooses the access
    FILE* file = fopen(path, mode);
    *handle = file;
    if (file == nullptr) {
        return RESULT_CANNOT_OPEN;
    }
    if (size != nullptr) {
        // A stream without a length (a pipe) reports -1 here, stored as 0xffffffff.
        fseek(file, 0, SEEK_END);
        *size = static_cast<unsigned int>(ftell(file));
        fseek(file, 0, SEEK_SET);
    }
    return RESULT_OK;
}

ResultCode ZEKT_OS_File_Close(void* handle) {
    if (handle == nullptr) {
        return RESULT_INVALID_ARGUMENT;
    }
    fclose(stream(handle));
    return RESULT_OK;
}

ResultCode ZEKT_OS_File_Read(void* handle, void* destination, unsigned int wanted, unsigned int* read) {
    if (handle == nullptr) {
        return RESULT_INVALID_ARGUMENT;
    }
    *read = static_cast<unsigned int>(fread(destination, 1, wanted, stream(handle)));
    if (feof(stream(handle))) {
        return RESULT_END_OF_FILE;
    }
    if (ferror(stream(handle))) {
        return RESULT_IO_ERROR;
    }
    return RESULT_OK;
}

ResultCode ZEKT_OS_File_Seek(void* handle, unsigned int offset) {
    if (handle == nullptr) {
        return RESULT_INVALID_ARGUMENT;
    }
    // The unsigned offset becomes the stream's signed offset: 2^31 and above
    // are negative and refused.
    if (fseek(stream(handle), static_cast<long>(offset), SEEK_SET) < 0) {
        return RESULT_IO_ERROR;
    }
    return RESULT_OK;
}
