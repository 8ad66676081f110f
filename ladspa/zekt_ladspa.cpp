// The distortion unit as a LADSPA plug-in: a thin host adapter, as the LV2
// one is. Two plug-ins, mono and stereo, with the LV2 plug-ins' ports in the
// same order (audio inputs, audio outputs, level, the chain's controls, the
// latency output). The description is made from the unit's own descriptor,
// read from the unit's library beside this file; each instance loads that
// library and builds one unit the host's way (zekthost::PluginLibrary,
// zekthost::UnitInstance) with the host's chain around it
// (zekthost::EffectChain). While every control is at its default, run feeds
// each channel through the unit's read callback on the host's buffers;
// otherwise the channels go through the chain, interleaved in the adapter's
// own buffer.
//
// Callbacks and the threads that call them:
//   ladspa_descriptor  any thread: the plug-ins' descriptions, made once
//   instantiate        the host's set-up thread: loads the unit, builds unit, chain, buffers
//   connect_port       set-up thread, or the audio thread between runs: stores a port's buffer
//   activate           set-up thread: clears the chain's history
//   run                audio thread, real-time: reads the controls, processes a block
//   deactivate         set-up thread: nothing
//   cleanup            set-up thread: releases everything
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ladspa.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "zekt_lv2_unit.h"
#include "zekt_plugin_adapter.h"

namespace {

const char kThisFile[] = "zekt_distortion_ladspa.so";
const unsigned long kUniqueIds[zektlv2::kPluginCount] = {0x5A4B01, 0x5A4B02};
const char* const kLabels[zektlv2::kPluginCount] = {"zekt_distortion_mono", "zekt_distortion_stereo"};
// The name hosts read to compensate the plug-in's latency.
const char kLatencyName[] = "latency";

enum { kMaxPorts = 2 * zektlv2::kMaxChannels + zektlv2::kControlPortCount };

void complain(const std::string& why) { fprintf(stderr, "%s: %s\n", kThisFile, why.c_str()); }

// The unit's library: beside this file, wherever the host loaded it from.
std::string unitLibraryPath() {
    Dl_info info = {};
    if (!dladdr(kThisFile, &info) || !info.dli_fname) return zektlv2::kUnitLibrary;
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + zektlv2::kUnitLibrary;
}

// The LADSPA default hint that gives `fallback` for a port of this range
// (exactly where one does, else the nearest of the range's five points).
LADSPA_PortRangeHintDescriptor defaultHint(float minimum, float maximum, float fallback) {
    struct Point {
        LADSPA_PortRangeHintDescriptor hint;
        float value;
    };
    const Point points[] = {
        {LADSPA_HINT_DEFAULT_MINIMUM, minimum},
        {LADSPA_HINT_DEFAULT_MAXIMUM, maximum},
        {LADSPA_HINT_DEFAULT_MIDDLE, 0.5f * (minimum + maximum)},
        {LADSPA_HINT_DEFAULT_LOW, 0.75f * minimum + 0.25f * maximum},
        {LADSPA_HINT_DEFAULT_HIGH, 0.25f * minimum + 0.75f * maximum},
    };
    const Point* best = &points[0];
    for (const Point& p : points) {
        const float d = p.value > fallback ? p.value - fallback : fallback - p.value;
        const float b = best->value > fallback ? best->value - fallback : fallback - best->value;
        if (d < b) best = &p;
    }
    return best->hint;
}

// The level's name and range, as the unit's descriptor gives them.
struct Level {
    std::string name;
    float minimum = 0.0f, maximum = 1.0f, fallback = 0.5f;
};

// Both plug-ins' descriptions, made from the unit's descriptor on the first
// call of ladspa_descriptor and kept while this file stays loaded.
struct Description {
    bool ok = false;
    Level level;
    std::string names[zektlv2::kPluginCount];
    LADSPA_PortDescriptor ports[zektlv2::kPluginCount][kMaxPorts] = {};
    const char* portNames[zektlv2::kPluginCount][kMaxPorts] = {};
    LADSPA_PortRangeHint hints[zektlv2::kPluginCount][kMaxPorts] = {};
    LADSPA_Descriptor descriptors[zektlv2::kPluginCount] = {};
};

const Description& description();

using Adapter = zektlv2::PluginAdapter;

// Set-up thread: builds the adapter and its unit, or returns null with the
// reason printed. LADSPA's toggles are on above zero.
LADSPA_Handle instantiate(const LADSPA_Descriptor* descriptor, unsigned long rate) {
    const zektlv2::PluginLayout& layout = *static_cast<const zektlv2::PluginLayout*>(descriptor->ImplementationData);
    Adapter* a = new (std::nothrow) Adapter;
    if (!a) {
        complain("out of memory");
        return nullptr;
    }
    std::string error;
    if (!zektlv2::openAdapter(a, unitLibraryPath(), layout.channels, static_cast<double>(rate), 0.0f, &error)) {
        complain(error);
        delete a;
        return nullptr;
    }
    return a;
}

void connectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    zektlv2::connectAdapterPort(static_cast<Adapter*>(handle), port, data);
}

// Set-up thread: the unit keeps no history; the chain forgets its filters'.
// The controls connected so far are taken at once (nothing glides before the
// first run), so that the latency port holds the true latency from here on.
void activate(LADSPA_Handle handle) { zektlv2::activateAdapter(static_cast<Adapter*>(handle)); }

// Audio thread, real-time (zektlv2::runAdapter).
void run(LADSPA_Handle handle, unsigned long frames) { zektlv2::runAdapter(static_cast<Adapter*>(handle), frames); }

// Set-up thread. Nothing to undo: the unit is released at cleanup, since a
// host may activate a deactivated instance again.
void deactivate(LADSPA_Handle) {}

// Set-up thread: releases the unit, frees it and closes the library.
void cleanup(LADSPA_Handle handle) { delete static_cast<Adapter*>(handle); }

// One port of plug-in p: its kind, name and range.
void describePort(Description* d, int p, int index, LADSPA_PortDescriptor kind, const char* name,
                  LADSPA_PortRangeHintDescriptor hints, float lower, float upper) {
    d->ports[p][index] = kind;
    d->portNames[p][index] = name;
    d->hints[p][index] = {hints, lower, upper};
}

// The description from the unit's descriptor; !ok with the reason printed
// when the unit's library cannot be loaded or is not the distortion unit.
void describe(Description* d) {
    zekthost::PluginLibrary library;
    std::string error;
    if (!library.open(unitLibraryPath(), &error) || !zektlv2::checkUnit(library, &error)) {
        complain(error);
        return;
    }
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& unit = library.descriptor();
    const ParameterDesc& level = unit.mParameters[zektlv2::kLevelParameter];
    d->level.name.assign(level.mName, strnlen(level.mName, sizeof(level.mName)));
    d->level.minimum = level.mMinimum;
    d->level.maximum = level.mMaximum;
    d->level.fallback = level.mDefaultValue;
    if (!(d->level.minimum <= d->level.fallback && d->level.fallback <= d->level.maximum) || d->level.name.empty()) {
        complain(library.path() + ": the level parameter has no usable name or range");
        return;
    }
    const std::string unitName(unit.mName, strnlen(unit.mName, sizeof(unit.mName)));
    const LADSPA_PortRangeHintDescriptor bounded = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE;
    for (int p = 0; p < zektlv2::kPluginCount; ++p) {
        const zektlv2::PluginLayout& layout = zektlv2::kPlugins[p];
        const int C = layout.channels;
        d->names[p] = unitName + " (" + layout.label + ")";
        for (int c = 0; c < C; ++c) {
            describePort(d, p, c, LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO, layout.inNames[c], 0, 0, 0);
            describePort(d, p, C + c, LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO, layout.outNames[c], 0, 0, 0);
        }
        const Level& l = d->level;
        describePort(d, p, zektlv2::levelPort(C), LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL, l.name.c_str(),
                     bounded | defaultHint(l.minimum, l.maximum, l.fallback), l.minimum, l.maximum);
        // The latency output keeps its default hint too: sox (without -l)
        // gives every control port a value and refuses one without a default.
        for (const zektlv2::ChainPort& c : zektlv2::kChainPorts) {
            LADSPA_PortRangeHintDescriptor hints = bounded | defaultHint(c.minimum, c.maximum, c.fallback);
            if (c.kind == zektlv2::kToggle)  // a toggle has no bounds, only its default
                hints = LADSPA_HINT_TOGGLED | (c.fallback > 0.5f ? LADSPA_HINT_DEFAULT_1 : LADSPA_HINT_DEFAULT_0);
            else if (c.kind == zektlv2::kInteger)
                hints |= LADSPA_HINT_INTEGER;
            describePort(d, p, zektlv2::controlPort(C, c.port),
                         (c.input ? LADSPA_PORT_INPUT : LADSPA_PORT_OUTPUT) | LADSPA_PORT_CONTROL,
                         c.input ? c.name : kLatencyName, hints, c.minimum, c.maximum);
        }
        LADSPA_Descriptor& x = d->descriptors[p];
        x.UniqueID = kUniqueIds[p];
        x.Label = kLabels[p];
        x.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
        x.Name = d->names[p].c_str();
        x.Maker = ZEKT_MAINTAINER_NAME " <" ZEKT_MAINTAINER_MAIL ">";
        x.Copyright = ZEKT_LICENSE_URI;
        x.PortCount = static_cast<unsigned long>(zektlv2::controlPort(C, zektlv2::kControlPortCount));
        x.PortDescriptors = d->ports[p];
        x.PortNames = d->portNames[p];
        x.PortRangeHints = d->hints[p];
        x.ImplementationData = const_cast<zektlv2::PluginLayout*>(&layout);
        x.instantiate = instantiate;
        x.connect_port = connectPort;
        x.activate = activate;
        x.run = run;
        x.run_adding = nullptr;
        x.set_run_adding_gain = nullptr;
        x.deactivate = deactivate;
        x.cleanup = cleanup;
    }
    d->ok = true;
}

const Description& description() {
    static const Description* const d = [] {
        static Description made;
        describe(&made);
        return &made;
    }();
    return *d;
}

}  // namespace

/// Discovery: the mono plug-in at 0, the stereo one at 1, then null (null
/// from 0 on, with one line on standard error, when the unit's library
/// beside this file cannot be loaded).
extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    const Description& d = description();
    return d.ok && index < zektlv2::kPluginCount ? &d.descriptors[index] : nullptr;
}
