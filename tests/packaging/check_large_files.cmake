# The host, the LV2 adapter and the tests handle files of any size: none of
# their object files (under BUILD/hostlib, BUILD/host, BUILD/lv2, BUILD/tests) may call a file
# function with a 32-bit offset (open, lseek, stat, mkstemp, fseek, ...; the
# 64-bit build calls open64, lseek64, ...). The plug-in library's objects
# (its file layer, BUILD/platform) keep their 32-bit calls: fopen and fseek, no 64-bit calls.
cmake_minimum_required(VERSION 3.25)
find_program(NM nm REQUIRED)

set(narrow open openat creat fopen freopen tmpfile fseek ftell fseeko ftello fgetpos fsetpos
    lseek pread pwrite preadv pwritev truncate ftruncate stat fstat lstat fstatat statfs fstatfs
    statvfs fstatvfs mkstemp mkostemp mkstemps mkostemps mmap readdir scandir alphasort glob
    ftw nftw getrlimit setrlimit prlimit posix_fadvise posix_fallocate fallocate lockf sendfile fcntl)

# The undefined symbols of every object under `dir`, as "object: symbol" lines.
function(calls_of dir out)
  file(GLOB_RECURSE objects "${dir}/*.o")
  if(NOT objects)
    message(FATAL_ERROR "no object files under ${dir}: build first")
  endif()
  set(found "")
  foreach(object IN LISTS objects)
    execute_process(COMMAND ${NM} --undefined-only ${object} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "nm failed on ${object}")
    endif()
    string(REPLACE "\n" ";" lines "${text}")
    get_filename_component(name ${object} NAME)
    foreach(line IN LISTS lines)
      if(line MATCHES "^ +U ([^@ ]+)")
        list(APPEND found "${name}: ${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(offenders "")
foreach(part hostlib host lv2 tests)
  calls_of(${BUILD}/${part} calls)
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^.*: " "" symbol "${call}")
    if(symbol IN_LIST narrow)
      list(APPEND offenders "${call}")
    endif()
  endforeach()
endforeach()
if(offenders)
  message(FATAL_ERROR "calls with 32-bit file offsets: expected none, got ${offenders}")
endif()

calls_of(${BUILD}/platform/CMakeFiles/zekt_platform.dir library)
set(wide "")
set(seen_fopen FALSE)
foreach(call IN LISTS library)
  if(call MATCHES ": fopen$")
    set(seen_fopen TRUE)
  elseif(call MATCHES ": [a-z_]+64$")
    list(APPEND wide "${call}")
  endif()
endforeach()
if(wide OR NOT seen_fopen)
  message(FATAL_ERROR "the library's file layer: expected fopen and no 64-bit calls, got fopen=${seen_fopen} ${wide}")
endif()
message(STATUS "64-bit file offsets in the host, the adapter and the tests, 32-bit in the library")
