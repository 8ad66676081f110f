// The vector path as a host sees it, on the built library loaded with dlopen:
// a NaN sample comes out of the exported SSE routine as the same NaN wherever
// it falls in a call; the unit's read path runs the library's internal 16-lane
// body where the processor has AVX-512F, else its AVX body where it has AVX
// (seen by single-stepping one read), and each body gives the SSE routine's
// bits for every input tried. The bodies are not exported: the tests call them
// at their addresses from the file's symbol table.
//
// The comparison runs on a sample of bit patterns by default: every special
// value and several million pseudo-random patterns. ZEKT_VECTOR_SWEEP=all in
// the environment makes it run every one of the 2^32 patterns instead
// (scripts/stress.sh does, in its "vector" step).
#include <cpuid.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/curve.h"
#include "plugin_host.h"
#include "zekt/zekt_dsp.h"
#include "support/plugin.h"

namespace {

using plugintest::bitsOf;
using plugintest::floatOf;
using plugintest::library;
using plugintest::sym;

typedef void (*SimdRoutine)(float*, float*, unsigned int, int, int, float);
typedef int (*SseQuery)();

SimdRoutine sseRoutine() { return sym<SimdRoutine>("ZEKT_DSP_Distortion_SIMD"); }

bool cpuHasSse() { return sym<SseQuery>("ZEKT_OS_SupportsSSE")() != 0; }

// CPUID reports AVX and OSXSAVE, and XCR0 says the system saves XMM and YMM.
bool cpuHasAvx() {
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const unsigned int osxsaveAvx = (1u << 27) | (1u << 28);
    if ((ecx & osxsaveAvx) != osxsaveAvx) return false;
    unsigned int xcr0, high;
    __asm__ __volatile__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0u));
    return (xcr0 & 6u) == 6u;
}

// And CPUID leaf 7 reports AVX-512F, and XCR0 says the system saves the
// opmask and every zmm register in full.
bool cpuHasAvx512() {
    if (!cpuHasAvx()) return false;
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) || (ebx & (1u << 16)) == 0) return false;
    unsigned int xcr0, high;
    __asm__ __volatile__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0u));
    return (xcr0 & 0xE6u) == 0xE6u;
}

// The library's two internal bodies of the vector routine.
struct Body {
    const char* what;
    const char* symbol;
    bool (*runsHere)();
    const char* without;
};
const Body kAvxBody = {"the AVX body", "_ZN4ZEKT13distortionAvxEPfS0_jiif", cpuHasAvx,
                       "processor without AVX (or a system that does not save its registers)"};
const Body kAvx512Body = {"the 16-lane body", "_ZN4ZEKT16distortionAvx512EPfS0_jiif", cpuHasAvx512,
                          "processor without AVX-512F (or a system that does not save its zmm registers): "
                          "the vector path runs the AVX body there"};

// A unit made the way the reference host makes it, its vector path on.
struct VectorUnit {
    VectorUnit() {
        std::string error;
        const bool made =
            instance.create(*sym<ZEKT::ZEKT_DSP_DESCRIPTION_EX* (*)()>("ZEKTGetDSPDescriptionEx")(), &global, &error);
        EXPECT_TRUE(made) << error;
        *reinterpret_cast<bool*>(instance.unitBytes() + 4) = true;
    }
    void setLevel(float v) { EXPECT_EQ(RESULT_OK, instance.setParameter(0, v)); }
    void run(float* in, float* out, unsigned int n) { EXPECT_EQ(RESULT_OK, instance.read(in, out, n, 1)); }
    GlobalRecord global = {};
    zekthost::UnitInstance instance;
};

// Levels whose k covers the cases: identity (0), the default (k = 2), the
// ceiling constant (1.0), the largest k (just below 1.0), a negative k, and a
// NaN k (level -inf gives -inf / inf).
const float kLevels[] = {0.0f, 0.5f, 0.9999f, 1.0f, 0.99999994f, -0.5f, -INFINITY};

float hardnessOf(float level) { return static_cast<float>(curveref::hardness(level)); }

TEST(SseRoutine, ANaNSampleComesOutAsItselfQuietedWhereverItFalls) {
    if (!cpuHasSse()) GTEST_SKIP() << "processor without SSE";
    const uint32_t nans[] = {0xFFC00000u, 0xFFC01234u, 0xFF800001u, 0xFFFFFFFFu, 0x7FC00042u, 0x7F800001u};
    VectorUnit unit;
    for (float level : kLevels) {
        unit.setLevel(level);
        const float k = hardnessOf(level);
        for (unsigned int n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 40u}) {
            for (uint32_t nan : nans) {
                for (unsigned int pos = 0; pos < n; ++pos) {
                    SCOPED_TRACE(testing::Message() << "level " << level << ", " << n << " samples, NaN 0x" << std::hex
                                                    << nan << std::dec << " at " << pos);
                    std::vector<float> in(n, 0.5f), viaRoutine(n), viaRead(n);
                    in[pos] = floatOf(nan);
                    sseRoutine()(in.data(), viaRoutine.data(), n, 1, 1, k);
                    unit.run(in.data(), viaRead.data(), n);
                    EXPECT_EQ(nan | 0x00400000u, bitsOf(viaRoutine[pos]));
                    EXPECT_EQ(nan | 0x00400000u, bitsOf(viaRead[pos]));
                }
            }
        }
    }
}

// Where one of the library's bodies lies in this process: its entry in the
// file's symbol table (it is not exported) moved by the library's load
// address. False when the file has no symbol table (a stripped build).
bool bodyRange(const Body& body, uintptr_t* begin, uintptr_t* end) {
    FILE* f = fopen(ZEKT_PLUGIN_PATH, "rb");
    if (!f) return false;
    std::vector<unsigned char> file;
    unsigned char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + got);
    fclose(f);
    if (file.size() < sizeof(ElfW(Ehdr))) return false;
    const ElfW(Ehdr)* eh = reinterpret_cast<const ElfW(Ehdr)*>(file.data());
    const ElfW(Shdr)* sections = reinterpret_cast<const ElfW(Shdr)*>(file.data() + eh->e_shoff);
    link_map* map = nullptr;
    if (dlinfo(library(), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_SYMTAB) continue;
        const ElfW(Sym)* syms = reinterpret_cast<const ElfW(Sym)*>(file.data() + sections[i].sh_offset);
        const char* names = reinterpret_cast<const char*>(file.data() + sections[sections[i].sh_link].sh_offset);
        for (size_t j = 0; j < sections[i].sh_size / sizeof(ElfW(Sym)); ++j) {
            if (strcmp(names + syms[j].st_name, body.symbol) != 0) continue;
            *begin = map->l_addr + syms[j].st_value;
            *end = *begin + syms[j].st_size;
            return syms[j].st_size > 0;
        }
    }
    return false;
}

// Single-stepping (the trap flag): counts the instructions run inside a range.
struct StepCount {
    static uintptr_t begin, end;
    static volatile unsigned int inside, steps;
    static void onTrap(int, siginfo_t*, void* context) {
#if defined(__x86_64__)
        const uintptr_t ip = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
        const uintptr_t ip = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EIP]);
#endif
        ++steps;
        if (ip >= begin && ip < end) ++inside;
    }
};
uintptr_t StepCount::begin, StepCount::end;
volatile unsigned int StepCount::inside, StepCount::steps;

// Sets or clears the processor's trap flag (single-stepping). On x86-64 the
// push steps over the red zone below the stack pointer first.
inline void setTrapFlag(bool on) {
#if defined(__x86_64__)
    if (on)
        __asm__ __volatile__("sub $128, %%rsp\n\tpushfq\n\torq $0x100, (%%rsp)\n\tpopfq\n\tadd $128, %%rsp" ::
                                 : "memory", "cc");
    else
        __asm__ __volatile__("sub $128, %%rsp\n\tpushfq\n\tandq $~0x100, (%%rsp)\n\tpopfq\n\tadd $128, %%rsp" ::
                                 : "memory", "cc");
#else
    if (on)
        __asm__ __volatile__("pushfl\n\torl $0x100, (%%esp)\n\tpopfl" ::: "memory", "cc");
    else
        __asm__ __volatile__("pushfl\n\tandl $~0x100, (%%esp)\n\tpopfl" ::: "memory", "cc");
#endif
}

// Runs one read of n samples instruction by instruction; returns how many
// of its instructions lay in [begin, end).
unsigned int instructionsInside(VectorUnit* unit, float* in, float* out, unsigned int n, uintptr_t begin,
                                uintptr_t end) {
    struct sigaction action = {}, old = {};
    action.sa_sigaction = StepCount::onTrap;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGTRAP, &action, &old);
    StepCount::begin = begin;
    StepCount::end = end;
    StepCount::inside = 0;
    StepCount::steps = 0;
    setTrapFlag(true);
    unit->instance.read(in, out, n, 1);
    setTrapFlag(false);
    sigaction(SIGTRAP, &old, nullptr);
    EXPECT_GT(StepCount::steps, 10u) << "the trap flag did not single-step the read";
    return StepCount::inside;
}

TEST(VectorPath, TheReadPathRunsTheWidestBodyTheProcessorHasAndTheScalarPathNeither) {
    if (!cpuHasSse()) GTEST_SKIP() << "processor without SSE";
    uintptr_t avxBegin = 0, avxEnd = 0, wideBegin = 0, wideEnd = 0;
    if (!bodyRange(kAvxBody, &avxBegin, &avxEnd) || !bodyRange(kAvx512Body, &wideBegin, &wideEnd))
        GTEST_SKIP() << ZEKT_PLUGIN_PATH << " has no symbols for the bodies";
    VectorUnit unit;
    float in[43], out[43];  // two 16-lane groups, an 8-lane block and the tail
    for (int i = 0; i < 43; ++i) in[i] = 0.05f * static_cast<float>(i - 21);
    unit.run(in, out, 43);  // binds the library's calls before stepping
    const unsigned int inAvx = instructionsInside(&unit, in, out, 43, avxBegin, avxEnd);
    const unsigned int inWide = instructionsInside(&unit, in, out, 43, wideBegin, wideEnd);
    if (cpuHasAvx512()) {
        EXPECT_GT(inWide, 0u) << "the vector path did not enter the 16-lane body";
        EXPECT_EQ(0u, inAvx) << "the vector path ran the AVX body where the processor has AVX-512F";
    } else if (cpuHasAvx()) {
        printf("%s\n", kAvx512Body.without);
        EXPECT_GT(inAvx, 0u) << "the vector path did not enter the AVX body";
        EXPECT_EQ(0u, inWide) << "the 16-lane body ran on a processor without AVX-512F";
    } else {
        EXPECT_EQ(0u, inAvx) << "the AVX body ran on a processor without AVX";
        EXPECT_EQ(0u, inWide) << "the 16-lane body ran on a processor without AVX-512F";
    }
    *reinterpret_cast<bool*>(unit.instance.unitBytes() + 4) = false;
    unit.run(in, out, 43);
    EXPECT_EQ(0u, instructionsInside(&unit, in, out, 43, avxBegin, avxEnd)) << "the scalar path entered the AVX body";
    EXPECT_EQ(0u, instructionsInside(&unit, in, out, 43, wideBegin, wideEnd))
        << "the scalar path entered the 16-lane body";
}

// Bit patterns in chunks: either every one of the 2^32, or the special values
// and a pseudo-random sample.
class PatternSource {
public:
    static constexpr size_t kChunk = 1u << 16;  // 2^16 chunks of 2^16 cover every pattern

    explicit PatternSource(bool everyPattern) : mEvery(everyPattern) {
        const uint32_t specials[] = {
            0x00000000u, 0x80000000u, 0x00000001u, 0x80000001u, 0x007FFFFFu, 0x807FFFFFu,  // zeros, subnormals
            0x00800000u, 0x80800000u, 0x3F800000u, 0xBF800000u, 0x3F000000u, 0xBF000000u,  // FLT_MIN, +-1, +-0.5
            0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u, 0xFF800000u,                            // FLT_MAX, infinities
            0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFF800001u, 0x7FBFFFFFu, 0xFFFFFFFFu,  // NaNs
            0x5F000000u, 0xDF000000u, 0x7E800000u, 0xFE800000u, 0x1F800000u, 0x9F800000u,  // near the estimate's ends
        };
        mSpecials.assign(specials, specials + sizeof specials / sizeof specials[0]);
        // Every mantissa around the ends of the exponent range, both signs.
        for (uint32_t m = 0; m < 4096; ++m)
            for (uint32_t base : {0x00000000u, 0x00400000u, 0x7F000000u, 0x7F7FF000u, 0x7F800000u, 0x7FC00000u})
                for (uint32_t sign : {0u, 0x80000000u}) mSpecials.push_back(sign | (base + m));
    }

    // Chunks in all; chunk i is filled by fill(i, ...).
    size_t chunks() const { return mEvery ? size_t(1) << 16 : kSampleChunks; }

    void fill(size_t index, float* out) const {
        uint32_t* u = reinterpret_cast<uint32_t*>(out);
        if (mEvery) {
            const uint32_t base = static_cast<uint32_t>(index * kChunk);
            for (size_t i = 0; i < kChunk; ++i) u[i] = base + static_cast<uint32_t>(i);
            return;
        }
        uint32_t state = 0x2545F491u ^ static_cast<uint32_t>(index * 0x9E3779B9u);
        for (size_t i = 0; i < kChunk; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            u[i] = state;
        }
        if (index == 0) std::copy_n(mSpecials.begin(), std::min(mSpecials.size(), kChunk), u);
    }

private:
    static constexpr size_t kSampleChunks = 64;  // 4 Mi patterns
    bool mEvery;
    std::vector<uint32_t> mSpecials;
};

// Runs chunks [first, last) of the source through a body and through the SSE
// routine: whole (the bodies' widest groups two at a time), in calls of 24
// (the 16-lane body's single group and its 8-lane block; the AVX body's pair
// and odd block) and in calls of 7 (the one-sample tail); returns a
// description of the first difference, or "".
std::string compareChunks(SimdRoutine body, float k, const PatternSource& source, size_t first, size_t last,
                          size_t step) {
    const size_t n = PatternSource::kChunk;
    std::vector<float> in(n), viaBody(n), viaRoutine(n);
    SimdRoutine routine = sseRoutine();
    for (size_t c = first; c < last; c += step) {
        source.fill(c, in.data());
        for (unsigned int call : {static_cast<unsigned int>(n), 24u, 7u}) {
            for (size_t at = 0; at < n; at += call) {
                const unsigned int len = static_cast<unsigned int>(std::min<size_t>(call, n - at));
                body(in.data() + at, viaBody.data() + at, len, 1, 1, k);
                routine(in.data() + at, viaRoutine.data() + at, len, 1, 1, k);
            }
            if (memcmp(viaBody.data(), viaRoutine.data(), n * sizeof(float)) == 0) continue;
            for (size_t i = 0; i < n; ++i) {
                if (bitsOf(viaBody[i]) == bitsOf(viaRoutine[i])) continue;
                char text[160];
                snprintf(text, sizeof text, "x = 0x%08X in calls of %u: body 0x%08X, SSE routine 0x%08X", bitsOf(in[i]),
                         call, bitsOf(viaBody[i]), bitsOf(viaRoutine[i]));
                return text;
            }
        }
    }
    return "";
}

// The body against the SSE routine at every level, on every pattern of the
// source (on up to 4 threads for the full sweep).
void expectTheSseRoutinesBits(const Body& body) {
    if (!cpuHasSse()) GTEST_SKIP() << "processor without SSE";
    if (!body.runsHere()) GTEST_SKIP() << body.without;
    uintptr_t begin = 0, end = 0;
    if (!bodyRange(body, &begin, &end)) GTEST_SKIP() << ZEKT_PLUGIN_PATH << " has no symbol for " << body.what;
    const SimdRoutine run = reinterpret_cast<SimdRoutine>(begin);
    const char* sweep = getenv("ZEKT_VECTOR_SWEEP");
    const bool every = sweep != nullptr && strcmp(sweep, "all") == 0;
    const PatternSource source(every);
    const unsigned int threads = every ? std::max(1u, std::min(4u, std::thread::hardware_concurrency())) : 1u;
    for (float level : kLevels) {
        SCOPED_TRACE(testing::Message() << body.what << ", level " << level);
        std::vector<std::string> found(threads);
        std::vector<std::thread> workers;
        for (unsigned int t = 0; t < threads; ++t)
            workers.emplace_back(
                [&, t] { found[t] = compareChunks(run, hardnessOf(level), source, t, source.chunks(), threads); });
        for (std::thread& w : workers) w.join();
        for (const std::string& f : found) EXPECT_EQ("", f);
    }
    printf("%s: compared %llu bit patterns at %zu levels, whole, in calls of 24 and in the one-sample tail\n",
           body.what, static_cast<unsigned long long>(source.chunks()) * PatternSource::kChunk,
           sizeof kLevels / sizeof kLevels[0]);
}

TEST(VectorPath, TheAvxBodyGivesTheSseRoutinesBitsForEveryInputTried) { expectTheSseRoutinesBits(kAvxBody); }

TEST(VectorPath, TheSixteenLaneBodyGivesTheSseRoutinesBitsForEveryInputTried) { expectTheSseRoutinesBits(kAvx512Body); }

}  // namespace
