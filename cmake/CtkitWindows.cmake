# The 32-bit Windows build: ctkit.dll, ctkit_host.dll and ctconv.exe.
# Included from the top-level CMakeLists.txt when WIN32 (see
# cmake/toolchain-mingw-i686.cmake); ctkit_windows_finish() runs once every
# target exists.
set(CTKIT_WINDOWS_DIR ${PROJECT_SOURCE_DIR}/windows)

# Every program and DLL in one folder, so the loader finds the DLLs beside
# the programs (the tests run from there under wine).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
# Plain names: ctkit.dll and ctkit_host.dll, not libctkit.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# libstdc++, libgcc and winpthread go inside each binary: the DLLs and the
# programs depend on system DLLs and on each other only.
string(APPEND CMAKE_SHARED_LINKER_FLAGS " -static")
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static")

# Called from src/host/CMakeLists.txt (a POST_BUILD step must be added in
# the target's own directory).
function(ctkit_windows_host_library)
  # The host kernel: its services at their ordinals (names kept as well).
  target_sources(ctkit_host PRIVATE ${CTKIT_WINDOWS_DIR}/ctkit_host.def)
  set_property(TARGET ctkit_host APPEND PROPERTY LINK_DEPENDS ${CTKIT_WINDOWS_DIR}/ctkit_host.def)
  # Its import library is replaced by one made from a .def whose entries are
  # all NONAME, so the module (and every other user) imports by ordinal only.
  add_custom_command(TARGET ctkit_host POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -d ${CTKIT_WINDOWS_DIR}/ctkit_host_ordinals.def
            -D ctkit_host.dll -l $<TARGET_LINKER_FILE:ctkit_host>
    COMMENT "Import library of ctkit_host.dll by ordinal")
endfunction()

function(ctkit_windows_finish)
  # The filter module: fltInfo, fltLoad, fltSave at ordinals 100 to 102, the
  # rest by name without stdcall decorations (DllMain, not DllMain@12).
  target_sources(ctkit PRIVATE ${CTKIT_WINDOWS_DIR}/ctkit.def ${CTKIT_WINDOWS_DIR}/record_sizes.cpp)
  target_link_options(ctkit PRIVATE -Wl,--kill-at)
  set_property(TARGET ctkit APPEND PROPERTY LINK_DEPENDS ${CTKIT_WINDOWS_DIR}/ctkit.def)

  # ctconv carries the built-in profiles as real "ICM" resources.
  if(TARGET ctconv)
    set(CTKIT_PROFILE_DIR ${PROJECT_SOURCE_DIR}/src/profiles/generated)
    configure_file(${CTKIT_WINDOWS_DIR}/ctconv_resources.rc.in
                   ${PROJECT_BINARY_DIR}/ctconv_resources.rc @ONLY)
    target_sources(ctconv PRIVATE ${PROJECT_BINARY_DIR}/ctconv_resources.rc)
    set_source_files_properties(${PROJECT_BINARY_DIR}/ctconv_resources.rc PROPERTIES
      OBJECT_DEPENDS "${CTKIT_PROFILE_DIR}/ctkit-rgb.icc;${CTKIT_PROFILE_DIR}/ctkit-lab.icc;${CTKIT_PROFILE_DIR}/ctkit-cmyk.icc;${CTKIT_PROFILE_DIR}/ctkit-cmy.icc")
  endif()
endfunction()
