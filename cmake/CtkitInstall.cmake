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

configure_file(cmake/ctkit.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ctkit.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ctkit.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
