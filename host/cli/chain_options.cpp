/*
 * Turns the text of the signal chain's options into ChainSettings and turns the settings back into
 * text and JSON for reports. Each table entry pairs an option's name and help with a function that
 * parses one value, writes it into the settings and returns false when it refuses it. A refusal is
 * explained through Want: kind says what was expected, and line holds a whole message when a
 * number was read but lies out of range. The report functions read the settings alone, so they
 * show defaults as well as what was typed.
 */
#include "cli/chain_options.h"

#include <stdio.h>

#include "cli/values.h"

namespace zekthost {

namespace {

// Six significant digits without trailing zeros, so a limit of 24.0f reads "24" and -0.5f reads
// "-0.5".
std::string number(float v) {
    char text[32];
    snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

// A number within checkChainSettings's range for the setting; one out of it
// is quoted as typed ("mix 100.0001 % is out of range"; %g would print 100).
bool setNumber(float* into, const char* setting, const char* unit, float low, float high, const std::string& v,
               Want* want) {
    // Set before parsing, so that it is there on every false return; line is filled only once the
    // text has proved to be a number. By then *into already holds the refused number, so the
    // settings are not to be used after a false.
    want->kind = "a number";
    if (!parseFloat(v, into)) return false;
    if (*into >= low && *into <= high) return true;
    const std::string u = *unit ? std::string(" ") + unit : std::string();
    want->line = std::string(setting) + " " + v + u + " is out of range: " + number(low) + " to " + number(high) + u;
    return false;
}

// The null ends each list, as in OptionInfo::optionalValues. The words must match those that the
// option's function below accepts.
const char* const kMakeupKinds[] = {"match", nullptr};
const char* const kDcBlockKinds[] = {"on", "off", "auto", nullptr};

// A corner frequency within its range, or "off" (0).
bool setCorner(float* into, const char* setting, float low, float high, const std::string& v, Want* want) {
    // "off" is stored as 0, which toneText and toneJson read as no filter. It skips the range
    // check, so with a lower limit of 20 a typed "0" is refused while "off" is taken.
    want->kind = "a frequency in Hz or off";
    if (v == "off") {
        *into = 0.0f;
        return true;
    }
    if (!parseFloat(v, into)) return false;
    if (*into >= low && *into <= high) return true;
    want->line =
        std::string(setting) + " " + v + " Hz is out of range: " + number(low) + " to " + number(high) + " Hz, or off";
    return false;
}

}  // namespace

// The functions capture nothing and work only on the settings passed in. A new entry needs
// kChainOptionCount raised with it: too many entries do not compile, but too few leave empty ones
// at the end without an error.
const ChainOption kChainOptions[kChainOptionCount] = {
    {"--drive", "DB", "gain before the unit, -24 to 24 dB (default 0)",
     [](ChainSettings& s, const std::string& v, Want* want) {
         return setNumber(&s.driveDb, "drive", "dB", ChainSettings::kMinGainDb, ChainSettings::kMaxGainDb, v, want);
     }},
    {"--output", "DB", "gain after the unit, -24 to 24 dB (default 0)",
     [](ChainSettings& s, const std::string& v, Want* want) {
         return setNumber(&s.outputDb, "output", "dB", ChainSettings::kMinGainDb, ChainSettings::kMaxGainDb, v, want);
     }},
    {"--makeup", "[match]",
     "output gain in place of --output: set from level and drive so that a -18 dBFS RMS sine keeps its RMS; with "
     "'match', so that the signal keeps its own loudness instead (process: the output's RMS over the file is the "
     "input's, from a first pass over it; live: a follower over about 300 ms)",
     [](ChainSettings& s, const std::string& v, Want* want) {
         want->kind = "nothing or 'match'";
         if (!v.empty() && v != "match") return false;
         s.makeup = true;
         // Assigned either way, so a later plain --makeup on the same settings undoes an earlier
         // "--makeup match".
         s.makeupMatch = v == "match";
         return true;
     },
     kMakeupKinds},
    {"--mix", "PERCENT", "wet share, 0 to 100 (default 100); the dry signal is delayed by the oversampling latency",
     [](ChainSettings& s, const std::string& v, Want* want) {
         return setNumber(&s.mixPercent, "mix", "%", ChainSettings::kMinMixPercent, ChainSettings::kMaxMixPercent, v,
                          want);
     }},
    {"--oversample", "N", "run the unit at N times the rate: 1, 2, 4 or 8 (default 1);",
     [](ChainSettings& s, const std::string& v, Want* want) {
         want->kind = "1, 2, 4 or 8";
         long factor = 0;
         // The range check comes first, so that the cast to int cannot lose anything and
         // validFactor sees only 1 to 8; a 3 passes the range and is left for validFactor to
         // refuse.
         if (!parseLong(v, 1, 8, &factor) || !Oversampler::validFactor(static_cast<int>(factor))) return false;
         s.oversample = static_cast<int>(factor);
         return true;
     }},
    {"--filter", "KIND",
     "the oversampling filters: linear (linear phase, 96 frames of latency) or minimum (minimum phase, 4 to 6 "
     "frames; the phase is not linear) (default linear)",
     [](ChainSettings& s, const std::string& v, Want* want) {
         want->kind = "linear or minimum";
         return Oversampler::parseFilter(v.c_str(), &s.filter);
     }},
    {"--smooth", "MS",
     "time over which a change of level, drive, output, make-up, mix, bias or a filter glides, 0 to 1000 ms "
     "(default 10; 0 steps at once)",
     [](ChainSettings& s, const std::string& v, Want* want) {
         return setNumber(&s.smoothMs, "smoothing", "ms", 0.0f, ChainSettings::kMaxSmoothMs, v, want);
     }},
    {"--bias", "B",
     "offset added before the unit, -0.5 to 0.5 (default 0), and what the unit makes of it alone taken off after "
     "it, so that silence stays silent: the curve is no longer odd about the signal, which gains even harmonics",
     [](ChainSettings& s, const std::string& v, Want* want) {
         // With the empty unit the message has no gap after the number: "bias 0.7 is out of range:
         // -0.5 to 0.5".
         return setNumber(&s.bias, "bias", "", ChainSettings::kMinBias, ChainSettings::kMaxBias, v, want);
     }},
    {"--dc-block", "[on|off|auto]",
     "the DC blocker after the unit, a first-order high-pass at 5 Hz: by default (auto) on while the bias is not "
     "0; --dc-block alone (or on) runs it at any bias, off never",
     [](ChainSettings& s, const std::string& v, Want* want) {
         want->kind = "nothing, on, off or auto";
         // An empty value is the option given alone, which means the same as "on".
         if (v.empty() || v == "on")
             s.dcBlock = ChainSettings::DcBlock::On;
         else if (v == "off")
             s.dcBlock = ChainSettings::DcBlock::Off;
         else if (v == "auto")
             s.dcBlock = ChainSettings::DcBlock::Auto;
         else
             return false;
         return true;
     },
     kDcBlockKinds},
    {"--low-cut", "HZ",
     "a second-order high-pass before the drive, 20 to 2000 Hz, or off (default off): a tighter low end before it "
     "saturates",
     [](ChainSettings& s, const std::string& v, Want* want) {
         return setCorner(&s.lowCutHz, "low-cut", ChainSettings::kMinLowCutHz, ChainSettings::kMaxLowCutHz, v, want);
     }},
    {"--high-cut", "HZ", "a second-order low-pass after the unit, 1000 to 20000 Hz, or off (default off): a tamer top",
     [](ChainSettings& s, const std::string& v, Want* want) {
         return setCorner(&s.highCutHz, "high-cut", ChainSettings::kMinHighCutHz, ChainSettings::kMaxHighCutHz, v,
                          want);
     }},
};

std::string unknownPresetLine(const std::string& name) {
    return "unknown preset '" + name + "' (the presets: " + presetNames() + ")";
}

// Names only what is in use, and is empty when nothing is. A bias of 0.1 with the blocker running
// and a low-cut at 80 gives "bias +0.1, DC blocker, low-cut 80 Hz".
std::string toneText(const ChainSettings& c) {
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    char part[64];
    if (c.bias != 0.0f) {
        snprintf(part, sizeof part, "bias %+g", static_cast<double>(c.bias));
        add(part);
    }
    // Tests whether the blocker runs, not which of On, Off and Auto was chosen. Its absence is
    // mentioned only beside a bias; without one, nothing is said.
    if (c.dcBlocking())
        add("DC blocker");
    else if (c.bias != 0.0f)
        add("no DC blocker");
    if (c.lowCutHz > 0.0f) {
        snprintf(part, sizeof part, "low-cut %g Hz", static_cast<double>(c.lowCutHz));
        add(part);
    }
    if (c.highCutHz > 0.0f) {
        snprintf(part, sizeof part, "high-cut %g Hz", static_cast<double>(c.highCutHz));
        add(part);
    }
    return text;
}

std::string chainText(const ChainSettings& c) {
    const std::string tone = toneText(c);
    // gainText always returns some text, so only the tone part decides whether a comma is needed.
    return gainText(c) + (tone.empty() ? "" : ", " + tone);
}

// All four keys are present whatever the settings: a filter that is off gets a default-constructed
// Json in place of its 0, and dc_block tells whether the blocker runs rather than the option's
// word.
Json toneJson(const ChainSettings& c) {
    return {{"bias", jsonFloat(c.bias)},
            {"dc_block", c.dcBlocking()},
            {"low_cut_hz", c.lowCutHz > 0.0f ? Json(jsonFloat(c.lowCutHz)) : Json()},
            {"high_cut_hz", c.highCutHz > 0.0f ? Json(jsonFloat(c.highCutHz)) : Json()}};
}

std::string gainText(const ChainSettings& c) {
    char text[160], gain[48];
    // Make-up takes the place of the output gain, so outputDb is left out here even when it is
    // set. Both make-up texts are passed as the format itself, so neither may contain a '%'.
    if (c.makeup)
        snprintf(gain, sizeof gain, c.makeupMatch ? "make-up gain to the input's loudness" : "make-up gain");
    else
        snprintf(gain, sizeof gain, "output %+g dB", static_cast<double>(c.outputDb));
    // The plus flag keeps the sign on gains: a drive of 6, an output of -3 and a full mix read
    // "drive +6 dB, output -3 dB, mix 100 %".
    snprintf(text, sizeof text, "drive %+g dB, %s, mix %g %%", static_cast<double>(c.driveDb), gain,
             static_cast<double>(c.mixPercent));
    return text;
}

}  // namespace zekthost
