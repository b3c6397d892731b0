# Fails unless the shared library LIBRARY exports exactly the functions
# listed in EXPECTED (one name per line).
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [TW] [^\n]+" lines "${symbols}")
set(exported)
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-f]+ [TW] " "" name "${line}")
  # Symbols the toolchain adds to every shared object.
  if(NOT name MATCHES "^_(init|fini)$")
    list(APPEND exported ${name})
  endif()
endforeach()
file(STRINGS ${EXPECTED} expected)
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported: ${exported}\nexpected: ${expected}")
endif()
