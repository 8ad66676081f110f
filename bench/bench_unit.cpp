// The unit's two paths through the read callback, as a host calls it, against
// memcpy of the same bytes and the plain curve loop at -O3, at
// -O3 -march=native and at -O3 -mavx2 -mfma; the host's level pass on the same
// samples; and the unit's throughput on 1, 2, 4 and all processors, one unit
// per thread on buffers of its own.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "curve_loop.h"
#include "audio/levels.h"
#include "plugin_host.h"
#include "zekt/zekt_dsp.h"

namespace zektbench {

namespace {

const unsigned int kChannels = 2;
const unsigned int kL1Frames = 512;
// Level 0.5, the unit's default, gives k = 2.
const float kLevel = 0.5f;
const float kK = 2.0f;
// The unit's fields past the host's base part (see DSPDistortion): the
// level, then the path flag (byte 292 on i386, 308 on x86-64).
const size_t kUseSseOffset = sizeof(DSPUnitBase) + sizeof(float);

enum class Path { Vector, Scalar };

const char* pathName(Path p) { return p == Path::Vector ? "sse" : "x87"; }

// Rows are named by the role of their size ("L1" or "big"); the label says
// the size itself, which --tiny makes small.
std::string sizeKey(size_t samples) { return samples == kL1Frames * kChannels ? "L1" : "big"; }

std::string sizeText(size_t samples) {
    if (samples == kL1Frames * kChannels) return "512 stereo frames (4 KiB)";
    const size_t bytes = samples * sizeof(float);
    if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes >> 10) + " KiB";
}

// One unit of the loaded plug-in with its path forced through the public
// mUseSSE byte, as a host's test harness may do after create.
class BenchUnit {
public:
    bool make(Path path, std::string* error) {
        static GlobalRecord global = {};
        if (!mUnit.create(plugin().descriptor(), &global, error)) return false;
        if (path == Path::Vector && !processorHasSse()) {
            *error = "the processor reports no SSE";
            return false;
        }
        reinterpret_cast<unsigned char*>(mUnit.base())[kUseSseOffset] = path == Path::Vector ? 1 : 0;
        mUnit.setParameter(0, kLevel);
        return true;
    }
    zekthost::UnitInstance& unit() { return mUnit; }

private:
    static bool processorHasSse() {
        typedef int (*Query)();
        Query q = reinterpret_cast<Query>(plugin().symbol("ZEKT_OS_SupportsSSE"));
        return q && q() != 0;
    }
    zekthost::UnitInstance mUnit;
};

// Buffers of the single-thread rows, made once per size.
struct Buffers {
    FloatBuffer in, out;
};

Buffers& singleBuffers(size_t samples) {
    static Buffers l1{FloatBuffer(kL1Frames * kChannels, 0x2545F491u), FloatBuffer(kL1Frames * kChannels)};
    static Buffers big;
    if (samples == l1.in.size()) return l1;
    if (big.in.size() != samples) {
        big.in = FloatBuffer(samples, 0x9E3779B9u);
        big.out = FloatBuffer(samples);
    }
    return big;
}

// Per-thread buffers of the scale rows: slot i belongs to thread i, made by
// that thread on first use (so its pages are local to it).
class ThreadBuffers {
public:
    ThreadBuffers(size_t samples, int threads) : mSamples(samples), mSlots(static_cast<size_t>(threads)) {}
    Buffers& forThread(int index) {
        Buffers& b = mSlots[static_cast<size_t>(index)];
        if (b.in.size() != mSamples) {
            b.in = FloatBuffer(mSamples, 0x1234567u + static_cast<unsigned int>(index));
            b.out = FloatBuffer(mSamples);
        }
        return b;
    }

private:
    size_t mSamples;
    std::vector<Buffers> mSlots;
};

// Checks a handful of output samples against the exact curve; the vector
// path's estimate stays within 1.5 * 2^-12 relative, plus rounding.
bool outputLooksRight(const float* in, const float* out, size_t n) {
    const size_t step = std::max<size_t>(1, n / 61);
    for (size_t i = 0; i < n; i += step) {
        const double x = in[i];
        const double k = kK;
        const double y = (k + 1.0) * x / (k * fabs(x) + 1.0);
        if (!(fabs(static_cast<double>(out[i]) - y) <= 1e-3 * fabs(y) + 1e-7)) return false;
    }
    return true;
}

void finish(benchmark::State& state, const Buffers& b, size_t samples) {
    if (state.thread_index() == 0) state.SetLabel(sizeText(samples));
    if (!outputLooksRight(b.in.data(), b.out.data(), samples)) state.SkipWithError("output differs from the curve");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples * sizeof(float)));
}

void runUnit(benchmark::State& state, Buffers& b, size_t samples, Path path) {
    BenchUnit u;
    std::string error;
    if (!u.make(path, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const unsigned int frames = static_cast<unsigned int>(samples / kChannels);
    for (auto _ : state) {
        u.unit().read(b.in.data(), b.out.data(), frames, static_cast<int>(kChannels));
        benchmark::ClobberMemory();
    }
    finish(state, b, samples);
}

typedef void (*SimdRoutine)(float*, float*, unsigned int, int, int, float);

// The library's vector routine called directly, without the read callback
// around it (a diagnostic: how much the callback costs).
void runRoutine(benchmark::State& state, Buffers& b, size_t samples) {
    SimdRoutine routine = reinterpret_cast<SimdRoutine>(plugin().symbol("ZEKT_DSP_Distortion_SIMD"));
    if (!routine) {
        state.SkipWithError("the vector routine cannot be found");
        return;
    }
    const unsigned int frames = static_cast<unsigned int>(samples / kChannels);
    for (auto _ : state) {
        routine(b.in.data(), b.out.data(), frames, static_cast<int>(kChannels), static_cast<int>(kChannels), kK);
        benchmark::ClobberMemory();
    }
    finish(state, b, samples);
}

enum class Baseline { Memcpy, LoopO3, LoopNative, LoopAvx2 };

const char* baselineName(Baseline b) {
    switch (b) {
        case Baseline::Memcpy:
            return "memcpy";
        case Baseline::LoopO3:
            return "loop_O3";
        case Baseline::LoopNative:
            return "loop_native";
        case Baseline::LoopAvx2:
            return "loop_avx2";
    }
    return "?";
}

void runBaseline(benchmark::State& state, Buffers& b, size_t samples, Baseline which) {
    float* in = b.in.data();
    float* out = b.out.data();
    const unsigned int n = static_cast<unsigned int>(samples);
    for (auto _ : state) {
        switch (which) {
            case Baseline::Memcpy:
                memcpy(out, in, samples * sizeof(float));
                break;
            case Baseline::LoopO3:
                curveLoopO3(in, out, n, kK);
                break;
            case Baseline::LoopNative:
                curveLoopNative(in, out, n, kK);
                break;
            case Baseline::LoopAvx2:
                curveLoopAvx2(in, out, n, kK);
                break;
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    if (which == Baseline::Memcpy) {
        if (state.thread_index() == 0) state.SetLabel(sizeText(samples));
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples));
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                static_cast<int64_t>(samples * sizeof(float)));
    } else {
        finish(state, b, samples);
    }
}

// The host's level pass (peak and RMS, the widest pass the processor has) on
// the same samples, one call per 2,048 (the spans process measures in).
void runLevels(benchmark::State& state, Buffers& b, size_t samples) {
    const size_t span = std::min<size_t>(2048, samples);
    zekthost::Levels levels;
    for (auto _ : state) {
        for (size_t at = 0; at < samples; at += span) levels.add(b.in.data() + at, std::min(span, samples - at));
        benchmark::DoNotOptimize(levels);
    }
    if (state.thread_index() == 0) state.SetLabel(sizeText(samples));
    if (!(levels.peak > 0.0)) state.SkipWithError("the level pass found no peak");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples));
}

std::vector<int> threadCounts() {
    std::vector<int> counts;
    for (int t : {1, 2, 4, settings().maxThreads})
        if (t <= settings().maxThreads && std::find(counts.begin(), counts.end(), t) == counts.end())
            counts.push_back(t);
    return counts;
}

// The AVX2 loop runs only where the processor has AVX2 and FMA; elsewhere its
// rows are left out (and the report shows them as not measured).
std::vector<Baseline> baselines() {
    std::vector<Baseline> list = {Baseline::Memcpy, Baseline::LoopO3, Baseline::LoopNative};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) list.push_back(Baseline::LoopAvx2);
    return list;
}

void tune(benchmark::internal::Benchmark* b) {
    if (settings().tiny) b->MinTime(0.002);
}

}  // namespace

void registerUnitBenchmarks() {
    const size_t l1 = kL1Frames * kChannels;
    const size_t big = settings().bigBytes / sizeof(float);
    for (size_t samples : {l1, big}) {
        const std::string size = sizeKey(samples);
        for (Path p : {Path::Vector, Path::Scalar}) {
            tune(benchmark::RegisterBenchmark(
                ("unit/" + size + "/" + pathName(p)).c_str(),
                [samples, p](benchmark::State& s) { runUnit(s, singleBuffers(samples), samples, p); }));
        }
        tune(benchmark::RegisterBenchmark(("diag/" + size + "/routine").c_str(), [samples](benchmark::State& s) {
            runRoutine(s, singleBuffers(samples), samples);
        }));
        tune(benchmark::RegisterBenchmark(("host/" + size + "/levels").c_str(), [samples](benchmark::State& s) {
            runLevels(s, singleBuffers(samples), samples);
        }));
        for (Baseline w : baselines()) {
            tune(benchmark::RegisterBenchmark(
                ("baseline/" + size + "/" + baselineName(w)).c_str(),
                [samples, w](benchmark::State& s) { runBaseline(s, singleBuffers(samples), samples, w); }));
        }
    }

    // Scale: one unit per thread, each on its own buffers. The memory-bound
    // rows come with memcpy at the same size and thread count, the limit
    // that the memory system sets.
    const size_t scale = settings().scaleBytes / sizeof(float);
    static ThreadBuffers l1Threads(l1, settings().maxThreads);
    static ThreadBuffers bigThreads(scale, settings().maxThreads);
    struct Row {
        const char* what;
        size_t samples;
        ThreadBuffers* buffers;
        int kind;  // 0 vector unit, 1 scalar unit, 2 memcpy
    };
    const Row rows[] = {
        {"unit_sse", l1, &l1Threads, 0},
        {"unit_x87", l1, &l1Threads, 1},
        {"unit_sse", scale, &bigThreads, 0},
        {"memcpy", scale, &bigThreads, 2},
    };
    for (const Row& r : rows) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
            ("scale/" + std::string(r.what) + "/" + sizeKey(r.samples)).c_str(), [r](benchmark::State& s) {
                Buffers& buf = r.buffers->forThread(s.thread_index());
                if (r.kind == 2)
                    runBaseline(s, buf, r.samples, Baseline::Memcpy);
                else
                    runUnit(s, buf, r.samples, r.kind == 0 ? Path::Vector : Path::Scalar);
            });
        for (int t : threadCounts()) b->Threads(t);
        b->UseRealTime();
        tune(b);
    }
}

}  // namespace zektbench
