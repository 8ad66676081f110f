// zekt-host info: the descriptor of the built plug-in and of one whose
// library has no memory pool; the presets it lists, as process takes them.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/host_cli.h"
#include "support/layout.h"
#include "support/shell.h"

namespace {

using shelltest::HostRun;
using shelltest::quote;

using hostclitest::HostCli;
using hostclitest::kPlugin;

TEST_F(HostCli, InfoPrintsTheDescriptor) {
    HostRun r = host("info " + kPlugin);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("ZEKT Distortion"));
    EXPECT_NE(std::string::npos, r.out.find("0x00010100"));
    EXPECT_NE(std::string::npos, r.out.find(std::to_string(layout::kInstanceSize) + " bytes"));
    EXPECT_NE(std::string::npos, r.out.find("Level: 0 to 1, default 0.5"));
    EXPECT_NE(std::string::npos, r.out.find("Distortion value.  0.0 to 1.0.  Default = 0.5."));
}

TEST_F(HostCli, PluginWithoutThePoolStillShowsItsDescriptor) {
    HostRun r = host("info " + quote(ZEKT_POOLLESS_PLUGIN_PATH));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Pool-less Test Unit"));
}

// info --presets lists every preset, in text and JSON; process takes each
// by name with the level and chain listed, and a setting given after the
// preset overrides it while one given before gives way to it.
TEST_F(HostCli, InfoListsThePresetsThatProcessTakes) {
    const HostRun text = host("info --presets");
    ASSERT_EQ(0, text.status) << text.err;
    const HostRun json = host("info --presets --json");
    ASSERT_EQ(0, json.status) << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << json.out;
    ASSERT_GE(j["presets"].size(), 4u);
    std::vector<float> in(4800);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * static_cast<float>(i % 96) / 96.0f - 0.25f;
    writeFile("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, in);
    for (const nlohmann::json& p : j["presets"]) {
        const std::string name = p["name"];
        SCOPED_TRACE(name);
        EXPECT_NE(std::string::npos, text.out.find("  " + name + " ")) << text.out;
        const HostRun r = host("process " + kPlugin + " " + q("in.wav") + " " + q("out.wav") + " --force --preset " +
                               name + " --json");
        ASSERT_EQ(0, r.status) << r.err;
        const nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_FLOAT_EQ(p["level"].get<float>(), report["unit"]["parameters"][0]["value"].get<float>());
        for (const char* field : {"drive_db", "output_db", "makeup", "mix_percent", "oversample"})
            EXPECT_EQ(p[field], report["chain"][field]) << field;
    }
    const struct {
        const char* args;
        const char* level;
        const char* chain;
    } orders[] = {
        {"--preset crunch", "Level = 0.80", "drive +6 dB, make-up gain, mix 100 %, oversampling 4x"},
        {"--preset crunch --param Level=0.9 --drive 1 --output -1", "Level = 0.90",
         "drive +1 dB, make-up gain, mix 100 %, oversampling 4x"},
        {"--param Level=0.9 --drive 1 --preset crunch", "Level = 0.80",
         "drive +6 dB, make-up gain, mix 100 %, oversampling 4x"},
        {"--preset crunch --ramp level=0.1:0.2", "Level ramped from 0.1 to 0.2", "drive +6 dB"},
        {"--ramp Level=0.1:0.2 --preset gentle --oversample 1", "Level = 0.30",
         "drive +0 dB, make-up gain, mix 100 %, oversampling 1x"},
    };
    for (const auto& o : orders) {
        SCOPED_TRACE(o.args);
        const HostRun r = host("process " + kPlugin + " " + q("in.wav") + " " + q("out.wav") + " --force " + o.args);
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find(std::string("unit:    ") + o.level)) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(std::string("chain:   ") + o.chain)) << r.out;
    }
    const HostRun bad = host("process " + kPlugin + " " + q("in.wav") + " " + q("out.wav") + " --preset Warmer");
    EXPECT_EQ(2, bad.status);
    EXPECT_EQ("zekt-host: unknown preset 'Warmer' (the presets: gentle, warm, crunch, fuzz)\n", bad.err);
    EXPECT_EQ(2, host("info").status) << "no plug-in and no --presets";
}

}  // namespace
