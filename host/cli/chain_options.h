// The chain's options on zekt-host's command lines: --drive DB, --output DB,
// --makeup, --mix PERCENT, --oversample N and --smooth MS, one entry each. A command
// adds chainOptions(&Settings::chain) to its table as a group of its own and
// checks the ranges with checkChainSettings (hostlib/effect_chain.h) in its
// table's check.
#ifndef ZEKT_HOST_CLI_CHAIN_OPTIONS_H
#define ZEKT_HOST_CLI_CHAIN_OPTIONS_H

#include <string>

#include "cli/command.h"
#include "effect_chain.h"

namespace zekthost {

/// One chain option: its name, value's name, help and what it sets.
struct ChainOption {
    const char* name;
    const char* value;
    const char* help;
    bool (*set)(ChainSettings& s, const std::string& value, std::string* want);
};

enum { kChainOptionCount = 6 };
extern const ChainOption kChainOptions[kChainOptionCount];

/// The chain's options as a group of a command's table, setting s.*member.
template <class S>
OptionGroup<S> chainOptions(ChainSettings S::*member) {
    OptionGroup<S> group{"chain options", {}};
    for (const ChainOption& c : kChainOptions) {
        auto set = c.set;
        group.options.push_back({c.name, c.value, c.help, [member, set](S& s, const std::string& v, std::string* want) {
                                     return set(s.*member, v, want);
                                 }});
    }
    return group;
}

}  // namespace zekthost

#endif
