# Installs the build tree BUILD under a scratch prefix and checks that the
# plug-in, the host, its manual page and the public headers land in the usual places and that
# the installed host loads the installed plug-in. Needs BUILD, SCRATCH, LIBDIR,
# INCLUDEDIR and HOST (the host's installed name: zekt-host32 for i386,
# zekt-host for x86-64).
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${SCRATCH}"
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(expected bin/${HOST} ${LIBDIR}/zekt_distortion.so share/man/man1/zekt-host.1.gz share/man/man1/${HOST}.1.gz)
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
# A bare plug-in name, from a folder that does not hold it: the host finds
# the plug-in of its own prefix.
get_filename_component(want "${SCRATCH}/${LIBDIR}/zekt_distortion.so" REALPATH)
execute_process(COMMAND "${SCRATCH}/bin/${HOST}" info zekt_distortion.so WORKING_DIRECTORY "${SCRATCH}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "file: +${want}\n")
  message(FATAL_ERROR "the installed host did not find its plug-in by its bare name (${rc}):\n${out}${err}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
