// zekt_bench: the benchmarks of the unit, its baselines, the pool, the
// thread scaling and the chain's oversampling factors, on Google Benchmark. Every figure is meant to be read as a
// ratio against a baseline measured in the same run (scripts/bench.sh makes
// the table); nothing here judges a time.
//
//   zekt_bench [--tiny] [--plugin PATH] [Google Benchmark options]
//
// --tiny runs every benchmark at a small size and for a moment, to prove that
// the bench builds and runs.
#include <cpuid.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "plugin_host.h"

namespace zektbench {

namespace {

// Filled in by main before anything reads it. nsPerTick() and the register functions look at the
// tiny flag, and nsPerTick() keeps its first result, so a later change would not reach it.
Settings gSettings;
zekthost::PluginLibrary gPlugin;

}  // namespace

const Settings& settings() { return gSettings; }

zekthost::PluginLibrary& plugin() { return gPlugin; }

FloatBuffer::FloatBuffer(size_t count, unsigned int seed) {
    const size_t offset = seed == 0 ? 2048 : 0;
    // A count of 0 still gets room for one float, so the allocation and the memset below never
    // work on zero bytes.
    const size_t bytes = std::max<size_t>(count, 1) * sizeof(float);
    if (posix_memalign(&mMemory, 4096, bytes + offset) != 0) {
        fprintf(stderr, "zekt_bench: out of memory for a buffer of %zu bytes\n", bytes);
        exit(1);
    }
    // mMemory keeps the address posix_memalign returned, because that is the one free() needs; for
    // seed 0, mData lies 2048 bytes past it.
    mData = reinterpret_cast<float*>(static_cast<unsigned char*>(mMemory) + offset);
    mCount = count;
    if (seed == 0) {
        memset(mData, 0, bytes);
        return;
    }
    uint32_t state = seed;
    // The shift leaves 24 bits, which a float holds exactly, so the quotient lies in [0, 1) and
    // the sample in [-1.5, 1.5). A shifted value of 8388608 gives 0.5, hence a sample of 0.
    for (size_t i = 0; i < count; ++i)
        mData[i] = (static_cast<float>(nextRandom(&state) >> 8) / 16777216.0f) * 3.0f - 1.5f;
}

FloatBuffer::~FloatBuffer() { free(mMemory); }

FloatBuffer::FloatBuffer(FloatBuffer&& other) noexcept
    : mMemory(other.mMemory), mData(other.mData), mCount(other.mCount) {
    // Ownership has moved, so the source must forget the block or both destructors would free it.
    other.mMemory = nullptr;
    other.mData = nullptr;
    other.mCount = 0;
}

FloatBuffer& FloatBuffer::operator=(FloatBuffer&& other) noexcept {
    // Without this test a self-move would free the block and then keep pointing at it.
    if (this != &other) {
        free(mMemory);
        mMemory = other.mMemory;
        mData = other.mData;
        mCount = other.mCount;
        other.mMemory = nullptr;
        other.mData = nullptr;
        other.mCount = 0;
    }
    return *this;
}

double nsPerTick() {
    static const double value = [] {
        const auto wall0 = std::chrono::steady_clock::now();
        const uint64_t t0 = ticks();
        const auto span = std::chrono::milliseconds(gSettings.tiny ? 2 : 50);
        while (std::chrono::steady_clock::now() - wall0 < span) {}
        const uint64_t t1 = ticks();
        const auto wall1 = std::chrono::steady_clock::now();
        // Divides by the time that really passed rather than the requested span, since the loop
        // ends somewhat after it.
        const double ns = std::chrono::duration<double, std::nano>(wall1 - wall0).count();
        return ns / static_cast<double>(t1 - t0);
    }();
    return value;
}

uint64_t timerOverheadTicks() {
    static const uint64_t value = [] {
        std::vector<uint64_t> d(10001);
        for (uint64_t& v : d) {
            const uint64_t a = ticks();
            const uint64_t b = ticks();
            v = b - a;
        }
        // With 10001 samples, index 5000 is the exact middle; a median keeps the odd interrupted
        // pair from shifting the result.
        std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
        return d[d.size() / 2];
    }();
    return value;
}

uint64_t timerStepTicks() {
    static const uint64_t value = [] {
        // Zero is the neutral start for Euclid's algorithm: the first difference becomes the step
        // as it is. If the step is 36 and the next difference 54, the pair (54, 36) goes to (36,
        // 18), then (18, 0), leaving 18. A difference of 0 leaves the step unchanged.
        uint64_t step = 0;
        uint64_t before = ticks();
        for (int i = 0; i < 10000; ++i) {
            const uint64_t now = ticks();
            uint64_t a = now - before, b = step;
            while (b != 0) {
                const uint64_t r = a % b;
                a = b;
                b = r;
            }
            step = a;
            before = now;
        }
        // If no reading ever differed, 1 stands in, so callers never get a step of zero.
        return step == 0 ? 1 : step;
    }();
    return value;
}

// The body the library's vector path runs on this machine, by the rule its
// create applies (CPUID and the registers the system saves, XCR0).
const char* vectorBody() {
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return "none";
    if (((edx >> 25) & 1u) == 0) return "none (no SSE)";
    // Bit 27 is OSXSAVE and bit 28 AVX. OSXSAVE has to be confirmed before the xgetbv below, which
    // faults without it.
    const unsigned int osxsaveAvx = (1u << 27) | (1u << 28);
    if ((ecx & osxsaveAvx) != osxsaveAvx) return "SSE routine (4 lanes)";
    unsigned int xcr0, high;
    __asm__ __volatile__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0u));
    // Bits 1 and 2 of XCR0 say that the system saves the XMM and YMM registers; AVX needs both,
    // whatever the processor supports.
    if ((xcr0 & 6u) != 6u) return "SSE routine (4 lanes)";
    // Leaf 7 reports AVX-512F in EBX bit 16. The mask 0xE6 adds XCR0 bits 5 to 7, the opmask and
    // ZMM state, to the two tested above; if any is missing the answer is the AVX body.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 16)) != 0 && (xcr0 & 0xE6u) == 0xE6u)
        return "16-lane body (AVX-512F)";
    return "AVX body (8 lanes)";
}

}  // namespace zektbench

int main(int argc, char** argv) {
    using namespace zektbench;
    // Collects the program name and every argument not handled here, for Google Benchmark to
    // parse.
    std::vector<char*> rest;
    rest.push_back(argv[0]);
    gSettings.pluginPath = ZEKT_PLUGIN_PATH;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--tiny") == 0) {
            gSettings.tiny = true;
        } else if (strcmp(argv[i], "--plugin") == 0) {
            if (i + 1 >= argc) {
                fprintf(stderr, "zekt_bench: --plugin needs the path of zekt_distortion.so\n");
                return 2;
            }
            gSettings.pluginPath = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    // hardware_concurrency() may return 0 when the count is unknown, so at least 1 is used.
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    gSettings.bigBytes = gSettings.tiny ? (256u << 10) : (64u << 20);
    gSettings.scaleBytes = gSettings.tiny ? (256u << 10) : (32u << 20);
    gSettings.maxThreads = gSettings.tiny ? std::min(processors, 2) : processors;

    std::string error;
    if (!gPlugin.open(gSettings.pluginPath, &error)) {
        fprintf(stderr, "zekt_bench: %s\n", error.c_str());
        return 1;
    }

    int restCount = static_cast<int>(rest.size());
    // Initialize removes the options it knows and lowers restCount, so whatever remains is a
    // mistyped option and ends the run with 2.
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;
    // These first calls make the timer measurements and cache them, so the calibration does not
    // run inside a benchmark that later asks for the values.
    benchmark::AddCustomContext("tsc_ns_per_tick", std::to_string(nsPerTick()));
    benchmark::AddCustomContext("timer_overhead_ticks", std::to_string(timerOverheadTicks()));
    benchmark::AddCustomContext("timer_step_ticks", std::to_string(timerStepTicks()));
    benchmark::AddCustomContext("tiny", gSettings.tiny ? "1" : "0");
    benchmark::AddCustomContext("vector_body", vectorBody());
    registerUnitBenchmarks();
    registerPoolBenchmarks();
    registerChainBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
