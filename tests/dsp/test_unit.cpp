// The unit as a host sees it: the built library loaded with dlopen, its
// descriptor, instances built the host's way, and both processing paths
// against the curve's formula.
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/layout.h"
#include "support/curve.h"
#include "plugin_host.h"
#include "zekt/zekt_dsp.h"
#include "support/plugin.h"

namespace {

using plugintest::bitsOf;
using plugintest::floatOf;
using plugintest::library;
using plugintest::sym;

using curveref::hardness;
using curveref::kCeilingK;
using curveref::scalarReference;
using curveref::withinVectorBound;

// The loader hands back untyped addresses, so nothing checks these signatures against the exports.
// A changed export needs its typedef changed by hand.
typedef ZEKT::ZEKT_DSP_DESCRIPTION_EX* (*DescriptorExport)();
typedef void (*SimdRoutine)(float*, float*, unsigned int, int, int, float);
typedef int (*SseQuery)();

// Compares bit patterns rather than values, so a NaN matches the same NaN and -0.0 differs from
// +0.0. With n = 0 it returns true, which the empty blocks in the Read test rely on.
bool sameBits(const float* a, const float* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bitsOf(a[i]) != bitsOf(b[i])) return false;
    return true;
}

// The library, freshly loaded from a private copy so that its static state is
// as the loader left it.
class FreshLibrary {
public:
    // The copy has its own path and inode. Opening the original file again would make dlopen
    // return the library already in the process, whose descriptor may have been refilled by an
    // earlier test.
    FreshLibrary() {
        char name[] = "/tmp/zekt_unit_XXXXXX";
        const int fd = mkstemp(name);
        mPath = name;
        FILE* src = fopen(ZEKT_PLUGIN_PATH, "rb");
        std::vector<char> bytes;
        char buf[65536];
        size_t n;
        while (src && (n = fread(buf, 1, sizeof buf, src)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        if (src) fclose(src);
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) bytes.clear();
        close(fd);
        // RTLD_NOW resolves symbols here, so an unresolved one shows as a null handle instead of
        // failing in a later call. RTLD_LOCAL keeps this copy's symbols from serving lookups by
        // other libraries.
        mHandle = dlopen(mPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // Addresses obtained through sym() die with the handle, so a test must finish with the record
    // before its FreshLibrary goes out of scope.
    ~FreshLibrary() {
        if (mHandle) dlclose(mHandle);
        unlink(mPath.c_str());
    }
    // Null both when the load failed and when the name is not found. Callers assert on the result
    // before using it.
    void* sym(const char* name) const { return mHandle ? dlsym(mHandle, name) : nullptr; }
    bool loaded() const { return mHandle != nullptr; }

private:
    std::string mPath;
    void* mHandle = nullptr;
};

// Each call runs the export again, which refills the one shared record. Edits made through a
// pointer kept from an earlier call are lost here.
ZEKT::ZEKT_DSP_DESCRIPTION_EX* descriptor() { return sym<DescriptorExport>("ZEKTGetDSPDescriptionEx")(); }

// Asks the library rather than CPUID, so the skips below follow the same answer that create stores
// in an instance.
bool cpuHasSse() { return sym<SseQuery>("ZEKT_OS_SupportsSSE")() != 0; }

// Instances built the way the reference host builds them.
struct Unit {
    // The flag is written after create because create stores the processor's own answer there.
    // This lets the scalar path be tested on a processor with SSE. Failures use EXPECT, since a
    // constructor cannot use the ASSERT macros, which return from the function.
    explicit Unit(bool sse) {
        std::string error;
        const bool made = instance.create(*descriptor(), &global, &error);
        EXPECT_TRUE(made) << error;
        *useSse() = sse;
    }
    // The unit's own part starts with the level as a 4-byte float, and the path flag follows at
    // byte 4. Both accessors depend on that layout.
    bool* useSse() { return reinterpret_cast<bool*>(instance.unitBytes() + 4); }
    float* level() { return reinterpret_cast<float*>(instance.unitBytes()); }
    void setLevel(float v) { EXPECT_EQ(RESULT_OK, instance.setParameter(0, v)); }
    // A negative outChannels stands for "same as the input". The Read test passes a different
    // count to show that the output length follows the input channels.
    void run(float* in, float* out, unsigned frames, int channels, int outChannels = -1) {
        EXPECT_EQ(RESULT_OK, descriptor()->mReadCallback(instance.state(), in, out, frames, channels,
                                                         outChannels < 0 ? channels : outChannels));
    }
    // Declared before the instance, which is given its address, so it is constructed first and
    // destroyed last.
    GlobalRecord global = {};
    zekthost::UnitInstance instance;
};

// Gives 17 chosen values, among them both zeros and two subnormals, then a ramp from -100/37
// (about -2.70) to 99/37 (about 2.68). The total of 217 is 27 blocks of eight plus one, so a
// block-wise path also has a remainder to handle.
std::vector<float> testInputs() {
    std::vector<float> v = {0.0f,  -0.0f,  1.0f,  -1.0f,   0.5f, -0.5f,  2.0f,     -2.0f,  0.25f,
                            1e-3f, -0.75f, 10.0f, -100.0f, 1e6f, 1e-30f, 1.5e-45f, -3e-39f};
    for (int i = 0; i < 200; ++i) v.push_back(static_cast<float>(i - 100) / 37.0f);
    return v;
}

// Covers the identity at 0, the steep end up to the largest float below 1, the values that take
// the ceiling constant (1, 2, infinity and NaN), and a negative level.
const float kLevels[] = {0.0f, 0.25f, 0.5f, 0.75f, 0.9999f, 0.99999f, 0.99999994f, 1.0f, 2.0f, INFINITY, NAN, -0.5f};

TEST(Descriptor, ConstructedStateBeforeTheFirstCallThenRefilled) {
    FreshLibrary lib;
    ASSERT_TRUE(lib.loaded());
    // Looks the record up by its mangled name because going through the export would already
    // refill it and destroy the state under test.
    unsigned char* record = static_cast<unsigned char*>(lib.sym("_ZN4ZEKT13dspdistortionE"));
    ASSERT_NE(nullptr, record);
    auto* d = reinterpret_cast<ZEKT::ZEKT_DSP_DESCRIPTION_EX*>(record);
    // As constructed, the node is an empty circular list: both links point at the record itself.
    EXPECT_EQ(static_cast<void*>(d), static_cast<void*>(d->mNext));
    EXPECT_EQ(static_cast<void*>(d), static_cast<void*>(d->mPrev));
    EXPECT_EQ(nullptr, d->mPayload);
    EXPECT_EQ(-1, d->mTag);
    for (int i = layout::kNodePartEnd; i < layout::kDescriptorSize; ++i) EXPECT_EQ(0, record[i]) << "byte " << i;

    auto get = reinterpret_cast<DescriptorExport>(lib.sym("ZEKTGetDSPDescriptionEx"));
    ASSERT_NE(nullptr, get);
    EXPECT_EQ(d, get());
    // The refill clears the node part as well, so after the first call the links are null and no
    // longer point back at the record.
    for (int i = 0; i < layout::kNodePartEnd; ++i) EXPECT_EQ(0, record[i]) << "node byte " << i;
}

TEST(Descriptor, FieldsAfterARefill) {
    ZEKT::ZEKT_DSP_DESCRIPTION_EX* d = descriptor();
    const unsigned char* b = reinterpret_cast<const unsigned char*>(d);
    EXPECT_STREQ("ZEKT Distortion", d->mName);
    // The name has 15 characters, so bytes 15 to 31 are its terminator and padding. The string
    // comparison above stops at byte 15 and would miss leftovers behind it.
    for (int i = layout::kNameOffset + 15; i < layout::kNameOffset + 32; ++i) EXPECT_EQ(0, b[i]) << "name byte " << i;
    EXPECT_EQ(0x00010100u, d->mRevision);
    EXPECT_EQ(1, d->mParameterCount);
    EXPECT_EQ(8, d->mTypeCode);
    EXPECT_EQ(layout::kInstanceSize, d->mInstanceSize);
    EXPECT_EQ(0, d->mGroupCode);
    // The expected addresses come from the symbol table, which ties each pointer to one particular
    // object or function rather than just to a non-null value.
    EXPECT_EQ(sym<void*>("_ZN4ZEKT19dspdistortion_paramE"), static_cast<void*>(d->mParameters));
    EXPECT_EQ(sym<void*>("_ZN4ZEKT13DSPDistortion14createCallbackEP14ZEKT_DSP_STATE"),
              reinterpret_cast<void*>(d->mCreateCallback));
    EXPECT_EQ(sym<void*>("_ZN4ZEKT13DSPDistortion12readCallbackEP14ZEKT_DSP_STATEPfS3_jii"),
              reinterpret_cast<void*>(d->mReadCallback));
    // Each range is half-open: the first offset is checked, the second is not.
    for (const auto& range : layout::kZeroRanges)
        for (int i = range[0]; i < range[1]; ++i) EXPECT_EQ(0, b[i]) << "byte " << i;

    const ParameterDesc& p = d->mParameters[0];
    EXPECT_EQ(0.0f, p.mMinimum);
    // The bit patterns of 1.0f and, on the next line, 0.5f.
    EXPECT_EQ(0x3F800000u, bitsOf(p.mMaximum));
    EXPECT_EQ(0x3F000000u, bitsOf(p.mDefaultValue));
    // Five letters and eleven written zeros make 16 bytes, so the whole field is compared, padding
    // included.
    EXPECT_EQ(0, memcmp(p.mName, "Level\0\0\0\0\0\0\0\0\0\0\0", 16));
    for (char c : p.mAuxText) EXPECT_EQ(0, c);
    EXPECT_STREQ("Distortion value.  0.0 to 1.0.  Default = 0.5.", p.mDescription);
}

// Takes a snapshot, scribbles over named fields and the tail, then calls again. A refill that
// skipped a changed byte would fail the whole-record comparison.
TEST(Descriptor, EveryCallReturnsTheSameRecordAndUndoesChanges) {
    ZEKT::ZEKT_DSP_DESCRIPTION_EX* first = descriptor();
    unsigned char before[layout::kDescriptorSize];
    memcpy(before, static_cast<void*>(first), sizeof before);
    strcpy(first->mName, "Changed");
    first->mParameterCount = 7;
    first->mInstanceSize = 1;
    memset(reinterpret_cast<unsigned char*>(first) + layout::kHostDefined128, 0xAB,
           layout::kDescriptorSize - layout::kHostDefined128);
    ZEKT::ZEKT_DSP_DESCRIPTION_EX* second = descriptor();
    EXPECT_EQ(first, second);
    EXPECT_EQ(0, memcmp(before, static_cast<void*>(second), sizeof before));
}

// A host's base part whose applyParameter records its calls, and passes them on
// to set-parameter only when asked to.
struct RecordingHost {
    // The host's function is a plain pointer in a table with no room for user data, so this static
    // tells apply() which recorder to use. It must be set before create runs.
    static RecordingHost* current;
    struct Call {
        DSPUnitBase* self;
        int index;
        float value;
    };
    std::vector<Call> calls;
    bool forward = true;

    static int apply(DSPUnitBase* self, int index, float value) {
        current->calls.push_back({self, index, value});
        if (current->forward) descriptor()->mSetParameterCallback(&self->mState, index, value);
        // A value unlike RESULT_OK: create is still expected to return RESULT_OK, so what the host
        // answers must not leak into its result.
        return 12345;
    }
};
RecordingHost* RecordingHost::current = nullptr;

// An instance in raw memory with 16 spare bytes behind it. The test fills everything with a known
// byte, so a write past the instance shows up in the spare part.
struct alignas(16) RawInstance {
    unsigned char bytes[layout::kInstanceSize + 16];
    DSPUnitBase* base() { return reinterpret_cast<DSPUnitBase*>(bytes); }
    float level() {
        float f;
        memcpy(&f, bytes + layout::kLevelOffset, 4);
        return f;
    }
    unsigned char sseByte() { return bytes[layout::kUseSseOffset]; }
};

TEST(Create, DeliversEachDefaultThroughTheHostsApplyParameter) {
    void* table[16] = {};
    // Slot 12 is where create finds applyParameter. The other slots stay null, so a call through
    // any of them would crash the test instead of passing unnoticed.
    table[12] = reinterpret_cast<void*>(&RecordingHost::apply);
    ZEKT::ZEKT_DSP_DESCRIPTION_EX* d = descriptor();
    GlobalRecord global = {};
    // The second default differs from the first so that the order is visible: with forwarding on,
    // 0.5 is stored and then 0.125 replaces it.
    ParameterDesc twoParams[2] = {d->mParameters[0], d->mParameters[0]};
    twoParams[1].mDefaultValue = 0.125f;

    struct Case {
        const char* what;
        int count;
        ParameterDesc* params;
        bool forward;
        std::vector<float> expectedValues;
        float expectedLevel;  // NaN: the memory's old value stays
    } cases[] = {
        {"the descriptor's one parameter", 1, d->mParameters, true, {0.5f}, 0.5f},
        {"two parameters in index order", 2, twoParams, true, {0.5f, 0.125f}, 0.125f},
        {"no parameters", 0, d->mParameters, true, {}, NAN},
        {"a negative count", -3, d->mParameters, true, {}, NAN},
        {"a host that does not forward", 1, d->mParameters, false, {0.5f}, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host;
        host.forward = c.forward;
        RecordingHost::current = &host;
        RawInstance inst;
        // Gives the level a known old value, so the cases in which nothing should be stored can
        // tell an untouched level from a written one.
        memset(inst.bytes, 0x5A, sizeof inst.bytes);
        DSPUnitBase* base = inst.base();
        base->mOps = table;
        base->mGlobal = &global;
        base->mParameterCount = c.count;
        base->mParameters = c.params;
        const float oldLevel = inst.level();
        EXPECT_EQ(RESULT_OK, d->mCreateCallback(&base->mState));
        // Must be an ASSERT, because the loop below indexes expectedValues by the number of
        // recorded calls.
        ASSERT_EQ(c.expectedValues.size(), host.calls.size());
        for (size_t i = 0; i < host.calls.size(); ++i) {
            EXPECT_EQ(base, host.calls[i].self);
            EXPECT_EQ(static_cast<int>(i), host.calls[i].index);
            EXPECT_EQ(c.expectedValues[i], host.calls[i].value);
        }
        if (isnan(c.expectedLevel)) {
            EXPECT_EQ(bitsOf(oldLevel), bitsOf(inst.level()));
        } else {
            EXPECT_EQ(c.expectedLevel, inst.level());
        }
        // Holds in the cases without parameters too: the flag is set by create itself and does not
        // depend on the host forwarding anything.
        EXPECT_EQ(cpuHasSse() ? 1 : 0, inst.sseByte());
        // The library keeps this pointer in a variable of its own, outside the instance, and
        // create fills it from the instance's mGlobal.
        EXPECT_EQ(&global, *sym<GlobalRecord**>("_ZN4ZEKT7gGlobalE"));
        for (int i = layout::kInstanceSize; i < layout::kInstanceSize + 16; ++i)
            EXPECT_EQ(0x5A, inst.bytes[i]) << "past the instance";
    }
    // The recorder it pointed to was local to the loop body and is gone.
    RecordingHost::current = nullptr;
}

// Indexes such as 5 and -1 reach the same single level, and no range is enforced on the value.
// Comparing bits lets the NaN case take part.
TEST(Parameters, SetStoresAnyValueForAnyIndexAndGetReportsItAsText) {
    Unit unit(false);
    float value = -1;
    char text[32];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(RESULT_OK, unit.instance.getParameter(0, &value, text));
    EXPECT_EQ(0.5f, value);
    EXPECT_STREQ("0.50", text);

    struct Case {
        int index;
        float level;
        const char* text;  // null: only bounded
    } cases[] = {
        {0, 0.0f, "0.00"},    {5, 0.25f, "0.25"},  {-1, 1.0f, "1.00"},    {0, 0.999f, "1.00"},
        {3, 0.7f, "0.70"},    {0, -0.5f, "-0.50"}, {0, 3.4e38f, nullptr}, {0, -INFINITY, "-inf"},
        {0, INFINITY, "inf"}, {0, NAN, "nan"},     {0, 1e15f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(RESULT_OK, unit.instance.setParameter(c.index, c.level));
        EXPECT_EQ(bitsOf(c.level), bitsOf(*unit.level()));
        memset(text, 'x', sizeof text);
        EXPECT_EQ(RESULT_OK, unit.instance.getParameter(c.index, &value, text));
        EXPECT_EQ(bitsOf(c.level), bitsOf(value));
        // The text must end within its field, terminator included. 3.4e38 has 39 digits before the
        // point and has to be cut to fit. The next line checks that the bytes behind the field are
        // still 'x'.
        EXPECT_LT(strnlen(text, sizeof text), static_cast<size_t>(ZEKT_PARAMETER_TEXT_SIZE));
        for (size_t i = ZEKT_PARAMETER_TEXT_SIZE; i < sizeof text; ++i) EXPECT_EQ('x', text[i]);
        if (c.text) {
            EXPECT_STREQ(c.text, text);
        }
    }
}

// The refusing callbacks must also leave their outputs alone, hence the marker values in out,
// value and text.
TEST(NullState, LifecycleCallbacksSucceedTheRestRefuse) {
    ZEKT::ZEKT_DSP_DESCRIPTION_EX* d = descriptor();
    float in[4] = {0.5f, 0.5f, 0.5f, 0.5f}, out[4] = {9, 9, 9, 9};
    float value = 7;
    char text[16] = "untouched";
    EXPECT_EQ(RESULT_OK, d->mReleaseCallback(nullptr));
    EXPECT_EQ(RESULT_OK, d->mResetCallback(nullptr));
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, d->mCreateCallback(nullptr));
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, d->mReadCallback(nullptr, in, out, 2, 2, 2));
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, d->mSetParameterCallback(nullptr, 0, 0.3f));
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, d->mGetParameterCallback(nullptr, 0, &value, text));
    for (float o : out) EXPECT_EQ(9.0f, o);
    EXPECT_EQ(7.0f, value);
    EXPECT_STREQ("untouched", text);
}

TEST(ScalarPath, MatchesTheCurveBitForBitAtEveryLevel) {
    Unit unit(false);
    std::vector<float> in = testInputs();
    std::vector<float> out(in.size());
    for (float level : kLevels) {
        SCOPED_TRACE(level);
        unit.setLevel(level);
        unit.run(in.data(), out.data(), static_cast<unsigned>(in.size()), 1);
        for (size_t i = 0; i < in.size(); ++i) {
            const float want = scalarReference(in[i], level);
            // Any NaN is accepted where the reference is NaN, since its sign and payload are not
            // part of the curve. Other results must match in every bit, including the sign of
            // zero.
            if (isnan(want)) {
                EXPECT_TRUE(isnan(out[i])) << "x=" << in[i];
            } else {
                EXPECT_EQ(bitsOf(want), bitsOf(out[i])) << "x=" << in[i] << " want " << want << " got " << out[i];
            }
        }
    }
}

// One input in each run of 2^10 bit patterns over the whole float range (at a
// place in the run that moves, so that the low bits vary too), then a seeded
// million random patterns.
std::vector<float> sweepInputs() {
    const unsigned kStep = 10;
    std::vector<float> v;
    // The counter needs 64 bits: a 32-bit one would wrap to 0 before reaching the limit and the
    // loop would not end. The step gives 2^22 = 4,194,304 inputs.
    for (uint64_t i = 0; i < (1ull << 32); i += 1u << kStep) {
        // The multiplied run number is masked to 10 bits, exactly the bits that are zero in i, so
        // the OR below moves the pattern within its run and never into the next one.
        const uint32_t low = (static_cast<uint32_t>(i >> kStep) * 0x9E3779B1u) & ((1u << kStep) - 1);
        v.push_back(floatOf(static_cast<uint32_t>(i) | low));
    }
    // The fixed seed makes a failing input come back on the next run.
    std::mt19937 random(20261224);
    for (int i = 0; i < 1000000; ++i) v.push_back(floatOf(static_cast<uint32_t>(random())));
    return v;
}

// Dense enough to catch a path that rounds twice (to double, then to float):
// tiny inputs, whose denominator rounds to 1, land on float midpoints.
TEST(ScalarPath, MatchesTheCurveBitForBitOverTheWholeFloatRange) {
    std::vector<float> in = sweepInputs();
    std::vector<float> out(in.size());
    Unit unit(false);
    for (float level : {0.0f, 0.25f, 0.5f, 0.75f, 0.9999f, 0.99999f, 1.0f, -0.5f}) {
        SCOPED_TRACE(level);
        unit.setLevel(level);
        unit.run(in.data(), out.data(), static_cast<unsigned>(in.size()), 1);
        size_t wrong = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            const float want = scalarReference(in[i], level);
            const bool same = isnan(want) ? isnan(out[i]) : bitsOf(want) == bitsOf(out[i]);
            // Only the first five mismatches are printed, while wrong goes on counting for the
            // total below. Hexfloat shows the exact values.
            if (!same && wrong++ < 5)
                ADD_FAILURE() << "x = " << std::hexfloat << in[i] << ": want " << want << ", got " << out[i];
        }
        EXPECT_EQ(0u, wrong) << "of " << in.size() << " inputs";
    }
}

TEST(ScalarPath, KnownPoints) {
    Unit unit(false);
    float in[] = {0.5f, -0.5f, 1.0f, 2.0f, -1.0f, 1e30f, -0.0f, INFINITY, NAN, -INFINITY};
    float out[10];
    unit.run(in, out, 10, 1);
    // The default level 0.5 gives k = 2, and y = (k + 1)x / (1 + k|x|). For x = 0.5 that is 1.5 /
    // 2 = 0.75; for x = 2 it is 6 / 5.
    EXPECT_EQ(0.75f, out[0]);
    EXPECT_EQ(-0.75f, out[1]);
    EXPECT_EQ(1.0f, out[2]);
    EXPECT_EQ(static_cast<float>(6.0 / 5.0), out[3]);
    EXPECT_EQ(-1.0f, out[4]);
    // Large inputs approach (k + 1) / k, here 3 / 2. An infinite input gives infinity over
    // infinity instead, which is why the infinities below come out as NaN.
    EXPECT_EQ(1.5f, out[5]);
    EXPECT_EQ(0x80000000u, bitsOf(out[6]));
    EXPECT_TRUE(isnan(out[7]));
    EXPECT_TRUE(isnan(out[8]));
    EXPECT_TRUE(isnan(out[9]));

    // At |x| = 1 the numerator and denominator are both k + 1, so full scale maps to itself
    // whatever the level.
    const float units[] = {0.0f, 0.3f, 0.9999f, 1.0f, 2.0f, INFINITY, NAN};
    for (float level : units) {
        unit.setLevel(level);
        float ones[] = {1.0f, -1.0f};
        unit.run(ones, ones, 2, 1);
        EXPECT_EQ(1.0f, ones[0]) << level;
        EXPECT_EQ(-1.0f, ones[1]) << level;
    }
    // Level 0 gives k = 0 and the curve becomes y = x, which must hold bit for bit, even for -0.0
    // and the subnormals.
    unit.setLevel(0.0f);
    std::vector<float> id = testInputs(), idOut(id.size());
    unit.run(id.data(), idOut.data(), static_cast<unsigned>(id.size()), 1);
    for (size_t i = 0; i < id.size(); ++i) EXPECT_EQ(bitsOf(id[i]), bitsOf(idOut[i]));
}

TEST(Hardness, LevelsAtOrAboveOneAndNaNUseTheCeilingConstant) {
    EXPECT_EQ(0x469C355Du, bitsOf(kCeilingK));
    // The pattern is 0.9999f, so the ceiling is the k of that level, about 19,995.
    EXPECT_EQ(kCeilingK, static_cast<float>(hardness(floatOf(0x3F7FF972))));
    // At x = 0.5 the output tells k apart: y = (k + 1) / (k + 2).
    Unit unit(false);
    float ceilingOut, out;
    float half = 0.5f;
    unit.setLevel(0.9999f);
    unit.run(&half, &ceilingOut, 1, 1);
    for (float level : {1.0f, 2.0f, INFINITY, NAN}) {
        unit.setLevel(level);
        unit.run(&half, &out, 1, 1);
        EXPECT_EQ(scalarReference(0.5f, level), out) << level;
        // The tolerance is tight enough to identify k: the ceiling gives about 0.99995 at x = 0.5,
        // while the k of level 0.99999 would give about 0.999995.
        EXPECT_NEAR(ceilingOut, out, 1e-7f) << level;
    }
    // Levels between 0.9999 and 1 are not capped. Here k is ten times the ceiling, and just below
    // 1 it passes 33 million, so it drops sharply when the level reaches 1.
    EXPECT_NEAR(199727.0, static_cast<double>(hardness(0.99999f)), 100.0);
    EXPECT_GT(hardness(0.99999994f), 3.3e7L);
}

TEST(VectorPath, WithinTheEstimatesBoundOfTheCurve) {
    if (!cpuHasSse()) GTEST_SKIP() << "processor without SSE";
    Unit unit(true);
    std::vector<float> in = testInputs();
    std::vector<float> out(in.size());
    for (float level : kLevels) {
        SCOPED_TRACE(level);
        unit.setLevel(level);
        unit.run(in.data(), out.data(), static_cast<unsigned>(in.size()), 1);
        // The vector path works with an estimate, so it is held to an error bound. The scalar
        // value in the message is there for diagnosis.
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_TRUE(withinVectorBound(out[i], in[i], level))
                << "x=" << in[i] << " got " << out[i] << " scalar " << scalarReference(in[i], level);
    }
    float special[] = {-0.0f, INFINITY, -INFINITY, NAN};
    unit.setLevel(0.5f);
    unit.run(special, special, 4, 1);
    EXPECT_EQ(0x80000000u, bitsOf(special[0]));
    EXPECT_TRUE(isnan(special[1]));
    EXPECT_TRUE(isnan(special[2]));
    EXPECT_TRUE(isnan(special[3]));
}

TEST(VectorPath, TheReadPathGivesTheExportedRoutinesBitsAndItHasItsUnderscoreTwin) {
#if defined(__x86_64__)
    // Without this, a query that wrongly answered 0 would turn the vector tests into skips on
    // x86-64 and hide the failure.
    ASSERT_TRUE(cpuHasSse()) << "every x86-64 processor has SSE";
#endif
    if (!cpuHasSse()) GTEST_SKIP() << "processor without SSE";
    SimdRoutine plain = sym<SimdRoutine>("ZEKT_DSP_Distortion_SIMD");
    SimdRoutine twin = sym<SimdRoutine>("_ZEKT_DSP_Distortion_SIMD");
    ASSERT_NE(nullptr, plain);
    ASSERT_NE(nullptr, twin);
    EXPECT_EQ(sym<SseQuery>("ZEKT_OS_SupportsSSE")(), sym<SseQuery>("_ZEKT_OS_SupportsSSE")());
    std::vector<float> in = testInputs(), a(in.size()), b(in.size()), c(in.size());
    const unsigned n = static_cast<unsigned>(in.size());
    Unit unit(true);
    unit.setLevel(0.5f);
    unit.run(in.data(), a.data(), n, 1);
    // The routine takes k, not the level: 2.0 is what level 0.5 yields. The twin is given 7 output
    // channels and must still produce the same bits, so that argument has no influence on the
    // result.
    plain(in.data(), b.data(), n, 1, 1, 2.0f);
    twin(in.data(), c.data(), n, 1, 7, 2.0f);
    EXPECT_EQ(0, memcmp(a.data(), b.data(), n * 4));
    EXPECT_EQ(0, memcmp(a.data(), c.data(), n * 4));
}

// Block and remainder lengths, interleaved channels, guard zones around the
// output and in-place use, for both paths.
TEST(Read, WritesExactlyFramesTimesInputChannelsInBothPaths) {
    // A NaN with a recognisable payload. The inputs here are finite and give finite outputs, so a
    // guard that was overwritten cannot still look intact.
    const float kGuard = floatOf(0x7FC0DEADu);
    for (bool sse : {false, true}) {
        // Continues rather than skips, so the scalar half of the test still counts on a processor
        // without SSE.
        if (sse && !cpuHasSse()) continue;
        Unit unit(sse);
        unit.setLevel(0.6f);
        for (unsigned frames : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 13u, 16u, 17u, 31u, 64u, 1027u}) {
            for (int channels : {0, 1, 2, 3, 6}) {
                SCOPED_TRACE(testing::Message() << "sse " << sse << " frames " << frames << " channels " << channels);
                const size_t n = frames * static_cast<size_t>(channels);
                // The output has 16 guards in front and 48 behind. With 13 frames of 3 channels, n
                // is 39, the samples sit at 16 to 54 and the guards behind them run from 55 to
                // 102. The extra input keeps the reads shifted by one inside the buffer.
                std::vector<float> in(n + 32), out(n + 64, kGuard);
                for (size_t i = 0; i < in.size(); ++i) in[i] = sinf(static_cast<float>(i) * 0.37f) * 1.7f;
                float* o = out.data() + 16;
                // One output channel more than input: 64 frames of 2 channels must write 128
                // floats, not 192.
                unit.run(in.data(), o, frames, channels, channels + 1);
                for (size_t i = 0; i < 16; ++i) EXPECT_EQ(bitsOf(kGuard), bitsOf(out[i])) << "before " << i;
                for (size_t i = n + 16; i < out.size(); ++i) EXPECT_EQ(bitsOf(kGuard), bitsOf(out[i])) << "after " << i;
                for (size_t i = 0; i < n; ++i) {
                    if (sse) {
                        EXPECT_TRUE(withinVectorBound(o[i], in[i], 0.6f)) << i;
                    } else {
                        EXPECT_EQ(bitsOf(scalarReference(in[i], 0.6f)), bitsOf(o[i])) << i;
                    }
                }
                // Input and output share one buffer here, so a path that stored a result before
                // reading all it needed from that place would differ from the separate-buffer run.
                std::vector<float> inPlace(in.begin(), in.begin() + static_cast<long>(n));
                unit.run(inPlace.data(), inPlace.data(), frames, channels);
                EXPECT_TRUE(sameBits(inPlace.data(), o, n)) << "in place differs";
                // Misaligned buffers: one float off a 16-byte boundary.
                std::vector<float> shifted(n + 1);
                unit.run(in.data() + 1, shifted.data() + 1, frames, channels);
                // Runs the same samples from the start of fresh vectors, so the placement of the
                // buffers is the only difference between the two results.
                std::vector<float> direct(n + 1);
                std::vector<float> inCopy(in.begin() + 1, in.begin() + 1 + static_cast<long>(n));
                unit.run(inCopy.data(), direct.data(), frames, channels);
                EXPECT_TRUE(sameBits(shifted.data() + 1, direct.data(), n)) << "misaligned differs";
            }
        }
    }
}

}  // namespace
