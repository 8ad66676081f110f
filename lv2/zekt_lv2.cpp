// The distortion unit as an LV2 plug-in: a thin host adapter. Each LV2
// instance loads the unit's library from its own bundle and builds one unit
// the host's way (zekthost::PluginLibrary, zekthost::UnitInstance); run feeds
// each channel through the unit's read callback.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include <lv2/core/lv2.h>

#include "plugin_host.h"
#include "zekt_lv2_unit.h"

namespace {

// The global record every unit of this adapter is created with. Nothing the
// unit's create or read does takes memory, so it names no pool.
GlobalRecord gAdapterGlobal = {nullptr, nullptr};

struct Adapter {
    zekthost::PluginLibrary library;
    zekthost::UnitInstance unit;  // released before the library is closed
    int channels = 0;
    const float* inputs[zektlv2::kMaxChannels] = {};
    float* outputs[zektlv2::kMaxChannels] = {};
    const float* level = nullptr;
    uint32_t appliedLevelBits = 0;  // the level the unit holds, as bits
};

uint32_t bitsOf(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

void complain(const std::string& why) {
    fprintf(stderr, "zekt-distortion.lv2: %s\n", why.c_str());
}

bool scalarRequested() {
    const char* v = getenv(zektlv2::kScalarEnv);
    return v && v[0] && strcmp(v, "0") != 0;
}

std::string libraryPath(const char* bundle) {
    std::string path = bundle;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + zektlv2::kUnitLibrary;
}

// Builds the adapter and its unit, or returns null with the reason printed.
Adapter* makeAdapter(const zektlv2::PluginLayout& layout, const char* bundle) {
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
    float level = 0.0f;
    char text[ZEKT_PARAMETER_TEXT_SIZE] = {};
    if (!a->library.open(libraryPath(bundle), &error) || !zektlv2::checkUnit(a->library, &error) ||
        !a->unit.create(a->library.descriptor(), &gAdapterGlobal, &error)) {
        complain(error);
        delete a;
        return nullptr;
    }
    std::string ignored;
    if (scalarRequested()) a->unit.selectPath(zekthost::ProcessingPath::Scalar, &ignored);
    // Create delivered the default; run sets the level only when the port differs.
    a->unit.getParameter(zektlv2::kLevelParameter, &level, text);
    a->appliedLevelBits = bitsOf(level);
    a->channels = layout.channels;
    return a;
}

template <int Plugin>
LV2_Handle instantiate(const LV2_Descriptor*, double, const char* bundle,
                       const LV2_Feature* const*) {
    return makeAdapter(zektlv2::kPlugins[Plugin], bundle);
}

// Audio thread (LV2 audio class).
void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    Adapter* a = static_cast<Adapter*>(handle);
    const uint32_t c = static_cast<uint32_t>(a->channels);
    if (port < c) {
        a->inputs[port] = static_cast<const float*>(data);
    } else if (port < 2 * c) {
        a->outputs[port - c] = static_cast<float*>(data);
    } else if (port == 2 * c) {
        a->level = static_cast<const float*>(data);
    }
}

// Instantiation thread: the unit keeps no history, but activate is where LV2
// says a plug-in starts afresh.
void activate(LV2_Handle handle) { static_cast<Adapter*>(handle)->unit.reset(); }

void readChannel(Adapter* a, int c, uint32_t offset, uint32_t frames, float* output) {
    a->unit.read(const_cast<float*>(a->inputs[c]) + offset, output, frames, 1);
}

// Left out on right in and right out on left in: each block of the left
// channel waits in a stack buffer until the right one has read its input.
void runCrossed(Adapter* a, uint32_t frames) {
    float left[64];
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = frames - done < 64 ? frames - done : 64;
        readChannel(a, 0, done, n, left);
        readChannel(a, 1, done, n, a->outputs[1] + done);
        for (uint32_t i = 0; i < n; ++i) a->outputs[0][done + i] = left[i];
        done += n;
    }
}

// Audio thread, real-time: no allocation, lock or system call. The level port
// is read once; the unit hears of it only when it changed. Each channel goes
// through the unit on its own buffers; any input may share its buffer with
// any output.
void run(LV2_Handle handle, uint32_t frames) {
    Adapter* a = static_cast<Adapter*>(handle);
    const float level = *a->level;
    const uint32_t bits = bitsOf(level);
    if (bits != a->appliedLevelBits) {
        a->unit.setParameter(zektlv2::kLevelParameter, level);
        a->appliedLevelBits = bits;
    }
    if (a->channels == 2 && a->outputs[0] == a->inputs[1]) {
        if (a->outputs[1] == a->inputs[0]) {
            runCrossed(a, frames);
        } else {  // right first, before the left output overwrites its input
            readChannel(a, 1, 0, frames, a->outputs[1]);
            readChannel(a, 0, 0, frames, a->outputs[0]);
        }
        return;
    }
    for (int c = 0; c < a->channels; ++c) readChannel(a, c, 0, frames, a->outputs[c]);
}

// Instantiation thread. Nothing to undo: the unit is released at cleanup,
// since LV2 lets a host activate a deactivated instance again.
void deactivate(LV2_Handle) {}

// Instantiation thread: releases the unit, frees it and closes the library.
void cleanup(LV2_Handle handle) { delete static_cast<Adapter*>(handle); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptors[zektlv2::kPluginCount] = {
    {zektlv2::kPlugins[0].uri, instantiate<0>, connectPort, activate, run, deactivate, cleanup,
     extensionData},
    {zektlv2::kPlugins[1].uri, instantiate<1>, connectPort, activate, run, deactivate, cleanup,
     extensionData},
};

}  // namespace

/// Discovery: the mono plug-in at 0, the stereo one at 1, then null.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < zektlv2::kPluginCount ? &kDescriptors[index] : nullptr;
}
