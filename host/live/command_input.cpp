#include "live/command_input.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include "cli/parameters.h"
#include "commands.h"

namespace zekthost {

bool standardInputUsable() {
    if (fcntl(0, F_GETFD) == -1) return false;
    if (!isatty(0)) return true;
    return tcgetpgrp(0) == getpgrp();
}

CommandInput::CommandInput(const PluginLibrary& plugin, LiveEngine* engine, std::vector<unsigned char>* ramping)
    : mPlugin(plugin),
      mEngine(engine),
      mRamping(ramping),
      mPending(static_cast<size_t>(plugin.descriptor().mParameterCount), 0),
      mPendingValue(mPending.size(), 0.0f) {}

void CommandInput::poll(int ms) {
    pollfd fd = {0, POLLIN, 0};
    if (::poll(&fd, 1, ms) <= 0) return;
    char buf[512];
    const ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) mOpen = false;
        return;
    }
    mLine.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = mLine.find('\n')) != std::string::npos) {
        handle(mLine.substr(0, nl));
        mLine.erase(0, nl + 1);
    }
    if (mLine.size() > 4096) mLine.clear();
}

void CommandInput::confirm() {
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = mPlugin.descriptor();
    for (size_t i = 0; i < mPending.size(); ++i) {
        if (!mPending[i]) continue;
        uint64_t from = 0;
        if (mEngine->appliedParameter(static_cast<int>(i), &from) != mPendingValue[i]) continue;
        printf("set:      %s = %g from frame %llu\n", parameterName(desc.mParameters[i]).c_str(),
               static_cast<double>(mPendingValue[i]), static_cast<unsigned long long>(from));
        fflush(stdout);
        mPending[i] = 0;
    }
}

void CommandInput::handle(std::string line) {
    while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    size_t start = 0;
    while (start < line.size() && isspace(static_cast<unsigned char>(line[start]))) ++start;
    line.erase(0, start);
    if (line.empty() || line[0] == '#') return;
    FixedSetting s;
    if (!parseFixedSetting(line, &s)) {
        printError("standard input: want NAME=VALUE with a finite number, not '%s'", line.c_str());
        return;
    }
    std::string error;
    const int index = checkParameter(mPlugin.descriptor(), s.name, s.text, s.value, &error);
    if (index < 0) {
        printError("standard input: %s", error.c_str());
        return;
    }
    const size_t i = static_cast<size_t>(index);
    (*mRamping)[i] = 0;
    mEngine->requestParameter(index, s.value);
    mPending[i] = 1;
    mPendingValue[i] = s.value;
}

}  // namespace zekthost
