# Every C and C++ source that git tracks in SOURCE is laid out as
# SOURCE/.clang-format says: clang-format --dry-run -Werror over them, which
# names each file and line that differs. Skipped outside a git checkout.
#   cmake -DSOURCE=DIR -DCLANG_FORMAT=PROGRAM -DGIT=PROGRAM -P check_format.cmake
# To format a file: clang-format -i FILE.
cmake_minimum_required(VERSION 3.25)

if(NOT GIT OR NOT EXISTS "${SOURCE}/.git")
  message("SKIPPED: ${SOURCE} is not a git checkout, so it has no list of tracked sources")
  return()
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE} ls-files -- *.c *.cc *.cpp *.h *.hpp
                OUTPUT_VARIABLE listed RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "git ls-files failed in ${SOURCE}")
endif()
string(REPLACE "\n" ";" files "${listed}")
if(NOT files)
  message(FATAL_ERROR "git lists no C or C++ sources in ${SOURCE}")
endif()
list(LENGTH files count)

execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files}
                WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE rc ERROR_VARIABLE report)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${report}\nnot laid out as .clang-format says (clang-format -i FILE formats one)")
endif()
message(STATUS "${count} tracked C and C++ sources laid out as .clang-format says")
