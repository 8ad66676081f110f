// Every zekt-host command against its own help: what the help lists is what
// the parser takes, `help COMMAND` is `COMMAND --help`, and the manual page
// that the build writes from the same tables renders in man with every
// command and option.
#include <limits.h>
#include <math.h>
#include <regex.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch.h"
#include "support/shell.h"
#include "support/sound.h"

namespace {

using shelltest::HostRun;
using shelltest::quote;

// GoogleTest builds a new fixture object for each test, so each test gets its own scratch folder
// and files written by one test are never seen by another.
class HostCommands : public testing::Test {
protected:
    // The check sits here and not in a constructor because a fatal failure in SetUp makes
    // GoogleTest skip the test body, so no script runs without its folder.
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }

    // The arguments go into the shell line as they are: a caller can add a redirection such as
    // "</dev/null", but must quote any path itself.
    HostRun host(const std::string& args) { return shelltest::runScript(dir, quote(ZEKT_HOST_PATH) + " " + args); }

    // Must stay declared before dir, whose initializer calls scratch.path(): members are
    // initialized in the order of their declaration.
    scratch::ScratchDir scratch;
    const std::string dir = scratch.path();
};

// Splits at each newline and drops it. A newline at the very end adds no empty last line, but
// blank lines inside are kept, which optionsListed needs to see where a section ends: "a\n\nb\n"
// gives "a", "" and "b".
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
            // The name runs from column 2 to the next space: for "  info   text" the space is
            // found at 6, so 6 - 2 = 4 characters, "info", are taken. With no space after the
            // name, the count is huge and substr stops at the end of the line.
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        } else if (inList) {
            // The first line not indented by two spaces, a blank one included, ends the list, so
            // indented text further down is not taken for commands.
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
        // A heading is any line that ends in a colon and has "options" somewhere in it, so a help
        // with several option sections has them all read into one set.
        if (line.size() > 1 && line.back() == ':' && line.find("options") != std::string::npos) {
            inSection = true;
            continue;
        }
        // A blank line closes the section; lines that start with a dash after it are ignored until
        // the next heading.
        if (line.empty()) inSection = false;
        if (!inSection || line.compare(0, 3, "  -") != 0) continue;
        std::istringstream words(line.substr(2));
        std::string word;
        // Reading stops at the first word without a dash, so the value name and the description
        // are left out: "  -x, --name VALUE text" yields "-x" and "--name". The extraction is
        // tested first, which ensures that word has a first character to look at.
        while (words >> word && word[0] == '-') {
            if (word.back() == ',') word.pop_back();
            names.insert(word);
        }
    }
    return names;
}

// Works in two passes: the first collects the options of each command's help, the second tries
// each command with the union of them all. The second can't start earlier, as an option that only
// the last command lists must also be refused by the first.
TEST_F(HostCommands, EveryOptionInItsHelpIsParsedAndNoOther) {
    const HostRun overview = host("help");
    ASSERT_EQ(0, overview.status) << overview.err;
    EXPECT_EQ(overview.out, host("--help").out);
    const std::vector<std::string> commands = commandsListed(overview.out);
    // Guards the parsing of the overview as well: were commandsListed to return nothing, the loops
    // below would run zero times and pass.
    for (const char* expected : {"info", "process", "live", "curve", "validate", "analyze", "help"})
        EXPECT_NE(commands.end(), std::find(commands.begin(), commands.end(), expected)) << overview.out;

    // Runs parallel to commands: listed[i] belongs to commands[i], so the loop below must add
    // exactly one set per command.
    std::vector<std::set<std::string>> listed;
    std::set<std::string> every;
    for (const std::string& c : commands) {
        SCOPED_TRACE(c);
        const HostRun help = host("help " + c), own = host(c + " --help");
        EXPECT_EQ(0, help.status) << help.err;
        EXPECT_EQ(0, own.status) << own.err;
        EXPECT_EQ("", help.err);
        EXPECT_EQ(help.out, own.out);
        // Position 0 means that the help starts with the usage line; finding it further down is
        // not enough.
        EXPECT_EQ(0u, help.out.find("usage: zekt-host " + c + " ")) << help.out;
        EXPECT_NE(std::string::npos, help.out.find("\nexit status: 0 ")) << help.out;
        // With 79 characters at most, a line fits an 80-column terminal without wrapping. The size
        // counts bytes, so a non-ASCII character would count more than once.
        for (const std::string& line : linesOf(help.out)) EXPECT_LE(line.size(), 79u) << line;
        listed.push_back(optionsListed(help.out));
        every.insert(listed.back().begin(), listed.back().end());
    }
    // A floor, not an exact count: it fails if optionsListed stops recognizing the layout of the
    // help, which would otherwise leave the cross-check with little to try.
    EXPECT_GE(every.size(), 30u);
    EXPECT_EQ(1u, every.count("--help"));
    EXPECT_EQ(1u, every.count("-h"));
    // Each command against every option any command lists: the parser knows
    // exactly those in its own help (given alone, an option never runs the
    // command: a value is missing, or the plug-in is).
    for (size_t i = 0; i < commands.size(); ++i) {
        for (const std::string& option : every) {
            SCOPED_TRACE(commands[i] + " " + option);
            // Standard input is empty, so a command that reads it meets end of file at once and
            // does not wait for a terminal.
            const HostRun r = host(commands[i] + " " + option + " </dev/null");
            // Only the message decides, not the exit status: an option that the parser knows may
            // still fail here for another reason, such as its missing value.
            const bool known = r.err.find("unknown option '" + option + "'") == std::string::npos;
            // Compares two booleans, so it fails both ways: for an option that is listed but
            // refused, and for one that is accepted but not listed.
            EXPECT_EQ(listed[i].count(option) == 1, known) << r.err;
        }
    }
}

// The whole message is compared, list of commands included, so adding, renaming or reordering a
// command means changing the text here too.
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
    // The page is gzip-compressed, so it is unpacked before the comparison, which is on the roff
    // source and not on the rendered text.
    const HostRun built = shelltest::runScript(dir, "gzip -dc " + quote(ZEKT_MANUAL_PAGE));
    EXPECT_EQ(roff.out, built.out) << "the installed page is what the host writes";

    const std::vector<std::string> commands = commandsListed(host("help").out);
    for (const std::string& c : commands) {
        // The newline right after the name asks for a line that ends there, so a mention of the
        // command in running text or in front of its arguments does not count.
        EXPECT_NE(std::string::npos, page.out.find("zekt-host " + c + "\n")) << c;
        for (const std::string& option : optionsListed(host("help " + c).out))
            EXPECT_NE(std::string::npos, page.out.find(option)) << c << " " << option;
    }
    // With a newline on both sides, the title must stand alone on an unindented line, as man
    // prints section headings.
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS"})
        EXPECT_NE(std::string::npos, page.out.find(std::string("\n") + section + "\n")) << section;
}

// What a newcomer ran into, one row each: a script run in a fresh folder
// ($H the host, $P the plug-in), its exit status, and what its standard
// output must and must not hold.
TEST_F(HostCommands, TheStumblesOfANewcomer) {
    // The row on the bare plug-in name expects the resolved absolute path in the report, so
    // ZEKT_PLUGIN_PATH is first freed of symbolic links and relative parts. PATH_MAX is the size
    // realpath needs for a buffer supplied by the caller.
    char plugin[PATH_MAX];
    ASSERT_NE(nullptr, realpath(ZEKT_PLUGIN_PATH, plugin));
    // Texts are looked for in standard output only, so a row that expects a failure echoes "status
    // $?" to make it visible there. In the 15000 Hz row the report names 14999 Hz: its second
    // harmonic is 29998 Hz, above both the 24000 Hz and the 20000 Hz limit, hence no harmonics and
    // no THD.
    const struct {
        const char* stumble;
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
    // The rows run in order in the same folder, so files of earlier rows are still there when a
    // later one calls ls. A new row needs names that no other row's absent list forbids.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stumble);
        const HostRun r = shelltest::runScript(
            dir, "H=" + quote(ZEKT_HOST_PATH) + "\nP=" + quote(ZEKT_PLUGIN_PATH) + "\n" + row.script);
        // The script's status is that of its last command, so a row with an expected failure has
        // to end in a command that succeeds, such as ls.
        EXPECT_EQ(0, r.status) << r.out << r.err;
        for (const std::string& text : row.present)
            EXPECT_NE(std::string::npos, r.out.find(text)) << text << "\n" << r.out;
        for (const std::string& text : row.absent)
            EXPECT_EQ(std::string::npos, r.out.find(text)) << text << "\n" << r.out;
    }
}

// The groups of the first match of the extended regular expression
// `pattern` in `text` (POSIX, with glibc's \w and \S).
bool search(const std::string& text, const char* pattern, std::vector<std::string>* groups) {
    regex_t re;
    // Nothing is freed on this path, as a failed regcomp leaves no compiled expression. The caller
    // sees a bad pattern as a failed match.
    if (regcomp(&re, pattern, REG_EXTENDED) != 0) return false;
    // One more than the groups in the pattern, because entry 0 holds the whole match.
    std::vector<regmatch_t> m(re.re_nsub + 1);
    // Without REG_NEWLINE a newline is an ordinary character, so a pattern can span lines with \n,
    // and a negated set has to exclude it explicitly, as [^\n] does in the harmonics row.
    const bool found = regexec(&re, text.c_str(), m.size(), m.data(), 0) == 0;
    // Starts at 1 to skip the whole match, and adds nothing if there was none. A group that took
    // no part in the match has offset -1 and becomes an empty string, so the count of groups still
    // equals that of the pattern.
    for (size_t i = 1; found && i < m.size(); ++i)
        groups->push_back(m[i].rm_so < 0 ? std::string()
                                         : text.substr(static_cast<size_t>(m[i].rm_so),
                                                       static_cast<size_t>(m[i].rm_eo - m[i].rm_so)));
    regfree(&re);
    return found;
}

// --json against the text report of the same run, a row per command: each
// expression's groups, read from the text, against the JSON pointers' values
// (numbers within the text's precision, or strings exactly). Every line of
// the JSON output is one object.
TEST_F(HostCommands, JsonCarriesTheNumbersOfTheTextReport) {
    std::vector<float> samples;
    for (int i = 0; i < 4800; ++i) samples.push_back(0.9f * sinf(static_cast<float>(i) * 0.05f));
    // Three NaN samples and one infinite one fit the wording in the expressions below, "samples
    // were NaN" but "sample was infinite"; other counts could change the report's grammar and
    // break the match.
    samples[100] = samples[200] = samples[300] = NAN;
    samples[400] = INFINITY;
    ASSERT_EQ("", soundtest::writeSamples(dir + "/odd.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, samples, false));
    // Differs from odd.wav in rate, channels and length, so the batch row for b.wav can't pass on
    // the figures of the other file.
    ASSERT_EQ("", soundtest::writeSamples(dir + "/b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100,
                                          std::vector<float>(2000, 0.25f), false));
    // The tolerance follows the digits in the text: rounding to two decimals moves a value by up
    // to 0.005, hence 0.00501, and rounding to one decimal by up to 0.05, hence 0.051. With 0 the
    // printed number must equal the JSON value exactly.
    struct Figure {
        const char* regex;                  // one group per pointer
        std::vector<const char*> pointers;  // into the JSON object
        double tolerance;
    };
    const struct {
        std::string args;
        size_t line;  // which of the JSON lines holds the figures
        std::vector<Figure> figures;
    } rows[] = {
        {"info $P",
         0,
         {{"instance size: ([0-9]+) bytes", {"/instance_size"}, 0},
          {"revision: +0x0*([0-9A-F]+) \\(([0-9.]+)\\)", {"/revision", "/version"}, 0},
          {"\\[0\\] (\\w+): (\\S+) to (\\S+), default (\\S+)",
           {"/parameters/0/name", "/parameters/0/minimum", "/parameters/0/maximum", "/parameters/0/default"},
           0}}},
        {"process $P odd.wav out.wav --encoding pcm24 --param Level=0.9 --drive 12 --mix 90 --oversample 2",
         0,
         {{"input: +(\\S+), ([0-9]+) Hz, ([0-9]+) channel, ([0-9]+) frames",
           {"/input/name", "/input/rate", "/input/channels", "/input/frames"},
           0},
          {"Level = (\\S+)", {"/unit/parameters/0/text"}, 0},
          {"drive \\+(\\S+) dB, output \\+(\\S+) dB, mix (\\S+) %, oversampling ([0-9])x \\(latency ([0-9]+)",
           {"/chain/drive_db", "/chain/output_db", "/chain/mix_percent", "/chain/oversample", "/chain/latency_frames"},
           0},
          {"path: +(\\w+)", {"/path/ran"}, 0},
          {"input +peak +(\\S+) dBFS \\((\\S+)\\) +rms +(\\S+) dBFS \\((\\S+)\\)",
           {"/levels/input/peak_dbfs", "/levels/input/peak", "/levels/input/rms_dbfs", "/levels/input/rms"},
           0.00501},
          {"output +peak +(\\S+) dBFS \\((\\S+)\\) +rms +(\\S+) dBFS \\((\\S+)\\)",
           {"/levels/output/peak_dbfs", "/levels/output/peak", "/levels/output/rms_dbfs", "/levels/output/rms"},
           0.00501},
          {"input: +([0-9]+) samples were NaN, ([0-9]+) sample was infinite",
           {"/levels/input/nan", "/levels/input/infinite"},
           0},
          {"output: +([0-9]+) samples were NaN, written as (0)", {"/levels/output/nan", "/non_finite_written_as"}, 0},
          {"clipped: ([0-9]+) sample", {"/clipped"}, 0},
          {"dither: +(\\w+) at ([0-9]+) bits", {"/output/dither", "/output/dither_bits"}, 0},
          {"wrote: +(\\S+) \\((\\w+), (\\w+)\\)", {"/output/name", "/output/type", "/output/encoding"}, 0}}},
        {"process $P --outdir od odd.wav b.wav --jobs 1",
         1,
         {{"b.wav -> od/b.wav: ([0-9]+) Hz, ([0-9]+) ch, ([0-9]+) frames, peak (\\S+) -> (\\S+) dBFS",
           {"/input/rate", "/input/channels", "/input/frames", "/levels/input/peak_dbfs", "/levels/output/peak_dbfs"},
           0.00501}}},
        {"process $P --outdir od odd.wav b.wav --jobs 1 --stats",
         2,
         {{"done: +([0-9]+) of ([0-9]+) files processed, ([0-9]+) failed",
           {"/summary/processed", "/summary/files", "/summary/failed"},
           0},
          {"pool: +([0-9]+) bytes in ([0-9]+) blocks of ([0-9]+) bytes",
           {"/pool/size_bytes", "/pool/blocks", "/pool/block_size"},
           0}}},
        {"analyze $P --levels 0.5,0.9 --path scalar --drive 3 --output -2 --frequency 1000",
         0,
         {{"([0-9]+) Hz at (\\S+) dBFS, 48000 Hz, (\\w+) path, ([0-9])x oversampling \\(latency ([0-9]+) frames\\), "
           "drive "
           "\\+(\\S+) dB, output (\\S+) dB, mix (\\S+) %",
           {"/settings/frequency_hz", "/settings/amplitude_dbfs", "/settings/path", "/settings/oversample",
            "/settings/latency_frames", "/settings/drive_db", "/settings/output_db", "/settings/mix_percent"},
           0},
          {"\n0.9 +(\\S+) +(\\S+) +(\\S+) +(\\S+) +(\\S+) +(\\S+) +(\\S+)\n",
           {"/levels/1/small_signal_gain_db", "/levels/1/gain_db", "/levels/1/thd_db", "/levels/1/thd_n_db",
            "/levels/1/aliased_db", "/levels/1/aliased_in_band_db", "/levels/1/dc_dbfs"},
           0.051},
          {"level +H2 +H3[^\n]*\n0.5 +(\\S+) +(\\S+) ",
           {"/levels/0/harmonics_db/0", "/levels/0/harmonics_db/1"},
           0.051}}},
        {"validate $P --only set-parameter,null-state --seed 7",
         0,
         {{"seed ([0-9]+)", {"/seed"}, 0},
          {"([0-9]+) passed, ([0-9]+) failed", {"/passed", "/failed"}, 0},
          {"ok +(set-parameter) ", {"/checks/0/name"}, 0}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        // Both the text run and the JSON run begin by removing od, so the second does not find the
        // output folder that the first one left. The string ends in "$H " so that the row's
        // arguments complete the command line.
        const std::string run = "H=" + quote(ZEKT_HOST_PATH) + "\nP=" + quote(ZEKT_PLUGIN_PATH) + "\nrm -rf od\n$H ";
        const HostRun text = shelltest::runScript(dir, run + row.args);
        const HostRun json = shelltest::runScript(dir, run + row.args + " --json");
        // The statuses are compared with each other and not with 0: --json must change neither the
        // outcome nor, by the next check, what goes to standard error.
        ASSERT_EQ(text.status, json.status) << json.err;
        EXPECT_EQ(text.err, json.err);
        std::vector<nlohmann::json> objects;
        for (const std::string& line : linesOf(json.out)) {
            // The last argument turns exceptions off: a line that isn't valid JSON gives a
            // discarded value, which fails the is_object check and gets the line printed.
            objects.push_back(nlohmann::json::parse(line, nullptr, false));
            EXPECT_TRUE(objects.back().is_object()) << line;
        }
        // Fatal, because objects[row.line] would otherwise read past the end of the vector.
        ASSERT_GT(objects.size(), row.line) << json.out;
        const nlohmann::json& j = objects[row.line];
        for (const Figure& f : row.figures) {
            std::vector<std::string> groups;
            ASSERT_TRUE(search(text.out, f.regex, &groups)) << f.regex << "\n" << text.out;
            // Also fatal, as the loop below uses one index for both the pointers and the groups.
            ASSERT_EQ(f.pointers.size(), groups.size()) << f.regex;
            for (size_t i = 0; i < f.pointers.size(); ++i) {
                SCOPED_TRACE(f.pointers[i]);
                // A pointer that leads nowhere makes at() throw, which GoogleTest reports as a
                // failure of this test, so a missing key can't pass unnoticed.
                const nlohmann::json& v = j.at(nlohmann::json::json_pointer(f.pointers[i]));
                const std::string& shown = groups[i];
                // The first letter of the expression selects hexadecimal, and only "revision:"
                // starts with r; another expression that did would have its numbers read in base
                // 16. The version in the same figure is a string and is compared before that test.
                // As "0x0*" swallows leading zeros, the group holds just the significant digits.
                if (v.is_string())
                    EXPECT_EQ(shown, v.get<std::string>());
                else if (f.regex[0] == 'r' && v.is_number())  // revision: hexadecimal in the text
                    EXPECT_EQ(strtoull(shown.c_str(), nullptr, 16), v.get<unsigned long long>());
                else
                    EXPECT_NEAR(strtod(shown.c_str(), nullptr), v.get<double>(), f.tolerance) << shown;
            }
        }
    }
    // The time taken, which no two runs share, is there.
    const HostRun timed = host("process " + quote(ZEKT_PLUGIN_PATH) + " " + quote(dir + "/t.wav") + " --json");
    // The whole output is parsed at once, so it must be a single JSON object, unlike the batch
    // runs above with one object per line.
    const nlohmann::json j = nlohmann::json::parse(timed.out, nullptr, false);
    // The default of -1.0 stands in for a missing key and fails the comparison, so the one check
    // covers both that the time is there and that it isn't negative.
    EXPECT_GE(j.value("/time/seconds"_json_pointer, -1.0), 0.0) << timed.out;
}

}  // namespace
