// The one table of the validator's checks. A check of one path runs under
// two names, "NAME/scalar" and "NAME/sse"; the sse one is skipped on a
// processor without SSE.
#include "validate/check_list.h"

#include "validate/checks.h"

namespace zekthost {

namespace {

template <void (*Check)(CheckContext&, bool)>
void onScalarPath(CheckContext& c) {
    Check(c, false);
}

template <void (*Check)(CheckContext&, bool)>
void onSsePath(CheckContext& c) {
    if (!processorHasSse()) return c.skip("processor without SSE");
    Check(c, true);
}

using namespace checks;

const CheckDefinition kChecks[] = {
    {"block-lengths/scalar", onScalarPath<checkBlockLengths>},
    {"block-lengths/sse", onSsePath<checkBlockLengths>},
    {"in-place/scalar", onScalarPath<checkInPlace>},
    {"in-place/sse", onSsePath<checkInPlace>},
    {"misaligned/scalar", onScalarPath<checkMisaligned>},
    {"misaligned/sse", onSsePath<checkMisaligned>},
    {"split-reads/scalar", onScalarPath<checkSplitReads>},
    {"split-reads/sse", onSsePath<checkSplitReads>},
    {"scalar-vs-sse", checkScalarVsSse},
    {"set-parameter", checkSetParameter},
    {"setter-thread/scalar", onScalarPath<checkSetterThread>},
    {"setter-thread/sse", onSsePath<checkSetterThread>},
    {"realtime-calls", checkRealtimeCalls},
    {"create-release", checkCreateRelease},
    {"create-defaults", checkCreateDefaults},
    {"null-state", checkNullState},
    {"descriptor-overwritten", checkDescriptorOverwritten},
    {"denormal-timing", checkDenormalTiming},
};

}  // namespace

const CheckDefinition* validateChecks(unsigned int* count) {
    *count = sizeof kChecks / sizeof kChecks[0];
    return kChecks;
}

}  // namespace zekthost
