/*
 * Strict parsers for option values: a text is accepted only when all of it is used and the result
 * passes the checks. They answer true or false and leave the message to the caller. Those for a
 * single value write *out only on success, so a default put there beforehand survives a refusal.
 * parseFloatList builds on parseFloat, and parseBytes on parseLong.
 */
#include "cli/values.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>

namespace zekthost {

bool parseFloat(const std::string& text, float* out) {
    char* end = nullptr;
    errno = 0;
    const float v = strtof(text.c_str(), &end);
    // Overflow sets errno, which is why it is cleared first; isfinite refuses a typed "inf" or
    // "nan".
    if (text.empty() || *end != 0 || errno != 0 || !isfinite(v)) return false;
    *out = v;
    return true;
}

bool parseDouble(const std::string& text, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = strtod(text.c_str(), &end);
    if (text.empty() || *end != 0 || errno != 0 || !isfinite(v)) return false;
    *out = v;
    return true;
}

bool parseFloatList(const std::string& text, size_t most, std::vector<float>* out) {
    out->clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        float v;
        // An empty item, as in "0,,1" or after a last comma, fails here, with the earlier numbers
        // left in *out.
        if (!parseFloat(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), &v))
            return false;
        out->push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out->size() <= most;
}

bool parseLong(const std::string& text, long low, long high, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || errno != 0 || v < low || v > high) return false;
    *out = v;
    return true;
}

bool parseBytes(const std::string& text, long* out) {
    std::string digits = text;
    long unit = 1;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) unit = 1024;
    if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) unit = 1024 * 1024;
    if (unit != 1) digits.pop_back();
    long v = 0;
    // Dividing the limit by the unit keeps the product within 1 GiB: "64K" is checked as 64
    // against 1048576 and gives 65536.
    if (!parseLong(digits, 1, (1L << 30) / unit, &v)) return false;
    *out = v * unit;
    return true;
}

bool parseProcessingPath(const std::string& text, ProcessingPath* out) {
    if (text == "auto")
        *out = ProcessingPath::Auto;
    else if (text == "scalar")
        *out = ProcessingPath::Scalar;
    else if (text == "sse")
        *out = ProcessingPath::Sse;
    else
        return false;
    return true;
}

const char* pathName(ProcessingPath path) {
    return path == ProcessingPath::Scalar ? "scalar" : path == ProcessingPath::Sse ? "sse" : "auto";
}

}  // namespace zekthost
