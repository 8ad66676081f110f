// The one command-line parser of zekt-host and its parameter settings: a
// table of argument lines and what each gives.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/args.h"
#include "cli/parameters.h"
#include "cli/suggest.h"
#include "cli/values.h"

namespace {

using zekthost::Arguments;
using zekthost::OptionInfo;

// Each row gives the long name, whether the option takes a value, and a short form or nullptr. The
// row count is passed to splitArguments by hand, so a row added here needs that number raised too.
const OptionInfo kOptionTable[] = {
    {"--param", true, nullptr},
    {"--block", true, nullptr},
    {"--quiet", false, "-q"},
    {"--ftz", false, nullptr},
};

// The options and positional words of a line, as "name=value" and "[word]".
std::string split(const std::vector<std::string>& words, std::string* error) {
    // The pointers borrow the strings in `words`, which the caller keeps alive for the whole call;
    // the const_cast is there only to build an argv-shaped array.
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    Arguments a;
    error->clear();
    // The 4 must match the rows of kOptionTable. The command name "process" comes back in the hint
    // "try 'zekt-host process --help'".
    if (!zekthost::splitArguments(static_cast<int>(argv.size()), argv.data(), kOptionTable, 4, "process", &a, error))
        return "";
    // Help is shown first wherever it was typed, so "x --help" gives "help [x] ".
    std::string shown = a.help ? "help " : "";
    // Options come before positional words whatever their order on the line. A flag has an empty
    // value, so -q shows as "--quiet= ", under its long name.
    for (const auto& o : a.options) shown += o.name + "=" + o.value + " ";
    for (const auto& p : a.positional) shown += "[" + p + "] ";
    return shown;
}

// Only the first "=" parts name from value: "--param=Level=0.7" gives the value "Level=0.7", the
// same as the two-word form. A lone "-" is positional, and after "--" even known options are.
// Failed rows expect an empty `shown`, since split returns "" on an error.
TEST(ArgumentParser, EveryFormOfEveryOption) {
    const struct {
        std::vector<std::string> words;
        const char* shown;
        const char* error;
    } cases[] = {
        {{"p.so", "in.wav", "out.wav"}, "[p.so] [in.wav] [out.wav] ", ""},
        {{"--param", "Level=0.7", "p.so"}, "--param=Level=0.7 [p.so] ", ""},
        {{"--param=Level=0.7", "p.so"}, "--param=Level=0.7 [p.so] ", ""},
        {{"--block=", "x"}, "--block= [x] ", ""},
        {{"-q", "--quiet", "--ftz"}, "--quiet= --quiet= --ftz= ", ""},
        {{"-", "-"}, "[-] [-] ", ""},
        {{"--", "--ftz", "-q"}, "[--ftz] [-q] ", ""},
        {{"-h"}, "help ", ""},
        {{"x", "--help"}, "help [x] ", ""},
        {{"--block"}, "", "--block needs a value"},
        {{"--ftz=1"}, "", "--ftz takes no value"},
        {{"--frobnicate"}, "", "unknown option '--frobnicate' (try 'zekt-host process --help')"},
        {{"--blocks=3"}, "", "unknown option '--blocks=3' (did you mean '--block'?)"},
        {{"--quite"}, "", "unknown option '--quite' (did you mean '--quiet'?)"},
        {{"-x"}, "", "unknown option '-x' (try 'zekt-host process --help')"},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::string shown = split(c.words, &error);
        EXPECT_EQ(c.shown, shown) << c.words[0];
        EXPECT_EQ(c.error, error) << c.words[0];
    }
}

// The hint for a mistyped command or option: the one name that is close
// enough, else none.
TEST(ClosestName, OneCloseNameOrNone) {
    const std::vector<std::string> commands = {"info", "process", "curve", "analyze", "validate", "live", "help"};
    const std::vector<std::string> options = {"--oversample", "--low-cut", "--loudness", "--outdir", "--output"};
    const struct {
        // Each row points at one of the two lists above, so the same check covers commands and
        // options.
        const char* word;
        const std::vector<std::string>* names;
        const char* expected;
    } cases[] = {
        {"proces", &commands, "process"},              // a letter left out
        {"anlayze", &commands, "analyze"},             // two letters swapped
        {"valdiate", &commands, "validate"},           // two letters swapped
        {"curev", &commands, "curve"},                 // two letters swapped
        {"pro", &commands, "process"},                 // the start of one name
        {"l", &commands, ""},                          // too short to guess from
        {"frobnicate", &commands, ""},                 // nothing close
        {"Process", &commands, "process"},             // a capital is one edit
        {"--oversampling", &options, "--oversample"},  // another ending
        {"--lowcut", &options, "--low-cut"},
        {"--lo", &options, ""},   // the start of two names
        {"--out", &options, ""},  // the start of two names
        {"", &commands, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, zekthost::closestName(c.word, *c.names)) << c.word;
    // The hint starts with a space so that it can be appended straight to a message, and is empty
    // when there is no close name.
    EXPECT_EQ(" (did you mean 'process'?)", zekthost::didYouMean("proces", commands));
    EXPECT_EQ("", zekthost::didYouMean("frobnicate", commands));
}

// A unit's descriptor as a host holds it: plain bytes, two parameters.
class TwoParameters : public testing::Test {
protected:
    void SetUp() override {
        // Zeroed first, so that every descriptor field the fixture does not set reads as 0 or
        // null.
        memset(record, 0, sizeof record);
        memset(params, 0, sizeof params);
        params[0] = {0.0f, 1.0f, 0.5f, "Level", "", nullptr};
        params[1] = {-24.0f, 24.0f, 0.0f, "Drive dB", "", nullptr};
        // The count must equal the rows filled in `params`; the descriptor points at that array,
        // which lives as long as the fixture.
        desc().mParameterCount = 2;
        desc().mParameters = params;
    }
    ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc() { return *reinterpret_cast<ZEKT::ZEKT_DSP_DESCRIPTION_EX*>(record); }

    // A byte array has no alignment of its own to rely on, so alignas makes it fit to be viewed as
    // the descriptor in desc().
    alignas(8) unsigned char record[sizeof(ZEKT::ZEKT_DSP_DESCRIPTION_EX)];
    ParameterDesc params[2];
};

// A range error uses the unit's spelling of the name ("level=0:1.5" reports "Level=1.5") but the
// digits as typed, since 1.0000001 in short form would read as 1. The duplicate error keeps the
// typed name, and a --param and a --ramp for one parameter clash even when their case differs.
TEST_F(TwoParameters, SettingsAreCheckedByNameWhateverItsCaseAndQuotedAsTyped) {
    const struct {
        std::vector<std::string> fixed, ramps;
        const char* error;
    } cases[] = {
        {{"Level=0.7"}, {}, ""},
        {{"level=0.7", "DRIVE DB=-3"}, {}, ""},
        {{}, {"LeVeL=0:1"}, ""},
        {{"Level=1.0000001"}, {}, "Level=1.0000001 is out of range: Level takes 0 to 1"},
        {{}, {"level=0:1.5"}, "Level=1.5 is out of range: Level takes 0 to 1"},
        {{"Mix=5"}, {}, "unknown parameter 'Mix' (the unit has: Level, Drive dB)"},
        {{"Level=0.2"},
         {"level=0:1"},
         "level is set more than once: give each parameter one value (one --param or one --ramp)"},
        {{"Level=0.2", "Level=0.3"},
         {},
         "Level is set more than once: give each parameter one value (one --param or one --ramp)"},
    };
    for (const auto& c : cases) {
        zekthost::ParameterSettings s;
        for (const std::string& t : c.fixed) {
            s.fixed.emplace_back();
            // Parsing must succeed in every row, out-of-range and unknown names included, so the
            // expected errors can come only from resolveSettings.
            ASSERT_TRUE(zekthost::parseFixedSetting(t, &s.fixed.back())) << t;
        }
        for (const std::string& t : c.ramps) {
            s.ramps.emplace_back();
            ASSERT_TRUE(zekthost::parseRampSetting(t, &s.ramps.back())) << t;
        }
        std::string error;
        const bool good = zekthost::resolveSettings(desc(), &s, &error);
        // An empty expected message stands for success, and `error` must then stay empty.
        EXPECT_EQ(c.error[0] == 0, good) << error;
        EXPECT_EQ(c.error, error);
    }
}

// These parsers see no descriptor, so they judge the text alone: a name, then finite numbers. 1e99
// is refused because it is beyond what a float holds.
TEST_F(TwoParameters, ShapesOfSettings) {
    zekthost::FixedSetting f;
    zekthost::RampSetting r;
    for (const char* bad : {"Level", "=0.5", "Level=", "Level=abc", "Level=nan", "Level=inf", "Level=1e99"})
        EXPECT_FALSE(zekthost::parseFixedSetting(bad, &f)) << bad;
    for (const char* bad : {"Level=0.5", "Level=:1", "Level=0:", "Level=0:x", "=0:1"})
        EXPECT_FALSE(zekthost::parseRampSetting(bad, &r)) << bad;
    // -0.5 lies outside Level's 0 to 1 yet parses, as the range is checked later, in
    // resolveSettings.
    ASSERT_TRUE(zekthost::parseRampSetting("Level=-0.5:.25", &r));
    EXPECT_EQ(-0.5f, r.from);
    EXPECT_EQ(0.25f, r.to);
    // With 101 steps the ramp ends exactly at index 100, not one past it. Index 50 is halfway:
    // -0.5 + 0.5 * 0.75 = -0.125.
    EXPECT_EQ(r.from, zekthost::rampValue(r, 0, 101));
    EXPECT_EQ(r.to, zekthost::rampValue(r, 100, 101));
    EXPECT_FLOAT_EQ(-0.125f, zekthost::rampValue(r, 50, 101));
}

TEST(OptionValues, WholeTextOnly) {
    long n = 0;
    // K and M are powers of 1024: 64 * 1024 = 65536.
    EXPECT_TRUE(zekthost::parseBytes("64K", &n));
    EXPECT_EQ(65536, n);
    EXPECT_TRUE(zekthost::parseBytes("1M", &n));
    EXPECT_EQ(1 << 20, n);
    // 1025M is 1074790400, which fits even a 32-bit long, so it is refused by a size limit and not
    // by overflow.
    for (const char* bad : {"", "0", "2G", "1025M", "12x", "-5"}) EXPECT_FALSE(zekthost::parseBytes(bad, &n)) << bad;
    // A trailing space fails the whole text, and 101 is just past the upper bound of 100.
    EXPECT_FALSE(zekthost::parseLong("12 ", 0, 100, &n));
    EXPECT_FALSE(zekthost::parseLong("101", 0, 100, &n));
    zekthost::ProcessingPath p;
    // An accepted name comes back unchanged from pathName.
    EXPECT_TRUE(zekthost::parseProcessingPath("sse", &p));
    EXPECT_STREQ("sse", zekthost::pathName(p));
    EXPECT_FALSE(zekthost::parseProcessingPath("SSE2", &p));
}

}  // namespace
