// Real-time calls: what the unit calls while it reads and while its level is
// set and read, as the real-time probe counts it.
#include "validate/checks.h"

#include <math.h>
#include <float.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "validate/rt_probe.h"

#include "validate/check_support.h"

namespace zekthost {
namespace checks {

namespace {

// The functions the probe saw, for a message.
std::string probeNames(const ZektProbeCounts& counts) {
    // Holds distinct functions in the order they were first noted, up to the probe's limit, so the
    // list can be shorter than the call counts printed beside it.
    std::string names;
    for (unsigned int i = 0; i < counts.names; ++i) names += std::string(i ? ", " : "") + counts.name[i];
    return names;
}

}  // namespace

// Runs in three stages: setup proves that calls bind to the probe, a strdup and free pair proves
// that it counts them, and then each processing path gets a read, a set-parameter and a
// get-parameter window. A failure in the first two stages ends the check, since zero counts would
// then prove nothing.
void checkRealtimeCalls(CheckContext& c) {
    const char* missing = nullptr;
    if (!zekt_probe_setup(&missing))
        return (void)c.failure(
            "the probe cannot see calls of %s: its definition in zekt-host is not the "
            "one the process resolves",
            missing);
    // The probe sees the C library's own calls too, not only this program's.
    ZektProbeCounts self;
    // strdup allocates inside the C library and free is called from here, so a working probe notes
    // at least 1 + 1 = 2 allocation calls.
    zekt_probe_arm();
    char* copy = strdup("probe");
    free(copy);
    zekt_probe_disarm(&self);
    if (self.allocations < 2)
        return (void)c.failure("the probe missed the allocation inside strdup (saw %u calls)", self.allocations);

    Rng rng(c.seed, "realtime-calls");
    const bool sse = processorHasSse();
    unsigned int windows = 0;
    for (bool path : {false, true}) {
        if (path && !sse) continue;
        TestUnit unit;
        if (!unit.make(c, path)) return;
        // Both buffers are sized for the longest read, 16384 frames of 2 channels, and allocated
        // before arming, so their own allocations stay out of the counts.
        std::vector<float> in(16384 * 2), out(in.size());
        fillSignal(rng, in.data(), in.size());
        for (int w = 0; w < 3; ++w) {
            ZektProbeCounts counts;
            const char* what = w == 0 ? "read" : w == 1 ? "set-parameter" : "get-parameter";
            if (w == 0) {
                zekt_probe_arm();
                // Seven lengths with two channel counts make 14 reads in one window.
                for (unsigned int frames : {1u, 7u, 8u, 13u, 64u, 512u, 16384u})
                    for (int channels : {1, 2}) unit.run(in.data(), out.data(), frames, channels, channels);
                // The in-place read comes last because it uses the input as its output and so
                // replaces the signal the earlier reads need.
                unit.run(in.data(), in.data(), 4096, 2, 2);
                zekt_probe_disarm(&counts);
            } else if (w == 1) {
                zekt_probe_arm();
                for (float v : {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, NAN, INFINITY, 0.25f}) unit.instance.setParameter(5, v);
                zekt_probe_disarm(&counts);
            } else {
                // Arming clears the probe, so each level's result lands in one and is added to
                // counts by hand. The names are not added up, which is why the total below is
                // reported without them.
                ZektProbeCounts one = {};
                counts = ZektProbeCounts();
                for (float v :
                     {0.5f, 0.0f, 1.0f, -0.5f, 123.456f, 1e15f, FLT_MAX, -FLT_MAX, NAN, INFINITY, -INFINITY, 1e-40f}) {
                    // Set before arming, so that the window holds the getParameter call alone.
                    unit.instance.setParameter(0, v);
                    float value;
                    char text[ZEKT_PARAMETER_TEXT_SIZE];
                    zekt_probe_arm();
                    unit.instance.getParameter(0, &value, text);
                    zekt_probe_disarm(&one);
                    // counts still holds the sum of the earlier levels here, so just the first
                    // level that allocates gets a line of its own.
                    if (one.allocations && !counts.allocations)
                        c.failure("get-parameter at level %g allocates: %s", static_cast<double>(v),
                                  probeNames(one).c_str());
                    counts.allocations += one.allocations;
                    counts.locks += one.locks;
                    counts.syscalls += one.syscalls;
                }
            }
            ++windows;
            // Windows 0 and 1 must show no call of any kind. In window 2 an allocation fails the
            // check, while locks and system calls are passed on as information.
            const bool judgeAll = w < 2;
            if (judgeAll && (counts.allocations || counts.locks || counts.syscalls))
                c.failure("%s path, %s: %u allocation, %u lock and %u system calls (%s)", pathText(path), what,
                          counts.allocations, counts.locks, counts.syscalls, probeNames(counts).c_str());
            if (!judgeAll && counts.allocations)
                c.failure("%s path, %s: %u allocation calls", pathText(path), what, counts.allocations);
            if (!judgeAll && (counts.locks || counts.syscalls))
                c.info("%s path, %s: %u lock and %u system calls (allowed)", pathText(path), what, counts.locks,
                       counts.syscalls);
        }
    }
    c.summary(
        "%u windows (read and set-parameter: no allocation, lock or system call; get-parameter: no "
        "allocation) on %s; probe saw strdup's %u calls",
        windows, sse ? "both paths" : "the scalar path", self.allocations);
}

}  // namespace checks
}  // namespace zekthost
