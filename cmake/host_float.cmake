# The host side's floating point: the chain (hostlib/), the host's commands
# (host/) and the LV2 adapter (lv2/) give the same output bits in the i386 and
# the x86-64 build. Both compile every multiply and add as its own rounded
# step (no contraction into a fused multiply-add), and the i386 build does its
# float and double arithmetic in SSE2's scalar registers, as x86-64 does,
# rather than in the x87's extended precision: the same operations in the same
# order round alike. The i386 host-side programs and the LV2 adapter so need
# a processor with SSE2. The plug-in library (dsp/, src/, platform/) keeps
# its own options: its scalar path is x87 by contract and its SSE confined to
# the vector routines.
#
# A folder of the host side takes them with
#   add_compile_options(${ZEKT_HOST_FLOAT_OPTIONS})
set(ZEKT_HOST_FLOAT_OPTIONS -ffp-contract=off)
if(ZEKT_ARCH STREQUAL "i386")
  list(APPEND ZEKT_HOST_FLOAT_OPTIONS -msse2 -mfpmath=sse)
endif()
