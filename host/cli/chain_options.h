// The chain's options on zekt-host's command lines: --drive DB, --output DB,
// --makeup, --mix PERCENT and --oversample N. A command adds kChainOptions to
// its own option table, hands each given option to parseChainOption and
// checks the result with checkChainSettings (hostlib/effect_chain.h).
#ifndef ZEKT_HOST_CLI_CHAIN_OPTIONS_H
#define ZEKT_HOST_CLI_CHAIN_OPTIONS_H

#include <string>

#include "args.h"
#include "effect_chain.h"

namespace zekthost {

enum { kChainOptionCount = 5 };
extern const OptionInfo kChainOptions[kChainOptionCount];
/// The options' lines for a command's --help.
extern const char kChainOptionsHelp[];

/// True when `o` is one of kChainOptions. Stores its value in *s; a value that
/// is not a number (or, for --oversample, not a whole number) sets a
/// one-line reason in *error. Ranges are checkChainSettings's.
bool parseChainOption(const GivenOption& o, ChainSettings* s, std::string* error);

}  // namespace zekthost

#endif
