// The host's chain around the unit (hostlib/effect_chain.h) at each
// oversampling factor and with either filter, on 512-frame stereo blocks as
// a live client or an LV2 host hands them over: what each factor costs
// against the unit alone. And what denormal input costs against ordinary
// input at 8x, through each way the chain runs: process's (the chain's own
// process), live's (the live engine's cycle) and LV2's (the adapter's run,
// loaded from the bundle with dlopen), beside the filters with denormals
// left on.
#include <dlfcn.h>
#include <string.h>

#include <lv2/core/lv2.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "effect_chain.h"
#include "live/live_engine.h"
#include "plugin_host.h"

namespace zektbench {

namespace {

const unsigned kFrames = 512;
const unsigned kChannels = 2;

using zekthost::Oversampler;

const char* filterKey(Oversampler::Filter filter) { return filter == Oversampler::Filter::Linear ? "" : "min/"; }

// A unit of the loaded plug-in on `path`; false (the row skipped with the
// cause) when it cannot be made.
bool makeUnit(benchmark::State& state, zekthost::UnitInstance* unit, zekthost::ProcessingPath path) {
    static GlobalRecord global = {};
    std::string error;
    if (unit->create(plugin().descriptor(), &global, &error) && unit->selectPath(path, &error)) return true;
    state.SkipWithError(error.c_str());
    return false;
}

void runChain(benchmark::State& state, int factor, Oversampler::Filter filter, zekthost::ProcessingPath path) {
    zekthost::UnitInstance unit;
    if (!makeUnit(state, &unit, path)) return;
    zekthost::EffectChain chain(&unit, 0, kChannels, kFrames);
    chain.setLevel(0.5f);
    zekthost::ChainSettings s;
    s.oversample = factor;
    s.filter = filter;
    chain.apply(s);
    FloatBuffer in(kFrames * kChannels, 0x2545F491u), out(kFrames * kChannels);
    for (auto _ : state) {
        chain.process(in.data(), out.data(), kFrames);
        benchmark::ClobberMemory();
    }
    state.SetLabel("512 stereo frames, " + std::to_string(chain.latency()) + " frames latency");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

// Input of ordinary samples, or of denormals only (a decaying tail at its
// quietest), the same sequence of signs and sizes.
std::vector<float> input(bool denormal) {
    std::vector<float> x(kFrames * kChannels);
    uint32_t state = 0x9E3779B9u;
    for (float& v : x) {
        const uint32_t r = nextRandom(&state);
        if (denormal) {
            const uint32_t bits = (r & 0x807FFFFFu) | 1u;
            memcpy(&v, &bits, sizeof v);
        } else {
            v = (static_cast<float>(r >> 8) / 16777216.0f) * 3.0f - 1.5f;
        }
    }
    return x;
}

// An interleaved block as one buffer per channel, as a port-based host has it.
std::vector<std::vector<float>> portsOf(const std::vector<float>& interleaved) {
    std::vector<std::vector<float>> ports(kChannels, std::vector<float>(kFrames));
    for (unsigned f = 0; f < kFrames; ++f)
        for (unsigned c = 0; c < kChannels; ++c) ports[c][f] = interleaved[f * kChannels + c];
    return ports;
}

// The chain at 8x on the SSE path as process runs it.
void denormalProcess(benchmark::State& state, bool denormal) {
    zekthost::UnitInstance unit;
    if (!makeUnit(state, &unit, zekthost::ProcessingPath::Sse)) return;
    zekthost::EffectChain chain(&unit, 0, kChannels, kFrames);
    zekthost::ChainSettings s;
    s.oversample = 8;
    chain.apply(s);
    const std::vector<float> in = input(denormal);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        chain.process(in.data(), out.data(), kFrames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

// The oversampler around the unit at 8x with denormals left on, as the
// chain ran before it turned them off: what the others are measured against.
void denormalUnflushed(benchmark::State& state, bool denormal) {
    zekthost::UnitInstance unit;
    if (!makeUnit(state, &unit, zekthost::ProcessingPath::Sse)) return;
    Oversampler o(kChannels, kFrames);
    o.setFactor(8);
    const std::vector<float> in = input(denormal);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        o.process(
            in.data(), out.data(), kFrames,
            [](void* u, float* x, unsigned n) { static_cast<zekthost::UnitInstance*>(u)->read(x, x, n, 1); }, &unit);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

// The live engine's cycle around the same chain, on port buffers.
void denormalLive(benchmark::State& state, bool denormal) {
    zekthost::UnitInstance unit;
    if (!makeUnit(state, &unit, zekthost::ProcessingPath::Sse)) return;
    zekthost::EffectChain chain(&unit, 0, kChannels, zekthost::LiveEngine::kChunkFrames);
    zekthost::ChainSettings s;
    s.oversample = 8;
    chain.apply(s);
    zekthost::LiveEngine engine;
    zekthost::LiveEngine::Setup setup;
    setup.unit = &unit;
    setup.chain = &chain;
    setup.channels = kChannels;
    setup.parameterCount = 1;
    const float level = 0.5f;
    std::string error;
    if (!engine.init(setup, &level, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::vector<float>> ports = portsOf(input(denormal)), outs = ports;
    const float* in[kChannels] = {ports[0].data(), ports[1].data()};
    float* out[kChannels] = {outs[0].data(), outs[1].data()};
    for (auto _ : state) {
        engine.process(kFrames, in, out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

// The stereo LV2 plug-in's run, its oversample port at 8.
void denormalLv2(benchmark::State& state, bool denormal) {
    static void* handle = dlopen(ZEKT_LV2_BUNDLE "/zekt_distortion_lv2.so", RTLD_NOW | RTLD_LOCAL);
    typedef const LV2_Descriptor* (*Get)(uint32_t);
    Get get = handle ? reinterpret_cast<Get>(dlsym(handle, "lv2_descriptor")) : nullptr;
    const LV2_Descriptor* d = get ? get(1) : nullptr;
    LV2_Handle h = d ? d->instantiate(d, 48000.0, ZEKT_LV2_BUNDLE, nullptr) : nullptr;
    if (!h) {
        state.SkipWithError("cannot load the LV2 bundle's plug-in");
        return;
    }
    float level = 0.5f, chain[5] = {0, 0, 0, 100, 8}, latency = 0;
    d->connect_port(h, 4, &level);
    for (uint32_t i = 0; i < 5; ++i) d->connect_port(h, 5 + i, &chain[i]);
    d->connect_port(h, 10, &latency);
    std::vector<std::vector<float>> ports = portsOf(input(denormal)), outs = ports;
    for (uint32_t c = 0; c < 2; ++c) {
        d->connect_port(h, c, ports[c].data());
        d->connect_port(h, 2 + c, outs[c].data());
    }
    d->activate(h);
    for (auto _ : state) {
        d->run(h, kFrames);
        benchmark::ClobberMemory();
    }
    d->deactivate(h);
    d->cleanup(h);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

}  // namespace

void registerChainBenchmarks() {
    for (Oversampler::Filter filter : {Oversampler::Filter::Linear, Oversampler::Filter::Minimum})
        for (int factor : {1, 2, 4, 8})
            for (zekthost::ProcessingPath path : {zekthost::ProcessingPath::Sse, zekthost::ProcessingPath::Scalar}) {
                if (factor == 1 && filter == Oversampler::Filter::Minimum) continue;
                const std::string name = "chain/" + std::to_string(factor) + "x/" + filterKey(filter) +
                                         (path == zekthost::ProcessingPath::Sse ? "sse" : "x87");
                benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
                    name.c_str(), [factor, filter, path](benchmark::State& s) { runChain(s, factor, filter, path); });
                if (settings().tiny) b->MinTime(0.002);
            }
    struct Host {
        const char* name;
        void (*run)(benchmark::State&, bool);
    };
    for (const Host& host : {Host{"unflushed", denormalUnflushed}, Host{"process", denormalProcess},
                             Host{"live", denormalLive}, Host{"lv2", denormalLv2}})
        for (bool denormal : {false, true}) {
            const std::string name = std::string("denormal/") + host.name + (denormal ? "/denormal" : "/normal");
            auto run = host.run;
            benchmark::internal::Benchmark* b =
                benchmark::RegisterBenchmark(name.c_str(), [run, denormal](benchmark::State& s) { run(s, denormal); });
            if (settings().tiny) b->MinTime(0.002);
        }
}

}  // namespace zektbench
