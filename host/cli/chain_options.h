// The chain's options on zekt-host's command lines: --drive DB, --output DB,
// --makeup, --mix PERCENT, --oversample N, --filter KIND, --smooth MS,
// --bias B, --dc-block, --low-cut HZ and --high-cut HZ, one entry each. A
// command
// adds chainOptions(&Settings::chain, LATENCY) to its table as a group of
// its own; each value is checked as it is parsed, against the ranges of
// checkChainSettings (hostlib/effect_chain.h), and quoted as typed when it
// is out of them.
#ifndef ZEKT_HOST_CLI_CHAIN_OPTIONS_H
#define ZEKT_HOST_CLI_CHAIN_OPTIONS_H

#include <string>

#include "cli/command.h"
#include "cli/json.h"
#include "effect_chain.h"
#include "presets.h"

namespace zekthost {

/// One chain option: its name, value's name, help and what it sets.
struct ChainOption {
    const char* name;
    const char* value;
    const char* help;
    bool (*set)(ChainSettings& s, const std::string& value, Want* want);
    const char* const* optionalValues = nullptr;  ///< see Option
};

enum { kChainOptionCount = 11 };
extern const ChainOption kChainOptions[kChainOptionCount];

/// The chain's gains as reports show them: "drive +6 dB, output -3 dB, mix
/// 50 %", with "make-up gain" (or "make-up gain to the input's loudness") in
/// place of the output gain when it is on.
std::string gainText(const ChainSettings& c);
/// The bias and the filters as reports show them, those that are on: "bias
/// +0.2, DC blocker, low-cut 100 Hz, high-cut 8000 Hz"; empty when none is.
std::string toneText(const ChainSettings& c);
/// gainText, then toneText where it is not empty.
std::string chainText(const ChainSettings& c);
/// The bias and the filters as JSON fields: "bias", "dc_block" (whether it
/// runs), "low_cut_hz" and "high_cut_hz" (null when off).
Json toneJson(const ChainSettings& c);

/// The chain's options as a group of a command's table, setting s.*member;
/// `latency` ends --oversample's help: what the command does with the
/// filters' 96 frames.
template <class S>
OptionGroup<S> chainOptions(ChainSettings S::*member, const char* latency) {
    OptionGroup<S> group{"chain options", {}};
    for (const ChainOption& c : kChainOptions) {
        auto set = c.set;
        const std::string help =
            std::string(c.help) + (std::string(c.name) == "--oversample" ? std::string(" ") + latency : "");
        group.options.push_back(
            {c.name, c.value, help,
             [member, set](S& s, const std::string& v, Want* want) { return set(s.*member, v, want); }, nullptr,
             c.optionalValues});
    }
    return group;
}

/// What --preset says of a name it does not know.
std::string unknownPresetLine(const std::string& name);

/// --preset NAME: the preset's chain settings into s.*member and its level
/// through `takeLevel`; options after it override it.
template <class S>
Option<S> presetOption(ChainSettings S::*member, void (*takeLevel)(S& s, float level), const char* levelHelp) {
    return {"--preset", "NAME",
            std::string("start from a preset (") + presetNames() + "; zekt-host info --presets lists them): " +
                levelHelp + " and the chain's settings; options after it override it",
            [member, takeLevel](S& s, const std::string& v, Want* want) {
                const Preset* p = findPreset(v);
                if (!p) {
                    want->line = unknownPresetLine(v);
                    return false;
                }
                s.*member = p->applied(s.*member);
                takeLevel(s, p->level);
                return true;
            }};
}

}  // namespace zekthost

#endif
