# Builds the Debian package of the build tree BUILD into SCRATCH and checks
# its architecture, its dependencies and where it puts the plug-in, the host,
# the headers and the LV2 and LADSPA plug-ins. Needs BUILD, SCRATCH, ARCH,
# LIBDIR, LV2DIR, LADSPADIR, INCLUDEDIR, HOST (the host's installed name) and
# DPKG_DEB.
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
file(REMOVE_RECURSE "${SCRATCH}")
