# Flags shared by every target of ours. Results must be bit-exact, so floating
# point contraction and fast-math are never allowed.
add_library(ctkit_options INTERFACE)
target_compile_options(ctkit_options INTERFACE
  -Wall -Wextra -Wpedantic
  -ffp-contract=off -fno-fast-math)
if(CTKIT_WERROR)
  target_compile_options(ctkit_options INTERFACE -Werror)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  target_compile_options(ctkit_options INTERFACE -msse2 -mfpmath=sse)
endif()
if(CTKIT_SANITIZE)
  target_compile_options(ctkit_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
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
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PRIVATE ctkit_options)
  target_compile_definitions(${name} PUBLIC CTKIT_BUILDING_MODULE)
  ctkit_folder_include_root(root)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${root}>)
endfunction()

# An internal library that becomes part of the filter module.
function(ctkit_module_library name)
  ctkit_internal_library(${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY CTKIT_MODULE_LIBRARIES ${name})
endfunction()

