// The figures of the shared records as a host sees them, written out per
// architecture so that a test catches a layout that moved. i386 is the
// contract; x86-64 is the same records in their natural LP64 layout.
#ifndef ZEKT_TESTS_ARCH_LAYOUT_H
#define ZEKT_TESTS_ARCH_LAYOUT_H

namespace layout {

#if defined(__i386__)
constexpr int kDescriptorSize = 140;
constexpr int kNodePartEnd = 20;  // table pointer, node fields and mTag
constexpr int kNameOffset = 20;
constexpr int kHostDefined128 = 128;  // the last host-defined field, to the end
// Bytes of the refilled record that are host-defined (or padding): always zero.
constexpr int kZeroRanges[][2] = {{0, 20}, {56, 60}, {76, 80}, {96, 116}, {128, 140}};
constexpr int kStateOffset = 28;
constexpr int kDescriptorCopyOffset = 104;  // the host's copy in the base part
constexpr int kInstanceSize = 296;
constexpr int kLevelOffset = 288;
constexpr int kUseSseOffset = 292;
constexpr int kPoolObjectSize = 356;
#elif defined(__x86_64__)
constexpr int kDescriptorSize = 192;
constexpr int kNodePartEnd = 36;
constexpr int kNameOffset = 36;
constexpr int kHostDefined128 = 176;
constexpr int kZeroRanges[][2] = {{0, 36}, {72, 80}, {112, 116}, {144, 164}, {176, 192}};
constexpr int kStateOffset = 40;
constexpr int kDescriptorCopyOffset = 80;
constexpr int kInstanceSize = 312;
constexpr int kLevelOffset = 304;
constexpr int kUseSseOffset = 308;
constexpr int kPoolObjectSize = 512;
#else
#error "the tests know the layouts of i386 and x86-64 only"
#endif

}  // namespace layout

#endif
