// The bundle's presets as LV2 hosts (jalv, GStreamer's lv2 elements, Ardour)
// find them, through lilv: every preset of the table, for both plug-ins,
// with its label and a value for every control input port; and a preset
// restored into an instance by lilv sounds as `zekt-host process --preset`
// with the same name, bit for bit.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "presets.h"
#include "support/plugin.h"
#include "support/scratch.h"
#include "support/shell.h"
#include "support/sound.h"

namespace {

using shelltest::quote;

// Reads the bundle's presets through lilv and holds them against the table in presets.h, first as
// numbers and then as sound. The fixture loads a fresh lilv world for each test; plugin() looks a
// plug-in up in it and presetsOf() gathers its presets by label, with PortValues turning each
// emitted atom into a double. The second test restores each preset into a running instance and
// compares the output with a file rendered by the host program. States are read with the fixture's
// one UridMap, so type numbers agree between lilv and the callbacks.
const char kPresetClass[] = "http://lv2plug.in/ns/ext/presets#Preset";
const char* const kUris[] = {"urn:zekt:distortion:mono", "urn:zekt:distortion:stereo"};

// URIDs for lilv's state, which wants a map.
struct UridMap {
    std::vector<std::string> uris;
    // The handle is this object's own address, so a copied UridMap would still map through the
    // original. Keep it in place while lilv uses it.
    LV2_URID_Map map = {this, &UridMap::lookup};

    // Gives a URI its position in the list plus one: the first URI seen gets 1, the second 2, and
    // the first again 1. Zero is never handed out, as LV2 keeps it for "no URID".
    static LV2_URID lookup(LV2_URID_Map_Handle handle, const char* uri) {
        UridMap* m = static_cast<UridMap*>(handle);
        for (size_t i = 0; i < m->uris.size(); ++i)
            if (m->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        m->uris.push_back(uri);
        return static_cast<LV2_URID>(m->uris.size());
    }
    LV2_URID operator()(const char* uri) { return lookup(this, uri); }
};

// A port value of a state as a number, whatever atom type it comes in.
struct PortValues {
    // Has to be the map the state was read with, or the type comparisons in take() would fail.
    UridMap* urids;
    std::map<std::string, double> values;

    // Called by lilv once for each port value of a state; self is the PortValues passed along with
    // the callback.
    static void take(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type) {
        PortValues* p = static_cast<PortValues*>(self);
        UridMap& u = *p->urids;
        // Stays NaN when the type or size is none of those below. NaN equals nothing, so such a
        // value fails the comparison in the test instead of passing as 0.
        double v = NAN;
        if (type == u(LV2_ATOM__Float) && size == sizeof(float)) {
            float f;
            // The value arrives as untyped bytes, so it is copied out rather than read through a
            // cast pointer.
            memcpy(&f, value, sizeof f);
            v = f;
        } else if (type == u(LV2_ATOM__Double) && size == sizeof(double)) {
            memcpy(&v, value, sizeof v);
        } else if ((type == u(LV2_ATOM__Int) || type == u(LV2_ATOM__Bool)) && size == sizeof(int32_t)) {
            int32_t i;
            memcpy(&i, value, sizeof i);
            v = i;
        }
        p->values[symbol] = v;
    }
};

// lilv's world with the build tree's bundle, as a host loads it from LV2_PATH.
class Lv2Presets : public testing::Test {
protected:
    void SetUp() override {
        // Has to come before lilv_world_load_all, which looks for bundles along this path.
        setenv("LV2_PATH", ZEKT_LV2_DIR, 1);
        world = lilv_world_new();
        lilv_world_load_all(world);
        presetClass = lilv_new_uri(world, kPresetClass);
        labelUri = lilv_new_uri(world, LILV_NS_RDFS "label");
    }
    void TearDown() override {
        // The nodes belong to the world, so they are freed before it.
        lilv_node_free(labelUri);
        lilv_node_free(presetClass);
        lilv_world_free(world);
    }

    // Returns null if the world holds no such plug-in. The result belongs to the world and must
    // not be freed; only the node used for the lookup is.
    const LilvPlugin* plugin(const char* uri) {
        LilvNode* node = lilv_new_uri(world, uri);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
        lilv_node_free(node);
        return p;
    }

    // The plug-in's presets by label, each with the values lilv reads for it.
    std::map<std::string, std::map<std::string, double>> presetsOf(const LilvPlugin* p) {
        std::map<std::string, std::map<std::string, double>> found;
        LilvNodes* presets = lilv_plugin_get_related(p, presetClass);
        LILV_FOREACH(nodes, i, presets) {
            const LilvNode* preset = lilv_nodes_get(presets, i);
            // The world knows at first little more than that the preset exists; its label and port
            // values are available once its own data has been loaded.
            lilv_world_load_resource(world, preset);
            LilvNodes* labels = lilv_world_find_nodes(world, preset, labelUri, nullptr);
            // A preset without a label is filed under the empty string, where the search by table
            // label does not find it.
            const std::string label = labels ? lilv_node_as_string(lilv_nodes_get_first(labels)) : "";
            lilv_nodes_free(labels);
            LilvState* state = lilv_state_new_from_world(world, &urids.map, preset);
            PortValues values{&urids, {}};
            if (state) lilv_state_emit_port_values(state, &PortValues::take, &values);
            lilv_state_free(state);
            // Two presets with the same label would share one entry, which the test notices as a
            // count that is too small.
            found[label] = values.values;
        }
        lilv_nodes_free(presets);
        return found;
    }

    LilvWorld* world = nullptr;
    LilvNode* presetClass = nullptr;
    LilvNode* labelUri = nullptr;
    UridMap urids;
};

// What a preset sets each control input port to, from the table.
std::map<std::string, double> expectedValues(const zekthost::Preset& p) {
    // makeup 1 and loudness 0: the reference sine's make-up; filter 0:
    // linear phase; dcblock 2: on with the bias.
    return {{"level", p.level},     {"drive", p.driveDb},
            {"output", p.outputDb}, {"makeup", p.makeup ? 1 : 0},
            {"mix", p.mixPercent},  {"oversample", p.oversample},
            {"filter", 0},          {"loudness", 0},
            {"bias", p.bias},       {"dcblock", 2},
            {"lowcut", p.lowCutHz}, {"highcut", p.highCutHz}};
}

TEST_F(Lv2Presets, LilvFindsEveryPresetWithItsValuesForBothPlugins) {
    for (const char* uri : kUris) {
        SCOPED_TRACE(uri);
        const LilvPlugin* p = plugin(uri);
        ASSERT_NE(nullptr, p) << "lilv does not find the plug-in in " << ZEKT_LV2_DIR;
        // Every control input port of the plug-in, by symbol.
        std::vector<std::string> controls;
        LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        // Keeps ports that are both control and input, which leaves out audio ports and control
        // outputs such as the latency.
        for (uint32_t i = 0; i < lilv_plugin_get_num_ports(p); ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
            if (lilv_port_is_a(p, port, control) && lilv_port_is_a(p, port, input))
                controls.push_back(lilv_node_as_string(lilv_port_get_symbol(p, port)));
        }
        lilv_node_free(control);
        lilv_node_free(input);
        const auto found = presetsOf(p);
        EXPECT_EQ(static_cast<size_t>(zekthost::kPresetCount), found.size());
        for (const zekthost::Preset& preset : zekthost::kPresets) {
            SCOPED_TRACE(preset.name);
            const auto f = found.find(preset.label);
            ASSERT_NE(found.end(), f) << "no preset labelled " << preset.label;
            const std::map<std::string, double> want = expectedValues(preset);
            // Equal counts, together with the lookup of each symbol below, prove that the preset
            // sets exactly these ports and no others.
            EXPECT_EQ(controls.size(), f->second.size()) << "a value for every control input port";
            for (const std::string& symbol : controls) {
                ASSERT_EQ(1u, want.count(symbol)) << symbol << ": a port the test does not know";
                ASSERT_EQ(1u, f->second.count(symbol)) << symbol;
                // Both sides are narrowed to float, the precision of a control port, so that a
                // decimal value read as a double does not differ in digits the port cannot hold.
                EXPECT_FLOAT_EQ(static_cast<float>(want.at(symbol)), static_cast<float>(f->second.at(symbol)))
                    << symbol;
            }
        }
    }
}

// lilv restores each preset into a stereo instance (the scalar path); its
// output, behind the latency its port reports, is process's with the same
// preset on the same file.
TEST_F(Lv2Presets, APresetRestoredByLilvSoundsAsProcessWithThatPreset) {
    const scratch::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const size_t frames = 24000;
    std::vector<float> in(2 * frames);
    for (size_t f = 0; f < frames; ++f) {
        // The channels differ in level, frequency and phase, so swapped or mixed channels would
        // show in the comparison.
        in[2 * f] = 0.6f * sinf(static_cast<float>(f) * 0.031f);
        in[2 * f + 1] = 0.3f * sinf(static_cast<float>(f) * 0.17f + 1.0f);
    }
    // Float samples keep the file's input identical to the values fed to the instance.
    ASSERT_EQ("", soundtest::writeSamples(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, in, false));
    // Set before the first instance is made; the host run below asks for the same path with --path
    // scalar.
    setenv("ZEKT_LV2_SCALAR", "1", 1);
    const LilvPlugin* p = plugin(kUris[1]);
    ASSERT_NE(nullptr, p);
    LilvNodes* presets = lilv_plugin_get_related(p, presetClass);
    size_t restored = 0;
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* node = lilv_nodes_get(presets, i);
        lilv_world_load_resource(world, node);
        const zekthost::Preset* preset = nullptr;
        for (const zekthost::Preset& q : zekthost::kPresets)
            if (std::string("urn:zekt:distortion:preset:") + q.name == lilv_node_as_uri(node)) preset = &q;
        // A preset in the bundle whose URI matches no table name ends the test here; a table entry
        // missing from the bundle shows in the count at the end.
        ASSERT_NE(nullptr, preset) << lilv_node_as_uri(node);
        SCOPED_TRACE(preset->name);

        LilvInstance* instance = lilv_plugin_instantiate(p, 48000.0, nullptr);
        ASSERT_NE(nullptr, instance);
        const uint32_t ports = lilv_plugin_get_num_ports(p);
        // One slot for each port, by port index. The ports are connected to these addresses, so
        // the vector must not be resized while the instance lives.
        std::vector<float> controls(ports, 0.0f);
        // Carries what setValue needs: a lambda passed as a C callback cannot capture, so it gets
        // this through self.
        struct Restore {
            const LilvPlugin* plugin;
            LilvWorld* world;
            std::vector<float>* controls;
        } target{p, world, &controls};
        auto setValue = [](const char* symbol, void* self, const void* value, uint32_t size, uint32_t) {
            Restore* r = static_cast<Restore*>(self);
            LilvNode* s = lilv_new_string(r->world, symbol);
            const LilvPort* port = lilv_plugin_get_port_by_symbol(r->plugin, s);
            lilv_node_free(s);
            // A symbol the plug-in does not have, or a value of another size, leaves the slot at
            // its default.
            if (port && size == sizeof(float))
                memcpy(&(*r->controls)[lilv_port_get_index(r->plugin, port)], value, size);
        };
        // Defaults first, as a host fills the ports it does not restore.
        std::vector<float> defaults(ports, 0.0f);
        lilv_plugin_get_port_ranges_float(p, nullptr, nullptr, defaults.data());
        // Ports 0 to 3 are audio. NaN marks a port without a default, whose slot stays 0.
        for (uint32_t k = 4; k < ports; ++k)
            if (!isnan(defaults[k])) controls[k] = defaults[k];
        LilvState* state = lilv_state_new_from_world(world, &urids.map, node);
        ASSERT_NE(nullptr, state);
        // Writes through setValue into controls, over the defaults; the ports are connected to
        // those slots further down.
        lilv_state_restore(state, instance, setValue, &target, 0, nullptr);
        lilv_state_free(state);
        ++restored;

        const size_t block = 512;
        std::vector<float> inL(block), inR(block), outL(block), outR(block);
        lilv_instance_connect_port(instance, 0, inL.data());
        lilv_instance_connect_port(instance, 1, inR.data());
        lilv_instance_connect_port(instance, 2, outL.data());
        lilv_instance_connect_port(instance, 3, outR.data());
        // This includes the latency port, an output: the plug-in writes its value into controls
        // while it runs.
        for (uint32_t k = 4; k < ports; ++k) lilv_instance_connect_port(instance, k, &controls[k]);
        lilv_instance_activate(instance);
        std::vector<float> lv2(2 * frames);
        for (size_t at = 0; at < frames; at += block) {
            // The last block is shorter: 46 blocks of 512 cover 23552 frames, which leaves 448 of
            // the 24000.
            const size_t n = frames - at < block ? frames - at : block;
            for (size_t f = 0; f < n; ++f) {
                inL[f] = in[2 * (at + f)];
                inR[f] = in[2 * (at + f) + 1];
            }
            lilv_instance_run(instance, static_cast<uint32_t>(n));
            for (size_t f = 0; f < n; ++f) {
                lv2[2 * (at + f)] = outL[f];
                lv2[2 * (at + f) + 1] = outR[f];
            }
        }
        LilvNode* latencySymbol = lilv_new_string(world, "latency");
        const LilvPort* latencyPort = lilv_plugin_get_port_by_symbol(p, latencySymbol);
        lilv_node_free(latencySymbol);
        ASSERT_NE(nullptr, latencyPort);
        // Read after the runs, when the plug-in has had the chance to write it.
        const size_t latency = static_cast<size_t>(controls[lilv_port_get_index(p, latencyPort)]);
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);

        // The script runs in the scratch folder, so the file names are relative. From the second
        // preset on, out.wav is already there from the round before.
        const shelltest::HostRun r = shelltest::runScript(
            dir.path(), quote(ZEKT_HOST_PATH) + " process " + quote(ZEKT_PLUGIN_PATH) +
                            " in.wav out.wav --force --quiet --path scalar --preset " + preset->name);
        ASSERT_EQ(0, r.status) << r.err;
        SF_INFO info;
        std::string error;
        const std::vector<float> host = soundtest::readSamples(dir / "out.wav", &info, &error);
        ASSERT_EQ(in.size(), host.size()) << error;
        size_t differ = 0;
        // Samples are interleaved, so a latency of L frames shifts the LV2 output by 2 * L floats.
        // With a latency of 100, host[0] is compared with lv2[200], and the last 200 host samples
        // have no counterpart.
        for (size_t k = 0; k + 2 * latency < lv2.size(); ++k)
            differ += plugintest::bitsOf(host[k]) != plugintest::bitsOf(lv2[k + 2 * latency]);
        EXPECT_EQ(0u, differ) << "latency " << latency;
    }
    lilv_nodes_free(presets);
    unsetenv("ZEKT_LV2_SCALAR");
    EXPECT_EQ(static_cast<size_t>(zekthost::kPresetCount), restored);
}

}  // namespace
