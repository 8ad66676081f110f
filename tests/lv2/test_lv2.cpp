// The LV2 bundle as LV2 hosts use it: found and described by lilv's lv2ls and
// lv2info, run by lv2apply on generated files, and loaded with dlopen as a
// host loads an LV2 binary (instantiate, connect, activate, run, cleanup).
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/layout.h"
#include "support/shell.h"
#include "support/sound.h"

#include "support/curve.h"
#include "effect_chain.h"
#include "plugin_host.h"
#include "validate/rt_probe.h"
#include "support/plugin.h"
#include "support/scratch.h"
#include "support/step.h"
#include "support/realtime.h"

namespace {

using realtimetest::readCsr;
using realtimetest::writeCsr;

using plugintest::bitsOf;
using plugintest::unitLibrary;

using shelltest::quote;
using shelltest::slurp;

using curveref::scalarReference;
using curveref::withinVectorBound;

const char kMonoUri[] = "urn:zekt:distortion:mono";
const char kStereoUri[] = "urn:zekt:distortion:stereo";
const char kScalarEnv[] = "ZEKT_LV2_SCALAR";
const float kDefaultLevel = 0.5f;

bool cpuHasSse() {
    unsigned int a, b, c, d;
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
    return (d >> 25) & 1;
}

bool copyFile(const std::string& from, const std::string& to) {
    const std::string bytes = slurp(from);
    FILE* f = fopen(to.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok && !bytes.empty();
}

// The descriptor's level parameter, which the bundle's description must show.
const ParameterDesc& unitLevel() { return unitLibrary().descriptor().mParameters[0]; }

// A test signal: the curve's fixed points, signs, values past full scale and
// a spread of ordinary samples; each channel differs from the others.
std::vector<float> signal(int channels, size_t frames) {
    const float fixed[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -2.0f, 1e-3f, -0.75f};
    const size_t n = static_cast<size_t>(channels);
    std::vector<float> s(frames * n);
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < n; ++c) {
            const size_t i = f * n + c;
            const float fc = static_cast<float>(c);
            s[i] = f < 10 ? fixed[(f + 3 * c) % 10] : 1.4f * sinf(0.05f * static_cast<float>(f) * (fc + 1) + fc);
        }
    return s;
}

using TempDir = scratch::ScratchDir;

// A copy of the build tree's bundle in DIR/lv2/zekt-distortion.lv2, with or
// without the unit's library; returns the bundle's path.
std::string copyBundle(const TempDir& dir, const char* library) {
    const std::string lv2 = dir / "lv2";
    const std::string bundle = lv2 + "/zekt-distortion.lv2";
    mkdir(lv2.c_str(), 0755);
    mkdir(bundle.c_str(), 0755);
    for (const char* name : {"manifest.ttl", "zekt-distortion.ttl", "zekt_distortion_lv2.so"})
        EXPECT_TRUE(copyFile(std::string(ZEKT_LV2_BUNDLE) + "/" + name, bundle + "/" + name)) << name;
    if (library) {
        EXPECT_TRUE(copyFile(library, bundle + "/zekt_distortion.so")) << library;
    }
    return bundle;
}

struct ToolRun {
    int status;
    std::string out, err;
};

// Runs one of lilv's tools as a user would, with LV2_PATH set. In sanitizer
// builds the tool gets the sanitizer runtime preloaded, since it loads the
// instrumented bundle into a program built without it.
ToolRun tool(const TempDir& dir, const std::string& lv2Path, const std::string& program, const std::string& args,
             bool scalar = false) {
    std::string cmd = std::string("env -u ") + kScalarEnv + " LV2_PATH=" + quote(lv2Path);
    if (ZEKT_TOOL_PRELOAD[0]) cmd += " LD_PRELOAD=" + quote(ZEKT_TOOL_PRELOAD);
    if (scalar) cmd += std::string(" ") + kScalarEnv + "=1";
    const std::string o = dir / ".stdout", e = dir / ".stderr";
    cmd += " " + quote(program) + " " + args + " >" + quote(o) + " 2>" + quote(e) + " </dev/null";
    const int raw = system(cmd.c_str());
    return ToolRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(o), slurp(e)};
}

void writeWav(const std::string& path, int channels, const std::vector<float>& samples) {
    ASSERT_EQ("", soundtest::writeSamples(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, 48000, samples, false));
}

std::vector<float> readWav(const std::string& path, int* channels) {
    SF_INFO info;
    std::string error;
    const std::vector<float> s = soundtest::readSamples(path, &info, &error);
    EXPECT_EQ("", error);
    *channels = info.channels;
    return s;
}

// Every sample against the curve at this level: bit-exact for the scalar
// path, within the estimate's bound for the vector path.
void expectCurve(const std::vector<float>& in, const std::vector<float>& out, float level, bool scalar) {
    ASSERT_EQ(in.size(), out.size());
    int bad = 0;
    for (size_t i = 0; i < in.size() && bad < 5; ++i) {
        const float want = scalarReference(in[i], level);
        const bool ok = scalar ? bitsOf(want) == bitsOf(out[i]) : withinVectorBound(out[i], in[i], level);
        if (!ok) {
            ++bad;
            ADD_FAILURE() << "level " << level << (scalar ? " scalar" : " vector") << " sample " << i << " x=" << in[i]
                          << ": expected " << want << ", got " << out[i];
        }
    }
}

// ---- lilv's tools ---------------------------------------------------------

struct InfoPort {
    std::vector<std::string> types;
    std::vector<std::string> properties;   // sorted
    std::vector<std::string> scalePoints;  // "2 = \"2x\"", sorted
    std::map<std::string, std::string> fields;
    std::string field(const char* key) const {
        auto it = fields.find(key);
        return it == fields.end() ? std::string("(none)") : it->second;
    }
};

// lv2info's "Port N:" sections, in order.
std::vector<InfoPort> parsePorts(const std::string& text) {
    std::vector<InfoPort> ports;
    std::istringstream lines(text);
    std::string line, key;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        line = line.substr(start);
        if (line.compare(0, 5, "Port ") == 0 && line.back() == ':') {
            ports.emplace_back();
            key.clear();
            continue;
        }
        if (ports.empty()) continue;
        const size_t colon = line.find(':');
        std::string value = line;  // a continuation line holds only a value
        if (colon != std::string::npos && line.compare(0, 4, "http") != 0) {
            key = line.substr(0, colon);
            const size_t v = line.find_first_not_of(' ', colon + 1);
            value = v == std::string::npos ? std::string() : line.substr(v);
        }
        if (key == "Type")
            ports.back().types.push_back(value);
        else if (key == "Properties")
            ports.back().properties.push_back(value);
        else if (key == "Scale Points" && !value.empty())
            ports.back().scalePoints.push_back(value);
        else
            ports.back().fields[key] = value;
    }
    for (InfoPort& p : ports) {
        std::sort(p.scalePoints.begin(), p.scalePoints.end());
        std::sort(p.properties.begin(), p.properties.end());
    }
    return ports;
}

std::string printed(float v) {
    char text[32];
    snprintf(text, sizeof text, "%f", static_cast<double>(v));
    return text;
}

bool hasType(const InfoPort& p, const char* type) {
    for (const std::string& t : p.types)
        if (t == std::string("http://lv2plug.in/ns/lv2core#") + type) return true;
    return false;
}

TEST(Lv2Tools, Lv2lsFindsBothPluginsInTheBuildTree) {
    TempDir dir;
    ToolRun uris = tool(dir, ZEKT_LV2_DIR, LV2LS, "");
    EXPECT_EQ(0, uris.status) << uris.err;
    EXPECT_EQ(std::string(kMonoUri) + "\n" + kStereoUri + "\n", uris.out);
    EXPECT_EQ("", uris.err) << "lilv complained about the bundle";
    ToolRun names = tool(dir, ZEKT_LV2_DIR, LV2LS, "-n");
    EXPECT_EQ("ZEKT Distortion (mono)\nZEKT Distortion (stereo)\n", names.out);
}

TEST(Lv2Tools, Lv2infoShowsThePortsAndTheLevelFromTheUnitsDescriptor) {
    struct Case {
        const char* uri;
        std::vector<const char*> inputs, outputs;
    };
    const Case cases[] = {
        {kMonoUri, {"in"}, {"out"}},
        {kStereoUri, {"in_l", "in_r"}, {"out_l", "out_r"}},
    };
    const ParameterDesc& level = unitLevel();
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        ToolRun info = tool(dir, ZEKT_LV2_DIR, LV2INFO, c.uri);
        ASSERT_EQ(0, info.status) << info.err;
        EXPECT_NE(std::string::npos, info.out.find("Optional Features: http://lv2plug.in/ns/lv2core#hardRTCapable"))
            << info.out;
        EXPECT_EQ(std::string::npos, info.out.find("Required Features")) << info.out;
        const std::vector<InfoPort> ports = parsePorts(info.out);
        const size_t audio = c.inputs.size() + c.outputs.size();
        ASSERT_EQ(audio + 13, ports.size()) << info.out;
        for (size_t i = 0; i < audio; ++i) {
            const bool input = i < c.inputs.size();
            EXPECT_TRUE(hasType(ports[i], "AudioPort")) << i;
            EXPECT_TRUE(hasType(ports[i], input ? "InputPort" : "OutputPort")) << i;
            EXPECT_EQ(input ? c.inputs[i] : c.outputs[i - c.inputs.size()], ports[i].field("Symbol"));
        }
        const InfoPort& control = ports[audio];
        EXPECT_TRUE(hasType(control, "ControlPort"));
        EXPECT_TRUE(hasType(control, "InputPort"));
        EXPECT_EQ("level", control.field("Symbol"));
        EXPECT_EQ(level.mName, control.field("Name"));
        EXPECT_EQ(printed(level.mMinimum), control.field("Minimum"));
        EXPECT_EQ(printed(level.mMaximum), control.field("Maximum"));
        EXPECT_EQ(printed(level.mDefaultValue), control.field("Default"));
    }
}

// The chain's ports after the level port, in both plug-ins (the filter's,
// the bias's and the tone filters' after the latency's, so that the ports
// before keep their indices): ranges and
// defaults as the chain has them, with their properties; and their units in
// the description itself (lv2info does not print units).
TEST(Lv2Tools, Lv2infoShowsTheChainsPortsAfterTheLevel) {
    struct Case {
        const char* symbol;
        bool input;
        float minimum, maximum, fallback;
        std::vector<const char*> properties;
        const char* unit;
    };
    const Case cases[] = {
        {"drive", true, -24, 24, 0, {}, "units:db"},
        {"output", true, -24, 24, 0, {}, "units:db"},
        {"makeup", true, 0, 1, 0, {"toggled"}, nullptr},
        {"mix", true, 0, 100, 100, {}, "units:pc"},
        {"oversample", true, 1, 8, 1, {"enumeration", "integer"}, nullptr},
        {"latency", false, 0, 96, 0, {"integer", "reportsLatency"}, "units:frame"},
        {"filter", true, 0, 1, 0, {"enumeration", "integer"}, nullptr},
        {"loudness", true, 0, 1, 0, {"toggled"}, nullptr},
        {"bias", true, -0.5f, 0.5f, 0, {}, nullptr},
        {"dcblock", true, 0, 2, 2, {"enumeration", "integer"}, nullptr},
        {"lowcut", true, 0, 2000, 0, {}, "units:hz"},
        {"highcut", true, 0, 20000, 0, {}, "units:hz"},
    };
    const std::string ttl = slurp(std::string(ZEKT_LV2_BUNDLE) + "/zekt-distortion.ttl");
    TempDir dir;
    for (const char* uri : {kMonoUri, kStereoUri}) {
        SCOPED_TRACE(uri);
        const size_t audio = uri == kMonoUri ? 2 : 4;
        ToolRun info = tool(dir, ZEKT_LV2_DIR, LV2INFO, uri);
        ASSERT_EQ(0, info.status) << info.err;
        const std::vector<InfoPort> ports = parsePorts(info.out);
        ASSERT_EQ(audio + 13, ports.size()) << info.out;
        for (size_t i = 0; i < 12; ++i) {
            const Case& c = cases[i];
            const InfoPort& p = ports[audio + 1 + i];
            SCOPED_TRACE(c.symbol);
            EXPECT_EQ(c.symbol, p.field("Symbol"));
            EXPECT_TRUE(hasType(p, "ControlPort"));
            EXPECT_TRUE(hasType(p, c.input ? "InputPort" : "OutputPort"));
            EXPECT_EQ(printed(c.minimum), p.field("Minimum"));
            EXPECT_EQ(printed(c.maximum), p.field("Maximum"));
            EXPECT_EQ(printed(c.fallback), p.field("Default"));
            std::vector<std::string> want;
            for (const char* property : c.properties)
                want.push_back(std::string("http://lv2plug.in/ns/lv2core#") + property);
            EXPECT_EQ(want, p.properties);
            const size_t at = ttl.find("lv2:symbol \"" + std::string(c.symbol) + "\"");
            ASSERT_NE(std::string::npos, at);
            const std::string port = ttl.substr(at, ttl.find(']', at) - at);
            if (c.unit) {
                EXPECT_NE(std::string::npos, port.find(std::string("units:unit ") + c.unit)) << port;
            }
        }
        const std::vector<std::string> points = {"1 = \"1x\"", "2 = \"2x\"", "4 = \"4x\"", "8 = \"8x\""};
        EXPECT_EQ(points, ports[audio + 5].scalePoints);
        EXPECT_EQ("http://lv2plug.in/ns/lv2core#latency", ports[audio + 6].field("Designation"));
        const std::vector<std::string> filters = {"0 = \"linear phase\"", "1 = \"minimum phase\""};
        EXPECT_EQ(filters, ports[audio + 7].scalePoints);
        const std::vector<std::string> blockers = {"0 = \"off\"", "1 = \"on\"", "2 = \"with the bias\""};
        EXPECT_EQ(blockers, ports[audio + 10].scalePoints);
        const std::vector<std::string> off = {"0 = \"off\""};
        EXPECT_EQ(off, ports[audio + 11].scalePoints);
        EXPECT_EQ(off, ports[audio + 12].scalePoints);
    }
}

// The stereo plug-in's audio ports in an input and an output stereo group,
// left and right (what GStreamer needs to make one two-channel element); the
// mono one's in none. Both name their maintainer (hosts show it as the
// vendor) and carry the project's version.
TEST(Lv2Tools, Lv2infoShowsThePortGroupsAndTheMaintainer) {
    const std::string pg = "http://lv2plug.in/ns/ext/port-groups#";
    TempDir dir;
    for (const char* uri : {kMonoUri, kStereoUri}) {
        SCOPED_TRACE(uri);
        const bool stereo = uri == kStereoUri;
        ToolRun info = tool(dir, ZEKT_LV2_DIR, LV2INFO, uri);
        ASSERT_EQ(0, info.status) << info.err;
        EXPECT_NE(std::string::npos, info.out.find("Author:            ZEKT\n")) << info.out;
        EXPECT_NE(std::string::npos, info.out.find("Author Email:      mailto:maintainers@zekt.invalid")) << info.out;
        const std::vector<InfoPort> ports = parsePorts(info.out);
        ASSERT_GE(ports.size(), stereo ? 4u : 2u);
        for (size_t i = 0; i < (stereo ? 4u : 2u); ++i) {
            SCOPED_TRACE(i);
            const bool input = stereo ? i < 2 : i == 0;
            EXPECT_EQ(stereo ? std::string(uri) + (input ? "#in" : "#out") : "(none)", ports[i].field("Group"));
            EXPECT_EQ(stereo ? pg + (i % 2 ? "right" : "left") : "(none)", ports[i].field("Designation"));
        }
    }
    const std::string ttl = slurp(std::string(ZEKT_LV2_BUNDLE) + "/zekt-distortion.ttl");
    const std::string manifest = slurp(std::string(ZEKT_LV2_BUNDLE) + "/manifest.ttl");
    for (const std::string& text : {ttl, manifest}) {
        EXPECT_NE(std::string::npos, text.find("lv2:minorVersion " ZEKT_VERSION_MINOR " ;"));
        EXPECT_NE(std::string::npos, text.find("lv2:microVersion " ZEKT_VERSION_PATCH " ;"));
    }
    EXPECT_NE(std::string::npos, ttl.find("a pg:StereoGroup , pg:InputGroup"));
    EXPECT_NE(std::string::npos, ttl.find("a pg:StereoGroup , pg:OutputGroup"));
    EXPECT_NE(std::string::npos, ttl.find("doap:license <"));
}

// lv2apply over a mono and a stereo file at several levels; no level given
// means the port's default.
class Lv2Apply : public testing::TestWithParam<int> {
protected:
    int channels() const { return GetParam(); }
    const char* uri() const { return channels() == 1 ? kMonoUri : kStereoUri; }

    void SetUp() override {
        if (!ZEKT_TOOLS_LOAD_BUNDLE)
            GTEST_SKIP() << "lilv's tools are i386 builds: lv2apply cannot load the x86-64 bundle";
        input = signal(channels(), 1013);
        writeWav(dir / "in.wav", channels(), input);
    }

    // Processes in.wav at this level (NAN: none given) and returns the output.
    std::vector<float> apply(float level, bool scalar, const std::string& lv2Path = ZEKT_LV2_DIR,
                             ToolRun* run = nullptr) {
        char value[32] = "";
        if (!isnan(level)) snprintf(value, sizeof value, "%.9g", static_cast<double>(level));
        return apply(std::string(value), scalar, lv2Path, run);
    }

    // The same with the level as lv2apply is given it (empty: none given).
    std::vector<float> apply(const std::string& level, bool scalar, const std::string& lv2Path = ZEKT_LV2_DIR,
                             ToolRun* run = nullptr) {
        std::string args = "-i " + quote(dir / "in.wav") + " -o " + quote(dir / "out.wav");
        if (!level.empty()) args += " -c level " + level;
        unlink((dir / "out.wav").c_str());
        ToolRun r = tool(dir, lv2Path, LV2APPLY, args + " " + uri(), scalar);
        if (run) {
            *run = r;
            return {};
        }
        EXPECT_EQ(0, r.status) << r.err;
        int got = 0;
        std::vector<float> out = readWav(dir / "out.wav", &got);
        EXPECT_EQ(channels(), got);
        return out;
    }

    TempDir dir;
    std::vector<float> input;
};

TEST_P(Lv2Apply, OutputFollowsTheCurveAtEachLevel) {
    const bool sse = cpuHasSse();
    for (float level : {NAN, 0.0f, 0.3f, 0.9f, 1.0f}) {
        const float effective = isnan(level) ? kDefaultLevel : level;
        expectCurve(input, apply(level, true), effective, true);
        if (sse) expectCurve(input, apply(level, false), effective, false);
    }
}

// Levels outside the port's range, as lv2apply sends them: each acts as the
// end of the range nearest it, NaN as the port's default.
TEST_P(Lv2Apply, ALevelOutsideThePortsRangeActsAsTheNearestEnd) {
    const struct {
        const char* sent;
        float level;
    } cases[] = {{"-5", 0.0f}, {"2", 1.0f}, {"nan", kDefaultLevel}, {"inf", 1.0f}, {"-inf", 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("-c level ") + c.sent);
        expectCurve(input, apply(std::string(c.sent), true), c.level, true);
    }
}

TEST_P(Lv2Apply, ALevelChangeBetweenRunsTakesEffect) {
    const std::vector<float> soft = apply(0.2f, true);
    const std::vector<float> hard = apply(0.8f, true);
    expectCurve(input, soft, 0.2f, true);
    expectCurve(input, hard, 0.8f, true);
    EXPECT_NE(soft, hard);
}

// lv2apply (lilv 0.24) does not check instantiate's result: after the
// adapter's message it dies on the null instance, so only a non-zero status is
// asked of it here. Lv2Binary.AMissingOrWrongLibrary... shows that
// instantiate itself returns null.
TEST_P(Lv2Apply, ABundleWithoutTheLibraryFailsToInstantiateAndSaysWhy) {
    const std::string bundle = copyBundle(dir, nullptr);
    ToolRun r;
    apply(0.5f, false, dir / "lv2", &r);
    EXPECT_NE(0, r.status);
    const std::string want = "zekt-distortion.lv2: cannot load plug-in " + bundle + "/zekt_distortion.so: ";
    EXPECT_NE(std::string::npos, r.err.find(want)) << "expected \"" << want << "\" in: " << r.err;
    EXPECT_NE(std::string::npos, r.err.find("No such file")) << r.err;
}

// The chain's ports in lv2apply: the output is what the host's chain gives
// for the same settings on the same file, bit for bit (scalar path).
TEST_P(Lv2Apply, ChainPortsGiveTheHostsChainOutput) {
    struct Case {
        const char* controls;
        zekthost::ChainSettings settings;
    };
    auto make = [](float drive, float output, bool makeup, float mix, int factor) {
        zekthost::ChainSettings s;
        s.driveDb = drive;
        s.outputDb = output;
        s.makeup = makeup;
        s.mixPercent = mix;
        s.oversample = factor;
        return s;
    };
    const Case cases[] = {
        {"-c drive 6 -c output -3", make(6, -3, false, 100, 1)},
        {"-c makeup 1 -c mix 40", make(0, 0, true, 40, 1)},
        {"-c oversample 4 -c drive -6", make(-6, 0, false, 100, 4)},
        {"-c oversample 8 -c mix 50 -c makeup 1", make(0, 0, true, 50, 8)},
    };
    const float level = 0.8f;
    const zekthost::PluginLibrary& library = unitLibrary();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controls);
        unlink((dir / "out.wav").c_str());
        const std::string args = "-i " + quote(dir / "in.wav") + " -o " + quote(dir / "out.wav") + " -c level 0.8 " +
                                 c.controls + " " + uri();
        ToolRun r = tool(dir, ZEKT_LV2_DIR, LV2APPLY, args, true);
        ASSERT_EQ(0, r.status) << r.err;
        int got = 0;
        const std::vector<float> out = readWav(dir / "out.wav", &got);
        ASSERT_EQ(input.size(), out.size());
        GlobalRecord global = {};
        zekthost::UnitInstance unit;
        std::string error;
        ASSERT_TRUE(unit.create(library.descriptor(), &global, &error)) << error;
        ASSERT_TRUE(unit.selectPath(zekthost::ProcessingPath::Scalar, &error)) << error;
        zekthost::EffectChain chain(&unit, 0, channels(), 256);
        chain.setLevel(level);
        chain.apply(c.settings);
        std::vector<float> want(input.size());
        chain.process(input.data(), want.data(), static_cast<unsigned>(input.size() / static_cast<size_t>(channels())));
        size_t differ = 0;
        for (size_t i = 0; i < want.size(); ++i) differ += bitsOf(want[i]) != bitsOf(out[i]);
        EXPECT_EQ(0u, differ) << "first sample: " << want[0] << " vs " << out[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Lv2Apply, testing::Values(1, 2), [](const testing::TestParamInfo<int>& p) {
    return std::string(p.param == 1 ? "Mono" : "Stereo");
});

// ---- the binary as a host loads it ---------------------------------------

typedef const LV2_Descriptor* (*DescriptorFunction)(uint32_t);

// The bundle's binary, loaded as an LV2 host loads it.
const LV2_Descriptor* lv2Plugin(uint32_t index) {
    static void* handle = dlopen(ZEKT_LV2_BUNDLE "/zekt_distortion_lv2.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    DescriptorFunction get = reinterpret_cast<DescriptorFunction>(dlsym(handle, "lv2_descriptor"));
    if (!get) ADD_FAILURE() << "no lv2_descriptor";
    return get ? get(index) : nullptr;
}

// Sets or clears the scalar switch for the instances made in its lifetime.
struct ScalarSwitch {
    explicit ScalarSwitch(bool on) {
        if (on)
            setenv(kScalarEnv, "1", 1);
        else
            unsetenv(kScalarEnv);
    }
    ~ScalarSwitch() { unsetenv(kScalarEnv); }
};

// What instantiate wrote to standard error.
class StderrCapture {
public:
    StderrCapture() {
        fflush(stderr);
        mSaved = dup(2);
        char name[] = "/tmp/zekt_lv2_err_XXXXXX";
        const int fd = mkstemp(name);
        mPath = name;
        dup2(fd, 2);
        close(fd);
    }
    std::string finish() {
        fflush(stderr);
        dup2(mSaved, 2);
        close(mSaved);
        const std::string text = slurp(mPath);
        unlink(mPath.c_str());
        return text;
    }

private:
    int mSaved;
    std::string mPath;
};

// One LV2 instance with its own port buffers.
struct Instance {
    Instance(uint32_t index, bool scalar, const char* bundle = ZEKT_LV2_BUNDLE)
        : plugin(lv2Plugin(index)), channels(static_cast<int>(index) + 1) {
        ScalarSwitch sw(scalar);
        handle = plugin ? plugin->instantiate(plugin, 48000.0, bundle, nullptr) : nullptr;
        if (!handle) return;
        plugin->connect_port(handle, static_cast<uint32_t>(2 * channels), &level);
        for (uint32_t i = 0; i < 5; ++i)
            plugin->connect_port(handle, static_cast<uint32_t>(2 * channels + 1) + i, &chain[i]);
        plugin->connect_port(handle, static_cast<uint32_t>(2 * channels + 6), &latency);
        for (uint32_t i = 0; i < 4; ++i)
            plugin->connect_port(handle, static_cast<uint32_t>(2 * channels + 9) + i, &tone[i]);
        plugin->activate(handle);
    }
    ~Instance() {
        if (!handle) return;
        plugin->deactivate(handle);
        plugin->cleanup(handle);
    }
    // Runs one block; ins[c] and outs[c] are connected as given.
    void run(float* const* ins, float* const* outs, uint32_t frames) {
        for (int c = 0; c < channels; ++c) {
            plugin->connect_port(handle, static_cast<uint32_t>(c), ins[c]);
            plugin->connect_port(handle, static_cast<uint32_t>(channels + c), outs[c]);
        }
        plugin->run(handle, frames);
    }

    const LV2_Descriptor* plugin;
    LV2_Handle handle = nullptr;
    int channels;
    float level = kDefaultLevel;
    float chain[5] = {0, 0, 0, 100, 1};  // drive, output, makeup, mix, oversample
    float latency = -1;
    float tone[4] = {0, 2, 0, 0};  // bias, dcblock, lowcut, highcut (after the filter and loudness ports)
};

enum { kDrive, kOutput, kMakeup, kMix, kOversample, kBias, kDcBlock, kLowCut, kHighCut };

// Channel c of a planar block: the signal's channel c.
std::vector<std::vector<float>> planar(int channels, uint32_t frames) {
    const std::vector<float> s = signal(channels, frames);
    std::vector<std::vector<float>> p(static_cast<size_t>(channels), std::vector<float>(frames));
    for (uint32_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < p.size(); ++c) p[c][f] = s[f * p.size() + c];
    return p;
}

TEST(Lv2Binary, DescribesTheMonoAndTheStereoPlugin) {
    ASSERT_NE(nullptr, lv2Plugin(0));
    ASSERT_NE(nullptr, lv2Plugin(1));
    EXPECT_STREQ(kMonoUri, lv2Plugin(0)->URI);
    EXPECT_STREQ(kStereoUri, lv2Plugin(1)->URI);
    EXPECT_EQ(nullptr, lv2Plugin(2));
}

// Every block length through the unit's block and single-sample steps, on
// separate buffers, in place, and (stereo) with crossed or shifted sharing.
TEST(Lv2Binary, RunProcessesEachChannelOnItsOwnBuffersInAnyConnection) {
    enum Sharing { kSeparate, kInPlace, kLeftOutOnRightIn, kCrossed };
    for (uint32_t index : {0u, 1u}) {
        Instance lv2(index, true);
        ASSERT_NE(nullptr, lv2.handle);
        const int ch = lv2.channels;
        for (Sharing sharing : {kSeparate, kInPlace, kLeftOutOnRightIn, kCrossed}) {
            if (ch == 1 && sharing > kInPlace) continue;
            for (uint32_t frames : {1u, 7u, 8u, 13u, 200u}) {
                SCOPED_TRACE(testing::Message() << "channels " << ch << " sharing " << sharing << " frames " << frames);
                const std::vector<std::vector<float>> in = planar(ch, frames);
                std::vector<std::vector<float>> a = in, b(in.size(), std::vector<float>(frames));
                float* ins[2] = {a[0].data(), ch > 1 ? a[1].data() : nullptr};
                float* outs[2] = {b[0].data(), ch > 1 ? b[1].data() : nullptr};
                if (sharing == kInPlace) {
                    outs[0] = ins[0];
                    outs[1] = ins[1];
                }
                if (sharing == kLeftOutOnRightIn) outs[0] = ins[1];
                if (sharing == kCrossed) {
                    outs[0] = ins[1];
                    outs[1] = ins[0];
                }
                lv2.run(ins, outs, frames);
                for (size_t c = 0; c < in.size(); ++c) {
                    std::vector<float> got(outs[c], outs[c] + frames);
                    expectCurve(in[c], got, kDefaultLevel, true);
                }
            }
        }
    }
}

// A level changed between run calls glides there over 10 ms (480 frames at
// 48 kHz) and then holds; activate takes the port's value at once.
TEST(Lv2Binary, ALevelChangeBetweenRunCallsTakesEffectAndSurvivesReactivation) {
    Instance lv2(0, true);
    ASSERT_NE(nullptr, lv2.handle);
    const std::vector<float> in = planar(1, 64)[0];
    std::vector<float> buffer;
    // `blocks` blocks of 64 frames at `level`; the last one checked.
    auto run = [&](float level, int blocks) {
        lv2.level = level;
        for (int b = 0; b < blocks; ++b) {
            buffer = in;
            float* io[1] = {buffer.data()};
            lv2.run(io, io, 64);
        }
        expectCurve(in, buffer, level, true);
    };
    run(kDefaultLevel, 1);
    run(0.1f, 9);
    run(0.95f, 9);
    lv2.plugin->deactivate(lv2.handle);
    lv2.level = 0.0f;
    lv2.plugin->activate(lv2.handle);
    run(0.0f, 1);
    run(kDefaultLevel, 9);
}

TEST(Lv2Binary, InstancesKeepTheirOwnLevels) {
    Instance soft(1, true), hard(1, true);
    ASSERT_NE(nullptr, soft.handle);
    ASSERT_NE(nullptr, hard.handle);
    soft.level = 0.1f;
    hard.level = 0.9f;
    const std::vector<std::vector<float>> in = planar(2, 32);
    for (int round = 0; round < 2; ++round)
        for (Instance* lv2 : {&soft, &hard}) {
            std::vector<std::vector<float>> out(2, std::vector<float>(32));
            std::vector<std::vector<float>> src = in;
            float* ins[2] = {src[0].data(), src[1].data()};
            float* outs[2] = {out[0].data(), out[1].data()};
            lv2->run(ins, outs, 32);
            for (size_t c = 0; c < 2; ++c) expectCurve(in[c], out[c], lv2->level, true);
        }
}

// Without the switch an instance on an SSE processor runs the vector path:
// within its bound, and not the scalar path's bits.
TEST(Lv2Binary, WithoutTheScalarSwitchTheVectorPathRuns) {
    if (!cpuHasSse()) GTEST_SKIP() << "processor without SSE";
    Instance lv2(0, false);
    ASSERT_NE(nullptr, lv2.handle);
    const std::vector<float> in = planar(1, 256)[0];
    std::vector<float> out(in.size());
    float* ins[1] = {const_cast<float*>(in.data())};
    float* outs[1] = {out.data()};
    lv2.level = 0.7f;
    lv2.run(ins, outs, 256);
    expectCurve(in, out, 0.7f, false);
    size_t differ = 0;
    for (size_t i = 0; i < in.size(); ++i) differ += bitsOf(out[i]) != bitsOf(scalarReference(in[i], 0.7f));
    EXPECT_GT(differ, 0u) << "every sample has the scalar path's bits";
}

// Control values that a host may send outside a port's declared range, NaN
// among them: each port acts as at the declared value nearest (NaN: the
// port's default; oversample: the nearest of its factors), bit for bit, in
// both plug-ins, with the chain at its defaults but for the port itself.
TEST(Lv2Binary, EveryControlPortActsAsItsNearestDeclaredValue) {
    enum { kLevel = -1 };
    struct Case {
        int port;  // kLevel or a chain port
        float sent, declared;
    };
    const float inf = INFINITY;
    const Case cases[] = {
        {kLevel, -5, 0},        {kLevel, 2, 1},         {kLevel, NAN, kDefaultLevel},
        {kLevel, inf, 1},       {kLevel, -inf, 0},      {kLevel, 1e30f, 1},
        {kDrive, 100, 24},      {kDrive, -100, -24},    {kDrive, NAN, 0},
        {kDrive, inf, 24},      {kDrive, -inf, -24},    {kOutput, 30, 24},
        {kOutput, -1e9f, -24},  {kOutput, NAN, 0},      {kOutput, inf, 24},
        {kMakeup, NAN, 0},      {kMakeup, -1, 0},       {kMakeup, 5, 1},
        {kMakeup, inf, 1},      {kMix, -50, 0},         {kMix, 150, 100},
        {kMix, NAN, 100},       {kMix, -inf, 0},        {kOversample, 0, 1},
        {kOversample, -3, 1},   {kOversample, 3.5f, 4}, {kOversample, 7, 8},
        {kOversample, 100, 8},  {kOversample, NAN, 1},  {kOversample, inf, 8},
        {kOversample, -inf, 1}, {kBias, 1, 0.5f},       {kBias, -2, -0.5f},
        {kBias, NAN, 0},        {kDcBlock, 0.4f, 0},    {kDcBlock, 1.2f, 1},
        {kDcBlock, 7, 2},       {kDcBlock, NAN, 2},     {kLowCut, 5, 0},
        {kLowCut, 15, 20},      {kLowCut, 3000, 2000},  {kLowCut, NAN, 0},
        {kHighCut, 400, 0},     {kHighCut, 700, 1000},  {kHighCut, 1e6f, 20000},
        {kHighCut, -5, 0},
    };
    const char* const symbols[] = {"drive", "output",  "makeup", "mix",    "oversample",
                                   "bias",  "dcblock", "lowcut", "highcut"};
    const uint32_t block = 400;
    for (uint32_t index : {0u, 1u}) {
        const int ch = static_cast<int>(index) + 1;
        const std::vector<std::vector<float>> in = planar(ch, 3 * block);
        // Three blocks through a new instance at level 0.7 with the port at
        // `value`; the latency reported after them.
        auto render = [&](int port, float value, float* latency) {
            Instance lv2(index, true);
            EXPECT_NE(nullptr, lv2.handle);
            if (!lv2.handle) return std::vector<std::vector<float>>();
            lv2.level = 0.7f;
            (port == kLevel ? lv2.level : port < kBias ? lv2.chain[port] : lv2.tone[port - kBias]) = value;
            std::vector<std::vector<float>> out(static_cast<size_t>(ch), std::vector<float>(3 * block));
            for (uint32_t at = 0; at < 3 * block; at += block) {
                float* ins[2] = {const_cast<float*>(in[0].data()) + at,
                                 ch > 1 ? const_cast<float*>(in[1].data()) + at : nullptr};
                float* outs[2] = {out[0].data() + at, ch > 1 ? out[1].data() + at : nullptr};
                lv2.run(ins, outs, block);
            }
            *latency = lv2.latency;
            return out;
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (ch > 1 ? "stereo" : "mono") << ", " << (c.port == kLevel ? "level" : symbols[c.port])
                         << " " << c.sent << " against " << c.declared);
            float sentLatency = -1, declaredLatency = -1;
            const std::vector<std::vector<float>> sent = render(c.port, c.sent, &sentLatency);
            const std::vector<std::vector<float>> declared = render(c.port, c.declared, &declaredLatency);
            ASSERT_EQ(declared.size(), sent.size());
            EXPECT_EQ(declaredLatency, sentLatency);
            size_t differ = 0;
            for (size_t i = 0; i < sent.size(); ++i)
                for (size_t f = 0; f < sent[i].size(); ++f) differ += bitsOf(sent[i][f]) != bitsOf(declared[i][f]);
            EXPECT_EQ(0u, differ) << "of " << 3 * block * sent.size() << " samples; the first: " << sent[0][0]
                                  << " against " << declared[0][0];
        }
    }
}

// The latency port follows the factor, and an impulse comes out that late;
// a factor changed between runs takes effect at once.
TEST(Lv2Binary, TheLatencyPortReportsTheImpulsesDelayAtEveryFactor) {
    Instance lv2(1, true);
    ASSERT_NE(nullptr, lv2.handle);
    lv2.level = 0.3f;
    for (float factor : {2.0f, 1.0f, 8.0f, 4.0f}) {
        SCOPED_TRACE(testing::Message() << factor << "x");
        lv2.chain[kOversample] = factor;
        const uint32_t frames = 700;
        std::vector<float> left(frames, 0.0f), right(frames, 0.0f), outL(frames), outR(frames);
        left[0] = 1e-4f;
        right[0] = -1e-4f;
        float* ins[2] = {left.data(), right.data()};
        float* outs[2] = {outL.data(), outR.data()};
        lv2.run(ins, outs, frames);
        const float expected = factor > 1 ? 96.0f : 0.0f;
        EXPECT_EQ(expected, lv2.latency);
        size_t peak = 0;
        for (size_t i = 0; i < frames; ++i)
            if (fabs(outL[i]) > fabs(outL[peak])) peak = i;
        EXPECT_EQ(static_cast<size_t>(expected), peak);
        EXPECT_EQ(-outL[peak], outR[peak]);
        // Silence after, so that the next factor starts from a quiet history.
        std::vector<float> quiet(frames, 0.0f);
        float* q[2] = {quiet.data(), quiet.data()};
        lv2.run(q, outs, frames);
    }
}

// A host that asks for the latency before the first run (to set up its
// compensation) finds it on the port from activate on: a factor set before
// activate is taken there.
TEST(Lv2Binary, TheLatencyPortHoldsTheLatencyFromActivateOn) {
    using Filter = zekthost::Oversampler::Filter;
    for (float factor : {1.0f, 2.0f, 8.0f})
        for (float filter : {0.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << factor << "x, filter " << filter);
            const LV2_Descriptor* plugin = lv2Plugin(0);
            ASSERT_NE(nullptr, plugin);
            LV2_Handle h = plugin->instantiate(plugin, 48000.0, ZEKT_LV2_BUNDLE, nullptr);
            ASSERT_NE(nullptr, h);
            float level = 0.5f, chain[5] = {0, 0, 0, 100, factor}, latency = -1, kind = filter;
            plugin->connect_port(h, 2, &level);
            for (uint32_t i = 0; i < 5; ++i) plugin->connect_port(h, 3 + i, &chain[i]);
            plugin->connect_port(h, 8, &latency);
            plugin->connect_port(h, 9, &kind);
            EXPECT_EQ(0.0f, latency) << "connected before activate: the latency so far";
            plugin->activate(h);
            const unsigned want = zekthost::Oversampler::latencyOf(static_cast<int>(factor),
                                                                   filter > 0 ? Filter::Minimum : Filter::Linear);
            EXPECT_EQ(static_cast<float>(want), latency) << "after activate, before any run";
            // An impulse comes out at its peak on that frame.
            std::vector<float> in(400, 0.0f), out(400);
            in[0] = 1e-3f;
            float* ins[1] = {in.data()};
            float* outs[1] = {out.data()};
            plugin->connect_port(h, 0, ins[0]);
            plugin->connect_port(h, 1, outs[0]);
            plugin->run(h, 400);
            size_t peak = 0;
            for (size_t i = 0; i < out.size(); ++i)
                if (fabsf(out[i]) > fabsf(out[peak])) peak = i;
            EXPECT_EQ(want, peak);
            plugin->deactivate(h);
            plugin->cleanup(h);
        }
}

// Changes of the level, drive, mix and make-up between run calls, at any
// phase of a slow sine: the output steps by no more than three times what
// the steady sine does (each change glides over 10 ms).
TEST(Lv2Binary, ChangesBetweenRunCallsGlideWithoutAClick) {
    struct Change {
        const char* what;
        int port;  // -1: the level
        float before, after;
    };
    const Change changes[] = {
        {"level 0.2 to 0.9", -1, 0.2f, 0.9f},
        {"drive 0 to +12 dB", kDrive, 0, 12},
        {"mix 100 to 0 %", kMix, 100, 0},
        {"make-up on", kMakeup, 0, 1},
    };
    const uint32_t block = 256, period = 960;
    const std::vector<float> in = steptest::slowSine(10 * period);
    for (const Change& c : changes) {
        double worst = 0;
        for (uint32_t at = 3 * period; at < 4 * period; at += block / 2) {
            Instance lv2(0, true);
            ASSERT_NE(nullptr, lv2.handle);
            lv2.level = 0.9f;
            (c.port < 0 ? lv2.level : lv2.chain[c.port]) = c.before;
            std::vector<float> out(in.size());
            for (uint32_t done = 0; done < in.size();) {
                if (done == at) (c.port < 0 ? lv2.level : lv2.chain[c.port]) = c.after;
                const uint32_t n = std::min(done < at ? at - done : block, static_cast<uint32_t>(in.size()) - done);
                float* ins[1] = {const_cast<float*>(in.data()) + done};
                float* outs[1] = {out.data() + done};
                lv2.run(ins, outs, n);
                done += n;
            }
            worst = std::max(worst, steptest::clickRatio(out, at, 2 * 480 + block, 2 * period));
        }
        printf("[ figures  ] %s between runs: largest step %.2f times the steady sine's\n", c.what, worst);
        EXPECT_LE(worst, 3.0) << c.what;
    }
}

// Make-up to the signal's loudness (the make-up port at 2) on real
// recordings, one after another as a host plays them (Debian's alsa-utils
// speech and noise, 48 kHz): the slow follower keeps the output's RMS over
// each recording, after its first half second, within 1 dB of the input's,
// and over all of them within 0.5 dB.
TEST(Lv2Binary, MakeupToTheSignalsLoudnessFollowsRealRecordings) {
    glob_t g;
    if (glob("/usr/share/sounds/alsa/*.wav", 0, nullptr, &g) != 0 || g.gl_pathc < 5) {
        globfree(&g);
        GTEST_SKIP() << "alsa-utils' sounds are missing (scripts/setup.sh installs them)";
    }
    std::vector<float> in;
    std::vector<size_t> starts;
    for (size_t i = 0; i < g.gl_pathc; ++i) {
        SF_INFO info = {};
        SNDFILE* f = sf_open(g.gl_pathv[i], SFM_READ, &info);
        ASSERT_NE(nullptr, f) << g.gl_pathv[i];
        std::vector<float> x(static_cast<size_t>(info.frames * info.channels));
        sf_readf_float(f, x.data(), info.frames);
        sf_close(f);
        starts.push_back(in.size());
        for (size_t k = 0; k < x.size(); k += static_cast<size_t>(info.channels)) in.push_back(x[k]);
    }
    globfree(&g);
    starts.push_back(in.size());
    Instance lv2(0, true);
    ASSERT_NE(nullptr, lv2.handle);
    lv2.level = 0.9f;
    lv2.chain[kMakeup] = 1;
    float loudness = 1;
    lv2.plugin->connect_port(lv2.handle, 10, &loudness);
    std::vector<float> out(in.size());
    for (size_t done = 0; done < in.size();) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(256, in.size() - done));
        float* ins[1] = {in.data() + done};
        float* outs[1] = {out.data() + done};
        lv2.run(ins, outs, n);
        done += n;
    }
    auto rmsDb = [](const std::vector<float>& x, size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
        return 10.0 * log10(sum / static_cast<double>(to - from));
    };
    double worst = 0;
    for (size_t r = 0; r + 1 < starts.size(); ++r) {
        const size_t from = starts[r] + 24000, to = starts[r + 1];
        if (from >= to) continue;
        const double miss = rmsDb(out, from, to) - rmsDb(in, from, to);
        worst = std::max(worst, fabs(miss));
        EXPECT_LT(fabs(miss), 1.0) << "recording " << r;
    }
    const double all = rmsDb(out, 0, out.size()) - rmsDb(in, 0, in.size());
    printf("[ figures  ] %zu recordings through LV2: each within %.2f dB of its input's RMS, all within %.2f dB\n",
           starts.size() - 1, worst, fabs(all));
    EXPECT_LT(fabs(all), 0.5);
}

// run turns denormals off for its own work and gives the host's mode back:
// denormal input through the filters comes out as silence, and the control
// register the host had (here: rounding towards zero, no flush) is as it
// was after every run.
TEST(Lv2Binary, RunFlushesDenormalsAndRestoresTheHostsMode) {
    if (!cpuHasSse()) GTEST_SKIP() << "processor without SSE";
    Instance lv2(0, false);
    ASSERT_NE(nullptr, lv2.handle);
    lv2.level = 0.0f;
    lv2.chain[kOversample] = 8;
    std::vector<float> in(512), out(512, 1.0f);
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 2 ? -1.0f : 1.0f) * 1e-39f * static_cast<float>(1 + i % 7);
    const unsigned saved = readCsr();
    const unsigned host = (saved & ~0x8040u) | 0x6000u;  // round towards zero, no FTZ or DAZ
    writeCsr(host);
    float* ins[1] = {in.data()};
    float* outs[1] = {out.data()};
    std::vector<unsigned> after;
    for (int b = 0; b < 4; ++b) {
        lv2.run(ins, outs, 512);
        after.push_back(readCsr() & ~0x3Fu);  // less the sticky exception flags
    }
    writeCsr(saved);
    for (unsigned csr : after) EXPECT_EQ(host & ~0x3Fu, csr) << std::hex << csr;
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(0.0f, out[i]) << "frame " << i << ": " << out[i];
}

// A block longer than the adapter's buffer, in place and crossed, gives what
// the host's chain gives in one call.
TEST(Lv2Binary, LongBlocksWithTheChainOnAreProcessedInPieces) {
    Instance lv2(1, true);
    ASSERT_NE(nullptr, lv2.handle);
    lv2.level = 0.6f;
    lv2.chain[kDrive] = 3;
    lv2.chain[kMix] = 70;
    lv2.chain[kOversample] = 2;
    const uint32_t frames = 3000;
    const std::vector<std::vector<float>> in = planar(2, frames);
    std::vector<std::vector<float>> io = in;
    float* ins[2] = {io[0].data(), io[1].data()};
    float* outs[2] = {io[1].data(), io[0].data()};
    lv2.run(ins, outs, frames);
    GlobalRecord global = {};
    zekthost::UnitInstance unit;
    std::string error;
    ASSERT_TRUE(unit.create(unitLibrary().descriptor(), &global, &error)) << error;
    ASSERT_TRUE(unit.selectPath(zekthost::ProcessingPath::Scalar, &error)) << error;
    zekthost::EffectChain chain(&unit, 0, 2, 64);
    chain.setLevel(0.6f);
    zekthost::ChainSettings s;
    s.driveDb = 3;
    s.mixPercent = 70;
    s.oversample = 2;
    chain.apply(s);
    std::vector<float> x(2 * frames);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < 2; ++c) x[2 * f + c] = in[c][f];
    chain.process(x.data(), x.data(), frames);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(bitsOf(x[2 * f + c]), bitsOf(outs[c][f])) << "frame " << f << " channel " << c;
}

// The validator's probe, linked into this program, watches the adapter's
// run: at the defaults and with every chain setting moving between calls.
TEST(Lv2Binary, RunAllocatesNothingAndTakesNoLock) {
    ASSERT_TRUE(realtimetest::probeReady());
    for (bool scalar : {true, false}) {
        if (!scalar && !cpuHasSse()) continue;
        Instance lv2(1, scalar);
        ASSERT_NE(nullptr, lv2.handle);
        const std::vector<std::vector<float>> in = planar(2, 1100);
        std::vector<std::vector<float>> out(2, std::vector<float>(1100));
        float* ins[2] = {const_cast<float*>(in[0].data()), const_cast<float*>(in[1].data())};
        float* outs[2] = {out[0].data(), out[1].data()};
        ZektProbeCounts counts;
        zekt_probe_arm();
        lv2.run(ins, outs, 1100);  // the defaults
        for (float factor : {1.0f, 2.0f, 4.0f, 8.0f, 2.0f}) {
            lv2.chain[kOversample] = factor;
            lv2.chain[kDrive] = factor;
            lv2.chain[kMakeup] = factor == 4.0f ? 0.0f : 1.0f;
            lv2.chain[kMix] = 100 - 5 * factor;
            lv2.level = 0.1f * factor;
            lv2.run(ins, outs, 1100);
            lv2.run(ins, ins, 33);
        }
        zekt_probe_disarm(&counts);
        std::string names;
        for (unsigned i = 0; i < counts.names && i < ZEKT_PROBE_MAX_NAMES; ++i)
            names += std::string(" ") + counts.name[i];
        EXPECT_EQ(0u, counts.allocations + counts.locks + counts.syscalls)
            << (scalar ? "scalar" : "sse") << ": " << counts.allocations << " allocation, " << counts.locks << " lock, "
            << counts.syscalls << " system calls:" << names;
    }
}

TEST(Lv2Binary, AMissingOrWrongLibraryFailsToInstantiateAndSaysWhy) {
    struct Case {
        const char* what;
        const char* library;  // copied in as zekt_distortion.so; null: none
        const char* fault;    // for the fake unit
        std::string message;
    };
    const Case cases[] = {
        {"missing", nullptr, "", "cannot load plug-in "},
        {"not a library", ZEKT_LV2_BUNDLE "/manifest.ttl", "", "cannot load plug-in "},
        {"no descriptor export", ZEKT_LV2_BUNDLE "/zekt_distortion_lv2.so", "",
         "is not a ZEKT plug-in: it has no export ZEKTGetDSPDescriptionEx"},
        {"another unit", ZEKT_FAKE_UNIT, "name", "the descriptor is \"ZEKT Chorus\", not \"ZEKT Distortion\""},
        {"another layout", ZEKT_FAKE_UNIT, "size",
         "the descriptor announces 400-byte instances, not " + std::to_string(layout::kInstanceSize)},
        {"two parameters", ZEKT_FAKE_UNIT, "params", "the descriptor has 2 parameters, not 1"},
        {"a level with no usable range", ZEKT_FAKE_UNIT, "range", "the level parameter has no usable name or range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string bundle = copyBundle(dir, c.library);
        setenv("ZEKT_FAKE_FAULT", c.fault, 1);
        StderrCapture capture;
        Instance lv2(0, false, bundle.c_str());
        const std::string err = capture.finish();
        unsetenv("ZEKT_FAKE_FAULT");
        EXPECT_EQ(nullptr, lv2.handle);
        const std::string want = "zekt-distortion.lv2: ";
        EXPECT_EQ(0u, err.find(want)) << "got: " << err;
        EXPECT_NE(std::string::npos, err.find(c.message)) << "expected \"" << c.message << "\" in: " << err;
        EXPECT_NE(std::string::npos, err.find(bundle + "/zekt_distortion.so")) << err;
        EXPECT_EQ(err.size() - 1, err.find('\n')) << "not one line: " << err;
    }
}

#ifdef ZEKT_OTHER_ARCH_BUILD
// A bundle holding the other architecture's zekt_distortion.so: the adapter
// says so in one line and instantiate fails, in this build's adapter (loaded
// here) and in the other build's (through the other architecture's lv2apply,
// which dies after the message, see above).
bool namesTheOtherClass(const std::string& err, const std::string& bits) {
    return err.find("is a " + bits + "-bit plug-in; this ") != std::string::npos;
}

TEST(Lv2Binary, TheOtherArchitecturesLibraryInTheBundleIsRefusedInOneLine) {
    const std::string other = ZEKT_OTHER_ARCH_BUILD;
    const std::string otherLibrary = other + "/dsp/zekt_distortion.so";
    const std::string otherBundle = other + "/lib/lv2/zekt-distortion.lv2";
    if (access(otherLibrary.c_str(), F_OK) != 0 || access(otherBundle.c_str(), F_OK) != 0)
        GTEST_SKIP() << "no build of the other architecture in " << other << " (scripts/test.sh builds it first)";
    const std::string otherBits = sizeof(void*) == 8 ? "32" : "64";
    {
        TempDir dir;
        const std::string bundle = copyBundle(dir, otherLibrary.c_str());
        StderrCapture capture;
        Instance lv2(1, false, bundle.c_str());
        const std::string err = capture.finish();
        EXPECT_EQ(nullptr, lv2.handle);
        EXPECT_EQ(0u, err.find("zekt-distortion.lv2: ")) << err;
        EXPECT_NE(std::string::npos, err.find(bundle + "/zekt_distortion.so")) << err;
        EXPECT_TRUE(namesTheOtherClass(err, otherBits)) << err;
        EXPECT_EQ(err.size() - 1, err.find('\n')) << "not one line: " << err;
    }
    {
        TempDir dir;
        const std::string lv2 = dir / "lv2", bundle = lv2 + "/zekt-distortion.lv2";
        mkdir(lv2.c_str(), 0755);
        mkdir(bundle.c_str(), 0755);
        for (const char* name : {"manifest.ttl", "zekt-distortion.ttl", "zekt_distortion_lv2.so"})
            ASSERT_TRUE(copyFile(otherBundle + "/" + name, bundle + "/" + name)) << name;
        ASSERT_TRUE(copyFile(ZEKT_PLUGIN_PATH, bundle + "/zekt_distortion.so"));
        writeWav(dir / "in.wav", 2, signal(2, 64));
        ToolRun r = tool(dir, lv2, LV2APPLY,
                         "-i " + quote(dir / "in.wav") + " -o " + quote(dir / "out.wav") + " " + kStereoUri);
        EXPECT_NE(0, r.status);
        const std::string want = "zekt-distortion.lv2: ";
        const size_t at = r.err.find(want);
        ASSERT_NE(std::string::npos, at) << r.err;
        const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
        EXPECT_NE(std::string::npos, line.find(bundle + "/zekt_distortion.so")) << line;
        EXPECT_TRUE(namesTheOtherClass(line, sizeof(void*) == 8 ? "64" : "32")) << line;
    }
}
#endif

}  // namespace
