# Builds the Debian package of the build tree BUILD into SCRATCH and checks
# its architecture, its dependencies, where it puts the plug-in, the host,
# the headers and the LV2 and LADSPA plug-ins, and that man finds the host's
# manual page in it. Needs BUILD, SCRATCH, ARCH, LIBDIR, LV2DIR, LADSPADIR,
# INCLUDEDIR, HOST (the host's installed name) and DPKG_DEB.
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND cpack -G DEB -B "${SCRATCH}" --config "${BUILD}/CPackConfig.cmake"
                WORKING_DIRECTORY "${BUILD}" OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE rc)
file(GLOB debs "${SCRATCH}/*.deb")
list(LENGTH debs count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages (result ${rc}):\n${log}")
endif()
execute_process(COMMAND ${DPKG_DEB} -f ${debs} Package Architecture Multi-Arch Depends OUTPUT_VARIABLE fields)
foreach(want "Package: zekt-distortion" "Architecture: ${ARCH}" "Multi-Arch: same" "libsndfile1")
  if(NOT fields MATCHES "${want}")
    message(FATAL_ERROR "expected '${want}' in the package's fields, got:\n${fields}")
  endif()
endforeach()
execute_process(COMMAND ${DPKG_DEB} -c ${debs} OUTPUT_VARIABLE contents)
foreach(f ./usr/bin/${HOST} ./usr/${LIBDIR}/zekt_distortion.so ./usr/${INCLUDEDIR}/zekt/zekt_dsp.h
          ./usr/${LV2DIR}/zekt-distortion.lv2/manifest.ttl
          ./usr/${LV2DIR}/zekt-distortion.lv2/zekt_distortion.so
          ./usr/${LADSPADIR}/zekt_distortion_ladspa.so ./usr/${LADSPADIR}/zekt_distortion.so)
  string(FIND "${contents}" " ${f}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "expected ${f} in the package, got:\n${contents}")
  endif()
endforeach()
if(ARCH STREQUAL "amd64" AND NOT contents MATCHES " ./usr/lib/python3/dist-packages/zekt\\.cpython-[^ ]*\\.so\n")
  message(FATAL_ERROR "expected the Python module in ./usr/lib/python3/dist-packages, got:\n${contents}")
endif()
# The manual page as man finds it once the package is installed, under the
# host's own name and as zekt-host.
set(root "${SCRATCH}/root")
execute_process(COMMAND ${DPKG_DEB} -x ${debs} "${root}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x ${debs} failed: ${rc}")
endif()
# The packaged host finds the packaged plug-in by its bare name.
get_filename_component(want "${root}/usr/${LIBDIR}/zekt_distortion.so" REALPATH)
execute_process(COMMAND "${root}/usr/bin/${HOST}" info zekt_distortion.so WORKING_DIRECTORY "${SCRATCH}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "file: +${want}\n")
  message(FATAL_ERROR "the packaged host did not find the packaged plug-in by its bare name (${rc}):\n${out}${err}")
endif()
foreach(page zekt-host ${HOST})
  execute_process(COMMAND man -M "${root}/usr/share/man" -P cat ${page} OUTPUT_VARIABLE text ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT text MATCHES "zekt-host process" OR NOT text MATCHES "EXIT STATUS")
    message(FATAL_ERROR "man ${page} from the package failed (${rc}): ${err}\n${text}")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
