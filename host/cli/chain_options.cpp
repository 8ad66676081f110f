#include "cli/chain_options.h"

#include "cli/values.h"

namespace zekthost {

namespace {

bool setNumber(float* into, const std::string& v, std::string* want) {
    *want = "a number";
    return parseFloat(v, into);
}

}  // namespace

const ChainOption kChainOptions[kChainOptionCount] = {
    {"--drive", "DB", "gain before the unit, -24 to 24 dB (default 0)",
     [](ChainSettings& s, const std::string& v, std::string* want) { return setNumber(&s.driveDb, v, want); }},
    {"--output", "DB", "gain after the unit, -24 to 24 dB (default 0)",
     [](ChainSettings& s, const std::string& v, std::string* want) { return setNumber(&s.outputDb, v, want); }},
    {"--makeup", nullptr,
     "output gain set from level and drive, so that a -18 dBFS RMS sine keeps its RMS (replaces --output)",
     [](ChainSettings& s, const std::string&, std::string*) { return s.makeup = true; }},
    {"--mix", "PERCENT", "wet share, 0 to 100 (default 100); the dry signal is delayed by the oversampling latency",
     [](ChainSettings& s, const std::string& v, std::string* want) { return setNumber(&s.mixPercent, v, want); }},
    {"--oversample", "N",
     "run the unit at N times the rate: 1, 2, 4 or 8 (default 1); 2 and up delay the output by 96 frames",
     [](ChainSettings& s, const std::string& v, std::string* want) {
         *want = "1, 2, 4 or 8";
         long factor = 0;
         if (!parseLong(v, 1, 8, &factor) || !Oversampler::validFactor(static_cast<int>(factor))) return false;
         s.oversample = static_cast<int>(factor);
         return true;
     }},
    {"--smooth", "MS",
     "time over which a change of level, drive, output, make-up or mix glides, 0 to 1000 ms (default 10; 0 steps at "
     "once)",
     [](ChainSettings& s, const std::string& v, std::string* want) { return setNumber(&s.smoothMs, v, want); }},
};

}  // namespace zekthost
