# Installs the build tree into a scratch prefix and runs the installed LV2
# bundle: lv2ls finds both plug-ins in LV2DIR and lv2apply instantiates
# one, which loads the bundle's own copy of the unit's library.
#   cmake -DBUILD=... -DPREFIX=... -DLV2DIR=... -DLV2LS=... -DLV2APPLY=...
#         -DSOX=... [-DPRELOAD=...] -P lv2_install.cmake
# An empty LV2APPLY skips the run (lilv's tools of another architecture).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(lv2 ${PREFIX}/${LV2DIR})
foreach(f manifest.ttl zekt-distortion.ttl zekt_distortion_lv2.so zekt_distortion.so)
  if(NOT EXISTS ${lv2}/zekt-distortion.lv2/${f})
    message(FATAL_ERROR "expected ${lv2}/zekt-distortion.lv2/${f} after install")
  endif()
endforeach()
set(env LV2_PATH=${lv2})
if(PRELOAD)
  list(APPEND env LD_PRELOAD=${PRELOAD})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${LV2LS}
                OUTPUT_VARIABLE uris RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT uris STREQUAL "urn:zekt:distortion:mono\nurn:zekt:distortion:stereo\n")
  message(FATAL_ERROR "lv2ls in the installed tree: expected both plug-ins, got (${rc}): ${uris}")
endif()
if(NOT LV2APPLY)
  message(STATUS "lv2apply skipped: lilv's tools cannot load this architecture's bundle")
  file(REMOVE_RECURSE ${PREFIX})
  return()
endif()
execute_process(COMMAND ${SOX} -n -r 48000 -c 2 -e floating-point -b 32 ${PREFIX}/in.wav
                        synth 0.05 sine 440 RESULT_VARIABLE rc)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${LV2APPLY} -i ${PREFIX}/in.wav
                        -o ${PREFIX}/out.wav -c level 0.8 urn:zekt:distortion:stereo
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${PREFIX}/out.wav)
  message(FATAL_ERROR "lv2apply with the installed bundle failed (${rc}): ${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
