# The flags every part of zekt_distortion.so is built with, set in one place:
# no exceptions or RTTI, plain i686 with x87 arithmetic on i386 (the x86-64
# ABI needs SSE), byte loops kept as loops (gcc), hidden symbols but for what
# ZEKT_API marks, position-independent code whose calls of the library's own
# exported functions stay inside the library (no call through the PLT: a
# process that loads the library does not replace them), and the strict
# warnings. zekt_library_objects(target) applies them, to the object
# libraries of src/ and platform/ and to the plug-in itself (dsp/).
function(zekt_library_objects target)
  if(ZEKT_ARCH STREQUAL "i386")
    target_compile_options(${target} PRIVATE -march=i686 -mfpmath=387 -mno-sse)
  endif()
  target_compile_options(${target} PRIVATE
    -fno-exceptions -fno-rtti -fno-semantic-interposition
    # keep byte loops as loops, never calls of memset/memcpy/strlen
    $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>)
  target_link_libraries(${target} PRIVATE zekt_strict_warnings)
  target_compile_definitions(${target} PRIVATE ZEKT_BUILDING_LIBRARY $<$<BOOL:${ZEKT_POOL_CHECKS}>:ZEKT_POOL_CHECKS>)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(ZEKT_FUZZ)
    # The fuzz target's coverage and checks reach into these objects.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
