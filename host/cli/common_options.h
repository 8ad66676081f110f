// Options that several commands take, one entry each: --param, --ramp and
// --path. Each command puts them in its table with its own help where the
// meaning differs (what a ramp spans).
#ifndef ZEKT_HOST_CLI_COMMON_OPTIONS_H
#define ZEKT_HOST_CLI_COMMON_OPTIONS_H

#include <string>

#include "cli/command.h"
#include "cli/parameters.h"
#include "cli/values.h"

namespace zekthost {

/// --param NAME=VALUE into (s.*member).fixed.
template <class S>
Option<S> paramOption(ParameterSettings S::*member, const char* help) {
    return {"--param", "NAME=VALUE", help, [member](S& s, const std::string& v, Want* want) {
                want->kind = "NAME=VALUE with a finite number";
                (s.*member).fixed.emplace_back();
                return parseFixedSetting(v, &(s.*member).fixed.back());
            }};
}

/// --ramp NAME=A:B into (s.*member).ramps.
template <class S>
Option<S> rampOption(ParameterSettings S::*member, const char* help) {
    return {"--ramp", "NAME=A:B", help, [member](S& s, const std::string& v, Want* want) {
                want->kind = "NAME=A:B with finite numbers";
                (s.*member).ramps.emplace_back();
                return parseRampSetting(v, &(s.*member).ramps.back());
            }};
}

/// --path auto|scalar|sse.
template <class S>
Option<S> pathOption(ProcessingPath S::*member) {
    return {"--path", "PATH", "the unit's processing path: auto (what create chose), scalar or sse",
            [member](S& s, const std::string& v, Want* want) {
                want->kind = "auto, scalar or sse";
                return parseProcessingPath(v, &(s.*member));
            }};
}

}  // namespace zekthost

#endif
