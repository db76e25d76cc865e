# `cpack` (the package presets' last step but one): an archive users unpack and run,
# intake-checks-<version>-<system>-<arch>.tar.gz (.zip for Windows), holding one folder of that
# name with bin/intake-checks and bin/jex side by side, README.md, LICENSE, CHANGELOG.md, the
# manual page (doc/), the completions (complete/) and the CMake package in lib/cmake/IntakeChecks;
# on Linux also a .deb of the suite alone (cmake/debian.cmake); each with its .sha256.

string(TOLOWER "${CMAKE_SYSTEM_NAME}" intake_package_system)
set(CPACK_PACKAGE_NAME intake-checks)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(intake_package_file_name
  "intake-checks-${PROJECT_VERSION}-${intake_package_system}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_PACKAGE_FILE_NAME ${intake_package_file_name})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_STRIP_FILES ON)

# The suite, our jex and, at the archive's top only (an install into a prefix keeps its top
# clean), what to read first, the manual page in doc/ and the completions in complete/: all in
# one archive.
install(FILES README.md LICENSE CHANGELOG.md DESTINATION . COMPONENT archive_documents
  EXCLUDE_FROM_ALL)
install(FILES ${intake_generated_dir}/intake-checks.1 DESTINATION doc
  COMPONENT archive_documents EXCLUDE_FROM_ALL)
install(FILES ${intake_generated_dir}/intake-checks.bash ${intake_generated_dir}/_intake-checks
    ${intake_generated_dir}/intake-checks.fish ${intake_generated_dir}/_intake-checks.ps1
  DESTINATION complete COMPONENT archive_documents EXCLUDE_FROM_ALL)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL intake-checks jex archive_documents)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
# <archive>.sha256 beside each package, as `sha256sum -c` reads it.
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(NOT WIN32)
  include(cmake/debian.cmake)
endif()

include(CPack)

# The archive as a user gets it, tested: made, unpacked outside the build folder and run there.
if(WIN32)
  set(intake_archive_suffix .zip)
else()
  set(intake_archive_suffix .tar.gz)
endif()
option(INTAKE_TEST_ARCHIVE "Test the archive cpack makes, unpacked and run (test package_archive)"
  ${BUILD_TESTING})
if(INTAKE_TEST_ARCHIVE)
  enable_testing()
  set(intake_archive_test_arguments
    -D BUILD_DIR=${PROJECT_BINARY_DIR}
    -D SOURCE_DIR=${PROJECT_SOURCE_DIR}
    -D TOP=${intake_package_file_name}
    -D ARCHIVE=${intake_package_file_name}${intake_archive_suffix}
    -D VERSION=${PROJECT_VERSION}
    -D GENERATOR=${CMAKE_GENERATOR}
    -D SUFFIX=${CMAKE_EXECUTABLE_SUFFIX}
    "-D EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
    -D OBJDUMP=${CMAKE_OBJDUMP})
  if(INTAKE_STATIC OR WIN32)
    list(APPEND intake_archive_test_arguments -D STATIC=ON)
  endif()
  if(WIN32)
    list(APPEND intake_archive_test_arguments -D WINDOWS=ON)
  else()
    list(APPEND intake_archive_test_arguments -D DEB=${intake_deb_file_name})
  endif()
  if(CMAKE_TOOLCHAIN_FILE)
    list(APPEND intake_archive_test_arguments -D TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
  endif()
  add_test(NAME package_archive
    COMMAND ${CMAKE_COMMAND} ${intake_archive_test_arguments}
      -P ${PROJECT_SOURCE_DIR}/tests/package/run_archive.cmake)
  set_tests_properties(package_archive PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
endif()
