// The checks of 'zekt-host validate', by area. Each reports through its
// CheckContext; check_list.cpp names them and sets their order. A check
// taking `sse` runs the unit on the sse path when it is true, else on the
// scalar path.
#ifndef ZEKT_HOST_VALIDATE_CHECKS_H
#define ZEKT_HOST_VALIDATE_CHECKS_H

#include "validate/check_context.h"

namespace zekthost {
namespace checks {

// Buffers and block lengths (checks_buffers.cpp).
/// Every length and channel count writes each sample once, exactly, within the buffers.
void checkBlockLengths(CheckContext& c, bool sse);
/// A read in place gives the bits of a read into another buffer.
void checkInPlace(CheckContext& c, bool sse);
/// Buffers off 16-byte alignment give the bits of aligned ones.
void checkMisaligned(CheckContext& c, bool sse);
/// A block read as two reads gives the bits of one read.
void checkSplitReads(CheckContext& c, bool sse);

// Numerics (checks_numerics.cpp).
/// Both paths exact to their arithmetic over many inputs, and the sse path
/// within its bound of the scalar one wherever its arithmetic stays in range.
void checkScalarVsSse(CheckContext& c);
/// Reports the cost of subnormal inputs on each path, with and without flush-to-zero.
void checkDenormalTiming(CheckContext& c);

// Parameters (checks_parameters.cpp).
/// Odd values and indices: stored unclamped, reported back, output exactly the curve.
void checkSetParameter(CheckContext& c);
/// Every block read while another thread sets the level is the curve of one level.
void checkSetterThread(CheckContext& c, bool sse);

// Lifecycle (checks_lifecycle.cpp).
/// Create/read/release cycles over dirty memory: the default, the base part untouched, no leak.
void checkCreateRelease(CheckContext& c);
/// Create passes each default through the host's applyParameter and sets nothing itself.
void checkCreateDefaults(CheckContext& c);
/// Every callback answers a null state as the contract says and touches nothing.
void checkNullState(CheckContext& c);
/// Each call of the export restores a record the caller overwrote.
void checkDescriptorOverwritten(CheckContext& c);

// Real-time calls (checks_realtime.cpp).
/// No allocation, lock or system call on the audio path.
void checkRealtimeCalls(CheckContext& c);

}  // namespace checks
}  // namespace zekthost

#endif
