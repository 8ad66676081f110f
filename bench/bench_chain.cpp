// The host's chain around the unit (hostlib/effect_chain.h) at each
// oversampling factor, on 512-frame stereo blocks as a live client or an LV2
// host hands them over: what each factor costs against the unit alone.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "effect_chain.h"
#include "plugin_host.h"

namespace zektbench {

namespace {

const unsigned kFrames = 512;
const int kChannels = 2;

void runChain(benchmark::State& state, int factor, zekthost::ProcessingPath path) {
    static GlobalRecord global = {};
    zekthost::UnitInstance unit;
    std::string error;
    if (!unit.create(plugin().descriptor(), &global, &error) || !unit.selectPath(path, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    zekthost::EffectChain chain(&unit, 0, kChannels, kFrames);
    chain.setLevel(0.5f);
    zekthost::ChainSettings s;
    s.oversample = factor;
    chain.apply(s);
    FloatBuffer in(kFrames * kChannels, 0x2545F491u), out(kFrames * kChannels);
    for (auto _ : state) {
        chain.process(in.data(), out.data(), kFrames);
        benchmark::ClobberMemory();
    }
    state.SetLabel("512 stereo frames, " + std::to_string(chain.latency()) + " frames latency");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

}  // namespace

void registerChainBenchmarks() {
    for (int factor : {1, 2, 4, 8})
        for (zekthost::ProcessingPath path : {zekthost::ProcessingPath::Sse, zekthost::ProcessingPath::Scalar}) {
            const std::string name =
                "chain/" + std::to_string(factor) + "x/" + (path == zekthost::ProcessingPath::Sse ? "sse" : "x87");
            benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
                name.c_str(), [factor, path](benchmark::State& s) { runChain(s, factor, path); });
            if (settings().tiny) b->MinTime(0.002);
        }
}

}  // namespace zektbench
