# Install rules: `cmake --install` puts the suite (component intake-checks) and our jex (component
# jex) in bin/, side by side so that the suite finds that jex by default, and the CMake package
# for find_package(IntakeChecks CONFIG) in lib/cmake/IntakeChecks.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/IntakeChecks)

# The suite is one file: the per-run supervisor it needs on Linux is carried inside it.
install(TARGETS intake-checks EXPORT IntakeChecksTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT intake-checks)
install(EXPORT IntakeChecksTargets NAMESPACE IntakeChecks:: DESTINATION ${package_dir}
  COMPONENT intake-checks)

# Its own export set, so that the package works whether or not this component was installed.
install(TARGETS ${INTAKE_JEX_TARGET} EXPORT IntakeChecksJexTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT jex)
install(EXPORT IntakeChecksJexTargets NAMESPACE IntakeChecks:: DESTINATION ${package_dir}
  COMPONENT jex)

configure_package_config_file(cmake/IntakeChecksConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/package/IntakeChecksConfig.cmake
  INSTALL_DESTINATION ${package_dir})
# 0.x releases promise nothing across minor versions.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/IntakeChecksConfigVersion.cmake
  COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/package/IntakeChecksConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/package/IntakeChecksConfigVersion.cmake
    cmake/IntakeChecksAddTests.cmake
    cmake/IntakeChecksDiscover.cmake
  DESTINATION ${package_dir} COMPONENT intake-checks)
