/*
 * Turns text lines from standard input into setting requests for the live engine and prints a
 * confirmation once the engine's published state has caught up. poll() collects bytes in mLine and
 * passes each full line to handle(), which looks among the unit's parameters first and then lets
 * handleChain() try the name. An accepted line leaves a pending record for confirm() to check, so
 * the caller has to keep calling both. A refused line prints an error and requests nothing.
 */
#include "live/command_input.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include "cli/chain_options.h"
#include "cli/parameters.h"
#include "commands.h"

namespace zekthost {

bool standardInputUsable() {
    if (fcntl(0, F_GETFD) == -1) return false;
    if (!isatty(0)) return true;
    // A background process that reads its terminal is sent SIGTTIN, which stops it by default.
    // Pipes and files have no such rule, so they pass above.
    return tcgetpgrp(0) == getpgrp();
}

// mPendingValue takes its size from mPending, so the class must keep declaring mPending first.
CommandInput::CommandInput(const PluginLibrary& plugin, LiveEngine* engine, const ChainSettings& chain,
                           std::vector<unsigned char>* ramping)
    : mPlugin(plugin),
      mEngine(engine),
      mChain(chain),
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
    // A read may end inside a line: if it brings a=1, a newline and b=, then a=1 is handled and b=
    // waits in mLine for the rest.
    while ((nl = mLine.find('\n')) != std::string::npos) {
        handle(mLine.substr(0, nl));
        mLine.erase(0, nl + 1);
    }
    // What is left here has no newline yet; the limit keeps such input from growing the buffer
    // without end.
    if (mLine.size() > 4096) mLine.clear();
}

void CommandInput::confirm() {
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = mPlugin.descriptor();
    for (size_t i = 0; i < mPending.size(); ++i) {
        if (!mPending[i]) continue;
        uint64_t from = 0;
        // An exact comparison works because the engine publishes the very float it was given. A
        // second value typed before the first is confirmed replaces it here, so only the later one
        // is announced.
        if (mEngine->appliedParameter(static_cast<int>(i), &from) != mPendingValue[i]) continue;
        printf("set:      %s = %g from frame %llu\n", parameterName(desc.mParameters[i]).c_str(),
               static_cast<double>(mPendingValue[i]), static_cast<unsigned long long>(from));
        fflush(stdout);
        mPending[i] = 0;
    }
    uint64_t from = 0;
    const uint32_t applied = mEngine->appliedChain(&from);
    // The signed difference survives wraparound: applied 2 less request 4294967295 gives 3, so
    // that request is done, while 4 less 5 gives -1 and waits. One published number can settle
    // several requests, since the engine takes just the latest.
    while (!mChainPending.empty() && static_cast<int32_t>(applied - mChainPending.front().request) >= 0) {
        printf("set:      %s from frame %llu\n", mChainPending.front().said.c_str(),
               static_cast<unsigned long long>(from));
        fflush(stdout);
        mChainPending.pop_front();
    }
}

namespace {

std::string trimmed(const std::string& text) {
    size_t start = 0, end = text.size();
    while (start < end && isspace(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(start, end - start);
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// The chain's settings that a line may name, with the command-line option
// that checks the value and the unit the confirmation shows.
struct ChainName {
    const char* name;
    // Null means handleChain() reads the words itself; a name absent from kChainOptions would have
    // every value refused.
    const char* option;
    const char* unit;
};
const ChainName kChainNames[] = {
    {"drive", "--drive", " dB"},
    {"output", "--output", " dB"},
    {"mix", "--mix", " %"},
    {"makeup", nullptr, ""},
    {"oversample", "--oversample", "x"},
    {"filter", "--filter", ""},
    {"smooth", "--smooth", " ms"},
    {"bias", "--bias", ""},
    {"dcblock", "--dc-block", ""},
    {"lowcut", "--low-cut", " Hz"},
    {"highcut", "--high-cut", " Hz"},
};

// Used in the unknown-name error; a new entry in kChainNames has to be added here by hand.
const char kChainNameList[] = "drive, output, mix, makeup, oversample, filter, smooth, bias, dcblock, lowcut, highcut";

}  // namespace

// A chain setting by name; false when NAME is none of them.
bool CommandInput::handleChain(const std::string& name, const std::string& value) {
    const ChainName* which = nullptr;
    for (const ChainName& c : kChainNames)
        if (lowerCase(name) == c.name) which = &c;
    if (!which) return false;
    // Edits go to a copy, so a refused value leaves mChain as it was and an accepted one builds on
    // the settings typed before.
    ChainSettings next = mChain;
    if (!which->option) {
        const std::string v = lowerCase(value);
        if (v == "on" || v == "1" || v == "yes" || v == "true") {
            next.makeup = true;
            next.makeupMatch = false;
        } else if (v == "match") {
            next.makeup = next.makeupMatch = true;
        } else if (v == "off" || v == "0" || v == "no" || v == "false") {
            next.makeup = next.makeupMatch = false;
        } else {
            printError("standard input: makeup wants on, match or off, not '%s'", value.c_str());
            // True means the name was a chain setting, even with a bad value; false would make
            // handle() print a second error about an unknown parameter.
            return true;
        }
    } else {
        const ChainOption* option = nullptr;
        for (const ChainOption& o : kChainOptions)
            if (std::string(o.name) == which->option) option = &o;
        Want want;
        if (!option || !option->set(next, value, &want)) {
            printError("standard input: %s",
                       (!want.line.empty() ? want.line
                                           : std::string(which->name) + " wants " + want.kind + ", not '" + value + "'")
                           .c_str());
            return true;
        }
    }
    mChain = next;
    const uint32_t request = mEngine->requestChain(next);
    mChainPending.push_back({request, std::string(which->name) + " = " + value + (value == "off" ? "" : which->unit)});
    return true;
}

void CommandInput::handle(std::string line) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#') return;
    const size_t eq = line.find('=');
    const std::string name = eq == std::string::npos ? std::string() : trimmed(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : trimmed(line.substr(eq + 1));
    if (name.empty() || value.empty()) {
        printError("standard input: want NAME=VALUE, not '%s'", line.c_str());
        return;
    }
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = mPlugin.descriptor();
    // Unit parameters win: a name that both the unit and the chain have goes to the unit.
    if (findParameter(desc, name) < 0) {
        if (!handleChain(name, value))
            printError("standard input: unknown parameter '%s' (the unit has: %s; the chain: %s)", name.c_str(),
                       parameterNames(desc).c_str(), kChainNameList);
        return;
    }
    FixedSetting s;
    if (!parseFixedSetting(name + "=" + value, &s)) {
        printError("standard input: want NAME=VALUE with a finite number, not '%s'", line.c_str());
        return;
    }
    std::string error;
    const int index = checkParameter(desc, s.name, s.text, s.value, &error);
    if (index < 0) {
        printError("standard input: %s", error.c_str());
        return;
    }
    // The index addresses the ramp flags and both pending arrays, so all three need one entry per
    // parameter.
    const size_t i = static_cast<size_t>(index);
    (*mRamping)[i] = 0;
    mEngine->requestParameter(index, s.value);
    mPending[i] = 1;
    mPendingValue[i] = s.value;
}

}  // namespace zekthost
