// The chain's options on zekt-host's command lines: --drive DB, --output DB,
// --makeup, --mix PERCENT and --oversample N. A command adds kChainOptions to
// its own option table, hands each given option to parseChainOption and
// checks the result with checkChainSettings (hostlib/effect_chain.h).
#ifndef ZEKT_HOST_CLI_CHAIN_OPTIONS_H
#define ZEKT_HOST_CLI_CHAIN_OPTIONS_H

#include <string>
#include <vector>

#include "args.h"
#include "effect_chain.h"

namespace zekthost {

enum { kChainOptionCount = 5 };
extern const OptionInfo kChainOptions[kChainOptionCount];
/// The options' lines for a command's --help; `latency` ends --oversample's
/// entry (one line): what the command does with the filters' 96 frames.
std::string chainOptionsHelp(const char* latency);

/// True when `o` is one of kChainOptions. Stores its value in *s; a value that
/// is not a number (or, for --oversample, not one of the factors), or a
/// number outside checkChainSettings's range (quoted as typed), sets a
/// one-line reason in *error.
bool parseChainOption(const GivenOption& o, ChainSettings* s, std::string* error);

/// splitArguments over the command's `table` of `count` options followed by
/// kChainOptions.
bool splitWithChainOptions(int argc, char** argv, const OptionInfo* table, size_t count, const char* command,
                           Arguments* out, std::string* error);

/// One given option into a command's settings: a chain option into *chain,
/// any other through `apply(o, &want)`, which says what it wants when the
/// value does not do. False with the line to print in *error.
template <typename Apply>
bool applyWithChain(const GivenOption& o, ChainSettings* chain, Apply&& apply, std::string* error) {
    if (parseChainOption(o, chain, error)) return error->empty();
    std::string want;
    if (apply(o, &want)) return true;
    *error = o.name + " wants " + want + ", not '" + o.value + "'";
    return false;
}

/// A command's whole command line with the chain's options: split by
/// splitWithChainOptions and, unless --help was given, every option applied
/// by applyWithChain and the chain's ranges checked. False with the line to
/// print in *error.
template <typename Apply>
bool parseWithChainOptions(int argc, char** argv, const OptionInfo* table, size_t count, const char* command,
                           ChainSettings* chain, Apply&& apply, Arguments* args, std::string* error) {
    if (!splitWithChainOptions(argc, argv, table, count, command, args, error)) return false;
    if (args->help) return true;
    for (const GivenOption& o : args->options)
        if (!applyWithChain(o, chain, apply, error)) return false;
    return checkChainSettings(*chain, error);
}

}  // namespace zekthost

#endif
