# Installs the build tree BUILD under a scratch prefix and checks that the
# plug-in, the host and the public headers land in the usual places and that
# the installed host loads the installed plug-in. Needs BUILD, SCRATCH, LIBDIR,
# INCLUDEDIR and HOST (the host's installed name: zekt-host32 for i386,
# zekt-host for x86-64).
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${SCRATCH}"
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(expected bin/${HOST} ${LIBDIR}/zekt_distortion.so)
foreach(h zekt_dsp.h zekt_memory.h zekt_os.h zekt_string.h zekt_types.h)
  list(APPEND expected ${INCLUDEDIR}/zekt/${h})
endforeach()
foreach(f IN LISTS expected)
  if(NOT EXISTS "${SCRATCH}/${f}")
    message(FATAL_ERROR "expected ${f} under the prefix, got no such file")
  endif()
endforeach()
execute_process(COMMAND "${SCRATCH}/bin/${HOST}" info "${SCRATCH}/${LIBDIR}/zekt_distortion.so"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "ZEKT Distortion")
  message(FATAL_ERROR "the installed host could not load the installed plug-in (${rc}):\n${out}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
