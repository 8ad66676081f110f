# The i686 build of cmake/i686-linux.cmake with clang, for the fuzz target
# (libFuzzer comes with clang).
include(${CMAKE_CURRENT_LIST_DIR}/i686-linux.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
