# Installation and the Debian package: the plug-in where the platform keeps
# its 32-bit libraries, the host with the programs, the public headers under
# include/zekt.
install(TARGETS zekt_distortion LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
install(TARGETS zekt-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zekt DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development FILES_MATCHING PATTERN "*.h")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zekt-distortion)
set(CPACK_PACKAGE_VENDOR "ZEKT")
set(CPACK_PACKAGE_CONTACT "ZEKT Distortion maintainers <maintainers@zekt.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZEKT Distortion plug-in (i386), its reference host and headers")
set(CPACK_PACKAGE_DESCRIPTION "zekt_distortion.so is a 32-bit x86 plug-in library with one \
soft-saturation distortion unit. zekt-host loads it, runs audio files through it and plots its curve.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS gnuplot-nox)
set(CPACK_STRIP_FILES ON)
include(CPack)
