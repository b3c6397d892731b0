# Fails unless the shared library LIBRARY exports exactly the functions
# listed in EXPECTED (one name per line), and unless those are exactly the
# functions that the public headers in HEADERS mark with MARKER (CTKIT_API
# unless given): a library's exports come from its objects, so a function
# marked for export that is missing from the library, or an export that no
# header declares, both show here.
if(NOT DEFINED MARKER)
  set(MARKER CTKIT_API)
endif()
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

set(declared)
file(GLOB headers ${HEADERS}/*.h)
foreach(header ${headers})
  file(READ ${header} text)
  string(REGEX MATCHALL "${MARKER}[^(;#]*[ *][A-Za-z_][A-Za-z0-9_]*\\(" declarations "${text}")
  foreach(declaration ${declarations})
    string(REGEX REPLACE "^.*[ *]([A-Za-z_][A-Za-z0-9_]*)\\($" "\\1" name "${declaration}")
    list(APPEND declared ${name})
  endforeach()
endforeach()
list(SORT declared)
if(NOT declared STREQUAL expected)
  message(FATAL_ERROR "declared with ${MARKER}: ${declared}\nexpected: ${expected}")
endif()
