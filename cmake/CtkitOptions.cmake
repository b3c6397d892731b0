# Flags shared by every target of ours. Results must be bit-exact, so floating
# point contraction and fast-math are never allowed.
add_library(ctkit_options INTERFACE)
target_compile_options(ctkit_options INTERFACE
  -Wall -Wextra -Wpedantic
  # An #if on a macro nobody defined is reported, not taken as 0: the x86
  # guard (CTKIT_X86) cannot be used without its header.
  -Wundef
  -ffp-contract=off -fno-fast-math)
if(CTKIT_WERROR)
  target_compile_options(ctkit_options INTERFACE -Werror)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  # Not an instruction-set choice: the 32-bit build does its floating point
  # in SSE2 registers so that every rounding is the 64-bit build's.
  target_compile_options(ctkit_options INTERFACE -msse2 -mfpmath=sse)
endif()
if(CTKIT_SANITIZE)
  target_compile_options(ctkit_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    # Line tables are all a sanitizer report needs for its stack traces;
    # full debug information costs a quarter of the compile time.
    -g1)
  target_link_options(ctkit_options INTERFACE -fsanitize=address,undefined)
endif()

# The include root of the source folder being configured: a directory in the
# build tree that holds only a symbolic link to that folder under its own
# path below src/ (include_roots/color/kernels/color/kernels -> src/color/kernels).
# A library exports this root alone, so "runtime/module.h" resolves only in
# code that links the runtime library, and a folder cannot reach a folder it
# does not link.
function(ctkit_folder_include_root out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder STREQUAL "" OR folder MATCHES "^\\.\\.")
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} is not a folder under src/")
  endif()
  set(root ${PROJECT_BINARY_DIR}/include_roots/${folder})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# Internal static libraries are linked into the shared libraries, so they are
# position independent and keep hidden visibility. Each sees the public
# headers, its own folder and the folders of the libraries it links.
function(ctkit_internal_library name)
  ctkit_isa_sources(sources ${ARGN})
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PRIVATE ctkit_options)
  target_compile_definitions(${name} PUBLIC CTKIT_BUILDING_MODULE)
  ctkit_folder_include_root(root)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${root}>)
endfunction()

# Sources named for an instruction set (name_sse2.cpp, _ssse3, _sse41,
# _avx2) hold the fast rows of that set, chosen at run time only on
# processors that report it (src/platform/simd.h). On x86 targets each is
# compiled with its set's flags; elsewhere it is left out. `out` receives
# the sources to build. Every library of ours passes its sources through
# here (ctkit_internal_library does it); so can a program.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86|x86)$")
  set(CTKIT_TARGET_X86 ON)
else()
  set(CTKIT_TARGET_X86 OFF)
endif()
set(CTKIT_ISA_FLAGS_sse2 -msse2)
set(CTKIT_ISA_FLAGS_ssse3 -mssse3)
set(CTKIT_ISA_FLAGS_sse41 -msse4.1)
# No fused multiply-add: results stay those of the scalar rows.
set(CTKIT_ISA_FLAGS_avx2 -mavx2 -mno-fma)
function(ctkit_isa_sources out)
  set(kept)
  foreach(source ${ARGN})
    if(source MATCHES "_(sse2|ssse3|sse41|avx2)\\.(c|cpp)$")
      if(NOT CTKIT_TARGET_X86)
        continue()
      endif()
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${CTKIT_ISA_FLAGS_${CMAKE_MATCH_1}}")
    endif()
    list(APPEND kept ${source})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# An internal library that becomes part of the filter module.
function(ctkit_module_library name)
  ctkit_internal_library(${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY CTKIT_MODULE_LIBRARIES ${name})
endfunction()

