// What the LV2 adapter and its description generator share: the bundle's
// file names, the plug-ins with their ports, and the check that a loaded
// library carries the distortion unit the bundle describes.
#ifndef ZEKT_LV2_UNIT_H
#define ZEKT_LV2_UNIT_H

#include <string>

#include "plugin_host.h"
#include "presets.h"

namespace zektlv2 {

/// The unit's library, inside the bundle.
extern const char* const kUnitLibrary;
/// The adapter's own binary, inside the bundle.
extern const char* const kAdapterBinary;
/// The plug-in description file, inside the bundle.
extern const char* const kDescriptionFile;
/// Environment variable read at instantiate: "1" (any value but empty or
/// "0") makes the instance run the unit's scalar path.
extern const char* const kScalarEnv;

/// One LV2 plug-in of the bundle: audio inputs 0..C-1, audio outputs C..2C-1,
/// then the control ports of ControlPort from 2C on (the level first, where
/// it has always been).
struct PluginLayout {
    const char* uri;
    const char* label;  ///< appended to the unit's name
    int channels;
    const char* inSymbols[2];
    const char* inNames[2];
    const char* outSymbols[2];
    const char* outNames[2];
};

enum { kPluginCount = 2, kMaxChannels = 2 };
extern const PluginLayout kPlugins[kPluginCount];

/// The control ports, in index order after the audio ports.
enum ControlPort {
    kLevelPort,       ///< the unit's level
    kDrivePort,       ///< dB before the unit
    kOutputPort,      ///< dB after the unit
    kMakeupPort,      ///< toggle: output gain from level and drive
    kMixPort,         ///< wet share in %
    kOversamplePort,  ///< enumeration: 1, 2, 4, 8
    kLatencyPort,     ///< output: frames of delay (lv2:reportsLatency)
    kFilterPort,      ///< enumeration: 0 linear phase, 1 minimum phase
    kMatchPort,       ///< toggle: with make-up on, its gain keeps the signal's loudness
    kBiasPort,        ///< offset around the unit, -0.5 to 0.5
    kDcBlockPort,     ///< enumeration: 0 off, 1 on, 2 on while the bias is not 0
    kLowCutPort,      ///< Hz: 0 off, else 20 to 2000 (below 20: 20)
    kHighCutPort,     ///< Hz: 0 off, else 1000 to 20000 (below 1000: 1000)
    kControlPortCount
};

/// How a format without LV2's port properties shows a chain port.
enum ControlKind {
    kContinuous,  ///< any value in its range
    kToggle,      ///< off (0) or on (1)
    kInteger,     ///< whole numbers only
};

/// A control input's declared range and default.
struct PortRange {
    float minimum, maximum, fallback;
};

/// The value a control input acts at when the host sends `value`: the
/// nearer end of the range for a value outside it, the default for NaN. No
/// value a host sends makes a port act outside what it declares.
float clampToRange(float value, const PortRange& range);

/// One of the chain's control ports after the level port, as every plug-in
/// format describes it (the LV2 bundle, the LADSPA plug-in) and the adapters
/// read it: the same symbols, names, ranges and defaults.
struct ChainPort {
    ControlPort port;
    bool input;  ///< false: the latency the plug-in reports
    const char* symbol;
    const char* name;
    const char* comment;
    float minimum, maximum, fallback;
    const char* unit;        ///< LV2 units: term, or null
    const char* properties;  ///< LV2 lv2:portProperty terms, or null
    ControlKind kind;        ///< for formats without LV2's port properties
};

enum { kChainPortCount = kControlPortCount - 1 };
/// The chain's ports in ControlPort order, from kDrivePort on.
extern const ChainPort kChainPorts[kChainPortCount];
/// The declared range of one of the chain's ports (kDrivePort and after).
inline PortRange chainRange(ControlPort port) {
    const ChainPort& c = kChainPorts[port - kDrivePort];
    return PortRange{c.minimum, c.maximum, c.fallback};
}

/// Index of a control port of a plug-in with this many channels.
inline int controlPort(int channels, ControlPort port) { return 2 * channels + port; }
/// Index of the level control port of a plug-in with this many channels.
inline int levelPort(int channels) { return controlPort(channels, kLevelPort); }

/// The oversampling factor an oversample port value selects: the nearest
/// of 1, 2, 4 and 8 to the value clamped to the port's range (NaN: 1, the
/// default).
int oversampleFactor(float value);

/// The bias, DC blocker and tone filters of the ports' values (each within
/// its declared range) into *s: the DC blocker the declared choice nearest
/// its value; a corner 0 (off) for a value below half the filter's lowest
/// corner, else within the filter's range.
void takeTonePorts(float bias, float dcBlock, float lowCut, float highCut, zekthost::ChainSettings* s);

/// The value of one of the chain's input ports (kDrivePort and after) that
/// a preset sets: its setting as the port takes it (a toggle as 0 or 1).
float presetPortValue(const zekthost::Preset& preset, ControlPort port);
/// The LV2 preset's URI of a preset: "urn:zekt:distortion:preset:warm".
std::string presetUri(const zekthost::Preset& preset);
/// Its file inside the bundle: "preset-warm.ttl".
std::string presetFile(const zekthost::Preset& preset);

/// The unit's parameter that the level port drives.
enum { kLevelParameter = 0 };

/// The level port's declared range: the level parameter's range and default.
PortRange levelRange(const ParameterDesc& level);

/// True when the loaded library's descriptor is the distortion unit: its
/// name, the instance size of its layout, exactly one parameter, and a name
/// and a finite range holding its default for that parameter. Otherwise
/// false with a one-line reason in *error.
bool checkUnit(const zekthost::PluginLibrary& library, std::string* error);

/// The control port symbol for a parameter name: lower case, letters, digits
/// and underscores only ("Level" gives "level").
std::string portSymbol(const char* name, size_t size);

}  // namespace zektlv2

#endif
