# Writes the manual page zekt-host(1) from the host's own tables (zekt-host
# help --man) and compresses it as Debian keeps manual pages, without a name
# or a time in the header, so that both architectures' packages hold the same
# bytes. Run at build time: cmake -DHOST=... -DOUT=....1.gz -P manual_page.cmake
string(REGEX REPLACE "\\.gz$" "" page "${OUT}")
execute_process(COMMAND "${HOST}" help --man OUTPUT_FILE "${page}.new" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE "${page}.new")
  message(FATAL_ERROR "${HOST} help --man failed (${rc}): ${err}")
endif()
execute_process(COMMAND gzip -9 -n -c "${page}.new" OUTPUT_FILE "${OUT}.new" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${page}.new" "${OUT}.new")
  message(FATAL_ERROR "gzip of the manual page failed (${rc})")
endif()
file(RENAME "${page}.new" "${page}")
file(RENAME "${OUT}.new" "${OUT}")
