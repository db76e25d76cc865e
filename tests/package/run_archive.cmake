# Makes the archive with cpack, unpacks it into an empty folder outside the build folder, and
# checks what a user who downloads it gets: bin/ holds the suite and our jex and nothing else,
# beside README.md, LICENSE and a CMake package that find_package() takes from there; a static
# build's programs need no runtime library of the compiler; and the unpacked suite, with none of
# its variables set, passes its checks against the unpacked jex. On Linux, when run as root, the
# suite runs as the user nobody with the build and source folders hidden (in a mount namespace
# of its own) where that can be done.
#
#   cmake -D BUILD_DIR=... -D SOURCE_DIR=... -D TOP=<folder in the archive> -D ARCHIVE=<its file>
#         -D VERSION=... -D GENERATOR=... [-D SUFFIX=.exe] [-D EMULATOR=...] [-D OBJDUMP=...]
#         [-D STATIC=ON] [-D WINDOWS=ON] [-D TOOLCHAIN_FILE=...] [-D DEB=<its file>]
#         -P run_archive.cmake
#
# Every package cpack makes has a <package>.sha256 beside it that `sha256sum -c` accepts. With
# DEB, the .deb is checked too (deb_checks.cmake).
#
# Prints a line beginning "SKIPPED:" (the test's skip pattern) when the suite cannot be run as
# an ordinary user.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

# Outside the build folder, named after it so that two builds tested at once do not meet.
set(temp_dir "$ENV{TMPDIR}")
if(NOT temp_dir)
  set(temp_dir /tmp)
endif()
string(MD5 build_key "${BUILD_DIR}")
string(SUBSTRING "${build_key}" 0 12 build_key)
set(scratch "${temp_dir}/intake-checks-archive-${build_key}")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}/cpack" "${scratch}/unpacked")

run(0 "${CMAKE_CPACK_COMMAND}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${scratch}/cpack")
set(archive "${scratch}/cpack/${ARCHIVE}")
if(NOT EXISTS "${archive}")
  message(FATAL_ERROR "cpack made no ${ARCHIVE}:\n${run_output}")
endif()

# Each package has its checksum beside it, one "<sha256>  <file>" line that `sha256sum -c` checks
# in that folder: the ones this test made, and the ones the package workflow made before it.
find_program(SHA256SUM sha256sum)
set(packages "${scratch}/cpack/${ARCHIVE}")
if(DEB)
  list(APPEND packages "${scratch}/cpack/${DEB}")
endif()
foreach(made_by_workflow "${BUILD_DIR}/${ARCHIVE}" "${BUILD_DIR}/${DEB}")
  if(NOT made_by_workflow MATCHES "/$" AND EXISTS "${made_by_workflow}")
    list(APPEND packages "${made_by_workflow}")
  endif()
endforeach()
foreach(package IN LISTS packages)
  get_filename_component(package_dir "${package}" DIRECTORY)
  get_filename_component(package_name "${package}" NAME)
  if(NOT EXISTS "${package}.sha256")
    message(FATAL_ERROR "${package} has no ${package_name}.sha256 beside it")
  endif()
  file(READ "${package}.sha256" checksum_line)
  file(SHA256 "${package}" sha256)
  if(NOT checksum_line STREQUAL "${sha256}  ${package_name}\n")
    message(FATAL_ERROR "${package}.sha256 is not \"${sha256}  ${package_name}\": ${checksum_line}")
  endif()
  if(SHA256SUM)
    run(0 "${CMAKE_COMMAND}" -E chdir "${package_dir}" "${SHA256SUM}" -c "${package_name}.sha256")
  endif()
endforeach()

run(0 "${CMAKE_COMMAND}" -E chdir "${scratch}/unpacked" "${CMAKE_COMMAND}" -E tar xf "${archive}")
set(root "${scratch}/unpacked/${TOP}")
set(suite "${root}/bin/intake-checks${SUFFIX}")
set(jex "${root}/bin/jex${SUFFIX}")

# What the archive holds.
foreach(entry README.md LICENSE CHANGELOG.md lib/cmake/IntakeChecks/IntakeChecksConfig.cmake
    doc/intake-checks.1 complete/intake-checks.bash complete/_intake-checks
    complete/intake-checks.fish complete/_intake-checks.ps1)
  if(NOT EXISTS "${root}/${entry}")
    message(FATAL_ERROR "the archive has no ${TOP}/${entry}")
  endif()
endforeach()
# The page and the scripts as the suite prints them (on Windows: the Windows suite under Wine).
file(READ "${root}/doc/intake-checks.1" page LIMIT 200)
if(NOT page MATCHES "^\\.TH INTAKE\\\\-CHECKS 1 ")
  message(FATAL_ERROR "${TOP}/doc/intake-checks.1 is no manual page:\n${page}")
endif()
file(READ "${root}/complete/_intake-checks" zsh_script LIMIT 100)
if(NOT zsh_script MATCHES "^#compdef intake-checks")
  message(FATAL_ERROR "${TOP}/complete/_intake-checks is no zsh completion:\n${zsh_script}")
endif()
file(GLOB programs RELATIVE "${root}/bin" "${root}/bin/*")
list(SORT programs)
set(expected_programs "intake-checks${SUFFIX};jex${SUFFIX}")
if(NOT programs STREQUAL expected_programs)
  set(unexpected_programs "${programs}")
endif()

# A static build's programs load no runtime library of the compiler: on Linux no shared library
# at all, on Windows none of MinGW's DLLs.
if(STATIC AND OBJDUMP)
  foreach(program "${suite}" "${jex}")
    run(0 "${OBJDUMP}" -p "${program}")
    if(WINDOWS)
      string(TOLOWER "${run_output}" headers)
      if(headers MATCHES "dll name: *(libstdc\\+\\+-6|libgcc_s_seh-1|libwinpthread-1)\\.dll")
        message(FATAL_ERROR "${program} imports ${CMAKE_MATCH_1}.dll:\n${run_output}")
      endif()
    elseif(run_output MATCHES "NEEDED +([^\n]+)")
      message(FATAL_ERROR "${program} needs the shared library ${CMAKE_MATCH_1}:\n${run_output}")
    endif()
  endforeach()
endif()

# Standard output alone: Wine may say on standard error that it made its configuration.
execute_process(COMMAND ${EMULATOR} "${suite}" --version RESULT_VARIABLE status
  OUTPUT_VARIABLE version_line ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT version_line MATCHES "^intake-checks ${VERSION} \\(")
  message(FATAL_ERROR "the unpacked suite's --version does not name version ${VERSION} "
    "(${status}):\n${version_line}${errors}")
endif()

# find_package() from the unpacked folder: a project that checks a jex with it gets one test per
# check (listed by the unpacked suite when ctest starts).
set(configure "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/consumer"
  -B "${scratch}/consumer" -G "${GENERATOR}" "-DFAKE_JEX=${jex}")
if(TOOLCHAIN_FILE)
  list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}"
    "-DIntakeChecks_DIR=${root}/lib/cmake/IntakeChecks")
else()
  list(APPEND configure "-DCMAKE_PREFIX_PATH=${root}")
endif()
run(0 ${configure})
run(0 "${CMAKE_CTEST_COMMAND}" --test-dir "${scratch}/consumer" -N)
if(NOT run_output MATCHES "Total Tests: 3\n")
  message(FATAL_ERROR "the project that found the unpacked package got other tests than one per "
    "check:\n${run_output}")
endif()
file(REMOVE_RECURSE "${scratch}/consumer")

# The run: none of the suite's variables set, from a folder outside the build.
set(command "${CMAKE_COMMAND}" -E env --unset=INTAKE_BIN_jex --unset=INTAKE_THREADS
  --unset=INTAKE_JUNIT --unset=INTAKE_RUN_TIMEOUT --unset=INTAKE_OUTPUT_LIMIT
  --unset=INTAKE_CONTAINMENT --unset=INTAKE_TARGET_X86_64_LINUX_GNU_RUNNER
  --unset=INTAKE_TARGET_X86_64_W64_MINGW32_RUNNER)
set(skipped "")
if(NOT WINDOWS)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    find_program(SETPRIV setpriv)
    set(as_nobody "${SETPRIV}" --reuid=nobody --regid=nogroup --clear-groups)
    # Where nobody makes the isolated homes.
    file(MAKE_DIRECTORY "${scratch}/tmp")
    file(CHMOD "${scratch}" "${scratch}/unpacked" DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    file(CHMOD "${scratch}/tmp" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
    if(NOT SETPRIV)
      set(skipped "running as root, and setpriv, which would run the suite as nobody, is missing")
    else()
      execute_process(COMMAND ${as_nobody} test -x "${suite}" -a -w "${scratch}/tmp"
        RESULT_VARIABLE reachable)
      if(NOT reachable EQUAL 0)
        set(skipped "the user nobody cannot reach ${scratch}: set TMPDIR to a folder everyone "
          "can reach")
      endif()
    endif()
    list(APPEND command "TMPDIR=${scratch}/tmp")
    # The build and source folders hidden under empty file systems, where a mount namespace can
    # be made: the suite must find nothing there.
    execute_process(COMMAND unshare --mount true RESULT_VARIABLE can_hide
      OUTPUT_QUIET ERROR_QUIET)
    if(can_hide EQUAL 0)
      # (Lines, not semicolons, which would split a CMake list.)
      set(hide_folders [[
for folder in "$1" "$2"
do
  [ -d "$folder" ] || continue
  mount -t tmpfs -o size=1m,mode=0 hidden "$folder" || exit 1
done
shift 2
exec "$@"
]])
      list(APPEND command unshare --mount sh -c "${hide_folders}" sh "${BUILD_DIR}" "${SOURCE_DIR}")
    else()
      message(STATUS "no mount namespace here: the build folder stays reachable")
    endif()
    list(APPEND command ${as_nobody})
  endif()
endif()

if(NOT skipped)
  set(run_as "${command}")
  list(APPEND command ${EMULATOR} "${suite}" --format json)
  execute_process(COMMAND ${command} WORKING_DIRECTORY "${scratch}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(JOIN " " shown ${command})
  if(NOT status EQUAL 0 OR NOT out MATCHES "\"passed\":3,\"failed\":0")
    message(FATAL_ERROR "the unpacked suite did not pass its checks against the unpacked jex "
      "(${status}): ${shown}\n${out}")
  endif()
endif()

if(DEB AND NOT skipped)
  include(${CMAKE_CURRENT_LIST_DIR}/deb_checks.cmake)
endif()

# action.yml's step, as a Linux runner runs it, given this archive as a release at a file://
# address: it verifies the checksum, unpacks the archive and runs the suite against our jex.
find_program(BASH bash)
find_program(CURL curl)
if(NOT WINDOWS AND BASH AND NOT CURL)
  message(STATUS "note: curl is not installed: the action's script is not run")
elseif(NOT WINDOWS AND BASH)
  set(releases "${scratch}/releases")
  file(MAKE_DIRECTORY "${releases}/v${VERSION}" "${scratch}/runner-temp")
  file(COPY "${archive}" "${archive}.sha256" DESTINATION "${releases}/v${VERSION}")
  set(report "${scratch}/action/intake-checks.xml")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=INTAKE_BIN_jex --unset=INTAKE_JUNIT
      --unset=INTAKE_THREADS --unset=INTAKE_RUN_TIMEOUT --unset=INTAKE_OUTPUT_LIMIT
      RUNNER_OS=Linux RUNNER_ARCH=X64 "RUNNER_TEMP=${scratch}/runner-temp" "INPUT_JEX=${jex}"
      "INPUT_VERSION=${VERSION}" "INPUT_JUNIT=${report}" "INPUT_ARGS=--threads 2"
      "INPUT_RELEASES=file://${releases}" "${BASH}" "${SOURCE_DIR}/action/run.sh"
    WORKING_DIRECTORY "${scratch}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(EXISTS "${report}")
    file(READ "${report}" junit)
  else()
    set(junit "")
  endif()
  string(REGEX MATCHALL "<testcase " testcases "${junit}")
  list(LENGTH testcases testcase_count)
  if(NOT status EQUAL 0 OR NOT testcase_count EQUAL 3 OR junit MATCHES "<failure|<error")
    message(FATAL_ERROR "action/run.sh did not pass the checks of the released archive with "
      "its JUnit report (${status}, ${testcase_count} test cases):\n${out}\n${junit}")
  endif()
endif()

if(unexpected_programs)
  message(FATAL_ERROR "bin/ holds ${unexpected_programs}, expected ${expected_programs} alone")
endif()
file(REMOVE_RECURSE "${scratch}")
if(skipped)
  message("SKIPPED: ${skipped}")
endif()
