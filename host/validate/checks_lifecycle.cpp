// Lifecycle: create/release cycles over dirty memory, create's calls of the
// host's applyParameter, every callback with a null state, and a descriptor
// that its caller overwrote.
#include "validate/checks.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "validate/check_support.h"
#include "validate/rt_probe.h"

namespace zekthost {
namespace checks {

namespace {

// Exercises units from creation to release and the export that hands out their descriptor, looking
// at raw memory as well as at sound. The checks fill memory with known bytes, make a call, and
// then compare bits, so that a missing write and a stray write both show. checkCreateDefaults lays
// out an instance by hand with a recording table in place of the host's, and gApplied carries the
// recorded calls back to it. checkDescriptorOverwritten works on the live record through the small
// helpers above it, and its result depends on their order: old unit, export call, comparison, new
// unit.
typedef ZEKT::ZEKT_DSP_DESCRIPTION_EX* (*DescriptorExport)();

// A host whose applyParameter (entry 12 of its operation table) records each
// call and passes none on to set-parameter.
struct AppliedCall {
    // Used only for its identity: it must be the very instance that create was given.
    DSPUnitBase* self;
    int index;
    // Compared by bits with the default, so a clamped or rounded value is noticed.
    float value;
};
// A global, because applyParameter has no argument through which a caller could pass its own list.
// It has to be cleared before each create, or calls from the previous one would be counted again.
std::vector<AppliedCall> gApplied;

int recordApply(DSPUnitBase* self, int index, float value) {
    gApplied.push_back({self, index, value});
    return 0;
}

// The position is what matters: twelve null entries put recordApply at index 12, counted from 0. A
// create that called through another entry would jump to a null pointer.
void* const kRecordingTable[16] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    reinterpret_cast<void*>(&recordApply),
    nullptr,
    nullptr,
    nullptr,
};

// The caller's writes over the record: round 0 fills it with 0xA5, round 1
// with zeros, round 2 changes chosen fields, later rounds random bytes.
void scribbleOver(ZEKT::ZEKT_DSP_DESCRIPTION_EX* record, int round, Rng& rng) {
    // Seen as plain bytes, so padding and pointers are overwritten along with the named fields.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(static_cast<void*>(record));
    const size_t size = sizeof *record;
    if (round == 0) {
        memset(bytes, 0xA5, size);
    } else if (round == 1) {
        memset(bytes, 0, size);
    } else if (round == 2) {
        // These are believable values rather than noise: an instance size of 1 and a missing read
        // callback would break whatever still relied on the record. The other fields stay as they
        // were.
        strcpy(record->mName, "Overwritten");
        record->mParameterCount = 7;
        record->mInstanceSize = 1;
        record->mReadCallback = nullptr;
    } else {
        // About one byte in four changes, which leaves a mixture of old and new bytes, often
        // within one field.
        for (size_t i = 0; i < size; ++i)
            if (rng.below(4) == 0) bytes[i] = static_cast<unsigned char>(rng.next());
    }
}

// Reports the first of 16 samples that differs from what the path computes.
void compareBlock(CheckContext& c, int round, const char* unit, const float* out, const float* want) {
    for (int i = 0; i < 16; ++i) {
        // sameSample lets any two NaNs match, since the curve fixes no payload.
        if (!sameSample(bitsOf(out[i]), bitsOf(want[i]))) {
            c.failure("round %d: %s gave sample %d %s, expected %s", round, unit, i, describe(bitsOf(out[i])).c_str(),
                      describe(bitsOf(want[i])).c_str());
            return;
        }
    }
}

// A unit made before the record was overwritten reads 8 frames x 2 channels
// at a new level.
void checkEarlyUnit(CheckContext& c, int round, TestUnit& early, float* in, float level, bool sse) {
    float out[16], want[16];
    // Setting a new level as well as reading shows that both callbacks of the old unit still work
    // while the record is overwritten.
    early.instance.setParameter(0, level);
    early.run(in, out, 8, 2, 2);
    expectedOutput(sse, in, want, 16, level);
    compareBlock(c, round, "a unit made earlier", out, want);
}

// The export's next call gave the record back at the same address, every
// byte as the first call gave it, and the parameter record unchanged.
void checkRestored(CheckContext& c, int round, const ZEKT::ZEKT_DSP_DESCRIPTION_EX* record,
                   const ZEKT::ZEKT_DSP_DESCRIPTION_EX* again, const unsigned char* first, const unsigned char* param) {
    // Callers may hold on to the first pointer, so a correct copy at another address still counts
    // as a failure.
    if (again != record) c.failure("round %d: the export returned another address", round);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(static_cast<const void*>(again));
    // A loop rather than memcmp, because the message names the first differing byte.
    for (size_t i = 0; i < sizeof *again; ++i) {
        if (bytes[i] != first[i]) {
            c.failure("round %d: after the next call byte %zu of the record is 0x%02X, first call gave 0x%02X", round,
                      i, bytes[i], first[i]);
            break;
        }
    }
    // The loop above covers the pointer to the parameters but not what it points to, hence this
    // second comparison. A record without parameters skips it.
    if (again->mParameters && memcmp(param, again->mParameters, sizeof(ParameterDesc)) != 0)
        c.failure("round %d: the parameter record changed", round);
}

// A unit made from the restored record reads at its default level.
void checkFreshUnit(CheckContext& c, int round, const ZEKT::ZEKT_DSP_DESCRIPTION_EX& record, float* in, bool sse) {
    UnitInstance fresh;
    GlobalRecord global = {};
    std::string error;
    // selectPath runs only if create succeeded; either one leaves its reason in `error`.
    if (!fresh.create(record, &global, &error) || !fresh.selectPath(pathOf(sse), &error))
        return (void)c.failure("round %d: %s", round, error.c_str());
    float out[16], want[16];
    fresh.read(in, out, 8, 2);
    // No level was set, so the output shows the one create delivered. The 0.5 is written out here
    // and has to agree with the default in the record.
    expectedOutput(sse, in, want, 16, 0.5f);
    compareBlock(c, round, "a unit made from the refilled record", out, want);
}

}  // namespace

void checkCreateRelease(CheckContext& c) {
    GlobalRecord globals[2] = {};
    // The mangled name of ZEKT::gGlobal. The symbol is the address of the variable, hence the
    // double pointer; if it is not exported, the test of its value is skipped.
    GlobalRecord** gGlobal = static_cast<GlobalRecord**>(c.plugin.symbol("_ZN4ZEKT7gGlobalE"));
    // No path is selected in this check, so the flag and the output must show that create itself
    // picked the sse path whenever the processor has it.
    const bool sse = processorHasSse();
    const float defaultLevel = c.descriptor.mParameterCount > 0 ? c.descriptor.mParameters[0].mDefaultValue : 0.5f;
    const unsigned char fills[] = {0x00, 0xFF, 0x7F, 0xA5};
    float in[32], out[32];
    // Runs from -3.2 to 3.0 in steps of 0.2, through zero at index 16.
    for (int i = 0; i < 32; ++i) in[i] = static_cast<float>(i - 16) / 5.0f;
    float want[32];
    expectedOutput(sse, in, want, 32, defaultLevel);
    unsigned long heapBefore = 0;
    for (unsigned int cycle = 0; cycle < 1000; ++cycle) {
        // The baseline is taken after ten cycles, so memory allocated once on first use is not
        // mistaken for a leak. Here and after the loop no unit is alive, which makes the two
        // figures comparable.
        if (cycle == 10) heapBefore = zekt_probe_heap_in_use();
        // Two records take turns, so a gGlobal left over from the previous cycle points to the
        // wrong one and is caught.
        GlobalRecord* global = &globals[cycle % 2];
        UnitInstance unit;
        std::string error;
        // The host's memory holds anything before create.
        if (!unit.create(c.descriptor, global, &error, fills[cycle % 4])) {
            c.failure("cycle %u: %s", cycle, error.c_str());
            continue;
        }
        // The base part as the host laid it before create; the unit writes none of it.
        DSPUnitBase laid;
        // The same layout is written to a local copy, which gives the expected bytes without
        // relying on the instance under test.
        UnitInstance::layBase(&laid, c.descriptor, global);
        unsigned char base[sizeof(DSPUnitBase)];
        memcpy(base, &laid, sizeof base);
        if (memcmp(base, unit.base(), sizeof base) != 0)
            c.failure("cycle %u: create wrote into the host's base part", cycle);
        const uint32_t level = levelBitsIn(unit.base());
        const unsigned char sseByte = sseFlagIn(unit.base());
        // Bits are compared because the 0xFF fill reads as NaN, which equals nothing. With a
        // default of 0.5 (0x3F000000) none of the four fills can pass for a delivered level.
        if (level != bitsOf(defaultLevel))
            c.failure("cycle %u: level after create %s, expected the default %s", cycle, describe(level).c_str(),
                      describe(bitsOf(defaultLevel)).c_str());
        // The flag must be exactly 0 or 1; a leftover fill byte such as 0xFF does not count as
        // set.
        if (sseByte != (sse ? 1 : 0))
            c.failure("cycle %u: SSE flag after create %u, expected %d", cycle, sseByte, sse ? 1 : 0);
        if (gGlobal && *gGlobal != global) c.failure("cycle %u: gGlobal does not point to this unit's record", cycle);
        if (unit.read(in, out, 16, 2) != RESULT_OK) c.failure("cycle %u: read failed", cycle);
        for (int i = 0; i < 32; ++i) {
            if (!sameSample(bitsOf(out[i]), bitsOf(want[i]))) {
                c.failure("cycle %u: sample %d %s, expected %s", cycle, i, describe(bitsOf(out[i])).c_str(),
                          describe(bitsOf(want[i])).c_str());
                break;
            }
        }
        float value = 0;
        char text[ZEKT_PARAMETER_TEXT_SIZE];
        // `value` starts at 0, so a call that succeeds without writing it fails here for any other
        // default.
        if (unit.getParameter(0, &value, text) != RESULT_OK || bitsOf(value) != bitsOf(defaultLevel))
            c.failure("cycle %u: get-parameter gave %g", cycle, static_cast<double>(value));
        if (unit.reset() != RESULT_OK) c.failure("cycle %u: reset failed", cycle);
        // The second comparison covers read, get-parameter and reset; the first one, before them,
        // pins a difference on create.
        if (memcmp(base, unit.base(), sizeof base) != 0)
            c.failure("cycle %u: the unit wrote into the host's base part", cycle);
        unit.release();
    }
    const unsigned long heapAfter = zekt_probe_heap_in_use();
    if (heapAfter > heapBefore)
        c.failure("the heap grew by %lu bytes over 990 create/release cycles", heapAfter - heapBefore);
    c.summary(
        "1000 create/read/get/reset/release cycles over memory holding 00/FF/7F/A5 bytes: default "
        "delivered, path %s, gGlobal %s, base part untouched, heap %lu -> %lu bytes",
        pathText(sse), gGlobal ? "set" : "(not exported)", heapBefore, heapAfter);
}

// Every callback with a null state, as the host contract answers it: create,
// read, set-parameter and get-parameter refuse with RESULT_INVALID_ARGUMENT and
// touch nothing they were given; release and reset do nothing and succeed.
void checkNullState(CheckContext& c) {
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d = c.descriptor;
    // A signalling NaN, so it must travel through floatOf and bitsOf only. Passing through the x87
    // stack would set the quiet bit and give 0x7FF00BAD, which would look like a write.
    const uint32_t kUntouched = 0x7FB00BADu;
    GuardedBuffer in(16), out(16);
    for (size_t i = 0; i < 16; ++i) in.data()[i] = 0.25f * static_cast<float>(i);
    out.fillBits(kMarker);
    float value = floatOf(kUntouched);
    char text[64];
    // Even an empty text would show, since its terminator replaces an X.
    memset(text, 'X', sizeof text);
    struct Call {
        const char* name;
        ResultCode expected;
        // One signature for all six, so that the loop can treat them alike; each lambda takes the
        // arguments its callback needs and ignores the rest.
        ResultCode (*call)(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor, float* input, float* output,
                           float* valueOut, char* textOut);
    } calls[] = {
        {"create", RESULT_INVALID_ARGUMENT,
         [](const ZEKT::ZEKT_DSP_DESCRIPTION_EX& dsp, float*, float*, float*, char*) {
             return dsp.mCreateCallback(nullptr);
         }},
        {"read", RESULT_INVALID_ARGUMENT,
         [](const ZEKT::ZEKT_DSP_DESCRIPTION_EX& dsp, float* input, float* output, float*, char*) {
             // The buffers and the block of 8 frames x 2 channels are valid, which leaves the null
             // state as the only ground for refusing.
             return dsp.mReadCallback(nullptr, input, output, 8, 2, 2);
         }},
        {"set-parameter", RESULT_INVALID_ARGUMENT,
         [](const ZEKT::ZEKT_DSP_DESCRIPTION_EX& dsp, float*, float*, float*, char*) {
             return dsp.mSetParameterCallback(nullptr, 0, 0.3f);
         }},
        {"get-parameter", RESULT_INVALID_ARGUMENT,
         [](const ZEKT::ZEKT_DSP_DESCRIPTION_EX& dsp, float*, float*, float* valueOut, char* textOut) {
             return dsp.mGetParameterCallback(nullptr, 0, valueOut, textOut);
         }},
        {"release", RESULT_OK,
         [](const ZEKT::ZEKT_DSP_DESCRIPTION_EX& dsp, float*, float*, float*, char*) {
             return dsp.mReleaseCallback(nullptr);
         }},
        {"reset", RESULT_OK,
         [](const ZEKT::ZEKT_DSP_DESCRIPTION_EX& dsp, float*, float*, float*, char*) {
             return dsp.mResetCallback(nullptr);
         }},
    };
    for (const Call& call : calls) {
        // Shown if the call crashes the check.
        c.summary("calling %s with a null state", call.name);
        const ResultCode r = call.call(d, in.data(), out.data(), &value, text);
        if (r != call.expected) c.failure("%s with a null state returned %d, expected %d", call.name, r, call.expected);
    }
    // One look after the loop is enough to name the callback: only read is given the output, and
    // only get-parameter the value and the text.
    size_t written = 0;
    for (size_t i = 0; i < 16; ++i) written += out.bitsAt(i) != kMarker;
    if (written || out.guardDamage())
        c.failure("read with a null state wrote %zu samples", written + out.guardDamage());
    // Compared as bits, because a NaN never equals itself and a float comparison would report a
    // write every time.
    if (bitsOf(value) != kUntouched) c.failure("get-parameter with a null state wrote the value");
    for (char t : text) {
        if (t != 'X') {
            c.failure("get-parameter with a null state wrote the text");
            break;
        }
    }
    c.summary(
        "create, read, set-parameter and get-parameter refuse a null state with %d and touch nothing; "
        "release and reset return %d",
        RESULT_INVALID_ARGUMENT, RESULT_OK);
}

// Create's side of the contract: it calls the host's applyParameter once per
// parameter of the instance's own count and array, in index order with the
// defaults, and never sets the level itself, so a host that does not pass
// the values on keeps the level as its memory held it.
void checkCreateDefaults(CheckContext& c) {
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d = c.descriptor;
    // Rounds up to a multiple of 16: 50 gives 64, and 64 stays 64.
    const size_t size = (static_cast<size_t>(d.mInstanceSize) + 15) & ~size_t(15);
    if (d.mInstanceSize < static_cast<int>(sizeof(DSPUnitBase)) + 4)
        return (void)c.failure("the instance size %d leaves no room for the level", d.mInstanceSize);
    ParameterDesc own[3] = {};
    // Three different values that floats hold exactly, so a swapped order shows; -2.5 also shows
    // whether create passes a default on unclamped.
    const float ownDefaults[3] = {0.125f, 0.75f, -2.5f};
    for (int i = 0; i < 3; ++i) {
        // The other fields come from a real parameter record, and only the default is replaced.
        if (d.mParameterCount > 0) own[i] = d.mParameters[0];
        own[i].mDefaultValue = ownDefaults[i];
    }
    const struct Case {
        const char* what;
        // Signed, since a count of -1 is one of the cases and must lead to no calls.
        int32_t count;
        ParameterDesc* params;
    } cases[] = {
        {"the descriptor's count and array", d.mParameterCount, d.mParameters},
        {"a count of 3 and an array of the host's", 3, own},
        {"a count of 1 and an array of the host's", 1, own},
        {"a count of 0", 0, d.mParameters},
        {"a count of -1", -1, d.mParameters},
    };
    const unsigned char fills[] = {0x00, 0xA5, 0x7F};
    GlobalRecord global = {};
    unsigned int creates = 0;
    for (const Case& k : cases) {
        // Taken anew for each case, so failures of an earlier case do not cut this one short.
        const unsigned int failuresBefore = c.failures();
        for (unsigned char fill : fills) {
            void* memory = nullptr;
            if (posix_memalign(&memory, 16, size) != 0) return (void)c.failure("out of memory for an instance");
            // The order matters: the fill covers the whole block, layBase then writes the base
            // part, and the overrides come last so that layBase cannot undo them.
            memset(memory, fill, size);
            DSPUnitBase* base = static_cast<DSPUnitBase*>(memory);
            UnitInstance::layBase(base, d, &global);
            base->mOps = kRecordingTable;
            base->mParameterCount = k.count;
            base->mParameters = k.params;
            // Read back from the memory rather than worked out from the fill, and taken before
            // create so that any write to the level shows.
            const uint32_t before = levelBitsIn(memory);
            gApplied.clear();
            // The callbacks take the address of the state inside the base part, not the start of
            // the block.
            const ResultCode r = d.mCreateCallback(&base->mState);
            const uint32_t after = levelBitsIn(memory);
            char where[96];
            snprintf(where, sizeof where, "%s, memory of 0x%02X bytes", k.what, fill);
            if (r != RESULT_OK) c.failure("%s: create returned %d, expected 0", where, r);
            if (after != before)
                c.failure("%s: the level after create is %s; a host that passes no value on keeps %s", where,
                          describe(after).c_str(), describe(before).c_str());
            // A negative count has to become 0 before the cast, or -1 would turn into the largest
            // size_t.
            const size_t expected = k.count > 0 ? static_cast<size_t>(k.count) : 0;
            if (gApplied.size() != expected)
                c.failure("%s: create called applyParameter %zu times, expected %zu", where, gApplied.size(), expected);
            // Bounded by both sizes: there may be fewer calls than expected, and with more,
            // k.params must not be read past its count.
            for (size_t i = 0; i < gApplied.size() && i < expected; ++i) {
                const AppliedCall& a = gApplied[i];
                const float want = k.params[i].mDefaultValue;
                if (a.self != base || a.index != static_cast<int>(i) || bitsOf(a.value) != bitsOf(want)) {
                    c.failure(
                        "%s: call %zu of applyParameter was (%s, %d, %.9g), expected (the instance, %zu, "
                        "%.9g)",
                        where, i, a.self == base ? "the instance" : "another object", a.index,
                        static_cast<double>(a.value), i, static_cast<double>(want));
                    break;
                }
            }
            d.mReleaseCallback(&base->mState);
            ::free(memory);
            // Counted before the early exit, so a failing create is included. With no failures the
            // total is 15, from 5 cases x 3 fills.
            ++creates;
            // One memory's failures tell the case; the next case is worth more.
            if (c.failures() > failuresBefore) break;
        }
    }
    c.summary(
        "%u creates with a host that records applyParameter and passes nothing on: one call per "
        "parameter of the instance's own count and array, in order, with the defaults; the level left "
        "as the host's memory held it",
        creates);
}

void checkDescriptorOverwritten(CheckContext& c) {
    const DescriptorExport get = reinterpret_cast<DescriptorExport>(c.plugin.symbol(kDescriptorExport));
    if (!get) return (void)c.failure("no export %s", kDescriptorExport);
    ZEKT::ZEKT_DSP_DESCRIPTION_EX* record = get();
    unsigned char first[sizeof(ZEKT::ZEKT_DSP_DESCRIPTION_EX)];
    // Copied before the first overwrite, because `record` points at the live record and this copy
    // is the only reference for the later comparisons.
    memcpy(first, static_cast<void*>(record), sizeof first);
    unsigned char param[sizeof(ParameterDesc)] = {};
    if (record->mParameters) memcpy(param, record->mParameters, sizeof param);
    const bool sse = processorHasSse();

    // A unit made before the caller scribbles over the record keeps working.
    TestUnit early;
    // Must come before the loop: the point is a unit that exists before the record is first
    // overwritten.
    if (!early.make(c, sse)) return;
    Rng rng(c.seed, "descriptor");
    unsigned int rounds = 0;
    for (int round = 0; round < 20; ++round) {
        scribbleOver(record, round, rng);
        float in[16];
        for (int i = 0; i < 16; ++i) in[i] = rng.uniform(-2.0f, 2.0f);
        const float level = rng.uniform(0.0f, 1.0f);
        // Has to run before the export is called again, while the record still holds the caller's
        // bytes; afterwards it would prove nothing about a unit living through the overwrite.
        checkEarlyUnit(c, round, early, in, level, sse);
        const ZEKT::ZEKT_DSP_DESCRIPTION_EX* again = get();
        checkRestored(c, round, record, again, first, param);
        // Made from the pointer the export just returned, so the record is tested by use as well
        // as by its bytes.
        checkFreshUnit(c, round, *again, in, sse);
        ++rounds;
    }
    c.summary(
        "%u rounds of overwriting the record between calls: each call restores all %zu bytes at the "
        "same address; units made before and after work",
        rounds, sizeof first);
}

}  // namespace checks
}  // namespace zekthost
