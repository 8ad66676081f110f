// Every zekt-host command against its own help: what the help lists is what
// the parser takes, `help COMMAND` is `COMMAND --help`, and the manual page
// that the build writes from the same tables renders in man with every
// command and option.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell_support.h"

namespace {

using shelltest::HostRun;
using shelltest::quote;

class HostCommands : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zekt_commands_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override { system(("rm -rf " + quote(dir)).c_str()); }

    HostRun host(const std::string& args) { return shelltest::runScript(dir, quote(ZEKT_HOST_PATH) + " " + args); }

    std::string dir;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The commands that `zekt-host help` lists.
std::vector<std::string> commandsListed(const std::string& overview) {
    std::vector<std::string> names;
    bool inList = false;
    for (const std::string& line : linesOf(overview)) {
        if (line == "commands:") {
            inList = true;
        } else if (inList && line.compare(0, 2, "  ") == 0) {
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        } else if (inList) {
            break;
        }
    }
    return names;
}

// The options a help lists: each line of an options section that starts
// "  --name" or "  -x, --name"; the short names too.
std::set<std::string> optionsListed(const std::string& help) {
    std::set<std::string> names;
    bool inSection = false;
    for (const std::string& line : linesOf(help)) {
        if (line.size() > 1 && line.back() == ':' && line.find("options") != std::string::npos) {
            inSection = true;
            continue;
        }
        if (line.empty()) inSection = false;
        if (!inSection || line.compare(0, 3, "  -") != 0) continue;
        std::istringstream words(line.substr(2));
        std::string word;
        while (words >> word && word[0] == '-') {
            if (word.back() == ',') word.pop_back();
            names.insert(word);
        }
    }
    return names;
}

TEST_F(HostCommands, EveryOptionInItsHelpIsParsedAndNoOther) {
    const HostRun overview = host("help");
    ASSERT_EQ(0, overview.status) << overview.err;
    EXPECT_EQ(overview.out, host("--help").out);
    const std::vector<std::string> commands = commandsListed(overview.out);
    for (const char* expected : {"info", "process", "live", "curve", "validate", "analyze", "help"})
        EXPECT_NE(commands.end(), std::find(commands.begin(), commands.end(), expected)) << overview.out;

    std::vector<std::set<std::string>> listed;
    std::set<std::string> every;
    for (const std::string& c : commands) {
        SCOPED_TRACE(c);
        const HostRun help = host("help " + c), own = host(c + " --help");
        EXPECT_EQ(0, help.status) << help.err;
        EXPECT_EQ(0, own.status) << own.err;
        EXPECT_EQ("", help.err);
        EXPECT_EQ(help.out, own.out);
        EXPECT_EQ(0u, help.out.find("usage: zekt-host " + c + " ")) << help.out;
        EXPECT_NE(std::string::npos, help.out.find("\nexit status: 0 ")) << help.out;
        for (const std::string& line : linesOf(help.out)) EXPECT_LE(line.size(), 79u) << line;
        listed.push_back(optionsListed(help.out));
        every.insert(listed.back().begin(), listed.back().end());
    }
    EXPECT_GE(every.size(), 30u);
    EXPECT_EQ(1u, every.count("--help"));
    EXPECT_EQ(1u, every.count("-h"));
    // Each command against every option any command lists: the parser knows
    // exactly those in its own help (given alone, an option never runs the
    // command: a value is missing, or the plug-in is).
    for (size_t i = 0; i < commands.size(); ++i) {
        for (const std::string& option : every) {
            SCOPED_TRACE(commands[i] + " " + option);
            const HostRun r = host(commands[i] + " " + option + " </dev/null");
            const bool known = r.err.find("unknown option '" + option + "'") == std::string::npos;
            EXPECT_EQ(listed[i].count(option) == 1, known) << r.err;
        }
    }
}

TEST_F(HostCommands, HelpOfAnUnknownCommandIsAUsageError) {
    const HostRun r = host("help frobnicate");
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(
        "zekt-host: no command named 'frobnicate' (the commands: info, process, live, curve, validate, "
        "analyze, help)\n",
        r.err);
    const HostRun version = host("--version");
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(0u, version.out.find("zekt-host 1.")) << version.out;
}

TEST_F(HostCommands, TheManualPageRendersWithEveryCommandAndOption) {
    // The page the build installs, and the same text from the host itself.
    const HostRun page = shelltest::runScript(
        dir, "MANWIDTH=100 man --warnings -l -P cat " + quote(ZEKT_MANUAL_PAGE) + " 2>warnings; cat warnings >&2");
    ASSERT_EQ(0, page.status) << page.err;
    EXPECT_EQ("", page.err) << "man's warnings";
    const HostRun roff = host("help --man");
    ASSERT_EQ(0, roff.status);
    const HostRun built = shelltest::runScript(dir, "gzip -dc " + quote(ZEKT_MANUAL_PAGE));
    EXPECT_EQ(roff.out, built.out) << "the installed page is what the host writes";

    const std::vector<std::string> commands = commandsListed(host("help").out);
    for (const std::string& c : commands) {
        EXPECT_NE(std::string::npos, page.out.find("zekt-host " + c + "\n")) << c;
        for (const std::string& option : optionsListed(host("help " + c).out))
            EXPECT_NE(std::string::npos, page.out.find(option)) << c << " " << option;
    }
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS"})
        EXPECT_NE(std::string::npos, page.out.find(std::string("\n") + section + "\n")) << section;
}

}  // namespace
