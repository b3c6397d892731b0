include(CMakePackageConfigHelpers)

install(DIRECTORY include/ctkit DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ctkit ctkit_host EXPORT ctkitTargets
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
