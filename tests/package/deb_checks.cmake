# Part of run_archive.cmake: the .deb cpack made beside the archive. It holds the suite, the
# manual page, the completions, the copyright file and the changelog, and no jex; lintian (where
# installed) reports no error; unpacked into a scratch root with dpkg -x, the suite passes its
# checks against the jex named by INTAKE_BIN_jex, and without it says to set it.
#
# Uses from run_archive.cmake: scratch, DEB, jex (the unpacked archive's), run_as (the command
# that runs a program as the archive's suite ran).

set(deb "${scratch}/cpack/${DEB}")
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message(STATUS "note: dpkg-deb is not installed: ${DEB} is not unpacked and run")
  return()
endif()

run(0 "${DPKG_DEB}" --contents "${deb}")
set(listing "${run_output}")
foreach(entry
    usr/bin/intake-checks
    usr/share/man/man1/intake-checks.1.gz
    usr/share/bash-completion/completions/intake-checks
    usr/share/zsh/site-functions/_intake-checks
    usr/share/fish/vendor_completions.d/intake-checks.fish
    usr/share/intake-checks/powershell/_intake-checks.ps1
    usr/share/doc/intake-checks/copyright
    usr/share/doc/intake-checks/changelog.gz
    usr/share/lintian/overrides/intake-checks)
  if(NOT listing MATCHES " \\./${entry}\n")
    message(FATAL_ERROR "${DEB} has no /${entry}:\n${listing}")
  endif()
endforeach()
# Our jex as /usr/bin/jex would stand in for the user's own.
if(listing MATCHES "/bin/jex\n")
  message(FATAL_ERROR "${DEB} carries a jex:\n${listing}")
endif()
run(0 "${DPKG_DEB}" --field "${deb}" Description)
if(NOT run_output MATCHES "^[^\n]+\n [^\n]+\n [^\n]+")
  message(FATAL_ERROR "${DEB} has no extended description:\n${run_output}")
endif()

find_program(LINTIAN lintian)
if(LINTIAN)
  # Errors fail; warnings and notes are printed for the log.
  run(0 "${LINTIAN}" --fail-on error --tag-display-limit 0 "${deb}")
  message(STATUS "lintian ${DEB}:\n${run_output}")
else()
  message(STATUS "note: lintian is not installed: ${DEB} is not checked by it")
endif()

set(deb_root "${scratch}/deb-root")
run(0 "${DPKG_DEB}" -x "${deb}" "${deb_root}")
file(CHMOD "${deb_root}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(deb_suite "${deb_root}/usr/bin/intake-checks")

# run_as begins `cmake -E env --unset=... `: the jex to check is set after the last unset.
set(after_unsets 3)
foreach(word IN LISTS run_as)
  if(word MATCHES "^--unset=")
    list(FIND run_as "${word}" at)
    math(EXPR after_unsets "${at} + 1")
  endif()
endforeach()
list(INSERT run_as ${after_unsets} "INTAKE_BIN_jex=${jex}")
execute_process(COMMAND ${run_as} "${deb_suite}" --format json WORKING_DIRECTORY "${scratch}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out MATCHES "\"passed\":3,\"failed\":0")
  message(FATAL_ERROR "the suite installed from ${DEB} did not pass its checks against "
    "INTAKE_BIN_jex=${jex} (${status}):\n${out}")
endif()

# Without the variable there is no jex beside the installed suite: the lookup says what to set.
list(REMOVE_AT run_as ${after_unsets})
execute_process(COMMAND ${run_as} "${deb_suite}" --format json WORKING_DIRECTORY "${scratch}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0 OR NOT out MATCHES "\"hint\":\"set INTAKE_BIN_jex to the jex to check")
  message(FATAL_ERROR "the suite installed from ${DEB}, with no INTAKE_BIN_jex, does not say to "
    "set it (${status}):\n${out}")
endif()
file(REMOVE_RECURSE "${deb_root}")
