// The distortion unit as an LV2 plug-in: a thin host adapter. Each LV2
// instance loads the unit's library from its own bundle and builds one unit
// the host's way (zekthost::PluginLibrary, zekthost::UnitInstance) with the
// host's chain around it (zekthost::EffectChain). While every chain port is
// at its default, run feeds each channel through the unit's read callback on
// the host's buffers, as it always did; otherwise the channels go through the
// chain, interleaved in the adapter's own buffer.
//
// Callbacks and the threads that call them (LV2's threading classes):
//   instantiate   instantiation thread: loads the unit, builds unit, chain, buffers
//   connect_port  audio thread (or any, before run): stores a port's buffer
//   activate      instantiation thread: clears the chain's history
//   run           audio thread, real-time: reads the controls, processes a block
//   deactivate    instantiation thread: nothing
//   cleanup       instantiation thread: releases everything
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include <lv2/core/lv2.h>

#include "zekt_lv2_unit.h"
#include "zekt_plugin_adapter.h"

namespace {

using Adapter = zektlv2::PluginAdapter;

void complain(const std::string& why) { fprintf(stderr, "zekt-distortion.lv2: %s\n", why.c_str()); }

std::string libraryPath(const char* bundle) {
    std::string path = bundle;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + zektlv2::kUnitLibrary;
}

// Builds the adapter and its unit, or returns null with the reason printed.
// The toggles are on from the middle of their range up.
Adapter* makeAdapter(const zektlv2::PluginLayout& layout, double rate, const char* bundle) {
    if (!bundle) {
        complain("the host gave no bundle path");
        return nullptr;
    }
    Adapter* a = new (std::nothrow) Adapter;
    if (!a) {
        complain("out of memory");
        return nullptr;
    }
    std::string error;
    if (!zektlv2::openAdapter(a, libraryPath(bundle), layout.channels, rate, 0.5f, &error)) {
        complain(error);
        delete a;
        return nullptr;
    }
    return a;
}

template <int Plugin>
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const*) {
    return makeAdapter(zektlv2::kPlugins[Plugin], rate, bundle);
}

// Audio thread (LV2 audio class). The latency port holds the latency from
// the moment it is connected.
void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    Adapter* a = static_cast<Adapter*>(handle);
    zektlv2::connectAdapterPort(a, port, static_cast<float*>(data));
    if (port == static_cast<uint32_t>(zektlv2::controlPort(a->channels, zektlv2::kLatencyPort)) && a->latency)
        *a->latency = static_cast<float>(a->chain->latency());
}

// Instantiation thread: the unit keeps no history, but activate is where LV2
// says a plug-in starts afresh. The controls connected so far are taken at
// once (nothing glides before the first run), so that the latency port holds
// the true latency before the first run.
void activate(LV2_Handle handle) { zektlv2::activateAdapter(static_cast<Adapter*>(handle)); }

// Audio thread, real-time (zektlv2::runAdapter).
void run(LV2_Handle handle, uint32_t frames) { zektlv2::runAdapter(static_cast<Adapter*>(handle), frames); }

// Instantiation thread. Nothing to undo: the unit is released at cleanup,
// since LV2 lets a host activate a deactivated instance again.
void deactivate(LV2_Handle) {}

// Instantiation thread: releases the unit, frees it and closes the library.
void cleanup(LV2_Handle handle) { delete static_cast<Adapter*>(handle); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptors[zektlv2::kPluginCount] = {
    {zektlv2::kPlugins[0].uri, instantiate<0>, connectPort, activate, run, deactivate, cleanup, extensionData},
    {zektlv2::kPlugins[1].uri, instantiate<1>, connectPort, activate, run, deactivate, cleanup, extensionData},
};

}  // namespace

/// Discovery: the mono plug-in at 0, the stereo one at 1, then null.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < zektlv2::kPluginCount ? &kDescriptors[index] : nullptr;
}
