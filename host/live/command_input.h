// Settings typed while `zekt-host live` runs: NAME=VALUE, one a line, on
// standard input, spaces around '=' allowed. NAME is one of the unit's
// parameters (whatever its case) or one of the chain's settings: drive (dB),
// output (dB), mix (%), makeup (on, match or off), oversample (1, 2, 4 or 8),
// filter (linear or minimum) and smooth (ms). Each is checked as its command-line option is, handed to the
// live engine from the next cycle on, and confirmed once frames have run
// with it.
#ifndef ZEKT_HOST_LIVE_COMMAND_INPUT_H
#define ZEKT_HOST_LIVE_COMMAND_INPUT_H

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "effect_chain.h"
#include "live/live_engine.h"
#include "plugin_host.h"

namespace zekthost {

/// True when standard input may be read without stopping the process: it is
/// open, and a terminal is read only by the foreground job. Decide it before
/// anything opens a descriptor: with standard input closed, descriptor 0
/// could later be one of the JACK library's sockets.
bool standardInputUsable();

class CommandInput {
public:
    /// `chain` holds the chain's settings at the start; `ramping` one flag
    /// per parameter: a value typed in ends that parameter's ramp.
    CommandInput(const PluginLibrary& plugin, LiveEngine* engine, const ChainSettings& chain,
                 std::vector<unsigned char>* ramping);

    /// Main thread: false once standard input has ended (or was never read).
    bool open() const { return mOpen; }
    void close() { mOpen = false; }
    /// Main thread: waits up to `ms` for input and handles the complete lines it brings.
    void poll(int ms);
    /// Main thread: prints each requested change once frames have been processed with it.
    void confirm();

private:
    void handle(std::string line);
    bool handleChain(const std::string& name, const std::string& value);

    const PluginLibrary& mPlugin;
    LiveEngine* mEngine;
    ChainSettings mChain;  // as last asked for
    std::vector<unsigned char>* mRamping;
    std::vector<unsigned char> mPending;
    std::vector<float> mPendingValue;
    struct ChainChange {
        uint32_t request;
        std::string said;  // "drive = 6 dB"
    };
    std::deque<ChainChange> mChainPending;
    std::string mLine;
    bool mOpen = true;
};

}  // namespace zekthost

#endif
