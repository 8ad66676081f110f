// Parameter changes typed while `zekt-host live` runs: NAME=VALUE, one a
// line, on standard input, handed to the live engine from the next cycle on
// and confirmed once frames have run with them.
#ifndef ZEKT_HOST_LIVE_COMMAND_INPUT_H
#define ZEKT_HOST_LIVE_COMMAND_INPUT_H

#include <string>
#include <vector>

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
    /// `ramping` holds one flag per parameter: a value typed in ends that
    /// parameter's ramp.
    CommandInput(const PluginLibrary& plugin, LiveEngine* engine, std::vector<unsigned char>* ramping);

    /// Main thread: false once standard input has ended (or was never read).
    bool open() const { return mOpen; }
    void close() { mOpen = false; }
    /// Main thread: waits up to `ms` for input and handles the complete lines it brings.
    void poll(int ms);
    /// Main thread: prints each requested change once frames have been processed with it.
    void confirm();

private:
    void handle(std::string line);

    const PluginLibrary& mPlugin;
    LiveEngine* mEngine;
    std::vector<unsigned char>* mRamping;
    std::vector<unsigned char> mPending;
    std::vector<float> mPendingValue;
    std::string mLine;
    bool mOpen = true;
};

}  // namespace zekthost

#endif
