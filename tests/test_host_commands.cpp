// Every zekt-host command against its own help: what the help lists is what
// the parser takes, `help COMMAND` is `COMMAND --help`, and the manual page
// that the build writes from the same tables renders in man with every
// command and option.
#include <limits.h>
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

// Holds zekt-host's help text against what its parser accepts, then checks the manual page and a
// table of shell sessions. commandsListed() and optionsListed() pull names out of the help by its
// layout, and the tests feed those names back to the host, so a new command or option is covered
// without an edit here. The price is that a change in the help's headings or indentation changes
// what gets tested. Each test runs its scripts with a temporary folder of its own.
class HostCommands : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zekt_commands_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override { system(("rm -rf " + quote(dir)).c_str()); }

    // `args` is pasted into the script as it stands, so a caller can add redirections, but must
    // quote any path itself.
    HostRun host(const std::string& args) { return shelltest::runScript(dir, quote(ZEKT_HOST_PATH) + " " + args); }

    std::string dir;
};

// Blank lines are kept, since optionsListed() needs them to find the end of a section. A final
// newline adds no empty line, and empty text gives no lines.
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
        // The heading must match exactly. The list runs until the first line that is not indented
        // by two spaces.
        if (line == "commands:") {
            inList = true;
        } else if (inList && line.compare(0, 2, "  ") == 0) {
            // The name lies between column 2 and the next space: in "  info  text" that space is
            // at 6, so four characters are taken. A line indented deeper would give an empty name,
            // so each command must keep to a single line.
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
        // Any line that ends in a colon and contains "options" opens a section, so a help may have
        // several; their names end up in one set.
        if (line.size() > 1 && line.back() == ':' && line.find("options") != std::string::npos) {
            inSection = true;
            continue;
        }
        // A blank line closes the section, so that dashes in later prose are not taken for
        // options.
        if (line.empty()) inSection = false;
        // Continuation lines of a description are indented further and fail this comparison.
        if (!inSection || line.compare(0, 3, "  -") != 0) continue;
        std::istringstream words(line.substr(2));
        std::string word;
        // Takes the leading words that start with a dash and stops at the first other one. "  -q,
        // --quiet  print" gives -q and --quiet; a dash later in the description is not reached.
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
    // Without these fixed names, a commandsListed() that found nothing would leave the loops below
    // with nothing to check, and they would pass.
    for (const char* expected : {"info", "process", "live", "curve", "validate", "analyze", "help"})
        EXPECT_NE(commands.end(), std::find(commands.begin(), commands.end(), expected)) << overview.out;

    std::vector<std::set<std::string>> listed;
    std::set<std::string> every;
    for (const std::string& c : commands) {
        SCOPED_TRACE(c);
        // Both spellings must print the same text and succeed, with the help on standard output.
        const HostRun help = host("help " + c), own = host(c + " --help");
        EXPECT_EQ(0, help.status) << help.err;
        EXPECT_EQ(0, own.status) << own.err;
        EXPECT_EQ("", help.err);
        EXPECT_EQ(help.out, own.out);
        // Position 0 means that the help starts with this text. The space after the name stops a
        // longer command name from matching.
        EXPECT_EQ(0u, help.out.find("usage: zekt-host " + c + " ")) << help.out;
        EXPECT_NE(std::string::npos, help.out.find("\nexit status: 0 ")) << help.out;
        for (const std::string& line : linesOf(help.out)) EXPECT_LE(line.size(), 79u) << line;
        listed.push_back(optionsListed(help.out));
        every.insert(listed.back().begin(), listed.back().end());
    }
    // A floor that catches an optionsListed() which no longer recognises the layout of the help.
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
            // Only the message decides; the exit status is not looked at, because a known option
            // given alone may still fail for another reason. The closing quote keeps --out from
            // matching a message about --outdir.
            const bool known = r.err.find("unknown option '" + option + "'") == std::string::npos;
            // Works both ways: an option in the help that the parser rejects fails, and so does
            // one that the parser takes but this command's help leaves out.
            EXPECT_EQ(listed[i].count(option) == 1, known) << r.err;
        }
    }
}

TEST_F(HostCommands, HelpOfAnUnknownCommandIsAUsageError) {
    const HostRun r = host("help frobnicate");
    EXPECT_EQ(2, r.status);
    // The whole message is compared, so a new command, or a new order of the commands, needs an
    // edit here.
    EXPECT_EQ(
        "zekt-host: no command named 'frobnicate' (the commands: info, process, live, curve, validate, "
        "analyze, help)\n",
        r.err);
    const HostRun version = host("--version");
    EXPECT_EQ(0, version.status);
    // Must be at the very start; only the major version is fixed.
    EXPECT_EQ(0u, version.out.find("zekt-host 1.")) << version.out;
}

TEST_F(HostCommands, TheManualPageRendersWithEveryCommandAndOption) {
    // The page the build installs, and the same text from the host itself.
    const HostRun page = shelltest::runScript(
        dir, "MANWIDTH=100 man --warnings -l -P cat " + quote(ZEKT_MANUAL_PAGE) + " 2>warnings; cat warnings >&2");
    // The script copies man's warnings to standard error after the rendered page, so page.err
    // holds them and page.out holds only the page.
    ASSERT_EQ(0, page.status) << page.err;
    EXPECT_EQ("", page.err) << "man's warnings";
    const HostRun roff = host("help --man");
    ASSERT_EQ(0, roff.status);
    // The installed page is compressed, so it is unpacked before the comparison with the text from
    // the host.
    const HostRun built = shelltest::runScript(dir, "gzip -dc " + quote(ZEKT_MANUAL_PAGE));
    EXPECT_EQ(roff.out, built.out) << "the installed page is what the host writes";

    const std::vector<std::string> commands = commandsListed(host("help").out);
    for (const std::string& c : commands) {
        // The newline asks for the command name at the end of a rendered line, so a mention in the
        // middle of a sentence does not count.
        EXPECT_NE(std::string::npos, page.out.find("zekt-host " + c + "\n")) << c;
        for (const std::string& option : optionsListed(host("help " + c).out))
            EXPECT_NE(std::string::npos, page.out.find(option)) << c << " " << option;
    }
    // Each heading must fill a line of its own, starting at the left margin.
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS"})
        EXPECT_NE(std::string::npos, page.out.find(std::string("\n") + section + "\n")) << section;
}

// What a newcomer ran into, one row each: a script run in a fresh folder
// ($H the host, $P the plug-in), its exit status, and what its standard
// output must and must not hold.
TEST_F(HostCommands, TheStumblesOfANewcomer) {
    // The row about a bare plug-in name expects the host to print the full path, so the build's
    // path is resolved first.
    char plugin[PATH_MAX];
    ASSERT_NE(nullptr, realpath(ZEKT_PLUGIN_PATH, plugin));
    const struct {
        const char* stumble;
        // Each script must end with status 0. Where a failure is expected, the script echoes it as
        // "status 1" or "status 2" and ends with ls, which also shows which files exist.
        std::string script;
        std::vector<std::string> present, absent;
    } rows[] = {
        {"the README's batch example: a missing --outdir is made with its parents, and a run that wrote nothing "
         "leaves none behind",
         "mkdir recordings && $H process $P recordings/a.wav -q && $H process $P recordings/b.wav -q\n"
         "$H process $P --outdir processed/ --jobs 4 recordings/*.wav\n"
         "$H process $P --outdir new/deep --type flac recordings/a.wav && ls new/deep\n"
         "$H process $P --outdir made/deep missing.wav; echo \"status $?\"; ls",
         {"recordings/a.wav -> processed/a.wav", "done:    2 of 2 files processed, 0 failed", "\na.flac\n", "status 1"},
         {"made"}},
        {"a missing analyze --plot folder is made with its parents",
         "$H analyze $P --levels 0.5 --plot plots/deep >/dev/null && ls plots/deep",
         {"aliasing-level-0.5.png", "spectrum-level-0.5.png", "thd.png"},
         {}},
        {"analyze's title and CSV hold every setting that shapes the result",
         "$H analyze $P --levels 0.5 --drive 6 --makeup --mix 80 --oversample 2\n"
         "$H analyze $P --levels 0.5 --output -3 --mix 50 --path scalar --csv",
         {" path, 2x oversampling (latency 96 frames), drive +6 dB, make-up gain, mix 80 %",
          "amplitude_dbfs,path,oversample,latency_frames,drive_db,output_db,makeup,mix_percent,",
          "\n0.5,4999,-6,scalar,1,0,0,-3,0,50,"},
         {}},
        {"a tone with no harmonic below Nyquist says so",
         "$H analyze $P --levels 0.5 --frequency 15000\n$H analyze $P --levels 0.5 --frequency 15000 --csv",
         {"harmonics: none, no harmonic of 14999 Hz lies below Nyquist (24000 Hz)",
          "THD: none, no harmonic of 14999 Hz lies below 20000 Hz"},
         {"inf"}},
        {"a ramp's report says what it ramped and where the last block ran",
         "$H process $P out.wav --ramp Level=0:1",
         {"unit:    Level ramped from 0 to 1, one value per block (the last: "},
         {"Level = "}},
        {"curve --plot writes what the extension says, or refuses it",
         "$H curve $P --plot c.jpg >/dev/null && od -An -tx1 -N3 c.jpg\n"
         "$H curve $P --plot c.svg >/dev/null && grep -c '<svg' c.svg\n"
         "$H curve $P --plot c.tiff; echo \"status $?\"; ls",
         {" ff d8 ff\n", "\n1\n", "status 2"},
         {"c.tiff"}},
        {"a bare plug-in name is found from any folder",
         "mkdir elsewhere && cd elsewhere && $H info zekt_distortion.so",
         {std::string("file:          ") + plugin + "\n"},
         {}},
        {"--quiet silences the report, as its help says",
         "echo \"[$($H process $P q.wav --quiet)]\"; $H process --help | grep -A1 -e '--quiet'",
         {"[]\n", "print nothing but errors"},
         {"wrote:"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stumble);
        // H and P are set as shell variables ahead of the row's script, so the table can name both
        // programs briefly.
        const HostRun r = shelltest::runScript(
            dir, "H=" + quote(ZEKT_HOST_PATH) + "\nP=" + quote(ZEKT_PLUGIN_PATH) + "\n" + row.script);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        // Only standard output is searched. A refused name such as c.tiff may therefore appear in
        // an error message, but not in the listing.
        for (const std::string& text : row.present)
            EXPECT_NE(std::string::npos, r.out.find(text)) << text << "\n" << r.out;
        for (const std::string& text : row.absent)
            EXPECT_EQ(std::string::npos, r.out.find(text)) << text << "\n" << r.out;
    }
}

}  // namespace
