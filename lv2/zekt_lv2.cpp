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

#include "denormals.h"
#include "effect_chain.h"
#include "plugin_host.h"
#include "zekt_lv2_unit.h"

namespace {

// The global record every unit of this adapter is created with. Nothing the
// unit's create or read does takes memory, so it names no pool.
GlobalRecord gAdapterGlobal = {nullptr, nullptr};

// Frames the chain and the interleaved buffer take at once; longer blocks
// are processed in pieces.
const unsigned kBlock = 512;

struct Adapter {
    zekthost::PluginLibrary library;
    zekthost::UnitInstance unit;                   // released before the library is closed
    std::unique_ptr<zekthost::EffectChain> chain;  // released before the unit
    std::vector<float> interleaved;                // kBlock frames of every channel
    int channels = 0;
    const float* inputs[zektlv2::kMaxChannels] = {};
    float* outputs[zektlv2::kMaxChannels] = {};
    const float* controls[zektlv2::kControlPortCount] = {};  // the latency port is written through latency
    float* latency = nullptr;
    zektlv2::PortRange levelRange = {};  // the level port's, from the unit's descriptor
    uint32_t appliedLevelBits = 0;       // the level the unit holds, as bits
    uint32_t denormalBits = 0;           // what turns denormals off in run
};

uint32_t bitsOf(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

void complain(const std::string& why) { fprintf(stderr, "zekt-distortion.lv2: %s\n", why.c_str()); }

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
    a->levelRange = zektlv2::levelRange(a->library.descriptor().mParameters[zektlv2::kLevelParameter]);
    // Create delivered the default; run sets the level only when the port differs.
    a->unit.getParameter(zektlv2::kLevelParameter, &level, text);
    a->appliedLevelBits = bitsOf(level);
    a->channels = layout.channels;
    a->denormalBits = zekthost::denormalControlBits();
    try {  // the chain's filters and buffers, and the adapter's own
        a->chain.reset(new zekthost::EffectChain(&a->unit, zektlv2::kLevelParameter, a->channels, kBlock, rate));
        a->interleaved.assign(static_cast<size_t>(kBlock) * static_cast<size_t>(a->channels), 0.0f);
    } catch (const std::bad_alloc&) {
        complain("out of memory");
        delete a;
        return nullptr;
    }
    return a;
}

template <int Plugin>
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const*) {
    return makeAdapter(zektlv2::kPlugins[Plugin], rate, bundle);
}

// Audio thread (LV2 audio class).
void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    Adapter* a = static_cast<Adapter*>(handle);
    const uint32_t c = static_cast<uint32_t>(a->channels);
    if (port < c) {
        a->inputs[port] = static_cast<const float*>(data);
    } else if (port < 2 * c) {
        a->outputs[port - c] = static_cast<float*>(data);
    } else if (port == static_cast<uint32_t>(zektlv2::controlPort(a->channels, zektlv2::kLatencyPort))) {
        a->latency = static_cast<float*>(data);
        if (a->latency) *a->latency = static_cast<float>(a->chain->latency());
    } else if (port < static_cast<uint32_t>(zektlv2::controlPort(a->channels, zektlv2::kControlPortCount))) {
        a->controls[port - 2 * c] = static_cast<const float*>(data);
    }
}

void takeControls(Adapter* a);

// Instantiation thread: the unit keeps no history, but activate is where LV2
// says a plug-in starts afresh. The controls connected so far are taken at
// once (nothing glides before the first run), so that the latency port holds
// the true latency before the first run.
void activate(LV2_Handle handle) {
    Adapter* a = static_cast<Adapter*>(handle);
    a->unit.reset();
    a->chain->reset();
    takeControls(a);
}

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

// What a control port acts at: the host's value within the port's declared
// range (its nearer end outside it, the default for NaN); the default while
// the host has connected none.
float control(const Adapter* a, zektlv2::ControlPort port, const zektlv2::PortRange& range) {
    const float* p = a->controls[port];
    return zektlv2::clampToRange(p ? *p : range.fallback, range);
}

float chainControl(const Adapter* a, zektlv2::ControlPort port) { return control(a, port, zektlv2::chainRange(port)); }

// The toggles are on from the middle of their range up; the filter and the
// factor are the declared values nearest the port's value.
zekthost::ChainSettings chainSettings(const Adapter* a) {
    zekthost::ChainSettings s;
    s.driveDb = chainControl(a, zektlv2::kDrivePort);
    s.outputDb = chainControl(a, zektlv2::kOutputPort);
    s.makeup = chainControl(a, zektlv2::kMakeupPort) > 0.5f;
    s.makeupMatch = s.makeup && chainControl(a, zektlv2::kMatchPort) > 0.5f;
    s.mixPercent = chainControl(a, zektlv2::kMixPort);
    s.oversample = zektlv2::oversampleFactor(chainControl(a, zektlv2::kOversamplePort));
    s.filter = chainControl(a, zektlv2::kFilterPort) > 0.5f ? zekthost::Oversampler::Filter::Minimum
                                                            : zekthost::Oversampler::Filter::Linear;
    zektlv2::takeTonePorts(chainControl(a, zektlv2::kBiasPort), chainControl(a, zektlv2::kDcBlockPort),
                           chainControl(a, zektlv2::kLowCutPort), chainControl(a, zektlv2::kHighCutPort), &s);
    return s;
}

// The chain over every channel, in pieces of kBlock frames: each piece's
// inputs are interleaved before any output is written, so inputs and
// outputs may share buffers in any way.
void runChain(Adapter* a, uint32_t frames) {
    const uint32_t C = static_cast<uint32_t>(a->channels);
    float* x = a->interleaved.data();
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = frames - done < kBlock ? frames - done : kBlock;
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < C; ++c) x[i * C + c] = a->inputs[c][done + i];
        a->chain->process(x, x, n);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < C; ++c) a->outputs[c][done + i] = x[i * C + c];
        done += n;
    }
}

// The control ports, each within its declared range (the unit itself takes
// any level, and a level outside 0 to 1 can raise the output far above full
// scale): the unit hears of the level only when it changed, and the chain of
// its settings only when they changed (changes glide; a new factor clears the
// filters and changes the latency reported).
void takeControls(Adapter* a) {
    const float level = control(a, zektlv2::kLevelPort, a->levelRange);
    const uint32_t bits = bitsOf(level);
    if (a->controls[zektlv2::kLevelPort] && bits != a->appliedLevelBits) {
        a->chain->setLevel(level);
        a->appliedLevelBits = bits;
    }
    const zekthost::ChainSettings s = chainSettings(a);
    const zekthost::ChainSettings& now = a->chain->settings();
    if (s != now) a->chain->apply(s);
    if (a->latency) *a->latency = static_cast<float>(a->chain->latency());
}

// Audio thread, real-time: no allocation, lock or system call, and denormals
// off (flush-to-zero and denormals-are-zero, where the processor has them)
// with the host's mode put back before it returns. The control ports are read
// once per call. While the chain is idle (every setting at its default and
// nothing gliding) each channel goes through the unit on its own buffers; any
// input may share its buffer with any output.
void run(LV2_Handle handle, uint32_t frames) {
    Adapter* a = static_cast<Adapter*>(handle);
    const zekthost::DenormalsOff denormalsOff(a->denormalBits);
    takeControls(a);
    if (!a->chain->idle()) {
        runChain(a, frames);
        return;
    }
    a->chain->markRunning();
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
    {zektlv2::kPlugins[0].uri, instantiate<0>, connectPort, activate, run, deactivate, cleanup, extensionData},
    {zektlv2::kPlugins[1].uri, instantiate<1>, connectPort, activate, run, deactivate, cleanup, extensionData},
};

}  // namespace

/// Discovery: the mono plug-in at 0, the stereo one at 1, then null.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < zektlv2::kPluginCount ? &kDescriptors[index] : nullptr;
}
