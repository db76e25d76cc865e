# The .deb that `cpack` makes beside the Linux archive: the suite alone, in /usr (no jex of ours,
# which as /usr/bin/jex would stand in for the user's own: they name theirs in INTAKE_BIN_jex),
# with the manual page, the completions, the copyright file, the changelog and the lintian
# override for the static program.

list(APPEND CPACK_GENERATOR DEB)
# intake-checks_<version>_<arch>.deb, the architecture as dpkg names it (amd64).
find_program(INTAKE_DPKG dpkg)
if(INTAKE_DPKG)
  execute_process(COMMAND ${INTAKE_DPKG} --print-architecture
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(intake_deb_file_name
  "intake-checks_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb")
set(CPACK_DEBIAN_FILE_NAME ${intake_deb_file_name})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_NAME intake-checks)
set(INTAKE_DEB_MAINTAINER "The intake-checks authors <intake-checks@users.noreply.github.com>"
  CACHE STRING "The .deb's Maintainer field, also in its changelog")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${INTAKE_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Statically linked: it depends on no package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "checks how the alarm tool jex takes in an alarm's body")
# The extended description; CPack puts the summary before it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "intake-checks runs three named checks against jex new-alarm, each in a
fresh isolated home: a body given with --message-file and one on standard
input must be accepted, and a body that MSYS path conversion mangled must be
refused. It tells which passed and which failed, with what the tool said,
for people or as JSON, TAP or JUnit XML for CI, and leaves nothing of the
tool's running or on disk.
.
This package holds the suite alone: name the jex to check in the
INTAKE_BIN_jex environment variable.")

# What only the package carries, beside the suite and the completions.
set(deb_documents_dir ${PROJECT_BINARY_DIR}/debian)
# The license's text from LICENSE, as a copyright file holds it: each line indented, an empty
# one a dot.
file(READ LICENSE license)
string(FIND "${license}" "Permission" license_start)
string(SUBSTRING "${license}" ${license_start} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
set(deb_license_text " ${license}")
configure_file(cmake/debian/copyright.in ${deb_documents_dir}/copyright @ONLY)
add_custom_command(OUTPUT ${deb_documents_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -D CHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
    -D OUTPUT=${deb_documents_dir}/changelog -D GZIP=${INTAKE_GZIP}
    "-D MAINTAINER=${INTAKE_DEB_MAINTAINER}" -P ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.cmake
  COMMENT "Writing the Debian changelog from CHANGELOG.md"
  VERBATIM)
add_custom_target(intake_deb_changelog ALL DEPENDS ${deb_documents_dir}/changelog.gz)
install(FILES ${deb_documents_dir}/copyright ${deb_documents_dir}/changelog.gz
  DESTINATION share/doc/intake-checks COMPONENT deb_documents EXCLUDE_FROM_ALL)
install(FILES ${intake_generated_dir}/intake-checks.1.gz
  DESTINATION share/man/man1 COMPONENT deb_documents EXCLUDE_FROM_ALL)
install(FILES cmake/debian/lintian-overrides DESTINATION share/lintian/overrides
  RENAME intake-checks COMPONENT deb_documents EXCLUDE_FROM_ALL)

# The archive takes its components from CPACK_COMPONENTS_ALL; the package its own, in /usr.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_generators.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} [[
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL intake-checks completions deb_documents)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
]])
