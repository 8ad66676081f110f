// Temporary files beside their final name, so that a rename puts a complete
// file in place and a failed run never leaves a half-written one.
#ifndef ZEKT_HOST_TEMP_FILE_H
#define ZEKT_HOST_TEMP_FILE_H

#include <string>

namespace zekthost {

/// Creates a hidden file ".NAME.XXXXXX" in the folder of `path`, with the
/// permissions the umask gives a new file (not mkstemp's 0600). Returns its
/// descriptor and stores its name in *tempPath; on failure returns -1 with
/// "cannot write PATH: reason" in *error.
int createTempBeside(const std::string& path, std::string* tempPath, std::string* error);

}  // namespace zekthost

#endif
