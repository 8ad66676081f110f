/*
 * Reads NAME=VALUE and NAME=A:B settings and matches them to the parameters a unit describes.
 * Parsing comes first and needs no unit: it keeps the typed text beside each number, so that a
 * later error can quote it. takePreset only notes the level and how many settings came before it.
 * Once the unit's description is at hand, resolveSettings merges that level in, checks names and
 * ranges and fills in each setting's index; rampValue then gives a ramp's value at a frame.
 */
#include "cli/parameters.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "cli/values.h"

namespace zekthost {

namespace {

// Compares byte by byte, ignoring case. The casts matter because tolower is undefined for negative
// values, which a plain char above 127 can be.
bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// NAME and the text after '=', or false when there is no name or no '='.
bool splitNamed(const std::string& text, std::string* name, std::string* value) {
    // Splits at the first '=', so the value may hold others. "=5" is refused for its empty name,
    // while "Level=" passes with an empty value, which is left to the number parser.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *name = text.substr(0, eq);
    *value = text.substr(eq + 1);
    return true;
}

}  // namespace

// The bound on the length lets a name fill mName completely with no terminating zero.
std::string parameterName(const ParameterDesc& p) { return std::string(p.mName, strnlen(p.mName, sizeof p.mName)); }

std::string parameterNames(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d) {
    std::string names;
    for (int i = 0; i < d.mParameterCount; ++i) names += (i ? ", " : "") + parameterName(d.mParameters[i]);
    return names;
}

// The first match wins, so of two names that differ only in case the later one cannot be reached
// by name.
int findParameter(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d, const std::string& name) {
    for (int i = 0; i < d.mParameterCount; ++i)
        if (sameName(parameterName(d.mParameters[i]), name)) return i;
    return -1;
}

int levelParameter(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d) {
    if (d.mParameterCount < 1) return -1;
    // A unit without a parameter called "Level" has its first one used instead; -1 is left for
    // units with no parameters.
    const int index = findParameter(d, "Level");
    return index < 0 ? 0 : index;
}

bool checkLevels(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d, int index, const std::vector<float>& levels,
                 std::string* error) {
    // The index must already be valid for this unit. These levels have no typed text, so errors
    // quote them as %g prints them.
    const std::string name = parameterName(d.mParameters[index]);
    for (float level : levels) {
        char text[32];
        snprintf(text, sizeof text, "%g", static_cast<double>(level));
        if (checkParameter(d, name, text, level, error) < 0) return false;
    }
    return true;
}

// On failure *out may be partly filled: the name and text are stored before the number is parsed.
bool parseFixedSetting(const std::string& text, FixedSetting* out) {
    return splitNamed(text, &out->name, &out->text) && parseFloat(out->text, &out->value);
}

// "Level=0.2:0.8" gives fromText "0.2" and toText "0.8". The order of the two is not checked, so a
// ramp may fall.
bool parseRampSetting(const std::string& text, RampSetting* out) {
    std::string range;
    if (!splitNamed(text, &out->name, &range)) return false;
    const size_t colon = range.find(':');
    if (colon == std::string::npos) return false;
    out->fromText = range.substr(0, colon);
    out->toText = range.substr(colon + 1);
    return parseFloat(out->fromText, &out->from) && parseFloat(out->toText, &out->to);
}

int checkParameter(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d, const std::string& name, const std::string& text,
                   float value, std::string* error) {
    const int index = findParameter(d, name);
    if (index < 0) {
        *error = "unknown parameter '" + name + "' (the unit has: " + parameterNames(d) + ")";
        return -1;
    }
    const ParameterDesc& p = d.mParameters[index];
    // Both bounds are included. NaN fails the comparison and so is reported as out of range.
    if (value >= p.mMinimum && value <= p.mMaximum) return index;
    char range[64];
    snprintf(range, sizeof range, "%g to %g", static_cast<double>(p.mMinimum), static_cast<double>(p.mMaximum));
    const std::string own = parameterName(p);
    *error = own + "=" + text + " is out of range: " + own + " takes " + range;
    return -1;
}

// The counts mark the preset's place among the options: settings with a lower position were given
// before it. A second call overwrites the first, so the last preset wins.
void ParameterSettings::takePreset(float level) {
    preset = true;
    presetLevel = level;
    fixedBeforePreset = fixed.size();
    rampsBeforePreset = ramps.size();
}

namespace {

// A preset's level in place of the settings of the level parameter given
// before it, unless one given after it wins.
void resolvePreset(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d, ParameterSettings* s) {
    if (!s->preset) return;
    // Cleared so that resolving the same settings again does not apply the preset twice; the
    // counts no longer fit the lists rebuilt below.
    s->preset = false;
    const int level = levelParameter(d);
    if (level < 0) return;
    bool later = false;
    std::vector<FixedSetting> fixed;
    for (size_t i = 0; i < s->fixed.size(); ++i) {
        // An unknown name gives -1, which never equals level here, so the setting is kept and
        // resolveSettings reports it.
        const bool ofLevel = findParameter(d, s->fixed[i].name) == level;
        if (ofLevel && i >= s->fixedBeforePreset) later = true;
        // With Level=0.3 before the preset and Drive=1 after it, fixedBeforePreset is 1: entry 0
        // is dropped, entry 1 is kept, and the preset's level is appended.
        if (!ofLevel || i >= s->fixedBeforePreset) fixed.push_back(s->fixed[i]);
    }
    std::vector<RampSetting> ramps;
    for (size_t i = 0; i < s->ramps.size(); ++i) {
        const bool ofLevel = findParameter(d, s->ramps[i].name) == level;
        if (ofLevel && i >= s->rampsBeforePreset) later = true;
        if (!ofLevel || i >= s->rampsBeforePreset) ramps.push_back(s->ramps[i]);
    }
    // A fixed value or a ramp for the level given after the preset suppresses the preset's level,
    // as having both would count as setting it twice.
    if (!later) {
        FixedSetting f;
        f.name = parameterName(d.mParameters[level]);
        char text[32];
        snprintf(text, sizeof text, "%g", static_cast<double>(s->presetLevel));
        f.text = text;
        f.value = s->presetLevel;
        fixed.push_back(f);
    }
    s->fixed = fixed;
    s->ramps = ramps;
}

}  // namespace

bool resolveSettings(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d, ParameterSettings* s, std::string* error) {
    // This has to come before the duplicate check, or a level given before the preset would clash
    // with the preset's own.
    resolvePreset(d, s);
    // One list covers fixed values and ramps, so a parameter cannot have both. It holds indexes,
    // so "level" and "Level" count as the same parameter.
    std::vector<int> taken;
    auto claim = [&](int index, const std::string& name) {
        for (int t : taken)
            if (t == index) {
                *error = name + " is set more than once: give each parameter one value (one --param or one --ramp)";
                return false;
            }
        taken.push_back(index);
        return true;
    };
    for (FixedSetting& f : s->fixed) {
        f.index = checkParameter(d, f.name, f.text, f.value, error);
        if (f.index < 0 || !claim(f.index, f.name)) return false;
    }
    for (RampSetting& r : s->ramps) {
        r.index = checkParameter(d, r.name, r.fromText, r.from, error);
        // Checking the two ends is enough, since rampValue stays between them.
        if (r.index >= 0) r.index = checkParameter(d, r.name, r.toText, r.to, error);
        if (r.index < 0 || !claim(r.index, r.name)) return false;
    }
    return true;
}

// Dividing by length - 1 makes the last frame land on r.to: from 0 to 1 over 5 frames, frame 2
// gives 2/4 = 0.5. Frames outside the ramp take the nearer end, and a length of 1 or less gives
// r.from, which also avoids dividing by zero.
float rampValue(const RampSetting& r, long long frame, long long length) {
    if (length <= 1 || frame <= 0) return r.from;
    if (frame >= length - 1) return r.to;
    const double t = static_cast<double>(frame) / static_cast<double>(length - 1);
    return static_cast<float>(static_cast<double>(r.from) +
                              (static_cast<double>(r.to) - static_cast<double>(r.from)) * t);
}

}  // namespace zekthost
