// Shared pieces of the benchmarks: the run's settings, aligned buffers with
// test signal, and a cycle-counter timer for timing single operations.
#ifndef ZEKT_BENCH_COMMON_H
#define ZEKT_BENCH_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace zekthost {
class PluginLibrary;
}

namespace zektbench {

/// Settings of one run, fixed before any benchmark is registered.
struct Settings {
    bool tiny = false;       ///< small sizes that only prove the bench works
    std::string pluginPath;  ///< the built zekt_distortion.so
    size_t bigBytes = 0;     ///< the memory-bound buffer (64 MiB; small when tiny)
    size_t scaleBytes = 0;   ///< per-thread buffer of the memory-bound scale rows
    int maxThreads = 1;      ///< processors of this machine
};

const Settings& settings();

/// The plug-in library, loaded once with dlopen before the benchmarks run.
zekthost::PluginLibrary& plugin();

/// Floats filled with a fixed pseudo-random signal in [-1.5, 1.5] (input, a
/// non-zero seed) or zeros (output, seed 0); pages are touched up front.
/// Inputs start on a page, outputs half a page (2 KiB) past one, so that the
/// loads of a sample and the stores of earlier ones never share their low 12
/// address bits (which stalls loads on 4 KiB aliasing and would measure the
/// buffers' placement rather than the code).
class FloatBuffer {
public:
    FloatBuffer() = default;
    explicit FloatBuffer(size_t count, unsigned int seed = 0);
    ~FloatBuffer();
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;
    FloatBuffer(FloatBuffer&& other) noexcept;
    FloatBuffer& operator=(FloatBuffer&& other) noexcept;

    float* data() const { return mData; }
    size_t size() const { return mCount; }

private:
    void* mMemory = nullptr;
    float* mData = nullptr;
    size_t mCount = 0;
};

/// xorshift32: a fixed, fast pseudo-random sequence from a non-zero state;
/// quality is beside the point here.
inline uint32_t nextRandom(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

/// Time-stamp counter, ordered after earlier instructions.
inline uint64_t ticks() {
    uint32_t lo, hi;
    __asm__ __volatile__("lfence\n\trdtsc" : "=a"(lo), "=d"(hi) : : "memory");
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

/// Nanoseconds per tick of ticks(), measured once against the steady clock.
double nsPerTick();

/// Median cost in ticks of an empty ticks()/ticks() pair, subtracted from
/// single-operation timings.
uint64_t timerOverheadTicks();

/// The step in which the counter advances: the greatest common divisor of
/// the differences between back-to-back readings (1 on a counter that counts
/// every cycle; on some virtual machines many cycles). A single timing is a
/// whole number of steps, so a median of a few steps cannot tell close
/// figures apart.
uint64_t timerStepTicks();

void registerUnitBenchmarks();
void registerPoolBenchmarks();
void registerChainBenchmarks();

}  // namespace zektbench

#endif
