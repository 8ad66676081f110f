// One instance of the unit as the LV2 and LADSPA plug-ins run it: the unit
// built the host's way (zekthost::PluginLibrary, zekthost::UnitInstance)
// with the host's chain around it (zekthost::EffectChain), and the buffers
// the host connects to its ports, in the plug-ins' port order. Each adapter
// says which thread calls what; run is its audio thread's.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "effect_chain.h"
#include "plugin_host.h"
#include "zekt_lv2_unit.h"

namespace zektlv2 {

struct PluginAdapter {
    zekthost::PluginLibrary library;
    zekthost::UnitInstance unit;                   // released before the library is closed
    std::unique_ptr<zekthost::EffectChain> chain;  // released before the unit
    std::vector<float> interleaved;                // kAdapterBlock frames of every channel
    int channels = 0;
    float toggleOn = 0.5f;  // a toggle control is on above this value
    const float* inputs[kMaxChannels] = {};
    float* outputs[kMaxChannels] = {};
    const float* controls[kControlPortCount] = {};  // the latency port is written through latency
    float* latency = nullptr;
    PortRange levelRange = {};      // the level control's, from the unit's descriptor
    uint32_t appliedLevelBits = 0;  // the level the unit holds, as bits
    uint32_t denormalBits = 0;      // what turns denormals off in run
};

// Frames the chain and the interleaved buffer take at once; longer blocks
// are processed in pieces.
inline constexpr unsigned kAdapterBlock = 512;

/// Set-up: loads the unit's library at `libraryPath`, checks it is the
/// distortion unit, creates the unit (the scalar path where kScalarEnv asks
/// for it) and the chain for `channels` at `rate`. False with the reason.
bool openAdapter(PluginAdapter* a, const std::string& libraryPath, int channels, double rate, float toggleOn,
                 std::string* error);
/// Stores the buffer of port `port` (the plug-ins' numbering); ports past the
/// last are ignored.
void connectAdapterPort(PluginAdapter* a, unsigned long port, float* data);
/// Set-up: clears the unit's and the chain's history and takes the controls
/// connected so far at once, so that the latency port holds the true latency.
void activateAdapter(PluginAdapter* a);
/// Audio thread, real-time: no allocation, lock or system call, and
/// denormals off where the processor has the modes, the host's mode put back
/// before it returns. Reads the controls once, then processes `frames`.
void runAdapter(PluginAdapter* a, unsigned long frames);

}  // namespace zektlv2
