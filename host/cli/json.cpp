/*
 * Writes JSON values as single lines, and shortens floats to the fewest digits that read back as
 * the same value.
 */
#include "cli/json.h"

#include <stdlib.h>

namespace zekthost {

void printJson(FILE* to, const Json& j) {
    const std::string line = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    fputs(line.c_str(), to);
    fputc('\n', to);
}

double jsonFloat(float v) {
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
        if (strtof(text, nullptr) == v) return strtod(text, nullptr);
    }
    // Only NaN gets here: nine significant digits bring back any other float, while NaN compares
    // unequal even to itself.
    return static_cast<double>(v);
}

}  // namespace zekthost
