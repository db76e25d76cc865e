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

# The manual page and the completion scripts, printed by the suite itself (--generate) from the
# tables --help is made of. A cross build runs the suite under its emulator (Wine); where that is
# slow or missing, INTAKE_GENERATE_WITH names a suite of the same sources built for the host,
# which prints the same texts.
set(INTAKE_GENERATE_WITH "" CACHE FILEPATH
  "A host-built intake-checks that prints the manual page and completions (default: this build's)")
set(intake_generated_dir ${PROJECT_BINARY_DIR}/generated-docs)
set(intake_generated_files intake-checks.1 intake-checks.bash _intake-checks intake-checks.fish
  _intake-checks.ps1)
if(INTAKE_GENERATE_WITH)
  set(intake_generate_arguments -D "PROGRAM=${INTAKE_GENERATE_WITH}")
else()
  set(intake_generate_arguments -D "PROGRAM=$<TARGET_FILE:intake-checks>"
    "-D EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()
find_program(INTAKE_GZIP gzip)
if(INTAKE_GZIP AND NOT WIN32)
  list(APPEND intake_generate_arguments -D "GZIP=${INTAKE_GZIP}")
  list(APPEND intake_generated_files intake-checks.1.gz)
endif()
list(TRANSFORM intake_generated_files PREPEND ${intake_generated_dir}/ OUTPUT_VARIABLE
  intake_generated_paths)
add_custom_command(OUTPUT ${intake_generated_paths}
  COMMAND ${CMAKE_COMMAND} ${intake_generate_arguments} -D OUTPUT_DIR=${intake_generated_dir}
    -P ${PROJECT_SOURCE_DIR}/cmake/generate_docs.cmake
  DEPENDS intake-checks ${PROJECT_SOURCE_DIR}/cmake/generate_docs.cmake
  COMMENT "Generating the manual page and the shell completions"
  VERBATIM)
add_custom_target(intake_generated_docs ALL DEPENDS ${intake_generated_paths})

# Where man and each shell look for them (component manual: a plain install has them, the
# archives lay them out their own way).
install(FILES ${intake_generated_dir}/intake-checks.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)
install(FILES ${intake_generated_dir}/intake-checks.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME intake-checks
  COMPONENT completions)
install(FILES ${intake_generated_dir}/_intake-checks
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions COMPONENT completions)
install(FILES ${intake_generated_dir}/intake-checks.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT completions)
# PowerShell has no folder it loads completions from: the profile dot-sources this one.
install(FILES ${intake_generated_dir}/_intake-checks.ps1
  DESTINATION ${CMAKE_INSTALL_DATADIR}/intake-checks/powershell COMPONENT completions)
