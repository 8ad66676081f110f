// The unit's parameters as a user names them on a command line or on
// standard input: NAME=VALUE for a fixed setting, NAME=A:B for a ramp. Names
// are matched without regard to case ("level" is "Level"); values are
// checked against the parameter's range and quoted back as the user typed
// them.
#ifndef ZEKT_HOST_CLI_PARAMETERS_H
#define ZEKT_HOST_CLI_PARAMETERS_H

#include <string>
#include <vector>

#include "zekt/zekt_dsp.h"

namespace zekthost {

/// A parameter held at one value: "Level=0.7".
struct FixedSetting {
    std::string name;  ///< as given
    std::string text;  ///< the value as given
    float value = 0;
    int index = -1;  ///< set by resolveSettings
};

/// A parameter moved linearly from `from` to `to` over a run: "Level=0.2:0.9".
struct RampSetting {
    std::string name;
    std::string fromText, toText;
    float from = 0, to = 0;
    int index = -1;
};

/// Every parameter setting of a command line.
struct ParameterSettings {
    std::vector<FixedSetting> fixed;
    std::vector<RampSetting> ramps;
    /// A preset's level (--preset), for the level parameter: settings of it
    /// given before the preset give way to it, one given after it wins.
    bool preset = false;
    float presetLevel = 0;
    size_t fixedBeforePreset = 0, rampsBeforePreset = 0;

    /// Takes a preset's level, after the settings given so far.
    void takePreset(float level);
};

/// The parameter's name as text (the record's field need not end in a zero).
std::string parameterName(const ParameterDesc& p);
/// "Level, Drive": the unit's parameter names, for messages.
std::string parameterNames(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d);
/// Index of the parameter called `name`, whatever its case; -1 when none is.
int findParameter(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d, const std::string& name);

/// The parameter that a level means (the curve, the analysis, make-up
/// gain): "Level", whatever its case, else the first; -1 when the unit has
/// no parameter.
int levelParameter(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d);

/// True when every one of `levels` lies in the range of parameter `index`;
/// else false with one line in *error, as checkParameter gives it.
bool checkLevels(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d, int index, const std::vector<float>& levels,
                 std::string* error);

/// "NAME=VALUE" with a finite number; false when the text is not of that shape.
bool parseFixedSetting(const std::string& text, FixedSetting* out);
/// "NAME=A:B" with finite numbers; false when the text is not of that shape.
bool parseRampSetting(const std::string& text, RampSetting* out);

/// The index of the parameter `name` when `value` (typed as `text`) lies in
/// its range; else -1 with one line in *error: the unknown name with the
/// unit's names, or "NAME=TEXT is out of range: NAME takes MIN to MAX".
int checkParameter(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d, const std::string& name, const std::string& text,
                   float value, std::string* error);

/// Checks every setting against the unit and sets its index, with a
/// preset's level as a setting of the level parameter where no --param or
/// --ramp of it follows the preset. False with one line in *error for an
/// unknown name, a value out of range, or a parameter given more than one
/// setting.
bool resolveSettings(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d, ParameterSettings* s, std::string* error);

/// The value of a ramp at `frame` of `length` frames: `from` at the first
/// frame, `to` at the last, linear between.
float rampValue(const RampSetting& r, long long frame, long long length);

}  // namespace zekthost

#endif
