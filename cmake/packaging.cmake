# Installation and the Debian package. The i386 and the amd64 package install
# side by side: every file of one lies where the other has none. The plug-in
# where the platform keeps the architecture's libraries (lib/<triplet>), the
# public headers in the architecture's include folder (include/<triplet>/zekt,
# which the compiler searches for that architecture), and the host with the
# programs: zekt-host for x86-64, zekt-host32 for i386.
if(ZEKT_ARCH STREQUAL "i386")
  set(ZEKT_HOST_INSTALL_NAME zekt-host32)
else()
  set(ZEKT_HOST_INSTALL_NAME zekt-host)
endif()
set(ZEKT_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/${CMAKE_LIBRARY_ARCHITECTURE}"
    CACHE STRING "Where the public headers (zekt/*.h) are installed, relative to the prefix")
install(TARGETS zekt_distortion LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
install(PROGRAMS $<TARGET_FILE:zekt-host> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME ${ZEKT_HOST_INSTALL_NAME} COMPONENT runtime)
# The manual page, the same in both packages (dpkg lets Multi-Arch: same
# packages share a file of identical bytes), so that man zekt-host works with
# either; the i386 package adds zekt-host32(1), a link to it.
install(FILES ${ZEKT_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
if(NOT ZEKT_HOST_INSTALL_NAME STREQUAL "zekt-host")
  file(CREATE_LINK zekt-host.1.gz ${CMAKE_CURRENT_BINARY_DIR}/${ZEKT_HOST_INSTALL_NAME}.1.gz SYMBOLIC)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${ZEKT_HOST_INSTALL_NAME}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT runtime)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zekt DESTINATION ${ZEKT_INSTALL_INCLUDEDIR}
        COMPONENT development FILES_MATCHING PATTERN "*.h")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zekt-distortion)
set(CPACK_PACKAGE_VENDOR "${ZEKT_MAINTAINER_NAME}")
set(CPACK_PACKAGE_CONTACT "ZEKT Distortion maintainers <${ZEKT_MAINTAINER_MAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZEKT Distortion plug-in (${ZEKT_ARCH}), its reference host and headers")
if(ZEKT_ARCH STREQUAL "i386")
  set(CPACK_PACKAGE_DESCRIPTION "zekt_distortion.so is a 32-bit x86 plug-in library with one \
soft-saturation distortion unit, also as LV2 and LADSPA plug-ins. zekt-host32 loads it, runs audio files \
through it and plots its curve.")
else()
  set(CPACK_PACKAGE_DESCRIPTION "zekt_distortion.so is a 64-bit x86 plug-in library with one \
soft-saturation distortion unit, also as LV2 and LADSPA plug-ins (and, in the amd64 package, a Python module). zekt-host loads it, runs audio files \
through it and plots its curve.")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZEKT_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(ZEKT_ARCH STREQUAL "amd64")
  # The Python module (lib/python3/dist-packages/zekt...) needs the system's
  # python3 and NumPy; the rest of the package does not.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnuplot-nox, python3 (>= 3.11), python3-numpy")
else()
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS gnuplot-nox)
endif()
set(CPACK_STRIP_FILES ON)
# Multi-Arch: same, so that the two architectures' packages install together;
# this CPack writes no such field, so the package is rebuilt with it.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_multiarch.cmake)
include(CPack)
