// Debug text output to the standard error stream.
#include <stdio.h>

#include "zekt/zekt_os.h"

ResultCode ZEKT_OS_Debug_OutputStr(const char* text) {
    fprintf(stderr, "%s", text);  // the text exactly: no prefix, no line break
    return RESULT_OK;
}
