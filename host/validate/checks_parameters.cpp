// Parameters: odd values and indices through set- and get-parameter, and the
// level set from another thread while the unit reads, and part way through
// a read.
#include "validate/checks.h"

#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "validate/check_support.h"

namespace zekthost {
namespace checks {

namespace {

// Inputs for the curve at each level set: the special values, then random ones.
std::vector<float> parameterInputs(Rng& rng) {
    // Seventeen fixed values, so the loop below adds 60 random ones. The total of 77 is 4 x 19 +
    // 1, which leaves one sample over for code that works in groups of four.
    std::vector<float> x = {0.0f,   -0.0f,   0.5f,  -0.5f,  1.0f,     -1.0f,     1.5f, -1.5f, 2.0f,
                            1e-40f, -1e-40f, 1e30f, -1e30f, INFINITY, -INFINITY, NAN,  3.0f};
    while (x.size() < 77) x.push_back(rng.uniform(-4.0f, 4.0f));
    return x;
}

}  // namespace

// Each of the 25 values is set on a unit of either path, then followed through the stored level,
// get-parameter's value and text, and a whole read. Without SSE only the scalar unit is made and
// run. Units are reused from value to value, so each set must fully replace the level before it.
void checkSetParameter(CheckContext& c) {
    Rng rng(c.seed, "set-parameter");
    const bool sse = processorHasSse();
    TestUnit scalar, sseUnit;
    if (!scalar.make(c, false) || (sse && !sseUnit.make(c, true))) return;
    const float defaultLevel = c.descriptor.mParameterCount > 0 ? c.descriptor.mParameters[0].mDefaultValue : 0.5f;
    const float values[] = {0.0f,     1.0f,      defaultLevel, 0.9999f, 0.99999f, floatOf(0x3F7FFFFFu),
                            1.5f,     2.0f,      100.0f,       1e30f,   FLT_MAX,  -FLT_MAX,
                            INFINITY, -INFINITY, NAN,          -NAN,    -0.0f,    -0.5f,
                            -1.0f,    -2.0f,     -1e-3f,       1e-40f,  -1e-40f,  FLT_MIN,
                            0.3f};
    // The plugin is expected to accept all of these and to treat them as the one level it has, so
    // an index out of range must still store and report the value.
    const int indices[] = {0, 5, -1, 1, INT_MAX, INT_MIN};
    std::vector<float> x = parameterInputs(rng);
    const unsigned int n = static_cast<unsigned int>(x.size());
    unsigned int cases = 0;
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        const float value = values[i];
        // The indices are dealt out in turn instead of being crossed with the values: i = 7 sets
        // 2.0 through index 5, and i = 12 sets infinity through index 0.
        const int index = indices[i % (sizeof indices / sizeof indices[0])];
        for (TestUnit* unit : {&scalar, &sseUnit}) {
            if (unit == &sseUnit && !sse) continue;
            const bool unitSse = unit == &sseUnit;
            char where[96];
            snprintf(where, sizeof where, "%s path, set-parameter(%d, %.9g)", pathText(unitSse), index,
                     static_cast<double>(value));
            const ResultCode r = unit->instance.setParameter(index, value);
            if (r != RESULT_OK) c.failure("%s returned %d, expected 0", where, r);
            const uint32_t stored = unit->levelBits();
            if (!sameSample(stored, bitsOf(value)))
                c.failure("%s: level stored as %s, expected %s (never clamped)", where, describe(stored).c_str(),
                          describe(bitsOf(value)).c_str());
            float got = 0;
            char text[64];
            // The array is larger than the text limit and filled with a known letter, so a write
            // past the limit lands in it and can be seen.
            memset(text, 'X', sizeof text);
            const ResultCode g = unit->instance.getParameter(index, &got, text);
            if (g != RESULT_OK) c.failure("%s: get-parameter returned %d, expected 0", where, g);
            // Compared with the stored level and not with the value set, so a faulty store isn't
            // reported a second time as a faulty get.
            if (!sameSample(bitsOf(got), stored))
                c.failure("%s: get-parameter gave %s, the stored level is %s", where, describe(bitsOf(got)).c_str(),
                          describe(stored).c_str());
            const size_t len = strnlen(text, sizeof text);
            bool overrun = false;
            for (size_t t = ZEKT_PARAMETER_TEXT_SIZE; t < sizeof text; ++t) overrun |= text[t] != 'X';
            // A length at the limit or above means there was no terminator within it; overrun
            // catches writes behind a text that was properly ended.
            if (len >= ZEKT_PARAMETER_TEXT_SIZE || overrun) {
                c.failure("%s: get-parameter's text is not held in %d bytes", where, ZEKT_PARAMETER_TEXT_SIZE);
            } else {
                char full[64];
                const int fullLen = snprintf(full, sizeof full, "%.02f", static_cast<double>(floatOf(stored)));
                // The wording is compared only when the full text fits the limit. Large levels
                // such as FLT_MAX take over 40 characters, and for a text too long only the bounds
                // are judged.
                if (fullLen < ZEKT_PARAMETER_TEXT_SIZE && strcmp(full, text) != 0)
                    c.failure("%s: text \"%s\", expected \"%s\"", where, text, full);
            }
            // Every sample as the curve gives it for the level as stored.
            const float level = floatOf(stored);
            GuardedBuffer in(n), out(n);
            in.copyFrom(x.data());
            // Samples the read leaves out keep the marker, so they show up in the comparison.
            out.fillBits(kMarker);
            std::vector<float> want(n);
            unit->run(in.data(), out.data(), n, 1, 1);
            expectedOutput(unitSse, x.data(), want.data(), n, level);
            compareSamples(c, where, out, want.data(), n);
            if (out.guardDamage()) c.failure("%s: guards overwritten", where);
            ++cases;
        }
    }
    c.summary(
        "%u cases (0, 1, the default, beyond the range, NaN, infinities, negative; odd indices): "
        "stored unclamped, reported back, text within %d bytes, output exactly the curve",
        cases, ZEKT_PARAMETER_TEXT_SIZE);
}

namespace {

// A read stopped part way by the test: the input past its first
// kTrapAfter floats lies on a page the process may not touch, so the read's
// first touch of it faults. The fault's handler opens the page, wakes the
// setter thread and waits until it has set the next level; then the read
// goes on where it stopped. The change is certain on any number of
// processors.
const unsigned int kTrapAfter = 8;

struct LevelTrap {
    unsigned char* page = nullptr;  // the page past the first kTrapAfter floats
    size_t pageSize = 0;
    sem_t wake, done;  // the handler wakes the setter; the setter answers
    std::atomic<bool> armed{false};
    std::atomic<unsigned int> sprung{0};
    struct sigaction previous;
};

LevelTrap gTrap;

void onLevelTrap(int sig, siginfo_t* info, void* context) {
    unsigned char* at = static_cast<unsigned char*>(info->si_addr);
    if (!gTrap.armed.load() || at < gTrap.page || at >= gTrap.page + gTrap.pageSize) {
        // Not the trap's fault: as if the trap were not there (the fault
        // comes again on return and takes the handler that was before).
        sigaction(SIGSEGV, &gTrap.previous, nullptr);
        (void)sig;
        (void)context;
        return;
    }
    gTrap.armed.store(false);
    mprotect(gTrap.page, gTrap.pageSize, PROT_READ | PROT_WRITE);
    gTrap.sprung.fetch_add(1);
    sem_post(&gTrap.wake);
    while (sem_wait(&gTrap.done) != 0) {}
}

// The curve among `want` whose bits sample 0 of `out` holds, or -1.
int curveOf(const std::vector<std::vector<float>>& want, const float* out) {
    for (size_t l = 0; l < want.size(); ++l)
        if (sameSample(bitsOf(out[0]), bitsOf(want[l][0]))) return static_cast<int>(l);
    return -1;
}

// Judges a block read while the levels in `levels` may have been set: every
// sample the curve of the level sample 0 shows. Returns that level's index,
// or -1 after reporting a failure.
int judgeBlock(CheckContext& c, const char* what, unsigned int r, const float* levels,
               const std::vector<std::vector<float>>& want, const float* out, unsigned int n) {
    const int match = curveOf(want, out);
    if (match < 0) {
        c.failure("%s %u: sample 0 is %s, the curve of none of the levels set", what, r,
                  describe(bitsOf(out[0])).c_str());
        return -1;
    }
    const std::vector<float>& curve = want[static_cast<size_t>(match)];
    for (unsigned int i = 1; i < n; ++i) {
        if (!sameSample(bitsOf(out[i]), bitsOf(curve[i]))) {
            c.failure("%s %u: sample %u is %s; the block began with level %g, whose curve gives %s", what, r, i,
                      describe(bitsOf(out[i])).c_str(), static_cast<double>(levels[match]),
                      describe(bitsOf(curve[i])).c_str());
            return -1;
        }
    }
    return match;
}

}  // namespace

void checkSetterThread(CheckContext& c, bool sse) {
    TestUnit unit;
    if (!unit.make(c, sse)) return;
    Rng rng(c.seed, "setter-thread");
    const float levels[] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 0.2f, 0.6f, 0.8f};
    const unsigned int kLevels = sizeof levels / sizeof levels[0];
    const unsigned int frames = 32, channels = 2, n = frames * channels;
    std::vector<float> in(n);
    for (unsigned int i = 0; i < n; ++i) in[i] = 0.05f + 0.045f * static_cast<float>(i);
    std::vector<std::vector<float>> want(kLevels, std::vector<float>(n));
    for (unsigned int l = 0; l < kLevels; ++l) expectedOutput(sse, in.data(), want[l].data(), n, levels[l]);
    UnitInstance* instance = &unit.instance;
    std::vector<float> out(n);

    // Free-running: the setter sets the levels in turn as fast as it can
    // while the reader reads. On several processors the two overlap; on
    // one, the reader gives way between reads and the setter is preempted
    // wherever it is. A level stored in parts shows as the curve of none.
    std::atomic<bool> stop(false), started(false);
    std::atomic<unsigned long> sets(0);
    std::thread setter([&] {
        for (unsigned int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            instance->setParameter(0, levels[i % kLevels]);
            sets.fetch_add(1, std::memory_order_relaxed);
            started.store(true, std::memory_order_release);
        }
    });
    while (!started.load(std::memory_order_acquire)) sched_yield();
    unsigned int seen = 0, changes = 0;
    int previous = -1;
    for (unsigned int r = 0; r < 500; ++r) {
        // Let the setter run on between reads: wait for a few more sets,
        // giving the processor away now and then, for a bounded time.
        const unsigned long target = sets.load(std::memory_order_relaxed) + 1 + rng.below(16);
        for (unsigned long spin = 0; spin < 50000000ul && sets.load(std::memory_order_relaxed) < target; ++spin)
            if (spin % 1024 == 1023) sched_yield();
        unit.run(in.data(), out.data(), frames, channels, channels);
        const int match = judgeBlock(c, "read", r, levels, want, out.data(), n);
        if (match < 0) continue;
        seen |= 1u << match;
        if (previous >= 0 && previous != match) ++changes;
        previous = match;
    }
    stop.store(true);
    setter.join();

    // Provoked: reads that the trap stops after kTrapAfter input floats
    // while the setter sets the next level. The block must still be the
    // curve of one level (the unit reads the level once per read), and the
    // next read, with nothing set meanwhile, the curve of the level as last
    // set.
    const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* area = mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return (void)c.failure("cannot map the trap's pages: %s", strerror(errno));
    gTrap.page = static_cast<unsigned char*>(area) + pageSize;
    gTrap.pageSize = pageSize;
    float* trapped = reinterpret_cast<float*>(gTrap.page) - kTrapAfter;
    std::copy(in.begin(), in.end(), trapped);
    sem_init(&gTrap.wake, 0, 0);
    sem_init(&gTrap.done, 0, 0);
    // Once each outside the handler, so that nothing in it is looked up for
    // the first time.
    sem_post(&gTrap.done);
    while (sem_wait(&gTrap.done) != 0) {}
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onLevelTrap;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &gTrap.previous);

    const unsigned int kTrappedReads = 16;
    std::atomic<unsigned int> last(0);
    std::atomic<bool> stopSetter(false);
    instance->setParameter(0, levels[0]);
    std::thread waker([&] {
        for (;;) {
            while (sem_wait(&gTrap.wake) != 0) {}
            if (stopSetter.load()) return;
            const unsigned int next = (last.load() + 1 + rng.below(kLevels - 1)) % kLevels;
            instance->setParameter(0, levels[next]);
            last.store(next);
            sem_post(&gTrap.done);
        }
    });
    for (unsigned int r = 0; r < kTrappedReads; ++r) {
        const unsigned int before = last.load();
        const unsigned int sprung = gTrap.sprung.load();
        mprotect(gTrap.page, pageSize, PROT_NONE);
        gTrap.armed.store(true);
        unit.run(trapped, out.data(), frames, channels, channels);
        if (gTrap.armed.exchange(false)) mprotect(gTrap.page, pageSize, PROT_READ | PROT_WRITE);
        if (gTrap.sprung.load() == sprung) {
            c.failure("trapped read %u: the read never touched its input past sample %u", r, kTrapAfter);
            break;
        }
        const int match = judgeBlock(c, "trapped read", r, levels, want, out.data(), n);
        if (match >= 0 && static_cast<unsigned int>(match) != before && static_cast<unsigned int>(match) != last.load())
            c.failure("trapped read %u: the curve of level %g; level %g was set when it began and %g during it", r,
                      static_cast<double>(levels[match]), static_cast<double>(levels[before]),
                      static_cast<double>(levels[last.load()]));
        unit.run(in.data(), out.data(), frames, channels, channels);
        const int after = judgeBlock(c, "read after trapped read", r, levels, want, out.data(), n);
        if (after >= 0 && static_cast<unsigned int>(after) != last.load())
            c.failure(
                "read after trapped read %u: the curve of level %g, though %g was set before it began: the "
                "read does not take the level as last set",
                r, static_cast<double>(levels[after]), static_cast<double>(levels[last.load()]));
    }
    stopSetter.store(true);
    sem_post(&gTrap.wake);
    waker.join();
    sigaction(SIGSEGV, &gTrap.previous, nullptr);
    sem_destroy(&gTrap.wake);
    sem_destroy(&gTrap.done);
    munmap(area, 2 * pageSize);

    c.summary(
        "500 reads of %u frames x %u channels while another thread set %u levels %lu times: every "
        "block the curve of one level set (%d levels seen, %u changes between reads); %u reads stopped "
        "part way while it set another level: each the curve of one level, the read after it that of the "
        "level as last set",
        frames, channels, kLevels, sets.load(), __builtin_popcount(seen), changes, gTrap.sprung.load());
}

}  // namespace checks
}  // namespace zekthost
