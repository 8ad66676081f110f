// The commands of zekt-host, as main's table lists them: each takes the
// arguments after its own name and returns the process exit status, and
// each hands out its table's help (for `zekt-host help` and the manual page).
#ifndef ZEKT_HOST_COMMANDS_H
#define ZEKT_HOST_COMMANDS_H

#include "cli/command.h"

namespace zekthost {

int cmdInfo(int argc, char** argv);
CommandHelp infoHelp();
int cmdProcess(int argc, char** argv);
CommandHelp processHelp();
int cmdLive(int argc, char** argv);
CommandHelp liveHelp();
int cmdCurve(int argc, char** argv);
CommandHelp curveHelp();
int cmdValidate(int argc, char** argv);
CommandHelp validateHelp();
int cmdAnalyze(int argc, char** argv);
CommandHelp analyzeHelp();

}  // namespace zekthost

#endif
