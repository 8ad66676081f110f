// The checks of 'zekt-host validate' by name, in the order they run.
#ifndef ZEKT_HOST_VALIDATE_CHECK_LIST_H
#define ZEKT_HOST_VALIDATE_CHECK_LIST_H

#include "validate/check_context.h"

namespace zekthost {

/// A check as the command runs it: its name, and its entry.
struct CheckDefinition {
    const char* name;
    void (*run)(CheckContext& context);
};

/// Every check, in the order they run.
const CheckDefinition* validateChecks(unsigned int* count);

}  // namespace zekthost

#endif
