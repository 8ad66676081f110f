// The presets: named starting points for the unit's level and the chain
// around it. One table serves zekt-host's --preset (process, live, analyze),
// `info --presets` and the LV2 bundle's presets, which zekt-lv2-ttl writes
// from it.
#ifndef ZEKT_HOST_PRESETS_H
#define ZEKT_HOST_PRESETS_H

#include <stddef.h>

#include <string>

#include "effect_chain.h"

namespace zekthost {

/// One preset: the level and every setting of the chain that shapes the
/// sound.
struct Preset {
    const char* name;         ///< what --preset takes: "warm"
    const char* label;        ///< its name for LV2 hosts: "Warm"
    const char* description;  ///< one line: what it is for
    float level;              ///< the unit's level
    float driveDb, outputDb;
    bool makeup;
    float mixPercent;
    int oversample;
    float bias;                 ///< with the DC blocker on while it is not 0
    float lowCutHz, highCutHz;  ///< 0: off

    /// `base` with every setting of the preset: all that shapes the sound
    /// (make-up gain by the reference sine, linear-phase oversampling
    /// filters, the DC blocker with the bias), the smoothing time kept as it
    /// was.
    ChainSettings applied(const ChainSettings& base) const;
};

enum { kPresetCount = 4 };
extern const Preset kPresets[kPresetCount];

/// The preset called `name`, whatever its case; null when there is none.
const Preset* findPreset(const std::string& name);
/// "gentle, warm, crunch, fuzz", for messages.
std::string presetNames();

}  // namespace zekthost

#endif
