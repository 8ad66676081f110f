// What one run of `zekt-host process` is asked to do, as parsed from its
// command line: the settings every job shares and the work list.
#ifndef ZEKT_HOST_PROCESS_SETTINGS_H
#define ZEKT_HOST_PROCESS_SETTINGS_H

#include <string>
#include <vector>

#include "audio/audio_io.h"
#include "cli/parameters.h"
#include "effect_chain.h"
#include "plugin_host.h"

namespace zekthost {

/// The settings every job of a run shares.
struct ProcessSettings {
    ParameterSettings parameters;  ///< --param and --ramp, indices resolved against the unit
    ChainSettings chain;           ///< drive, output, make-up, mix and oversampling around the unit
    long block = 512;              ///< frames per read call
    int type = 0;                  ///< OUT's major format from --type; 0: from the name
    Encoding encoding = Encoding::Input;
    ProcessingPath path = ProcessingPath::Auto;
    bool ftz = false;
    bool stats = false;
    bool quiet = false;
    bool json = false;   ///< the report as JSON
    bool force = false;  ///< replace a read-only OUT
    long poolSize = HostPool::kDefaultSize;
    long jobs = 0;       ///< batch threads; 0: the processors' count
    std::string outdir;  ///< batch when not empty
};

/// One file's input and output ("" for IN: the built-in sweep; "-": a stream).
struct WorkItem {
    std::string in, out;
};

}  // namespace zekthost

#endif
