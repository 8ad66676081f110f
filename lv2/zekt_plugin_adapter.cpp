#include "zekt_plugin_adapter.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "denormals.h"

namespace zektlv2 {
namespace {

// The global record every unit of the adapters is created with. Nothing the
// unit's create or read does takes memory, so it names no pool.
GlobalRecord gAdapterGlobal = {nullptr, nullptr};

uint32_t bitsOf(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

bool scalarRequested() {
    const char* v = getenv(kScalarEnv);
    return v && v[0] && strcmp(v, "0") != 0;
}

void readChannel(PluginAdapter* a, int c, unsigned long offset, unsigned long frames, float* output) {
    a->unit.read(const_cast<float*>(a->inputs[c]) + offset, output, static_cast<unsigned>(frames), 1);
}

// Left out on right in and right out on left in: each block of the left
// channel waits in a stack buffer until the right one has read its input.
void runCrossed(PluginAdapter* a, unsigned long frames) {
    float left[64];
    for (unsigned long done = 0; done < frames;) {
        const unsigned long n = frames - done < 64 ? frames - done : 64;
        readChannel(a, 0, done, n, left);
        readChannel(a, 1, done, n, a->outputs[1] + done);
        for (unsigned long i = 0; i < n; ++i) a->outputs[0][done + i] = left[i];
        done += n;
    }
}

// What a control acts at: the host's value within its declared range (its
// nearer end outside it, the default for NaN); the default while the host
// has connected none.
float control(const PluginAdapter* a, ControlPort port, const PortRange& range) {
    const float* p = a->controls[port];
    return clampToRange(p ? *p : range.fallback, range);
}

float chainControl(const PluginAdapter* a, ControlPort port) { return control(a, port, chainRange(port)); }

// The toggles are on above the adapter's threshold; the filter and the factor
// are the declared values nearest the control's value.
zekthost::ChainSettings chainSettings(const PluginAdapter* a) {
    zekthost::ChainSettings s = a->chain->settings();
    s.driveDb = chainControl(a, kDrivePort);
    s.outputDb = chainControl(a, kOutputPort);
    s.makeup = chainControl(a, kMakeupPort) > a->toggleOn;
    s.makeupMatch = s.makeup && chainControl(a, kMatchPort) > a->toggleOn;
    s.mixPercent = chainControl(a, kMixPort);
    s.oversample = oversampleFactor(chainControl(a, kOversamplePort));
    s.filter = chainControl(a, kFilterPort) > 0.5f ? zekthost::Oversampler::Filter::Minimum
                                                   : zekthost::Oversampler::Filter::Linear;
    takeTonePorts(chainControl(a, kBiasPort), chainControl(a, kDcBlockPort), chainControl(a, kLowCutPort),
                  chainControl(a, kHighCutPort), &s);
    return s;
}

// The chain over every channel, in pieces of kAdapterBlock frames: each
// piece's inputs are interleaved before any output is written, so inputs and
// outputs may share buffers in any way.
void runChain(PluginAdapter* a, unsigned long frames) {
    const size_t C = static_cast<size_t>(a->channels);
    float* x = a->interleaved.data();
    for (unsigned long done = 0; done < frames;) {
        const unsigned long n = frames - done < kAdapterBlock ? frames - done : kAdapterBlock;
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < C; ++c) x[i * C + c] = a->inputs[c][done + i];
        a->chain->process(x, x, static_cast<unsigned>(n));
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < C; ++c) a->outputs[c][done + i] = x[i * C + c];
        done += n;
    }
}

// The controls, each within its declared range (the unit itself takes any
// level, and a level outside 0 to 1 can raise the output far above full
// scale): the unit hears of the level only when it changed, and the chain of
// its settings only when they changed (changes glide; a new factor or filter
// clears the filters and changes the latency reported).
void takeControls(PluginAdapter* a) {
    const float level = control(a, kLevelPort, a->levelRange);
    const uint32_t bits = bitsOf(level);
    if (a->controls[kLevelPort] && bits != a->appliedLevelBits) {
        a->chain->setLevel(level);
        a->appliedLevelBits = bits;
    }
    const zekthost::ChainSettings s = chainSettings(a);
    const zekthost::ChainSettings& now = a->chain->settings();
    if (s != now) a->chain->apply(s);
    if (a->latency) *a->latency = static_cast<float>(a->chain->latency());
}

}  // namespace

bool openAdapter(PluginAdapter* a, const std::string& libraryPath, int channels, double rate, float toggleOn,
                 std::string* error) {
    if (!a->library.open(libraryPath, error) || !checkUnit(a->library, error) ||
        !a->unit.create(a->library.descriptor(), &gAdapterGlobal, error))
        return false;
    std::string ignored;
    if (scalarRequested()) a->unit.selectPath(zekthost::ProcessingPath::Scalar, &ignored);
    a->levelRange = levelRange(a->library.descriptor().mParameters[kLevelParameter]);
    // Create delivered the default; run sets the level only when the control differs.
    float level = 0.0f;
    char text[ZEKT_PARAMETER_TEXT_SIZE] = {};
    a->unit.getParameter(kLevelParameter, &level, text);
    a->appliedLevelBits = bitsOf(level);
    a->channels = channels;
    a->toggleOn = toggleOn;
    a->denormalBits = zekthost::denormalControlBits();
    try {  // the chain's filters and buffers, and the adapter's own
        a->chain.reset(new zekthost::EffectChain(&a->unit, kLevelParameter, a->channels, kAdapterBlock, rate));
        a->interleaved.assign(static_cast<size_t>(kAdapterBlock) * static_cast<size_t>(a->channels), 0.0f);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return false;
    }
    return true;
}

void connectAdapterPort(PluginAdapter* a, unsigned long port, float* data) {
    const unsigned long c = static_cast<unsigned long>(a->channels);
    if (port < c) {
        a->inputs[port] = data;
    } else if (port < 2 * c) {
        a->outputs[port - c] = data;
    } else if (port == static_cast<unsigned long>(controlPort(a->channels, kLatencyPort))) {
        a->latency = data;
    } else if (port < static_cast<unsigned long>(controlPort(a->channels, kControlPortCount))) {
        a->controls[port - 2 * c] = data;
    }
}

void activateAdapter(PluginAdapter* a) {
    a->unit.reset();
    a->chain->reset();
    takeControls(a);
}

// While the chain is idle (every control at its default and nothing gliding)
// each channel goes through the unit on its own buffers; any input may share
// its buffer with any output.
void runAdapter(PluginAdapter* a, unsigned long frames) {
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

}  // namespace zektlv2
