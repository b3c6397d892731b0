# What `cmake --install` puts under the prefix: headers, the two libraries,
# a CMake package (ctkit::ctkit, ctkit::ctkit_host), a pkg-config file, the
# licence, and ctconv's manual page. Every installed path is relative to the
# prefix, so an installed tree can be moved or packaged as it is; the
# binaries carry relative RUNPATHs for the same reason.
include(CMakePackageConfigHelpers)

install(DIRECTORY include/ctkit DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The built-in profiles: the library that holds their bytes with its (C++)
# header in a folder of its own, and the same profiles as .icc files.
install(FILES src/profiles/builtin_profiles.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ctkit/profiles)
install(DIRECTORY src/profiles/generated/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ctkit/profiles
  FILES_MATCHING PATTERN "*.icc")
install(TARGETS ctkit ctkit_host ctkit_builtin_profiles EXPORT ctkitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ctkitTargets NAMESPACE ctkit::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ctkit)

configure_package_config_file(cmake/ctkitConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ctkitConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ctkit)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ctkitConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ctkitConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ctkitConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ctkit)

# ctkit.pc finds the prefix from its own place (${pcfiledir}), however deep
# the library directory is (lib, lib64, lib/x86_64-linux-gnu).
function(ctkit_pc_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
set(ctkit_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH CTKIT_PC_TO_PREFIX ${ctkit_pc_dir} ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH CTKIT_PC_TO_PREFIX /prefix/${ctkit_pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" CTKIT_PC_TO_PREFIX "${CTKIT_PC_TO_PREFIX}")
endif()
ctkit_pc_path(CTKIT_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
ctkit_pc_path(CTKIT_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(cmake/ctkit.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ctkit.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ctkit.pc DESTINATION ${ctkit_pc_dir})

install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(TARGET ctconv)
  install(FILES tools/ctconv/ctconv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES tools/ctconv/ctconv.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ctconv)
endif()
