# Fails when an object file built for a wider instruction set (its source is
# named *_sse2/_ssse3/_sse41/_avx2.cpp) defines weak code: the linker
# keeps one copy of such a symbol for the whole library, and the copy built
# for the wider set could then run on a processor without it.
# OBJECTS: the object files of the module's libraries, separated by "|".
string(REPLACE "|" ";" objects "${OBJECTS}")
set(problems)
foreach(object ${objects})
  if(NOT object MATCHES "_(sse2|ssse3|sse41|avx2)\\.cpp\\.o$")
    continue()
  endif()
  execute_process(COMMAND nm -C --defined-only ${object} OUTPUT_VARIABLE symbols)
  string(REGEX MATCHALL "[0-9a-f]+ W [^\n]+" weak "${symbols}")
  if(weak)
    list(APPEND problems "${object}: ${weak}")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "per-ISA objects define shared (weak) symbols:\n${problems}")
endif()
