/*
 * Holds the constant preset table and works from it: a lookup by name yields an entry, which can
 * then be laid over a chain's settings, and the names can be listed in table order. Found entries
 * point into the table, so callers never free them.
 */
#include "presets.h"

#include <ctype.h>

namespace zekthost {

// Each keeps its loudness by make-up gain, so that switching between them
// compares sounds rather than levels.
const Preset kPresets[kPresetCount] = {
    {"gentle", "Gentle", "light saturation that keeps the level: a touch of density on a bus or a voice", 0.3f, 0.0f,
     0.0f, true, 100.0f, 2, 0.0f, 0.0f, 0.0f},
    {"warm", "Warm", "soft saturation with even harmonics (a bias) and a softened top", 0.5f, 0.0f, 0.0f, true, 100.0f,
     2, 0.2f, 0.0f, 12000.0f},
    {"crunch", "Crunch", "a firm knee driven harder, its low end tightened first: rhythm guitar, drums", 0.8f, 6.0f,
     0.0f, true, 100.0f, 4, 0.0f, 120.0f, 0.0f},
    {"fuzz", "Fuzz", "heavy fuzz driven into the curve's flat top, with a little bias and a tamed top", 0.97f, 12.0f,
     0.0f, true, 100.0f, 8, 0.1f, 80.0f, 6000.0f},
};

// The level is not carried over here; the caller has to give it to the unit separately.
ChainSettings Preset::applied(const ChainSettings& base) const {
    ChainSettings s = base;
    s.driveDb = driveDb;
    s.outputDb = outputDb;
    s.makeup = makeup;
    s.makeupMatch = false;
    s.mixPercent = mixPercent;
    s.oversample = oversample;
    // This and the DC blocker mode are the same for every preset, so the table has no column for
    // them.
    s.filter = Oversampler::Filter::Linear;
    s.bias = bias;
    s.dcBlock = ChainSettings::DcBlock::Auto;
    s.lowCutHz = lowCutHz;
    s.highCutHz = highCutHz;
    return s;
}

// Only the argument is lowered, so names in the table must be lower case: "WARM" finds "warm", but
// an entry spelled "Warm" could never match.
const Preset* findPreset(const std::string& name) {
    for (const Preset& p : kPresets) {
        const std::string own = p.name;
        // Equal lengths keep name[i] in range below and rule out prefixes such as "war".
        if (own.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < own.size() && same; ++i)
            same = tolower(static_cast<unsigned char>(name[i])) == static_cast<unsigned char>(own[i]);
        if (same) return &p;
    }
    return nullptr;
}

std::string presetNames() {
    std::string names;
    for (const Preset& p : kPresets) names += std::string(names.empty() ? "" : ", ") + p.name;
    return names;
}

}  // namespace zekthost
