# The strict warnings, written once here: conversions that may change a value
# or its sign, C-style casts (in C++; C has no other), float promoted to
# double, and names that shadow others. With -Werror they fail the build, in
# every preset and so in CI.
#
# A target takes them with
#   target_link_libraries(<target> PRIVATE zekt_strict_warnings)
# PRIVATE, so that what links the target keeps its own warnings; a folder
# whose every target takes them (tests/, bench/) adds
#   add_compile_options(${ZEKT_STRICT_WARNINGS})
# The library's object libraries and the plug-in take them through
# zekt_library_objects (cmake/library_objects.cmake).
set(ZEKT_STRICT_WARNINGS -Wconversion -Wsign-conversion -Wdouble-promotion -Wshadow
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)

add_library(zekt_strict_warnings INTERFACE)
target_compile_options(zekt_strict_warnings INTERFACE ${ZEKT_STRICT_WARNINGS})
