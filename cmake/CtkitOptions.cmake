# Flags shared by every target of ours. Results must be bit-exact, so floating
# point contraction and fast-math are never allowed.
add_library(ctkit_options INTERFACE)
target_compile_options(ctkit_options INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  target_compile_options(ctkit_options INTERFACE -msse2 -mfpmath=sse)
endif()
if(CTKIT_SANITIZE)
  target_compile_options(ctkit_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(ctkit_options INTERFACE -fsanitize=address,undefined)
endif()

# Internal static libraries are linked into the shared libraries, so they are
# position independent and keep hidden visibility.
function(ctkit_internal_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PRIVATE ctkit_options)
  target_compile_definitions(${name} PUBLIC CTKIT_BUILDING_MODULE)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
endfunction()

# An internal library that becomes part of the filter module.
function(ctkit_module_library name)
  ctkit_internal_library(${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY CTKIT_MODULE_LIBRARIES ${name})
endfunction()

