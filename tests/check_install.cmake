# Installs the build tree BUILD under a scratch prefix and checks that the
# plug-in, the host and the public headers land in the usual places and that
# the installed host loads the installed plug-in. Needs BUILD, SCRATCH, LIBDIR.
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${SCRATCH}"
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(expected bin/zekt-host ${LIBDIR}/zekt_distortion.so include/zekt/zekt_dsp.h include/zekt/zekt_memory.h
             include/zekt/zekt_os.h include/zekt/zekt_string.h include/zekt/zekt_types.h)
foreach(f IN LISTS expected)
  if(NOT EXISTS "${SCRATCH}/${f}")
    message(FATAL_ERROR "expected ${f} under the prefix, got no such file")
  endif()
endforeach()
execute_process(COMMAND "${SCRATCH}/bin/zekt-host" info "${SCRATCH}/${LIBDIR}/zekt_distortion.so"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "ZEKT Distortion")
  message(FATAL_ERROR "the installed host could not load the installed plug-in (${rc}):\n${out}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
